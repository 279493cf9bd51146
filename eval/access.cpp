// access.cpp - member access, the methods known without running code,
// indexing of strings, arrays and lists, and the text of objects
// (ToString() where code may run, the runtime's type name where not).
#include <cstdio>
#include <cstring>

#include "eval/eval_internal.h"
#include "inspect/inspect.h"
#include "render/render.h"

// ---------------------------------------------------------------------------
// Object text and classes.


// The full name of t as the runtime's Type.ToString() gives it
// ("System.Collections.Generic.List`1[System.Int32]", "System.Int32[]").
// The full name of the base-library type of a primitive element type, or null.
static const char *prim_full_name(uint32_t elt) {
  static const char *const NAMES[] = {
      nullptr,        "System.Void",   "System.Boolean", "System.Char",   "System.SByte",
      "System.Byte",  "System.Int16",  "System.UInt16",  "System.Int32",  "System.UInt32",
      "System.Int64", "System.UInt64", "System.Single",  "System.Double", "System.String",
  };
  if (elt < sizeof NAMES / sizeof NAMES[0]) return NAMES[elt];
  if (elt == ELEMENT_TYPE_I) return "System.IntPtr";
  if (elt == ELEMENT_TYPE_U) return "System.UIntPtr";
  if (elt == ELEMENT_TYPE_OBJECT) return "System.Object";
  return nullptr;
}

void ev_runtime_type_text(ICorDebugType *t, Buf *b, int level) {
  CorElementType elt = ELEMENT_TYPE_END;
  if (!t || level > 6 || FAILED(t->GetType(&elt))) {
    buf_cat(b, "?");
    return;
  }
  if (elt == ELEMENT_TYPE_SZARRAY || elt == ELEMENT_TYPE_ARRAY) {
    array_type_name(t, elt, b, level, ev_runtime_type_text);
    return;
  }
  if (const char *full = prim_full_name(uint32_t(elt))) {
    buf_cat(b, full);
    return;
  }
  ICorDebugClass *c = nullptr;
  ClassInfo ci{};
  if (FAILED(t->GetClass(&c)) || !c || (com_track(c), !class_info(c, &ci))) {
    buf_cat(b, "?");
    return;
  }
  char name[512];
  md_type_name(&ci.module->pe, ci.type_row, name, sizeof name);
  buf_cat(b, name);
  type_args_text(t, b, "[", ",", "]", ev_runtime_type_text, level);
}

int ev_object_text(EvalCtx *ctx, EvalValue obj, Buf *units, int64_t *dropped) {
  int is_null = 0;
  ICorDebugValue *d = deref(obj.obj, &is_null);
  Buf err;
  buf_init(&err);
  bool may_call = ctx->skip == 0 && d && fe_can_start(&err) == FE_OK;
  buf_free(&err);
  if (may_call) {
    EvalValue r = to_scalar(ctx, ev_method(ctx, obj, d, "ToString", nullptr, 0));
    if (r.kind == EV_ERR) return -1;
    if (r.kind == EV_STR) return ev_to_string(ctx, r, r, units, dropped);
    return 0;
  }
  Buf name;
  buf_init(&name);
  ev_runtime_type_text(exact_type(d ? d : obj.obj), &name, 0);
  utf8_to_units(name.data, units);
  buf_free(&name);
  return 0;
}

// ---------------------------------------------------------------------------
// Member access.

static EvalValue string_length(const EvalValue &s) { return ev_int(ELEMENT_TYPE_I4, ev_text_length(s)); }

static EvalValue nullable_member(EvalCtx *ctx, ICorDebugValue *d, const char *name, int *handled) {
  *handled = 0;
  ClassInfo ci{};
  if (ev_elt(d) != ELEMENT_TYPE_VALUETYPE || !ev_class_of(d, &ci) || !ci_is(&ci, "System", "Nullable`1"))
    return EvalValue{};
  ICorDebugValue *has = field_by_name(d, "hasValue");
  ICorDebugValue *value = field_by_name(d, "value");
  int64_t flag = 0;
  double unused = 0;
  int kind = 0;
  if (!has || !value || !read_prim(has, ELEMENT_TYPE_BOOLEAN, &flag, &unused, &kind)) return EvalValue{};
  if (!strcmp(name, "HasValue")) {
    *handled = 1;
    return ev_bool(flag != 0);
  }
  if (!strcmp(name, "Value")) {
    *handled = 1;
    if (!flag) return ev_throw(ctx, "System.InvalidOperationException", "Nullable object must have a value.");
    return ev_obj(value);
  }
  return EvalValue{};
}

// Whether System.Linq.Enumerable is t.
static int ci_is_enumerable(const TypeLoc &t) {
  ClassInfo ci{t.module, t.type_row, nullptr};
  return ci_is(&ci, "System.Linq", "Enumerable");
}

// Whether System.Array is t.
static int ci_is_array(const TypeLoc &t) {
  ClassInfo ci{t.module, t.type_row, nullptr};
  return ci_is(&ci, "System", "Array");
}

// Whether base is an object whose class declares name (List<T>'s Find, say).
static bool lambda_method_of(const EvalValue &base, const char *name) {
  int is_null = 0;
  ICorDebugValue *d = deref(base.obj, &is_null);
  return d && ev_class_declares(d, name);
}

static EvalValue seq_missing(EvalCtx *ctx, const EvalValue &seq, const char *name) {
  Buf t;
  buf_init(&t);
  ev_seq_type_name(seq.seq, &t);
  char msg[200];
  snprintf(msg, sizeof msg, "'%.80s' does not contain a definition for '%s'", t.data, name);
  buf_free(&t);
  return ev_err(ctx, msg);
}

// Whether the class of object d or one of its bases declares a method called name.
int ev_class_declares(ICorDebugValue *d, const char *name) {
  // Arrays and interfaces answer through System.Array and object: not an extension.
  return each_class(exact_type(d), [name](ICorDebugType *, const ClassInfo *ci) {
    return ev_type_declares_method(TypeLoc{ci->module, ci->type_row}, name, 0) ? 1 : 0;
  });
}

// The members of System.Array and object that an array answers without
// running code: ToString(), GetLength(d), GetLongLength(d), GetUpperBound(d),
// GetLowerBound(d). 1 with *out when base is an array and name one of them.
static int array_method(EvalCtx *ctx, const EvalValue &base, const char *name, const EvalValue *args, int nargs,
                        EvalValue *out) {
  int is_null = 0;
  ICorDebugValue *d = deref(base.obj, &is_null);
  auto *arr = d ? static_cast<ICorDebugArrayValue *>(com_qi(d, IID_ICorDebugArrayValue)) : nullptr;
  if (!arr) return 0;
  if (!strcmp(name, "ToString") && nargs == 0) {
    Buf text;
    buf_init(&text);
    ev_runtime_type_text(exact_type(d), &text, 0);
    *out = ev_text8(ctx, text.data);
    buf_free(&text);
    return 1;
  }
  bool length = !strcmp(name, "GetLength"), long_length = !strcmp(name, "GetLongLength");
  bool upper = !strcmp(name, "GetUpperBound"), lower = !strcmp(name, "GetLowerBound");
  if ((!length && !long_length && !upper && !lower) || nargs != 1) return 0;
  EvalValue dim = to_scalar(ctx, args[0]);
  if (dim.kind != EV_INT || dim.cls.module) {
    *out = dim.kind == EV_ERR ? dim : ev_err_typed(ctx, "Argument 1: cannot convert from '%s' to 'int'", dim, nullptr);
    return 1;
  }
  ULONG32 rank = 1;
  arr->GetRank(&rank);
  ULONG32 dims[MAX_INDEXES] = {};
  if (rank > ULONG32(MAX_INDEXES) || FAILED(arr->GetDimensions(rank, dims))) {
    *out = ev_err(ctx, "cannot read element");
    return 1;
  }
  if (dim.ival < 0 || dim.ival >= int64_t(rank)) {
    *out = ev_throw(ctx, "System.IndexOutOfRangeException", "Index was outside the bounds of the array.");
    return 1;
  }
  int64_t n = dims[dim.ival];
  *out = lower ? ev_int(ELEMENT_TYPE_I4, 0)
         : upper ? ev_int(ELEMENT_TYPE_I4, n - 1)
                 : ev_int(long_length ? ELEMENT_TYPE_I8 : ELEMENT_TYPE_I4, n);
  return 1;
}

[[gnu::noinline]] EvalValue ev_member(EvalCtx *ctx, const EvalValue &base, const char *name) {
  if (base.kind == EV_ERR || base.kind == EV_SKIP) return base;
  if (base.kind == EV_TYPE) return ev_type_member(ctx, base, name);
  if (base.kind == EV_STR && (!strcmp(name, "Length"))) return string_length(base);
  if (base.kind == EV_SEQ) {
    // A materialised list or array keeps its count; other sequences have none.
    if ((ev_seq_shape(base.seq) == SEQ_LIST && !strcmp(name, "Count")) || (ev_seq_shape(base.seq) == SEQ_ARRAY && !strcmp(name, "Length")))
      return ev_int(ELEMENT_TYPE_I4, ev_seq_count(base.seq));
    EvalValue member{};
    if (ev_seq_member(ctx, base, name, &member)) return member;
    return seq_missing(ctx, base, name);
  }
  if (base.kind != EV_OBJ) return ev_err(ctx, "member access on a non-object");
  // A property read bound before on an object held for the stop reads
  // neither the object nor the class again.
  EvalValue planned{};
  if (ev_planned_property(ctx, base, name, &planned)) return planned;
  // A string's length is read in place: following the reference copies the whole string.
  int64_t length = 0;
  CORDB_ADDRESS units = 0;
  if (!strcmp(name, "Length") && ev_elt(base.obj) == ELEMENT_TYPE_STRING && string_at(base.obj, &length, &units))
    return ev_int(ELEMENT_TYPE_I4, length);
  int is_null = 0;
  ICorDebugValue *d = deref(base.obj, &is_null);
  if (is_null) return ev_fault(ctx, NULL_REFERENCE);
  if (!d) return ev_fault(ctx, "value unavailable");

  if (!strcmp(name, "Rank") || !strcmp(name, "LongLength")) {
    if (auto *arr = static_cast<ICorDebugArrayValue *>(com_qi(d, IID_ICorDebugArrayValue))) {
      ULONG32 n = 0;
      if (name[0] == 'R') arr->GetRank(&n);
      else arr->GetCount(&n);
      return ev_int(name[0] == 'R' ? ELEMENT_TYPE_I4 : ELEMENT_TYPE_I8, n);
    }
  }

  int handled = 0;
  EvalValue nv = nullable_member(ctx, d, name, &handled);
  if (handled) return nv;

  if (!strcmp(name, "Length") || !strcmp(name, "Count")) {
    if (auto *arr = static_cast<ICorDebugArrayValue *>(com_qi(d, IID_ICorDebugArrayValue))) {
      ULONG32 n = 0;
      arr->GetCount(&n);
      return ev_int(ELEMENT_TYPE_I4, n);
    }
    if (auto *s = static_cast<ICorDebugStringValue *>(com_qi(d, IID_ICorDebugStringValue))) {
      ULONG32 n = 0;
      s->GetLength(&n);
      return ev_int(ELEMENT_TYPE_I4, n);
    }
    if (ICorDebugValue *size = field_by_name(d, "_size")) return to_scalar(ctx, ev_obj(size));
  }

  if (ICorDebugValue *f = field_by_name(d, name)) return ev_obj(f);
  // A tuple local's element by the name its source gave it (pair.count is Item2).
  const uint8_t *names = nullptr;
  uint32_t names_len = 0;
  if (fmt_tuple_names(base.obj, &names, &names_len) || fmt_tuple_names(d, &names, &names_len)) {
    int k = tuple_element_index(names, names_len, name);
    char item[16];
    snprintf(item, sizeof item, "Item%d", k + 1);
    if (k >= 0 && k < 7)
      if (ICorDebugValue *f = field_by_name(d, item)) return ev_obj(f);
  }
  // A property without a backing field runs its getter, never on a side
  // that is not evaluated.
  if (ctx->skip > 0) return ev_skip();
  return ev_member_property(ctx, base, d, name);
}

static EvalValue call_in_target(EvalCtx *ctx, const EvalValue &base, const char *name, const EvalValue *args,
                                int nargs);

// base.name(args) as a call of an extension method in scope, the receiver
// first (with the call's names and type arguments: services.GetService<T>()):
// 1 with *out when one applies, or when the receiver's class has no method
// of the name (the compiler's complaint is then about the extension).
static int extension_call(EvalCtx *ctx, const EvalValue &base, ICorDebugValue *d, const char *name,
                          const EvalValue *args, int nargs, EvalValue *out) {
  std::vector<TypeLoc> owners = ev_extension_owners(name);
  if (owners.empty()) return 0;
  if (nargs + 1 > MAX_ARGS) return *out = ev_err(ctx, "too many arguments"), 1;
  EvalValue all[MAX_ARGS];
  all[0] = base;
  for (int k = 0; k < nargs; k++) all[k + 1] = args[k];
  EvCallForm form{};
  ev_form_receiver_first(&form, args, uint32_t(nargs), all);
  ev_form_push(&form);
  const TypeLoc *chosen = nullptr;
  for (const TypeLoc &owner : owners)
    if (ev_static_applies(ctx, owner, name, all, uint32_t(nargs + 1))) {
      chosen = &owner;
      break;
    }
  if (!chosen && !ev_class_declares(d, name)) chosen = &owners[0];
  if (chosen) *out = ev_static_method(ctx, *chosen, name, all, uint32_t(nargs + 1));
  ev_form_pop(&form);
  return chosen != nullptr;
}

// Methods the evaluator knows without running code in the debuggee.
[[gnu::noinline]] EvalValue ev_call_member(EvalCtx *ctx, const EvalValue &base, const char *name,
                                               const EvalValue *args, int nargs) {
  if (base.kind == EV_ERR || base.kind == EV_SKIP) return base;
  for (int k = 0; k < nargs; k++)
    if (args[k].kind == EV_ERR || args[k].kind == EV_SKIP) return args[k];
  EvalValue linq{};
  if (base.kind != EV_TYPE && ev_linq(ctx, base, name, args, nargs, &linq)) return linq;
  // Enumerable.Where(source, ...) and the other operators called as static methods.
  if (base.kind == EV_TYPE && base.cls.module && nargs >= 1 && ci_is_enumerable(base.cls) &&
      ev_linq(ctx, args[0], name, args + 1, nargs - 1, &linq))
    return linq;
  if (base.kind == EV_SEQ) return seq_missing(ctx, base, name);
  if (nargs == 1 && base.kind == EV_OBJ && lambda_method_of(base, name) &&
      ev_list_lambda(ctx, base, name, args[0], false, &linq))
    return linq;
  if (nargs == 2 && base.kind == EV_TYPE && ci_is_array(base.cls) &&
      ev_list_lambda(ctx, args[0], name, args[1], true, &linq))
    return linq;
  for (int k = 0; k < nargs; k++)
    if (args[k].kind == EV_LAMBDA)
      return ev_err(ctx, "Cannot convert lambda expression to a delegate type here: lambdas are evaluated as "
                         "arguments of the LINQ operators and of List's and Array's Find, Exists and the like only");
  // A sequence made here goes to the target's code as an array of its elements.
  return ev_with_target_args(ctx, args, nargs,
                             [&](const EvalValue *passed) { return call_in_target(ctx, base, name, passed, nargs); });
}

// base.name(args) with arguments the target can be given.
static EvalValue call_in_target(EvalCtx *ctx, const EvalValue &base, const char *name, const EvalValue *args,
                                int nargs) {
  if (base.kind == EV_OBJ) {
    EvalValue known{};
    if (array_method(ctx, base, name, args, nargs, &known)) return known;
  }
  if (base.kind == EV_OBJ && !strcmp(name, "GetValueOrDefault") && nargs <= 1) {
    int is_null = 0;
    ICorDebugValue *d = deref(base.obj, &is_null);
    int handled = 0;
    if (d) {
      EvalValue has = nullable_member(ctx, d, "HasValue", &handled);
      if (handled) {
        if (has.ival) return ev_obj(field_by_name(d, "value"));
        if (nargs == 1) return args[0];
        return to_scalar(ctx, ev_obj(field_by_name(d, "value")));  // the default of T, as the field holds it
      }
    }
  }
  if (base.kind == EV_TYPE && base.cls.module) {
    if (ctx->skip > 0) return ev_skip();
    if (base.rt) return ev_static_method_of(ctx, base.rt, base.cls, name, args, uint32_t(nargs));
    return ev_static_method(ctx, base.cls, name, args, uint32_t(nargs));
  }
  if (base.kind == EV_STR || base.kind == EV_INT || base.kind == EV_DBL || base.kind == EV_BOOL) {
    if (ctx->skip > 0) return ev_skip();
    // ToString() of a scalar is known without the target; other methods run there.
    if (!strcmp(name, "ToString") && nargs == 0 && base.kind != EV_STR) {
      Buf *units = ev_text(ctx);
      if (!units) return ev_err(ctx, "out of memory");
      if (ev_to_string(ctx, base, base, units) < 0) return EvalValue{};
      return ev_units(units);
    }
    EvalValue in_target = ev_in_target(ctx, base);
    if (in_target.kind != EV_OBJ) return in_target;
    return ev_call_member(ctx, in_target, name, args, nargs);
  }
  if (base.kind != EV_OBJ) return ev_err(ctx, "member access on a non-object");
  int is_null = 0;
  ICorDebugValue *d = deref(base.obj, &is_null);
  if (is_null) return ev_fault(ctx, "Object reference not set to an instance of an object.");
  if (!d) return ev_fault(ctx, "value unavailable");
  if (ctx->skip > 0) return ev_skip();
  // As C# binds it: an instance method that applies, else an extension
  // method in scope, else the compiler's complaint about the instance method.
  EvalValue r{};
  if (ev_method_if_applies(ctx, base, d, name, args, uint32_t(nargs), &r)) return r;
  if (extension_call(ctx, base, d, name, args, nargs, &r)) return r;
  return ev_method(ctx, base, d, name, args, uint32_t(nargs));
}

// ---------------------------------------------------------------------------
// Indexing.

static EvalValue index_error(EvalCtx *ctx) { return ev_fault(ctx, "index out of range"); }

// The index as an int64, accepting the integral types (and char) that
// convert to the indexer's parameter; 0 with an error when it does not.
static int index_value(EvalCtx *ctx, const EvalValue &v, bool wide, int64_t *out, EvalValue *err) {
  bool ok = v.kind == EV_INT && !v.cls.module;
  if (ok && !wide) ok = v.type != ELEMENT_TYPE_U4 && v.type != ELEMENT_TYPE_I8 && v.type != ELEMENT_TYPE_U8 &&
                        v.type != ELEMENT_TYPE_I && v.type != ELEMENT_TYPE_U;
  if (!ok) {
    *err = ev_err(ctx, "index must be an integer");
    return 0;
  }
  *out = v.ival;
  if ((v.type == ELEMENT_TYPE_U8 || v.type == ELEMENT_TYPE_U) && v.ival < 0) *out = INT64_MAX;
  return 1;
}

static EvalValue string_index(EvalCtx *ctx, const EvalValue &s, const EvalValue *idx, int n) {
  int64_t i = 0;
  EvalValue err{};
  if (n != 1) return ev_err(ctx, "Wrong number of indices inside []; expected 1");
  if (!index_value(ctx, idx[0], false, &i, &err)) return err;
  if (i < 0 || i >= ev_text_length(s)) return index_error(ctx);
  // Past the start read of a long debuggee string: the unit is read there.
  if (i >= int64_t(s.len)) {
    int64_t length = 0;
    CORDB_ADDRESS at = 0;
    WCHAR unit = 0;
    if (s.obj && string_at(s.obj, &length, &at) && i < length && string_units_read(at + CORDB_ADDRESS(i) * sizeof(WCHAR), 1, &unit))
      return ev_int(ELEMENT_TYPE_CHAR, unit);
    if (s.obj) return ev_index(ctx, ev_object(s.obj), idx, n);
    ev_text_cut(ctx, s);
    return EvalValue{};
  }
  return ev_int(ELEMENT_TYPE_CHAR, s.units[i]);
}

// The backing "_items" array and "_size" count of a list-shaped object.
ICorDebugArrayValue *ev_list_items(ICorDebugValue *d, int64_t *size) {
  ICorDebugValue *items = field_by_name(d, "_items");
  ICorDebugValue *count = field_by_name(d, "_size");
  if (!items || !count) return nullptr;
  double unused = 0;
  int kind = 0;
  if (!read_prim(count, ELEMENT_TYPE_I4, size, &unused, &kind)) return nullptr;
  int is_null = 0;
  ICorDebugValue *backing = deref(items, &is_null);
  if (!backing) return nullptr;
  return static_cast<ICorDebugArrayValue *>(com_qi(backing, IID_ICorDebugArrayValue));
}

[[gnu::noinline]] EvalValue ev_index(EvalCtx *ctx, const EvalValue &base, const EvalValue *raw, int n) {
  if (base.kind == EV_ERR || base.kind == EV_SKIP) return base;
  EvalValue idx[MAX_INDEXES];
  for (int k = 0; k < n; k++) {
    idx[k] = to_scalar(ctx, raw[k]);
    if (idx[k].kind == EV_ERR || idx[k].kind == EV_SKIP) return idx[k];
  }
  if (base.kind == EV_STR) return string_index(ctx, base, idx, n);
  EvalValue found{};
  if (base.kind == EV_SEQ && n == 1 && ev_seq_lookup(ctx, base, idx[0], &found)) return found;
  // A debuggee string: its start is read in place, and a unit past it there too.
  if (base.kind == EV_OBJ && ev_elt(base.obj) == ELEMENT_TYPE_STRING) {
    EvalValue s = to_scalar(ctx, base);
    if (s.kind == EV_STR && (s.flags & EVF_CUT)) return string_index(ctx, s, idx, n);
  }
  if (base.kind == EV_SEQ && (ev_seq_shape(base.seq) == SEQ_LIST || ev_seq_shape(base.seq) == SEQ_ARRAY)) {
    int64_t i = 0;
    EvalValue err{};
    if (n != 1) return ev_err(ctx, "Wrong number of indices inside []; expected 1");
    if (!index_value(ctx, idx[0], ev_seq_shape(base.seq) == SEQ_ARRAY, &i, &err)) return err;
    if (i < 0 || i >= int64_t(ev_seq_count(base.seq))) return index_error(ctx);
    return ev_seq_item(base.seq, uint32_t(i));
  }
  if (base.kind != EV_OBJ) return ev_err(ctx, "indexing a non-array");
  int is_null = 0;
  ICorDebugValue *d = deref(base.obj, &is_null);
  if (!d) return ev_fault(ctx, NULL_REFERENCE);

  if (auto *str = static_cast<ICorDebugStringValue *>(com_qi(d, IID_ICorDebugStringValue))) {
    // Only the units up to the index are fetched: a string may be megabytes.
    int64_t i = 0;
    EvalValue err{};
    if (n != 1) return ev_err(ctx, "Wrong number of indices inside []; expected 1");
    if (!index_value(ctx, idx[0], false, &i, &err)) return err;
    ULONG32 length = 0;
    if (FAILED(str->GetLength(&length))) return ev_fault(ctx, "value unavailable");
    if (i < 0 || i >= int64_t(length)) return index_error(ctx);
    auto *units = static_cast<WCHAR *>(xcalloc(size_t(i) + 2, sizeof(WCHAR)));
    if (!units) return ev_err(ctx, "out of memory");
    ULONG32 fetched = 0;
    HRESULT hr = str->GetString(ULONG32(i) + 2, &fetched, units);
    EvalValue unit = SUCCEEDED(hr) && int64_t(fetched) > i ? ev_int(ELEMENT_TYPE_CHAR, units[i])
                                                          : ev_fault(ctx, "value unavailable");
    kel_free(units);
    return unit;
  }

  ICorDebugValue *element = nullptr;
  if (auto *arr = static_cast<ICorDebugArrayValue *>(com_qi(d, IID_ICorDebugArrayValue))) {
    ULONG32 rank = 1;
    arr->GetRank(&rank);
    if (uint32_t(n) != rank) {
      char msg[96];
      snprintf(msg, sizeof msg, "Wrong number of indices inside []; expected %u", unsigned(rank));
      return ev_err(ctx, msg);
    }
    ULONG32 dims[MAX_INDEXES] = {};
    if (rank > ULONG32(MAX_INDEXES) || FAILED(arr->GetDimensions(rank, dims))) return ev_err(ctx, "cannot read element");
    ULONG32 at[MAX_INDEXES] = {};
    for (int k = 0; k < n; k++) {
      int64_t i = 0;
      EvalValue err{};
      if (!index_value(ctx, idx[k], true, &i, &err)) return err;
      if (i < 0 || i >= int64_t(dims[k])) return index_error(ctx);
      at[k] = ULONG32(i);
    }
    HRESULT hr = rank == 1 ? arr->GetElementAtPosition(at[0], &element) : arr->GetElement(rank, at, &element);
    if (FAILED(hr) || !element) return ev_err(ctx, "cannot read element");
  } else {
    int64_t size = 0;
    ICorDebugArrayValue *items = ev_list_items(d, &size);
    if (!items) {
      // Any other type is indexed through its indexer (get_Item), which
      // runs code: never on a side that is not evaluated.
      if (n != 1) return ev_err(ctx, "value is not indexable");
      if (ctx->skip > 0) return ev_skip();
      return ev_indexer(ctx, base, d, raw[0]);
    }
    int64_t i = 0;
    EvalValue err{};
    if (n != 1) return ev_err(ctx, "Wrong number of indices inside []; expected 1");
    if (!index_value(ctx, idx[0], false, &i, &err)) return err;
    if (i < 0 || i >= size)
      return ev_throw(ctx, "System.ArgumentOutOfRangeException",
                      "Index was out of range. Must be non-negative and less than the size of the collection. "
                      "(Parameter 'index')");
    if (FAILED(items->GetElementAtPosition(ULONG32(i), &element)) || !element) return ev_err(ctx, "cannot read element");
  }
  com_track(element);
  return ev_obj(element);
}

// ---------------------------------------------------------------------------
// Indices from the end and ranges.

// The length base[^k] and base[a..b] count from: a string's, an array's
// (rank 1) or a list's count; -1 with the error recorded for other values.
static int64_t end_length(EvalCtx *ctx, const EvalValue &base, ICorDebugValue **d_out) {
  *d_out = nullptr;
  if (base.kind == EV_STR) return ev_text_length(base);
  if (base.kind != EV_OBJ) {
    ev_err_typed(ctx, "Cannot apply indexing with [] to an expression of type '%s'", base, nullptr);
    return -1;
  }
  int is_null = 0;
  ICorDebugValue *d = deref(base.obj, &is_null);
  if (!d) {
    ev_fault(ctx, NULL_REFERENCE);
    return -1;
  }
  *d_out = d;
  if (auto *s = static_cast<ICorDebugStringValue *>(com_qi(d, IID_ICorDebugStringValue))) {
    ULONG32 n = 0;
    s->GetLength(&n);
    return n;
  }
  if (auto *arr = static_cast<ICorDebugArrayValue *>(com_qi(d, IID_ICorDebugArrayValue))) {
    ULONG32 rank = 1, n = 0;
    arr->GetRank(&rank);
    if (rank != 1) {
      ev_err(ctx, "Wrong number of indices inside []; expected 2");
      return -1;
    }
    arr->GetCount(&n);
    return n;
  }
  int64_t size = 0;
  if (ev_list_items(d, &size)) return size;
  ev_err_typed(ctx, "Cannot apply indexing with [] of type 'Index' or 'Range' to an expression of type '%s'", base,
               nullptr);
  return -1;
}

// The position an end names in a sequence of length n (default when left out).
static int end_position(EvalCtx *ctx, const EvEnd &e, int64_t n, int64_t fallback, int64_t *out) {
  if (e.at.kind == 0) {
    *out = fallback;
    return 1;
  }
  EvalValue v = to_scalar(ctx, e.at);
  if (v.kind == EV_ERR) return 0;
  if (v.kind != EV_INT || v.cls.module || v.type == ELEMENT_TYPE_U4 || v.type == ELEMENT_TYPE_I8 ||
      v.type == ELEMENT_TYPE_U8) {
    ev_err_typed(ctx, "Cannot implicitly convert type '%s' to 'System.Index'", v, nullptr);
    return 0;
  }
  if (v.ival < 0) {
    ev_throw(ctx, "System.ArgumentOutOfRangeException", "Non-negative number required. (Parameter 'value')");
    return 0;
  }
  *out = e.from_end ? n - v.ival : v.ival;
  return 1;
}

EvalValue ev_index_end(EvalCtx *ctx, const EvalValue &base, const EvEnd &lo, const EvEnd &hi, int range) {
  if (base.kind == EV_ERR || base.kind == EV_SKIP) return base;
  if (lo.at.kind == EV_SKIP || hi.at.kind == EV_SKIP || ctx->skip > 0) return ev_skip();
  ICorDebugValue *d = nullptr;
  int64_t n = end_length(ctx, base, &d);
  if (n < 0) return EvalValue{};
  int64_t a = 0, b = n;
  if (!end_position(ctx, lo, n, 0, &a) || (range && !end_position(ctx, hi, n, n, &b))) return EvalValue{};
  if (!range) {
    // base[^k] is base[n - k], with the element's own range check.
    EvalValue at = ev_int(ELEMENT_TYPE_I4, a < 0 ? -1 : a);
    return ev_index(ctx, base, &at, 1);
  }
  EvalValue s = base.kind == EV_STR ? base : to_scalar(ctx, base);
  if (s.kind == EV_STR && b > int64_t(s.len) && ev_text_cut(ctx, s)) return EvalValue{};
  if (s.kind == EV_STR) {
    // s[a..b] is s.Substring(a, b - a), with Substring's messages.
    char msg[160];
    if (a < 0 || b - a < 0) {
      snprintf(msg, sizeof msg, "%s ('%lld') must be a non-negative value. (Parameter '%s')",
               a < 0 ? "startIndex" : "length", static_cast<long long>(a < 0 ? a : b - a), a < 0 ? "startIndex" : "length");
      return ev_throw(ctx, "System.ArgumentOutOfRangeException", msg);
    }
    if (a > n)
      return ev_throw(ctx, "System.ArgumentOutOfRangeException",
                      "startIndex cannot be larger than length of string. (Parameter 'startIndex')");
    if (b > n)
      return ev_throw(ctx, "System.ArgumentOutOfRangeException",
                      "Index and length must refer to a location within the string. (Parameter 'length')");
    return ev_text16(ctx, s.units + a, uint32_t(b - a));
  }
  if (a < 0 || b > n || a > b)
    return ev_throw(ctx, "System.ArgumentOutOfRangeException",
                    "Specified argument was out of the range of valid values. (Parameter 'length')");
  auto *arr = d ? static_cast<ICorDebugArrayValue *>(com_qi(d, IID_ICorDebugArrayValue)) : nullptr;
  if (!arr) return ev_err_typed(ctx, "Cannot apply indexing with [] of type 'Range' to an expression of type '%s'", base, nullptr);
  // An array's range is a new array of those elements, as RuntimeHelpers.GetSubArray makes it.
  return ev_array_slice(ctx, d, arr, uint32_t(a), uint32_t(b));
}
