// names.cpp - what a name in an expression means at the stop: locals and
// fields of `this`, constants and static fields, types (nested, of the
// frame's namespace, dotted from a namespace) and their static members.
#include <cstdio>
#include <cstring>

#include "eval/eval_internal.h"
#include "inspect/inspect.h"
#include "render/render.h"

// GetStaticFieldValue on a class the runtime has not loaded yet.
static constexpr HRESULT CORDBG_E_CLASS_NOT_LOADED = HRESULT(0x80131303);
// What a generic class's static gives through its uninstantiated class (seen).
static constexpr HRESULT CORDBG_E_STATIC_VAR_NOT_AVAILABLE = HRESULT(0x8013131A);

// ---------------------------------------------------------------------------
// Constants and static fields.

// Value of the Constant row of Field row field of md, typed by its blob.
static EvalValue const_field(EvalCtx *ctx, const MdFile *md, uint32_t field) {
  uint32_t rows = md->tables[MD_CONSTANT].rows;
  for (uint32_t r = 1; r <= rows; r++) {
    if (md_get(md, MD_CONSTANT, r, CONSTANT_PARENT) != (field << 2)) continue;
    uint32_t len = 0;
    const uint8_t *p = md_blob(md, md_get(md, MD_CONSTANT, r, CONSTANT_VALUE), &len);
    uint32_t type = md_get(md, MD_CONSTANT, r, CONSTANT_TYPE);
    auto le = [&](uint32_t bytes, uint64_t *x) {
      if (!p || len < bytes) return false;
      *x = 0;
      for (int k = int(bytes) - 1; k >= 0; k--) *x = (*x << 8) | p[k];
      return true;
    };
    uint64_t x = 0;
    EvalValue v{};
    switch (type) {
      case ELEMENT_TYPE_BOOLEAN:
        if (!le(1, &x)) break;
        v = ev_bool(x != 0);
        break;
      case ELEMENT_TYPE_CHAR:
      case ELEMENT_TYPE_I1:
      case ELEMENT_TYPE_U1:
      case ELEMENT_TYPE_I2:
      case ELEMENT_TYPE_U2:
      case ELEMENT_TYPE_I4:
      case ELEMENT_TYPE_U4:
      case ELEMENT_TYPE_I8:
      case ELEMENT_TYPE_U8: {
        static const uint8_t size[] = {0, 0, 0, 2, 1, 1, 2, 2, 4, 4, 8, 8};
        if (!le(size[type], &x)) break;
        v = ev_int(type, int64_t(x));
        break;
      }
      case ELEMENT_TYPE_R4: {
        if (!le(4, &x)) break;
        uint32_t bits = uint32_t(x);
        float f;
        memcpy(&f, &bits, sizeof f);
        v = ev_dbl(type, f);
        break;
      }
      case ELEMENT_TYPE_R8: {
        if (!le(8, &x)) break;
        double d;
        memcpy(&d, &x, sizeof d);
        v = ev_dbl(type, d);
        break;
      }
      case ELEMENT_TYPE_STRING: {
        if (!p && len) break;
        Buf *text = ev_text(ctx);
        if (!text) return ev_err(ctx, "out of memory");
        buf_catn(text, p, len & ~1u);
        v = ev_units(text);
        break;
      }
      case ELEMENT_TYPE_CLASS: v = ev_null(); break;
      default: break;
    }
    if (v.kind == EV_ERR) return ev_err(ctx, "cannot read value");
    v.flags |= EVF_CONST;
    return v;
  }
  return ev_err(ctx, "cannot read value");
}

// The frame record the running evaluation names; -1 outside one. Each entry
// sets it from its frame argument for the evaluation it runs.
static int g_scope_frame = -1;

int ev_scope_enter(int frame) {
  int previous = g_scope_frame;
  g_scope_frame = frame;
  return previous;
}

void ev_scope_leave(int previous) { g_scope_frame = previous; }

int ev_scope_frame(void) { return g_scope_frame; }

static ICorDebugFrame *selected_frame() {
  if (!frames_valid(g_scope_frame)) return nullptr;
  const FrameInfo *f = frames_sync(&g_frames[g_scope_frame]);
  return f ? f->frame : nullptr;
}

// The instantiation of generic class t that `this` of the selected frame is
// (or derives from), tracked; null without one.
static ICorDebugType *instance_of_this(const TypeLoc &t) {
  ICorDebugValue *self = ev_lookup_var("this");
  int is_null = 0;
  ICorDebugValue *d = self ? deref(self, &is_null) : nullptr;
  ICorDebugType *found = nullptr;
  if (d)
    each_class(exact_type(d), [&](ICorDebugType *type, const ClassInfo *ci) {
      if (ci->module != t.module || ci->type_row != t.type_row) return 0;
      found = type;
      return 1;
    });
  return found;
}

// The static or constant field name of type t; null result with *found 0 when
// the type has no such field.
static EvalValue static_field(EvalCtx *ctx, const TypeLoc &t, const char *name, int *found,
                              ICorDebugType *inst = nullptr) {
  *found = 0;
  const MdFile *md = &t.module->pe;
  uint32_t end = 0;
  uint32_t row = md_field_range(md, t.type_row, &end);
  uint32_t rows = md->tables[MD_FIELD].rows;
  if (end > rows + 1) end = rows + 1;
  for (; row >= 1 && row < end; row++) {
    const char *field = md_str(md, md_get(md, MD_FIELD, row, FIELD_NAME));
    // Of the compiler's names only a property's backing field answers to a
    // C# name; a state machine's hoisted local ("<x>5__2") is a variable,
    // found as one while it is in scope.
    const char *close = field[0] == '<' ? strchr(field, '>') : nullptr;
    if (close && close[1] != 'k') continue;
    char shortened[256];
    short_field_name(field, shortened, sizeof shortened);
    if (strcmp(shortened, name) != 0) continue;
    *found = 1;
    uint32_t flags = md_get(md, MD_FIELD, row, FIELD_FLAGS);
    if (flags & FIELD_LITERAL) {
      EvalValue v = const_field(ctx, md, row);
      ClassInfo ci{t.module, t.type_row, nullptr};
      if (v.kind == EV_INT && is_enum_class(&ci)) v.cls = t;
      return v;
    }
    if (!(flags & FIELD_STATIC)) {
      if (ctx->naming > 0) return ev_skip();  // nameof(Order.Total) names an instance member
      char type_name[256], msg[512];
      md_type_short(md, t.type_row, type_name, sizeof type_name);
      snprintf(msg, sizeof msg, "An object reference is required for the non-static field, method, or property '%s.%s'",
               type_name, name);
      return ev_err(ctx, msg);
    }
    if (ctx->skip > 0) return ev_skip();
    ICorDebugClass *cls = nullptr;
    ICorDebugValue *value = nullptr;
    HRESULT hr = E_FAIL;
    if (inst) {
      hr = inst->GetStaticFieldValue(0x04000000u | row, selected_frame(), &value);
    } else if (t.module->com && SUCCEEDED(hr = t.module->com->GetClassFromToken(0x02000000u | t.type_row, &cls)) && cls) {
      com_track(cls);
      hr = cls->GetStaticFieldValue(0x04000000u | row, selected_frame(), &value);
    }
    // A generic class keeps its statics per instantiation: the one `this` is.
    if (!inst && (hr == CORDBG_E_STATIC_VAR_NOT_AVAILABLE || hr == E_INVALIDARG))
      if ((inst = instance_of_this(t))) {
        value = nullptr;
        hr = inst->GetStaticFieldValue(0x04000000u | row, selected_frame(), &value);
      }
    // A property's backing field before its class is initialized: the
    // getter runs the class constructor (EqualityComparer<int>.Default).
    if (close && hr == CORDBG_E_CLASS_NOT_LOADED) {
      *found = 0;
      return EvalValue{};
    }
    if (FAILED(hr) || !value) {
      char msg[160];
      if (hr == CORDBG_E_CLASS_NOT_LOADED)
        snprintf(msg, sizeof msg, "static field '%s' is not available: its class is not loaded yet", name);
      else
        snprintf(msg, sizeof msg, "static field '%s' is not available (0x%x)", name, unsigned(hr));
      return ev_err(ctx, msg);
    }
    com_track(value);
    return ev_obj(value);
  }
  return EvalValue{};
}

// A type nested in t by that name.
static int nested_type(const TypeLoc &t, const char *name, TypeLoc *out) {
  const MdFile *md = &t.module->pe;
  uint32_t rows = md->tables[MD_TYPEDEF].rows;
  for (uint32_t row = 1; row <= rows; row++) {
    if (strcmp(md_str(md, md_get(md, MD_TYPEDEF, row, TYPEDEF_NAME)), name) != 0) continue;
    if (enclosing(md, row) != t.type_row) continue;
    *out = TypeLoc{t.module, row};
    return 1;
  }
  return 0;
}

static EvalValue ev_type(const TypeLoc &t, uint32_t keyword_type) {
  EvalValue v{};
  v.kind = EV_TYPE;
  v.cls = t;
  v.type = keyword_type;
  return v;
}

// The element type of the keyword a base-library type has ("System.Int32" -> I4), or 0.
static uint32_t keyword_type_of(const TypeLoc &t) {
  static const struct {
    const char *name;
    uint32_t type;
  } KEYWORD_TYPES[] = {
      {"Boolean", ELEMENT_TYPE_BOOLEAN}, {"Char", ELEMENT_TYPE_CHAR}, {"SByte", ELEMENT_TYPE_I1},
      {"Byte", ELEMENT_TYPE_U1},         {"Int16", ELEMENT_TYPE_I2},  {"UInt16", ELEMENT_TYPE_U2},
      {"Int32", ELEMENT_TYPE_I4},        {"UInt32", ELEMENT_TYPE_U4}, {"Int64", ELEMENT_TYPE_I8},
      {"UInt64", ELEMENT_TYPE_U8},       {"Single", ELEMENT_TYPE_R4}, {"Double", ELEMENT_TYPE_R8},
      {"Decimal", EVT_DECIMAL},          {"String", EVT_STRING},      {"IntPtr", ELEMENT_TYPE_I},
      {"UIntPtr", ELEMENT_TYPE_U},       {"Object", ELEMENT_TYPE_OBJECT},
  };
  if (!t.module) return 0;
  const MdFile *md = &t.module->pe;
  if (strcmp(md_str(md, md_get(md, MD_TYPEDEF, t.type_row, TYPEDEF_NAMESPACE)), "System") != 0) return 0;
  const char *name = md_str(md, md_get(md, MD_TYPEDEF, t.type_row, TYPEDEF_NAME));
  for (const auto &k : KEYWORD_TYPES)
    if (!strcmp(k.name, name)) return k.type;
  return 0;
}

EvalValue ev_type_member(EvalCtx *ctx, const EvalValue &base, const char *name) {
  if (base.cls.module) {
    int found = 0;
    EvalValue v = static_field(ctx, base.cls, name, &found, base.rt);
    if (found) return v;
    TypeLoc inner{};
    if (nested_type(base.cls, name, &inner)) return ev_type(inner, 0);
    if (ctx->skip > 0) return ev_skip();
    return base.rt ? ev_static_property_of(ctx, base.rt, name) : ev_static_property(ctx, base.cls, name);
  }
  char msg[160];
  snprintf(msg, sizeof msg, "no field or property '%s'", name);
  return ev_err(ctx, msg);
}

// The namespace of the selected frame's class, for finding types by name.
static void frame_namespace(char *out, size_t cap, TypeLoc *cls) {
  out[0] = 0;
  *cls = TypeLoc{};
  if (!frames_valid(g_scope_frame)) return;
  Module *m = g_frames[g_scope_frame].module;
  if (!m || !mod_pe(m)) return;
  uint32_t row = md_type_of_method(&m->pe, g_frames[g_scope_frame].method_token & 0xFFFFFF);
  if (!row) return;
  *cls = TypeLoc{m, row};
  uint32_t outer = row;
  for (int level = 0; level < 16 && enclosing(&m->pe, outer); level++) outer = enclosing(&m->pe, outer);
  snprintf(out, cap, "%s", md_str(&m->pe, md_get(&m->pe, MD_TYPEDEF, outer, TYPEDEF_NAMESPACE)));
}

static int find_type(const char *name, TypeLoc *out) {
  char ns[512];
  TypeLoc current{};
  frame_namespace(ns, sizeof ns, &current);
  // Types nested in the current class and its enclosing classes first.
  for (TypeLoc t = current; t.module && t.type_row; t.type_row = enclosing(&t.module->pe, t.type_row))
    if (nested_type(t, name, out)) return 1;
  // Then the types of the usings of the source file, and those every C# file has.
  if (!strchr(name, '.') && ev_import_type(name, out)) return 1;
  return mod_find_type(name, ns, out);
}

// ---------------------------------------------------------------------------
// Names.

// The variable or field of `this` called name in the selected frame, or null.
ICorDebugValue *ev_lookup_var(const char *name) {
  if (!strcmp(name, "$exception")) return tv_current_exception();
  if (!strcmp(name, "$returnvalue")) return g_stop.retval;
  if (!frames_valid(g_scope_frame)) return nullptr;

  // The frame's variables live on the heap: conditions run deep in the
  // parser's recursion on a thread with a small stack.
  int n = 0;
  FrameVar *vars = frame_vars_all(&g_frames[g_scope_frame], &n);
  ICorDebugValue *found = nullptr;
  for (int i = 0; i < n; i++) {
    if (strcmp(vars[i].name, name) || !vars[i].value) continue;
    found = vars[i].value;  // the last one counts
    // A tuple local keeps the element names of its source when shown.
    if (vars[i].tuple_names) fmt_name_tuple(found, vars[i].tuple_names, vars[i].tuple_names_len);
  }
  for (int i = 0; !found && i < n; i++) {
    if (strcmp(vars[i].name, "this")) continue;
    int is_null = 0;
    ICorDebugValue *self = deref(vars[i].value, &is_null);
    if (self) found = field_by_name(self, name);
  }
  kel_free(vars);
  return found;
}

// ---------------------------------------------------------------------------
// Names in the grammar.

// The type a C# keyword or a type name means, as an EV_TYPE; EV_ERR (no
// message) when name names no type.
EvalValue ev_type_by_name(const char *name) {
  TypeLoc t{};
  if (const char *full = type_keyword_name(name)) {
    mod_find_type(full, nullptr, &t);
    EvalValue v = ev_type(t, 0);
    v.type = keyword_type_of(t);
    if (!v.type) {
      // The base library is not loaded yet: the keyword still names its type.
      static const struct {
        const char *kw;
        uint32_t type;
      } KW[] = {{"bool", ELEMENT_TYPE_BOOLEAN}, {"char", ELEMENT_TYPE_CHAR}, {"sbyte", ELEMENT_TYPE_I1},
                {"byte", ELEMENT_TYPE_U1},      {"short", ELEMENT_TYPE_I2},  {"ushort", ELEMENT_TYPE_U2},
                {"int", ELEMENT_TYPE_I4},       {"uint", ELEMENT_TYPE_U4},   {"long", ELEMENT_TYPE_I8},
                {"ulong", ELEMENT_TYPE_U8},     {"float", ELEMENT_TYPE_R4},  {"double", ELEMENT_TYPE_R8},
                {"decimal", EVT_DECIMAL},       {"string", EVT_STRING},      {"nint", ELEMENT_TYPE_I},
                {"nuint", ELEMENT_TYPE_U},      {"object", ELEMENT_TYPE_OBJECT}};
      for (const auto &k : KW)
        if (!strcmp(k.kw, name)) v.type = k.type;
    }
    return v;
  }
  // A dotted name may start with a namespace alias (M.Color for using M = Shop.Models;).
  if (const char *dot = strchr(name, '.')) {
    char head[NAME_MAX_LEN + 1];
    snprintf(head, sizeof head, "%.*s", int(dot - name), name);
    if (const char *ns = ev_import_alias(head)) {
      char full[TYPE_NAME_MAX + 1];
      snprintf(full, sizeof full, "%s%s", ns, dot);
      if (mod_find_type(full, nullptr, &t)) return ev_type(t, keyword_type_of(t));
    }
  }
  // A type parameter of the frame's method or class, as the frame binds it.
  if (frames_valid(g_scope_frame) && !strchr(name, '.'))
    if (ICorDebugType *bound = frame_type_param(frames_sync(&g_frames[g_scope_frame]), name)) {
      if (const char *kw = ev_keyword(simple_elt_of(bound))) return ev_type_by_name(kw);
      ClassInfo ci;
      if (ev_class_of_type(bound, &ci)) return ev_type(TypeLoc{ci.module, ci.type_row}, 0);
    }
  if (find_type(name, &t)) {
    EvalValue v = ev_type(t, 0);
    v.type = keyword_type_of(t);
    return v;
  }
  return EvalValue{};
}

// Static fields of the selected frame's class and of the classes enclosing it.
static EvalValue current_class_static(EvalCtx *ctx, const char *name, int *found) {
  *found = 0;
  char ns[512];
  TypeLoc current{};
  frame_namespace(ns, sizeof ns, &current);
  for (TypeLoc t = current; t.module && t.type_row; t.type_row = enclosing(&t.module->pe, t.type_row)) {
    EvalValue v = static_field(ctx, t, name, found);
    if (*found) return v;
    // A static property, of the instantiation `this` is for a generic class.
    char getter[NAME_MAX_LEN + 8];
    snprintf(getter, sizeof getter, "get_%s", name);
    if (ev_type_declares_method(t, getter, 1)) {
      *found = 1;
      if (ctx->skip > 0) return ev_skip();
      ICorDebugType *inst = instance_of_this(t);
      return inst ? ev_static_property_of(ctx, inst, name) : ev_static_property(ctx, t, name);
    }
  }
  return EvalValue{};
}

// Static fields and properties of the types a `using static` imports.
static EvalValue using_static_member(EvalCtx *ctx, const char *name, int *found) {
  *found = 0;
  TypeLoc types[16];
  int n = ev_static_imports(types, 16);
  for (int k = 0; k < n; k++) {
    EvalValue v = static_field(ctx, types[k], name, found);
    if (*found) return v;
    char getter[NAME_MAX_LEN + 8];
    snprintf(getter, sizeof getter, "get_%s", name);
    if (ev_type_declares_method(types[k], getter, 1)) {
      *found = 1;
      if (ctx->skip > 0) return ev_skip();
      return ev_static_property(ctx, types[k], name);
    }
  }
  return EvalValue{};
}

// name(args) without a receiver: a method of the current class or a class
// enclosing it (static, or on `this`), else of a `using static` type.
static EvalValue unqualified_target(EvalCtx *ctx, const char *name, const EvalValue *args, int nargs) {
  char ns[512];
  TypeLoc current{};
  frame_namespace(ns, sizeof ns, &current);
  for (TypeLoc t = current; t.module && t.type_row; t.type_row = enclosing(&t.module->pe, t.type_row)) {
    if (!ev_type_declares_method(t, name, 0)) continue;
    if (ICorDebugValue *self = ev_lookup_var("this"); self && t.type_row == current.type_row && !ev_type_declares_method(t, name, 1))
      return ev_call_member(ctx, ev_obj(self), name, args, nargs);
    return ev_call_member(ctx, ev_type(t, 0), name, args, nargs);
  }
  TypeLoc types[16];
  int n = ev_static_imports(types, 16);
  for (int k = 0; k < n; k++)
    if (ev_type_declares_method(types[k], name, 1)) return ev_call_member(ctx, ev_type(types[k], 0), name, args, nargs);
  char message[160];
  snprintf(message, sizeof message, "The name '%s' does not exist in the current context", name);
  return ev_err(ctx, message);
}

static EvalValue unqualified_call(EvalCtx *ctx, const char *name, EvCallForm *form) {
  EvalValue args[MAX_ARGS];
  int nargs = 0;
  if (!ev_parse_call_args(ctx, args, &nargs, form)) return EvalValue{};
  ev_form_push(form);
  EvalValue r = unqualified_target(ctx, name, args, nargs);
  ev_form_pop(form);
  return r;
}

// A name that starts a namespace ("Shop" of "Shop.Program.counter"): the
// shortest dotted name from it that names a type, the cursor after it.
static int namespace_type(EvalCtx *ctx, const char *first, EvalValue *out) {
  char dotted[TYPE_NAME_MAX + 1];
  // A namespace alias (using M = A.B;) stands for its namespace.
  const char *alias = ev_import_alias(first);
  snprintf(dotted, sizeof dotted, "%s", alias ? alias : first);
  size_t n = strlen(dotted);
  const char *p = ctx->cur;
  while (p[0] == '.' && (ev_is_alpha(p[1]) || p[1] == '_')) {
    p++;
    if (n + 1 < TYPE_NAME_MAX) dotted[n++] = '.';
    while (ev_is_member_char(*p)) {
      if (n + 1 < TYPE_NAME_MAX) dotted[n++] = *p;
      p++;
    }
    dotted[n] = 0;
    TypeLoc t{};
    if (mod_find_type(dotted, nullptr, &t)) {
      ctx->cur = p;
      *out = ev_type(t, keyword_type_of(t));
      return 1;
    }
  }
  return 0;
}

// AssemblyRef: its Name column.
static constexpr uint32_t MD_ASSEMBLYREF = 0x23, ASSEMBLYREF_NAME = 6;

// Whether a module of the assembly called name is loaded (its file is name.dll).
static int assembly_loaded(const char *name) {
  size_t n = strlen(name);
  for (int k = 0; k < g_nmods; k++) {
    const char *path = g_mods[k]->path;
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    if (!strncmp(base, name, n) && !strcmp(base + n, ".dll")) return 1;
  }
  return 0;
}

// The assembly a loaded module references, but the runtime has not loaded,
// whose name starts the dotted name (System.Linq of System.Linq.Enumerable):
// 1 with its name in out, the longest such name.
// (Read without g_modmu, as every type lookup reads the registry: a
// condition is evaluated by the callback thread that may hold it.)
static int unloaded_assembly(const char *dotted, char *out, size_t cap) {
  size_t best = 0;
  for (int k = 0; k < g_nmods; k++) {
    Module *m = g_mods[k];
    if (!mod_pe(m)) continue;
    const MdFile *md = &m->pe;
    uint32_t rows = md->tables[MD_ASSEMBLYREF].rows;
    for (uint32_t r = 1; r <= rows; r++) {
      const char *name = md_str(md, md_get(md, MD_ASSEMBLYREF, r, ASSEMBLYREF_NAME));
      size_t n = strlen(name);
      if (n <= best || n >= cap || strncmp(dotted, name, n) != 0 || dotted[n] != '.') continue;
      if (assembly_loaded(name)) continue;
      snprintf(out, cap, "%s", name);
      best = n;
    }
  }
  return best > 0;
}

// A dotted name that starts in an assembly the program references but has
// not loaded: the assembly loaded by evaluating Assembly.Load where code
// may run, then the name read again; else the reply says it is not loaded.
static int load_referenced(EvalCtx *ctx, const char *first, EvalValue *out) {
  char dotted[TYPE_NAME_MAX + 1];
  size_t n = snprintf(dotted, sizeof dotted, "%s", first);
  for (const char *p = ctx->cur; n + 1 < sizeof dotted && (ev_is_member_char(*p) || *p == '.'); p++) dotted[n++] = *p;
  dotted[n] = 0;
  char assembly[NAME_MAX_LEN + 1];
  if (!unloaded_assembly(dotted, assembly, sizeof assembly)) return 0;
  TypeLoc loader{};
  Buf why;
  buf_init(&why);
  bool may = fe_can_start(&why) == FE_OK && ctx->skip == 0;
  buf_free(&why);
  if (may && mod_find_type("System.Reflection.Assembly", nullptr, &loader)) {
    EvalValue arg = ev_text8(ctx, assembly);
    EvalValue loaded = ev_static_method(ctx, loader, "Load", &arg, 1);
    if (loaded.kind == EV_ERR) {
      *out = loaded;
      return 1;
    }
    if (namespace_type(ctx, first, out)) return 1;
  }
  char message[NAME_MAX_LEN + 80];
  snprintf(message, sizeof message, "the assembly '%s' is not loaded yet", assembly);
  *out = ev_err(ctx, message);
  return 1;
}

// Whether object self's class has a method called name, or with
// property_only a property (a getter) of that name.
static int self_has_method(ICorDebugValue *self, const char *name, bool property_only) {
  int is_null = 0;
  ICorDebugValue *d = deref(self, &is_null);
  if (!d) return 0;
  char getter[NAME_MAX_LEN + 8];
  snprintf(getter, sizeof getter, "get_%s", name);
  auto any = [](void *, const MethodRef *) { return 1; };
  ICorDebugType *t = exact_type(d);
  return each_method(t, getter, any, nullptr) || (!property_only && each_method(t, name, any, nullptr));
}

// Whether object self has a member called name: a field, a method or a property.
static int self_has_member(ICorDebugValue *self, const char *name) {
  int is_null = 0;
  ICorDebugValue *d = deref(self, &is_null);
  return d && (field_by_name(d, name) || self_has_method(self, name, false));
}

// A generic type written with its arguments before a member
// (EqualityComparer<int>.Default): 1 with *out, the cursor past the type;
// else 0 with the cursor and the error as they were.
static int generic_type_at(EvalCtx *ctx, const char *start, EvalValue *out) {
  const char *after = ctx->cur;
  while (*after == ' ') after++;
  if (*after != '<') return 0;
  const char *kept_cur = ctx->cur;
  char kept_err[sizeof ctx->err];
  memcpy(kept_err, ctx->err, sizeof kept_err);
  ctx->cur = start;
  EvType t{};
  int ok = ev_parse_type(ctx, &t);
  const char *next = ctx->cur;
  while (*next == ' ') next++;
  if (ok && t.generic && t.type.kind == EV_TYPE && *next == '.') {
    *out = t.type;
    out->rt = t.rt;
    return 1;
  }
  memcpy(ctx->err, kept_err, sizeof kept_err);
  ctx->cur = kept_cur;
  return 0;
}

[[gnu::noinline]] EvalValue ev_parse_name(EvalCtx *ctx) {
  char name[NAME_MAX_LEN + 1];
  const char *start = ctx->cur;
  ev_read_name(ctx, name, ev_is_name_char);
  if (!strcmp(name, "true")) return ev_with_flags(ev_bool(1), EVF_CONST);
  if (!strcmp(name, "false")) return ev_with_flags(ev_bool(0), EVF_CONST);
  if (!strcmp(name, "null")) return ev_with_flags(ev_null(), EVF_CONST);
  if (const EvalValue *bound = ev_bound(ctx, name)) return *bound;
  if (ctx->self) {
    // A display text is written in its object's context: no frame's locals.
    if (!strcmp(name, "this")) return ev_obj(ctx->self);
    if (self_has_member(ctx->self, name)) {
      ctx->cur = start;
      return ev_parse_member(ctx, ev_obj(ctx->self));
    }
  } else if (ICorDebugValue *v = ev_lookup_var(name)) {
    return ev_obj(v);
  } else if (!strcmp(name, "base") && *ctx->cur == '.') {
    // base.M(): this, with the members of its base class, called without virtual dispatch.
    if (ICorDebugValue *self = ev_lookup_var("this")) return ev_with_flags(ev_obj(self), EVF_BASE);
  }
  int found = 0;
  EvalValue st = current_class_static(ctx, name, &found);
  if (found) return st;
  // A property of this without a field of its name (Count => _items.Count).
  if (!ctx->self)
    if (ICorDebugValue *self = ev_lookup_var("this"); self && self_has_method(self, name, true)) {
      ctx->cur = start;
      return ev_parse_member(ctx, ev_obj(self));
    }
  const char *after = ctx->cur;
  ev_skip_ws(ctx);
  ctx->cur = after;
  EvCallForm form;
  if (ev_parse_call_head(ctx, &form)) {
    ctx->cur++;
    return unqualified_call(ctx, name, &form);
  }
  st = using_static_member(ctx, name, &found);
  if (found) return st;
  EvalValue generic{};
  if (generic_type_at(ctx, start, &generic)) return generic;
  EvalValue t = ev_type_by_name(name);
  if (t.kind == EV_TYPE) return t;
  if (namespace_type(ctx, name, &t)) return t;
  if (load_referenced(ctx, name, &t)) return t;
  char message[160];
  snprintf(message, sizeof message, "The name '%s' does not exist in the current context", name);
  return ev_err(ctx, message);
}
