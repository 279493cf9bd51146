// linq.cpp - lambdas and the LINQ operators. A lambda is kept as its text
// and evaluated by this evaluator for each element, over elements read from
// the target's memory (arrays, lists, strings, the collections the renderer
// walks); code runs in the target only where an element cannot be read
// otherwise (an iterator) or a member needs a getter. So LINQ answers with
// evaluation off wherever the elements and members can be read.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "eval/eval_internal.h"
#include "inspect/inspect.h"
#include "render/render.h"

// Elements read by running the target's enumerator, at most: a sequence
// may be infinite.
static constexpr size_t CODE_ELEMENTS_MAX = 1000;
// Elements a sequence is shown with, as the renderer shows collections.
static constexpr uint32_t SEQ_SHOWN = 16;

// A lambda has no compiled form: body points into the expression's text and apply parses it again
// for each element, so that text must outlive the lambda. Where the body ends is not stored, since
// parse_expr stops there by itself.
struct EvalLambda {
  int32_t nparams;
  char params[2][32];
  const char *body;  // start of the body in the expression's text
};

// A sequence held by the evaluator, its elements already read or computed. The fields after zero
// belong to particular shapes; make_seq leaves them zeroed from the arena, and the code that
// builds such a shape fills them in before handing the value on.
struct EvalSeq {
  int32_t shape;       // SEQ_*: how the sequence is shown
  uint32_t count;
  EvalValue *items;    // in the arena
  char elem[96];       // C# name of the element type ("int", "Item")
  // It also carries the element type when there are no elements: Sum of an empty double sequence
  // takes its result type from here, and a null zero makes Max of an empty sequence answer null
  // instead of throwing.
  EvalValue zero;      // default(T) for the *OrDefault operators
  // For ThenBy: the elements before ordering and the keys so far.
  const EvalValue *unordered;
  // Number of entries used in keys and descending, most significant first. It is at most 4, which
  // order checks before it appends another.
  int32_t nkeys;
  const EvalLambda *keys[4];
  bool descending[4];
  // A grouping's key (SEQ_GROUPING); a dictionary's keys beside its values
  // in items (SEQ_DICTIONARY), and the C# name of the key type.
  EvalValue key;
  // Runs parallel to items: dict_keys[k] is the key of items[k], and both hold count entries.
  const EvalValue *dict_keys;
  char key_type[96];
};

// The memory comes zero-filled, which callers rely on for fields they do not set. A request for 0
// bytes returns null, the same as a failure, so callers that size by element count ask for one
// element more.
void *ev_arena_alloc(EvalCtx *ctx, size_t bytes) {
  Buf *b = ev_text(ctx);
  if (!b) return nullptr;
  static const uint8_t zeros[64] = {};
  // The buffer grows by blocks of zeros and a shorter last one: 150 bytes are appended as 64, 64
  // and 22.
  for (size_t done = 0; done < bytes; done += sizeof zeros)
    buf_catn(b, zeros, bytes - done < sizeof zeros ? bytes - done : sizeof zeros);
  // The data pointer is taken after the last append, because appending may move the buffer's
  // storage.
  return bytes ? b->data : nullptr;
}

// ---------------------------------------------------------------------------
// Lambdas.

int ev_lambda_at(const char *p) {
  while (*p == ' ' || *p == '\t') p++;
  // This is a look ahead on the text alone: it moves p, not the parser's position, and accepts
  // heads such as "x =>", "(a, b) =>" and "() =>". A parenthesised expression such as "(a + b)"
  // fails at the '+', so it is left to be parsed as an ordinary expression.
  if (*p == '(') {
    p++;
    for (;;) {
      while (*p == ' ' || *p == '\t') p++;
      // Tested before a name is required, so an empty parameter list passes.
      if (*p == ')') break;
      if (!ev_is_alpha(*p) && *p != '_') return 0;
      while (ev_is_member_char(*p)) p++;
      while (*p == ' ' || *p == '\t') p++;
      if (*p == ',') p++;
      else if (*p != ')') return 0;
    }
    p++;
  } else {
    if (!ev_is_alpha(*p) && *p != '_') return 0;
    while (ev_is_member_char(*p)) p++;
  }
  while (*p == ' ' || *p == '\t') p++;
  // A bare name gets this far too; the arrow is what tells "x => x + 1" from the expression "x +
  // 1". Reading p[1] is within the string because p[0] is then '=' and not the terminator.
  return p[0] == '=' && p[1] == '>';
}

// Returns the argument bound to a lambda parameter, or null when the name is not one. The pointer
// is into the binding stack, so it holds good only until that binding is popped and its slot
// reused.
const EvalValue *ev_bound(EvalCtx *ctx, const char *name) {
  // Searched from the newest binding down, so the innermost lambda is asked first.
  for (int k = ctx->nbinds - 1; k >= 0; k--)
    if (!strcmp(ctx->binds[k].name, name)) return &ctx->binds[k].value;
  return nullptr;
}

// Names longer than 95 characters are cut in the message, which keeps the whole text within msg.
EvalValue ev_shadowed(EvalCtx *ctx, const char *name) {
  char msg[320];
  snprintf(msg, sizeof msg,
           "A local or parameter named '%.95s' cannot be declared in this scope because that name is used in an "
           "enclosing local scope to define a local or parameter",
           name);
  return ev_err(ctx, msg);
}

// Pushes one binding. Popping is the caller's job: it saves ctx->nbinds beforehand and puts it
// back, which drops the parameters together with whatever was pushed above them.
static int bind(EvalCtx *ctx, const char *name, const EvalValue &v) {
  if (ctx->nbinds >= EV_MAX_BINDINGS) {
    ev_err(ctx, "lambdas nested too deeply");
    return 0;
  }
  EvalBinding *b = &ctx->binds[ctx->nbinds++];
  snprintf(b->name, sizeof b->name, "%s", name);
  b->value = v;
  return 1;
}

// Reads the parameter names, then runs the parser over the body once in skip mode to move ctx->cur
// past it. The caller must have checked the head with ev_lambda_at, because the arrow is stepped
// over without being looked at.
EvalValue ev_parse_lambda(EvalCtx *ctx) {
  auto *l = static_cast<EvalLambda *>(ev_arena_alloc(ctx, sizeof(EvalLambda)));
  if (!l) return ev_err(ctx, "out of memory");
  ev_skip_ws(ctx);
  bool parens = *ctx->cur == '(';
  if (parens) ctx->cur++;
  for (;;) {
    ev_skip_ws(ctx);
    // Ends the list at ")" for an empty parameter list; for anything else unexpected the check for
    // ")" below reports it.
    if (!ev_is_alpha(*ctx->cur) && *ctx->cur != '_') break;
    char name[NAME_MAX_LEN + 1];
    ev_read_name(ctx, name, ev_is_member_char);
    // Reached on reading a third name, while both slots of params are taken, so the write below
    // stays in range.
    if (l->nparams == 2) return ev_err(ctx, "lambdas of more than two parameters are not supported");
    // A name must fit with its terminator, so 31 characters pass and 32 are refused rather than
    // cut: a cut name would not match its uses in the body.
    if (strlen(name) >= sizeof l->params[0]) return ev_err(ctx, "lambda parameter name too long");
    // Looks at the parameters of enclosing lambdas and at variables. In list.Where(x =>
    // ...).Select(x => ...) the second x is accepted, since the first was unbound when its lambda
    // ended.
    if (ev_bound(ctx, name) || ev_lookup_var(name)) return ev_shadowed(ctx, name);
    snprintf(l->params[l->nparams++], sizeof l->params[0], "%.31s", name);
    ev_skip_ws(ctx);
    // Without parentheses there is one parameter, and a comma after it belongs to the argument
    // list around the lambda.
    if (!parens || *ctx->cur != ',') break;
    ctx->cur++;
  }
  ev_skip_ws(ctx);
  if (parens) {
    if (*ctx->cur != ')') return ev_err(ctx, "expected )");
    ctx->cur++;
    ev_skip_ws(ctx);
  }
  ctx->cur += 2;  // "=>", checked by ev_lambda_at
  l->body = ctx->cur;
  // The body is parsed without evaluating it, to find where it ends.
  int saved = ctx->nbinds;
  // The parameters are bound to skip values so that their names resolve while the body is passed
  // over. Without this the first use of x in "x => x.Name" would be an unknown name.
  for (int k = 0; k < l->nparams; k++)
    if (!bind(ctx, l->params[k], ev_skip())) return EvalValue{};
  // skip is a depth and not a flag, because the lambda may itself stand in a part that is being
  // skipped; the decrement then leaves the outer level in force.
  ctx->skip++;
  EvalValue body = parse_expr(ctx);
  ctx->skip--;
  // Restored before the error check, so a body that does not parse leaves no bindings behind.
  ctx->nbinds = saved;
  if (body.kind == EV_ERR) return body;
  EvalValue v{};
  v.kind = EV_LAMBDA;
  v.lambda = l;
  return v;
}

// The lambda's body for the arguments (as many as it has parameters).
static EvalValue apply(EvalCtx *ctx, const EvalLambda *l, const EvalValue *args, int nargs) {
  // Surplus arguments are ignored. Callers can therefore pass the element and its index to every
  // lambda they apply that way, and "x => ..." takes the first while "(x, i) => ..." takes both.
  if (nargs < l->nparams) return ev_err(ctx, "lambda takes too many parameters");
  // The body is evaluated by moving the parser back to it, so the position in the outer expression
  // has to be kept and restored, or parsing would go on from the end of the body.
  const char *saved_cur = ctx->cur;
  int saved = ctx->nbinds;
  for (int k = 0; k < l->nparams; k++)
    if (!bind(ctx, l->params[k], args[k])) return EvalValue{};
  ctx->cur = l->body;
  EvalValue v = parse_expr(ctx);
  // Both are put back whether or not v is an error, so the next element starts from the same stack
  // depth and position.
  ctx->nbinds = saved;
  ctx->cur = saved_cur;
  return v;
}

// ---------------------------------------------------------------------------
// Reading a sequence's elements.

namespace {

// The working form of a sequence while an operator runs: the elements, the C# name of their type
// and its default value. make_seq turns it into an EvalSeq that lives in the arena.
struct Elements {
  std::vector<EvalValue> items;
  char elem[96];
  EvalValue zero;
};

// Sets the element name and default value from a runtime type. A null t means the type is not
// known and gives "object" with a null default.
void zero_of_type(ICorDebugType *t, Elements *out) {
  CorElementType elt = ELEMENT_TYPE_END;
  // Only primitives get a typed zero: int gives 0, bool false, double 0.0. Other types, structs
  // among them, get null.
  if (t && SUCCEEDED(t->GetType(&elt)) && is_prim(elt)) {
    out->zero = elt == ELEMENT_TYPE_BOOLEAN ? ev_bool(0)
                : (elt == ELEMENT_TYPE_R4 || elt == ELEMENT_TYPE_R8) ? ev_dbl(elt, 0)
                                                                    : ev_int(elt, 0);
  } else {
    out->zero = ev_null();
  }
  Buf b;
  buf_init(&b);
  if (t) type_name(t, &b, 0);
  else buf_cat(&b, "object");
  snprintf(out->elem, sizeof out->elem, "%s", b.data);
  buf_free(&b);
}

// Callback for wk_parts, with the Elements being filled as its state. A part that comes without a
// value is passed over, and returning 0 lets the walk continue.
int part_cb(void *state, const char *label, ICorDebugValue *value, const char *text) {
  (void)label;
  (void)text;
  auto *out = static_cast<Elements *>(state);
  if (value) out->items.push_back(ev_obj(value));
  return 0;
}

// The current element of an enumerator object: the field an iterator or a
// collection's enumerator keeps it in, else its Current property.
EvalValue enumerator_current(EvalCtx *ctx, const EvalValue &e) {
  // Reading a field costs no run of the target, so the known field names are tried first:
  // "<>2__current" is what the C# compiler gives an iterator, "_current" is used by List<T>'s
  // enumerator. The property may need its getter run.
  int is_null = 0;
  ICorDebugValue *d = deref(e.obj, &is_null);
  if (d)
    for (const char *field : {"<>2__current", "_current", "current"})
      if (ICorDebugValue *f = field_by_name(d, field)) return ev_obj(f);
  return ev_member(ctx, e, "Current");
}

// Elements by running the target's GetEnumerator, MoveNext and Current.
int code_elements(EvalCtx *ctx, const EvalValue &src, Elements *out, size_t limit) {
  // Asked before anything is called, so that with evaluation off the user gets a message naming
  // the sequence's type rather than a failure from GetEnumerator.
  Buf why;
  buf_init(&why);
  bool may = fe_can_start(&why) == FE_OK;
  buf_free(&why);
  if (!may) {
    Buf t;
    buf_init(&t);
    ev_type_name(src, &t);
    char msg[200];
    snprintf(msg, sizeof msg, "the elements of '%.80s' can only be read by running code, and function evaluation is "
             "turned off (set eval on)", t.data);
    buf_free(&t);
    ev_err(ctx, msg);
    return 0;
  }
  // A failed call has recorded its own error and that one is kept; the message about not being a
  // sequence is for a call that succeeded without yielding an object.
  EvalValue en = ev_call_member(ctx, src, "GetEnumerator", nullptr, 0);
  if (en.kind != EV_OBJ) {
    if (en.kind != EV_ERR) ev_err(ctx, "the value is not a sequence");
    return 0;
  }
  // The limit is tested before MoveNext, so no element beyond it is asked for: with a limit of 1
  // the target's MoveNext runs once. A limit of 0 still gets the enumerator but does not advance
  // it.
  while (out->items.size() < limit) {
    EvalValue more = to_scalar(ctx, ev_call_member(ctx, en, "MoveNext", nullptr, 0));
    if (more.kind == EV_ERR) return 0;
    if (more.kind != EV_BOOL || !more.ival) break;
    // Tested after MoveNext has said there is more, so a sequence of exactly 1000 elements is read
    // in full and the error comes when a 1001st exists. Take(5) of an endless iterator does not
    // get here, since its limit ends the loop first.
    if (out->items.size() == CODE_ELEMENTS_MAX) {
      char msg[160];
      snprintf(msg, sizeof msg, "the sequence has more than %zu elements (read by running code; it may be infinite)",
               CODE_ELEMENTS_MAX);
      ev_err(ctx, msg);
      return 0;
    }
    EvalValue cur = enumerator_current(ctx, en);
    if (cur.kind == EV_ERR) return 0;
    out->items.push_back(cur);
  }
  // Names the element type after the first element. With no elements, the name and default that
  // read_elements set beforehand stay as they are.
  if (!out->items.empty()) {
    Buf b;
    buf_init(&b);
    ev_type_name(to_scalar(ctx, out->items[0]), &b);
    snprintf(out->elem, sizeof out->elem, "%s", b.data);
    buf_free(&b);
  }
  return 1;
}

// The elements of v when it is a sequence; 0 with a message when it is not
// or cannot be read. An enumerator run in the target stops after limit
// elements (what Take, First and Any need of a sequence that may not end).
int read_elements(EvalCtx *ctx, const EvalValue &v, Elements *out, size_t limit = SIZE_MAX) {
  // Defaults for the paths that learn nothing better, set first so that out is usable whichever
  // branch returns.
  snprintf(out->elem, sizeof out->elem, "object");
  out->zero = ev_null();
  if (v.kind == EV_SEQ) {
    // The pointers are copied with the values, so objects are shared with the source sequence; the
    // vector itself can be changed freely.
    out->items.assign(v.seq->items, v.seq->items + v.seq->count);
    snprintf(out->elem, sizeof out->elem, "%s", v.seq->elem);
    out->zero = v.seq->zero;
    return 1;
  }
  if (v.kind == EV_STR) {
    if (ev_text_cut(ctx, v)) return 0;
    // Each UTF-16 unit is one char element, as when C# enumerates a string, so a character outside
    // the basic plane counts as two.
    for (uint32_t k = 0; k < v.len; k++) out->items.push_back(ev_int(ELEMENT_TYPE_CHAR, v.units[k]));
    snprintf(out->elem, sizeof out->elem, "char");
    out->zero = ev_int(ELEMENT_TYPE_CHAR, 0);
    return 1;
  }
  if (v.kind != EV_OBJ) {
    ev_err_typed(ctx, "'%s' does not contain a definition for this LINQ operator: the value is not a sequence", v,
                 nullptr);
    return 0;
  }
  // A string is read in place (following the reference copies all of it).
  if (ev_elt(v.obj) == ELEMENT_TYPE_STRING) {
    EvalValue text = to_scalar(ctx, v);
    if (text.kind == EV_STR) return read_elements(ctx, text, out);
  }
  int is_null = 0;
  ICorDebugValue *d = deref(v.obj, &is_null);
  if (is_null) {
    // A LINQ call on a null source throws in C#, so this is reported as the target's exception and
    // not as an evaluator error.
    ev_throw(ctx, "System.ArgumentNullException", "Value cannot be null. (Parameter 'source')");
    return 0;
  }
  if (!d) {
    ev_err(ctx, "value unavailable");
    return 0;
  }
  if (auto *s = static_cast<ICorDebugStringValue *>(com_qi(d, IID_ICorDebugStringValue))) {
    // Asked for again through d, the dereferenced object, after which the text takes the EV_STR
    // path above.
    EvalValue text = to_scalar(ctx, ev_obj(d));
    (void)s;
    return text.kind == EV_STR && read_elements(ctx, text, out);
  }
  ICorDebugType *type = exact_type(d);
  if (auto *arr = static_cast<ICorDebugArrayValue *>(com_qi(d, IID_ICorDebugArrayValue))) {
    ULONG32 n = 0;
    // Count and position treat the array as flat, so a two-dimensional int[2,3] yields its six
    // elements row by row, as foreach does.
    arr->GetCount(&n);
    ICorDebugType *element = nullptr;
    if (type && SUCCEEDED(type->GetFirstTypeParameter(&element))) com_track(element);
    // Done before the loop, so an empty array still knows its element type: Sum over an empty
    // double[] is a double 0.
    zero_of_type(element, out);
    for (ULONG32 k = 0; k < n; k++) {
      ICorDebugValue *e = nullptr;
      if (FAILED(arr->GetElementAtPosition(k, &e)) || !e) {
        ev_err(ctx, "cannot read element");
        return 0;
      }
      // Handed over for tracking at once, since the element outlives this loop inside the returned
      // values.
      com_track(e);
      out->items.push_back(ev_obj(e));
    }
    return 1;
  }
  ICorDebugType *targs[2] = {};
  int ntargs = type ? type_args(type, targs, 2) : 0;
  // With one type argument, that argument is taken as the element type, as in List<int>. With none
  // or two it cannot be told from the arguments, and the elements are called object.
  zero_of_type(ntargs == 1 ? targs[0] : nullptr, out);
  int64_t size = 0;
  if (ICorDebugArrayValue *items = ev_list_items(d, &size)) {
    // Bounded by the size that comes with the list and not by the array's own length, because the
    // backing array may have spare slots at its end.
    for (int64_t k = 0; k < size; k++) {
      ICorDebugValue *e = nullptr;
      if (FAILED(items->GetElementAtPosition(ULONG32(k), &e)) || !e) {
        ev_err(ctx, "cannot read element");
        return 0;
      }
      com_track(e);
      out->items.push_back(ev_obj(e));
    }
    return 1;
  }
  // A dictionary's elements are key-value pairs, which its parts are not.
  ClassInfo ci{};
  // Matched as a part of the name, so SortedDictionary`2 and ConcurrentDictionary`2 are caught
  // too. They go on to the enumerator, which yields whole pairs.
  bool dictionary = ev_class_of(d, &ci) && strstr(ci_name(&ci), "Dictionary`2");
  if (!dictionary && ntargs == 1) {
    // A negative result means the walk does not know this type, and the target's enumerator is the
    // last resort. Zero parts is a valid answer, namely an empty collection.
    int visited = wk_parts(d, int64_t(1) << 30, part_cb, out);
    if (visited >= 0) return 1;
  }
  // The limit matters on this path alone; the branches above read the sequence whole because
  // reading memory is bounded by its size.
  return code_elements(ctx, v, out, limit);
}

// Copies the items to the arena, so the result does not depend on the caller's vector. Fields for
// special shapes are left zero: the caller sets keys, key or dict_keys on the returned sequence.
EvalValue make_seq(EvalCtx *ctx, int32_t shape, const std::vector<EvalValue> &items, const char *elem,
                   const EvalValue &zero) {
  auto *s = static_cast<EvalSeq *>(ev_arena_alloc(ctx, sizeof(EvalSeq)));
  // One more than needed, because an allocation of 0 bytes returns null and an empty sequence
  // would look like a lack of memory.
  auto *copy = static_cast<EvalValue *>(ev_arena_alloc(ctx, (items.size() + 1) * sizeof(EvalValue)));
  if (!s || !copy) return ev_err(ctx, "out of memory");
  // Skipped when empty because data() may then be null, which memcpy must not be given even for a
  // length of 0.
  if (!items.empty()) memcpy(copy, items.data(), items.size() * sizeof(EvalValue));
  s->shape = shape;
  s->count = uint32_t(items.size());
  s->items = copy;
  snprintf(s->elem, sizeof s->elem, "%s", elem);
  s->zero = zero;
  EvalValue v{};
  v.kind = EV_SEQ;
  v.seq = s;
  return v;
}

// The C# name of a value's type, for the element type of a computed sequence.
void elem_name(EvalCtx *ctx, const EvalValue &v, char *out, size_t cap) {
  // An object is named as it stands; other values are brought to a scalar first.
  Buf b;
  buf_init(&b);
  ev_type_name(v.kind == EV_OBJ ? v : to_scalar(ctx, v), &b);
  snprintf(out, cap, "%s", b.data);
  buf_free(&b);
}

}  // namespace

// ---------------------------------------------------------------------------
// Comparing and adding elements.

namespace {

// Strings as the default comparer orders them: letters by the alphabet
// before case, lower case first ("a" < "B" < "b"). Beyond ASCII units
// are compared by their value, where the culture's collation may differ.
int compare_text(const EvalValue &a, const EvalValue &b) {
  // Punctuation sorts before digits, digits before letters, as the
  // culture's collation orders ASCII.
  auto fold = [](WCHAR c) -> uint32_t {
    // Upper case folds onto lower case within the letter band: 'A' is 65 + 32 + 0x200 = 0x261, the
    // same as 'a'. Digits start at 0x130 and ASCII punctuation keeps its own value below 0x80,
    // which gives the three bands their order.
    if (c >= 'A' && c <= 'Z') return 0x200u + (c + 32u);
    if (c >= 'a' && c <= 'z') return 0x200u + c;
    if (c >= '0' && c <= '9') return 0x100u + c;
    return c;
  };
  uint32_t n = a.len < b.len ? a.len : b.len;
  // First pass, blind to case: "a" against "B" is 0x261 against 0x262, so "a" comes first although
  // its code unit is the larger one.
  for (uint32_t k = 0; k < n; k++)
    if (fold(a.units[k]) != fold(b.units[k])) return fold(a.units[k]) < fold(b.units[k]) ? -1 : 1;
  // Length decides before case does: "AB" sorts before "abc" since it is a prefix of it once
  // folded.
  if (a.len != b.len) return a.len < b.len ? -1 : 1;
  // Reached when the texts differ in case at most. The larger unit goes first because ASCII lower
  // case has the larger codes: "b" (98) comes before "B" (66).
  for (uint32_t k = 0; k < n; k++)
    if (a.units[k] != b.units[k]) return a.units[k] > b.units[k] ? -1 : 1;  // lower case first
  return 0;
}

// -1, 0 or 1 as Comparer<T>.Default orders a and b; 2 with the error
// recorded when they cannot be ordered.
int compare(EvalCtx *ctx, const EvalValue &ra, const EvalValue &rb) {
  // The result 2 is apart from the three orderings, so callers must test for it before looking at
  // the sign; taken as a positive number it would read as "greater".
  EvalValue a = to_scalar(ctx, ra), b = to_scalar(ctx, rb);
  if (a.kind == EV_ERR || b.kind == EV_ERR) return 2;
  // Two nulls are equal and a null comes before anything else, so nulls lead an ascending order
  // and end a descending one.
  if (a.kind == EV_NULL || b.kind == EV_NULL) return (a.kind == EV_NULL) == (b.kind == EV_NULL) ? 0 : a.kind == EV_NULL ? -1 : 1;
  if (a.kind == EV_STR && b.kind == EV_STR) return compare_text(a, b);
  if (a.kind == EV_BOOL && b.kind == EV_BOOL) return int(a.ival) - int(b.ival);
  // Mixed numeric kinds go through the evaluator's own < and >, so they are compared after the
  // same promotions as in a typed expression. Neither being true counts as equal.
  if ((a.kind == EV_INT || a.kind == EV_DBL || a.kind == EV_DEC) && (b.kind == EV_INT || b.kind == EV_DBL || b.kind == EV_DEC)) {
    EvalValue lt = ev_binary(ctx, OP_LT, a, b);
    EvalValue gt = ev_binary(ctx, OP_GT, a, b);
    if (lt.kind != EV_BOOL || gt.kind != EV_BOOL) return 2;
    return lt.ival ? -1 : gt.ival ? 1 : 0;
  }
  ev_throw(ctx, "System.InvalidOperationException",
           "Failed to compare two elements in the array. (At least one object must implement IComparable.)");
  return 2;
}

// a == b as Equals compares elements (Contains, Distinct).
int equal(EvalCtx *ctx, const EvalValue &ra, const EvalValue &rb, int *failed) {
  // failed is written on failure alone, so the caller must set it to 0 first. The return value is
  // then 0 as well, which means a caller has to look at failed before taking 0 for "different".
  EvalValue a = to_scalar(ctx, ra), b = to_scalar(ctx, rb);
  EvalValue eq = ev_binary(ctx, OP_EQ, a, b);
  if (eq.kind != EV_BOOL) {
    *failed = 1;
    return 0;
  }
  return int(eq.ival);
}

// Shared by the operators that need at least one element, so they throw the same exception.
EvalValue no_elements(EvalCtx *ctx) {
  return ev_throw(ctx, "System.InvalidOperationException", "Sequence contains no elements");
}

// The type Sum and Average compute in for an element type, as overload
// resolution picks among int, long, float, double and decimal; 0 for none.
uint32_t sum_type(const EvalValue &v) {
  // Narrow integers and char widen to int and uint widens to long, following C#'s implicit
  // conversions. ulong ends in the default case because Enumerable.Sum has no overload for it. An
  // integer with cls.module set is not taken as a plain number.
  if (v.kind == EV_DEC) return EVT_DECIMAL;
  if (v.kind == EV_DBL) return v.type;
  if (v.kind != EV_INT || v.cls.module) return 0;
  switch (v.type) {
    case ELEMENT_TYPE_I1: case ELEMENT_TYPE_U1: case ELEMENT_TYPE_I2: case ELEMENT_TYPE_U2:
    case ELEMENT_TYPE_CHAR: case ELEMENT_TYPE_I4: return ELEMENT_TYPE_I4;
    case ELEMENT_TYPE_U4: case ELEMENT_TYPE_I8: return ELEMENT_TYPE_I8;
    default: return 0;
  }
}

// Sum and Average of the values (already selected): checked for integers.
EvalValue sum_of(EvalCtx *ctx, const std::vector<EvalValue> &vals, bool average, const EvalValue &zero) {
  // The first value that is not a skipped null fixes the type, and the later ones are converted to
  // it.
  uint32_t type = 0;
  std::vector<EvalValue> xs;
  for (const EvalValue &raw : vals) {
    EvalValue x = to_scalar(ctx, raw);
    if (x.kind == EV_ERR) return x;
    if (x.kind == EV_NULL && (x.flags & EVF_NULLABLE)) continue;  // Sum of T? skips nulls
    uint32_t t = sum_type(x);
    if (!t) return ev_err_typed(ctx, "'%s' cannot be summed: Sum and Average take int, long, float, double or decimal", x, nullptr);
    if (!type) type = t;
    xs.push_back(ev_convert(ctx, x, t));
  }
  // No value fixed the type, so the sequence's default is asked, and int is the last fallback. An
  // empty double sequence thus sums to a double 0.
  if (!type) type = sum_type(to_scalar(ctx, zero));
  if (!type) type = ELEMENT_TYPE_I4;
  if (xs.empty()) {
    // Average has nothing to divide by, whereas Sum of nothing is a zero of the chosen type.
    if (average) return no_elements(ctx);
    return type == EVT_DECIMAL ? ev_convert(ctx, ev_int(ELEMENT_TYPE_I4, 0), type)
           : (type == ELEMENT_TYPE_R4 || type == ELEMENT_TYPE_R8) ? ev_dbl(type, 0)
                                                                 : ev_int(type, 0);
  }
  EvalValue total{};
  if (type == ELEMENT_TYPE_I4 || type == ELEMENT_TYPE_I8) {
    // For an int Sum the running total is held in 64 bits and tested after each step, so
    // 2147483647 followed by 1 throws at the second element, as checked addition does.
    int64_t s = 0;
    for (const EvalValue &x : xs) {
      if (__builtin_add_overflow(s, x.ival, &s) || (type == ELEMENT_TYPE_I4 && (s > INT32_MAX || s < INT32_MIN)))
        return ev_throw(ctx, "System.OverflowException", "Arithmetic operation resulted in an overflow.");
    }
    total = ev_int(type, s);
    if (average) {
      // Average of integers is a double (accumulated as long).
      return ev_dbl(ELEMENT_TYPE_R8, double(s) / double(xs.size()));
    }
    return total;
  }
  // float sums accumulate in double, as Enumerable.Sum does.
  total = type == ELEMENT_TYPE_R4 ? ev_dbl(ELEMENT_TYPE_R8, 0) : xs[0];
  // A float sum starts from a double 0 and so adds from index 0; the other types start from xs[0]
  // and add from index 1. For floats 1.5 and 2.5 the steps are 0, 1.5, 4.0.
  for (size_t k = type == ELEMENT_TYPE_R4 ? 0 : 1; k < xs.size(); k++) {
    EvalValue x = type == ELEMENT_TYPE_R4 ? ev_convert(ctx, xs[k], ELEMENT_TYPE_R8) : xs[k];
    total = ev_binary(ctx, OP_ADD, total, x);
    if (total.kind == EV_ERR || total.kind == EV_SKIP) return total;
  }
  // The count is converted to the total's own type, so the division is done in it: decimals 2 and
  // 3 give 5 / 2 = 2.5 as a decimal.
  if (average) total = ev_binary(ctx, OP_DIV, total, ev_convert(ctx, ev_int(ELEMENT_TYPE_I8, int64_t(xs.size())), total.type));
  // Narrowed to float at the very end, after the division, so rounding to float happens once.
  if (total.kind == EV_DBL && type == ELEMENT_TYPE_R4) total = ev_dbl(ELEMENT_TYPE_R4, total.dval);
  // The total may have begun as a copy of the first element, and flags of that element do not
  // describe the result.
  total.flags = 0;
  return total;
}

}  // namespace

// ---------------------------------------------------------------------------
// The operators.

namespace {

// One row per operator. The counts leave out the source, so Where(x => ...) has one argument here
// although it is an extension method with two.
struct Op {
  const char *name;
  int min_args, max_args;  // arguments after the source
  bool lambda;             // the first of them, when given, is a lambda
};

// ev_linq refuses a call whose name or argument count does not match a row, so a new operator
// needs its row here as well as a branch there. Aggregate is marked false although it takes a
// lambda, because its lambda comes last and not first.
const Op OPS[] = {
    {"Where", 1, 1, true},           {"Select", 1, 1, true},          {"SelectMany", 1, 1, true},
    {"Any", 0, 1, true},             {"All", 1, 1, true},             {"Count", 0, 1, true},
    {"LongCount", 0, 1, true},       {"First", 0, 1, true},           {"FirstOrDefault", 0, 1, true},
    {"Last", 0, 1, true},            {"LastOrDefault", 0, 1, true},   {"Single", 0, 1, true},
    {"SingleOrDefault", 0, 1, true}, {"ElementAt", 1, 1, false},      {"Sum", 0, 1, true},
    {"Min", 0, 1, true},             {"Max", 0, 1, true},             {"Average", 0, 1, true},
    {"OrderBy", 1, 1, true},         {"OrderByDescending", 1, 1, true}, {"ThenBy", 1, 1, true},
    {"ThenByDescending", 1, 1, true}, {"Distinct", 0, 0, false},      {"Take", 1, 1, false},
    {"Skip", 1, 1, false},           {"Contains", 1, 1, false},       {"ToList", 0, 0, false},
    {"ToArray", 0, 0, false},        {"Reverse", 0, 0, false},        {"Aggregate", 1, 2, false},
    {"AsEnumerable", 0, 0, false},   {"Concat", 1, 1, false},         {"GroupBy", 1, 2, true},
    {"ToDictionary", 1, 2, true},    {"ToHashSet", 0, 0, false},      {"Zip", 2, 2, false},
    {"Prepend", 1, 1, false},        {"Append", 1, 1, false},         {"Except", 1, 1, false},
    {"Intersect", 1, 1, false},      {"Union", 1, 1, false},          {"MaxBy", 1, 1, true},
    {"MinBy", 1, 1, true},           {"DistinctBy", 1, 1, true},      {"OfType", 0, 0, false},
    {"Cast", 0, 0, false},           {"TakeWhile", 1, 1, true},       {"SkipWhile", 1, 1, true},
    {"TakeLast", 1, 1, false},       {"SkipLast", 1, 1, false},       {"SequenceEqual", 1, 1, false},
    {"ElementAtOrDefault", 1, 1, false},
};

// Matches the whole name in its exact case; null means that the name is no operator.
const Op *op_named(const char *name) {
  for (const Op &op : OPS)
    if (!strcmp(op.name, name)) return &op;
  return nullptr;
}

// The argument as a lambda; a message in the compiler's words when it is not.
const EvalLambda *lambda_arg(EvalCtx *ctx, const EvalValue &a, const char *op) {
  // An argument that is already an error keeps its message, which would otherwise be replaced by a
  // less helpful one. The text says argument 2 because the source counts as the first.
  if (a.kind == EV_LAMBDA) return a.lambda;
  if (a.kind != EV_ERR) {
    char msg[160];
    snprintf(msg, sizeof msg, "Argument 2: '%s' needs a lambda expression here", op);
    ev_err(ctx, msg);
  }
  return nullptr;
}

// The argument as an int count (Take, Skip, ElementAt).
int count_arg(EvalCtx *ctx, const EvalValue &raw, int64_t *out) {
  if (raw.kind == EV_LAMBDA) {
    ev_err(ctx, "Cannot convert lambda expression to type 'int' because it is not a delegate type");
    return 0;
  }
  // Types without an implicit conversion to int in C# are refused even when the value would fit:
  // uint, long and ulong, so Take(3L) is an error.
  EvalValue a = to_scalar(ctx, raw);
  if (a.kind == EV_ERR) return 0;
  if (a.kind != EV_INT || a.cls.module || !ev_is_numeric_type(a.type) || a.type == ELEMENT_TYPE_U4 ||
      a.type == ELEMENT_TYPE_I8 || a.type == ELEMENT_TYPE_U8) {
    ev_err_typed(ctx, "Argument 2: cannot convert from '%s' to 'int'", a, nullptr);
    return 0;
  }
  *out = a.ival;
  return 1;
}

// The elements sorted by the keys of s's ordering plus the new one (stable).
EvalValue order(EvalCtx *ctx, const std::vector<EvalValue> &items, const EvalSeq *prior, const EvalLambda *key,
                bool descending, const char *elem, const EvalValue &zero) {
  // Sorts an index array over keys computed beforehand, so each key lambda runs once per element
  // and not once per comparison.
  const EvalLambda *keys[4];
  bool desc[4];
  int nkeys = 0;
  if (prior) {
    // Earlier keys go first and so outrank the new one: OrderBy(a).ThenBy(b) compares by a, and by
    // b where a ties.
    for (int k = 0; k < prior->nkeys; k++) keys[nkeys] = prior->keys[k], desc[nkeys++] = prior->descending[k];
  }
  // The arrays hold four, which allows OrderBy and three ThenBy.
  if (nkeys == 4) return ev_err(ctx, "too many ThenBy keys");
  keys[nkeys] = key;
  desc[nkeys++] = descending;
  // ThenBy starts again from the elements in source order, not the sorted ones, so full ties keep
  // the order of the source. Either arm yields a temporary vector, whose life the reference
  // extends to the end of the function.
  const std::vector<EvalValue> &base =
      prior ? std::vector<EvalValue>(prior->unordered, prior->unordered + prior->count) : items;
  size_t n = base.size();
  std::vector<std::vector<EvalValue>> kv(n);
  for (size_t i = 0; i < n; i++)
    for (int k = 0; k < nkeys; k++) {
      // Passes the element without an index, so a key selector with two parameters is refused by
      // apply.
      EvalValue v = apply(ctx, keys[k], &base[i], 1);
      if (v.kind == EV_ERR) return v;
      kv[i].push_back(v);
    }
  // Sorting positions keeps elements and keys paired without moving either: elements 30, 10, 20
  // ordered by value give idx 1, 2, 0.
  std::vector<size_t> idx(n);
  for (size_t i = 0; i < n; i++) idx[i] = i;
  bool failed = false;
  std::stable_sort(idx.begin(), idx.end(), [&](size_t x, size_t y) {
    // A sort cannot be left from inside its comparison, so after a failure the rest of the
    // comparisons return quickly and the flag is examined once the sort is over.
    if (failed) return false;
    for (int k = 0; k < nkeys; k++) {
      int c = compare(ctx, kv[x][k], kv[y][k]);
      if (c == 2) {
        failed = true;
        return false;
      }
      // Descending flips the comparison instead of reversing the result, so elements with equal
      // keys still stand in source order.
      if (c) return desc[k] ? c > 0 : c < 0;
    }
    return false;
  });
  if (failed) return EvalValue{};
  std::vector<EvalValue> sorted;
  for (size_t i : idx) sorted.push_back(base[i]);
  // elem and zero pass through, since ordering does not change what the elements are.
  EvalValue r = make_seq(ctx, SEQ_ORDERED, sorted, elem, zero);
  if (r.kind != EV_SEQ) return r;
  // The sequence was made a moment ago and nothing else refers to it yet, so filling in its
  // ordering fields through the const pointer is harmless.
  auto *s = const_cast<EvalSeq *>(r.seq);
  auto *copy = static_cast<EvalValue *>(ev_arena_alloc(ctx, (n + 1) * sizeof(EvalValue)));
  if (!copy) return ev_err(ctx, "out of memory");
  if (n) memcpy(copy, base.data(), n * sizeof(EvalValue));
  // Kept for a later ThenBy, which reads prior->count elements from here; the length is the same
  // as that of items.
  s->unordered = copy;
  s->nkeys = nkeys;
  for (int k = 0; k < nkeys; k++) s->keys[k] = keys[k], s->descending[k] = desc[k];
  return r;
}

// First, Last and Single, with or without a predicate and a default.
EvalValue pick(EvalCtx *ctx, const char *name, const std::vector<EvalValue> &items, const EvalLambda *pred,
               const EvalValue &zero) {
  // The operator is told from its name: the prefix gives the direction and the suffix the default,
  // so "LastOrDefault" sets last and or_default.
  bool last = !strncmp(name, "Last", 4), single = !strncmp(name, "Single", 6);
  bool or_default = strstr(name, "OrDefault") != nullptr;
  EvalValue found{};
  bool have = false;
  for (size_t k = 0; k < items.size(); k++) {
    // Last walks from the end and can stop at its first match: with three elements it looks at
    // index 2, then 1, then 0.
    const EvalValue &e = items[last ? items.size() - 1 - k : k];
    if (pred) {
      EvalValue t = to_scalar(ctx, apply(ctx, pred, &e, 1));
      if (t.kind == EV_ERR) return t;
      if (t.kind != EV_BOOL) return ev_err_typed(ctx, "Cannot implicitly convert type '%s' to 'bool'", t, nullptr);
      if (!t.ival) continue;
    }
    // Single has to go on after a match to learn whether there is a second. SingleOrDefault throws
    // on two matches as well, because its default covers the case of none.
    if (have && single)
      return ev_throw(ctx, "System.InvalidOperationException",
                      pred ? "Sequence contains more than one matching element" : "Sequence contains more than one element");
    found = e;
    have = true;
    if (!single) break;
  }
  if (have) return found;
  if (or_default) return zero;
  return pred ? ev_throw(ctx, "System.InvalidOperationException", "Sequence contains no matching element")
              : no_elements(ctx);
}

// The lambda's value for one element, as a scalar where it is one.
EvalValue apply_one(EvalCtx *ctx, const EvalLambda *fn, const EvalValue &e, size_t index) {
  // The index goes along as a second argument, for selectors that declare one.
  EvalValue pair[2] = {e, ev_int(ELEMENT_TYPE_I4, int64_t(index))};
  EvalValue v = apply(ctx, fn, pair, 2);
  if (v.kind != EV_OBJ && v.kind != EV_SEQ && v.kind != EV_ERR) v = to_scalar(ctx, v);
  return v;
}

// Key's ToString() text, as the dictionary's messages write it.
void key_text(EvalCtx *ctx, const EvalValue &key, char *out, size_t cap) {
  // Starts as an empty text, which is what the message shows when the key cannot be turned into a
  // string.
  out[0] = 0;
  Buf *units = ev_text(ctx);
  // The buffer holds UTF-16 units as raw bytes, hence the division by the size of a unit below.
  if (!units || ev_to_string(ctx, to_scalar(ctx, key), key, units) < 0) return;
  Buf text{};
  buf_init(&text);
  put_u16(&text, reinterpret_cast<const WCHAR *>(units->data), uint32_t(units->len / sizeof(WCHAR)), 0, 80);
  snprintf(out, cap, "%s", text.data);
  buf_free(&text);
}

// The position of v among items by Equals, or -1; -2 with the error recorded.
long find_equal(EvalCtx *ctx, const std::vector<EvalValue> &items, const EvalValue &v) {
  // A linear search, so the callers that look up every element take time quadratic in the number
  // of elements. Hashing is not available here, since equality is decided by ev_binary for each
  // pair.
  for (size_t k = 0; k < items.size(); k++) {
    int failed = 0;
    if (equal(ctx, items[k], v, &failed)) return long(k);
    if (failed) return -2;
  }
  return -1;
}

// GroupBy, ToDictionary, ToHashSet, Zip and the set operators.
EvalValue keyed_op(EvalCtx *ctx, const char *name, const Elements &el, const EvalLambda *fn, const EvalValue *args,
                   int nargs) {
  // Each branch tells its operators apart by the first letter of the name, which works because the
  // strcmp before it has narrowed the choice. An operator added to a branch must not share an
  // initial with another one there.
  const std::vector<EvalValue> &items = el.items;
  std::vector<EvalValue> res;
  if (!strcmp(name, "Prepend") || !strcmp(name, "Append")) {
    EvalValue x = args[0].kind == EV_OBJ ? args[0] : to_scalar(ctx, args[0]);
    if (name[0] == 'P') res.push_back(x);
    res.insert(res.end(), items.begin(), items.end());
    if (name[0] == 'A') res.push_back(x);
    return make_seq(ctx, SEQ_ENUMERABLE, res, el.elem, el.zero);
  }
  if (!strcmp(name, "ToHashSet") || !strcmp(name, "Except") || !strcmp(name, "Intersect") || !strcmp(name, "Union")) {
    // Distinct elements in their first order; Except, Intersect and Union
    // against the other sequence's elements.
    Elements other;
    // ToHashSet has no second sequence and leaves other empty.
    if (name[0] != 'T' && !read_elements(ctx, args[0], &other)) return EvalValue{};
    std::vector<EvalValue> all = items;
    // Union is the distinct elements of both sequences laid end to end, so the first sequence's
    // elements come first.
    if (name[0] == 'U') all.insert(all.end(), other.items.begin(), other.items.end());
    for (const EvalValue &e : all) {
      if (name[0] == 'E' || name[0] == 'I') {
        long at = find_equal(ctx, other.items, e);
        if (at == -2) return EvalValue{};
        // Except drops what is found in the other sequence, Intersect what is not. For 1, 2, 2, 3
        // against 2, Except leaves 1 and 3, and Intersect leaves 2, once, owing to the check
        // against res below.
        if ((name[0] == 'E') == (at >= 0)) continue;
      }
      long seen = find_equal(ctx, res, e);
      if (seen == -2) return EvalValue{};
      if (seen < 0) res.push_back(e);
    }
    return make_seq(ctx, name[0] == 'T' ? SEQ_SET : SEQ_ENUMERABLE, res, el.elem, el.zero);
  }
  if (!strcmp(name, "Zip")) {
    // Zip(second, (a, b) => ...): as many results as the shorter sequence has.
    Elements other;
    if (!read_elements(ctx, args[0], &other)) return EvalValue{};
    const EvalLambda *f = lambda_arg(ctx, args[1], name);
    if (!f) return EvalValue{};
    char elem[96] = "object";
    size_t n = std::min(items.size(), other.items.size());
    for (size_t k = 0; k < n; k++) {
      EvalValue pair[2] = {items[k], other.items[k]};
      EvalValue v = apply(ctx, f, pair, 2);
      if (v.kind == EV_ERR) return v;
      if (v.kind != EV_OBJ && v.kind != EV_SEQ) v = to_scalar(ctx, v);
      // The first result names the element type, and with no results it stays "object".
      if (k == 0) elem_name(ctx, v, elem, sizeof elem);
      res.push_back(v);
    }
    return make_seq(ctx, SEQ_ENUMERABLE, res, elem, ev_null());
  }
  // GroupBy and ToDictionary: a key for each element, an element selector maybe.
  const EvalLambda *element_fn = nullptr;
  // The second argument, when there is one, is the element selector. lambda_arg has recorded the
  // error if it is not a lambda.
  if (nargs == 2 && !(element_fn = lambda_arg(ctx, args[1], name))) return EvalValue{};
  std::vector<EvalValue> keys, values;
  // groups[i] holds the elements of keys[i]. It is used by GroupBy alone; ToDictionary keeps one
  // value per key in values.
  std::vector<std::vector<EvalValue>> groups;
  char key_type[96] = "object", elem[96];
  snprintf(elem, sizeof elem, "%s", el.elem);
  bool dictionary = name[0] == 'T';
  for (size_t k = 0; k < items.size(); k++) {
    EvalValue key = apply_one(ctx, fn, items[k], k);
    if (key.kind == EV_ERR) return key;
    if (key.kind == EV_SEQ) return ev_err(ctx, "a sequence cannot be a key here");
    EvalValue value = element_fn ? apply_one(ctx, element_fn, items[k], k) : items[k];
    if (value.kind == EV_ERR) return value;
    if (k == 0) {
      elem_name(ctx, key, key_type, sizeof key_type);
      if (element_fn) elem_name(ctx, value, elem, sizeof elem);
    }
    // GroupBy goes on with a null key, while a dictionary cannot hold one.
    if (key.kind == EV_NULL && dictionary)
      return ev_throw(ctx, "System.ArgumentNullException", "Value cannot be null. (Parameter 'key')");
    // GroupBy keeps its keys in order of first appearance: 1, 2, 3, 4 by x % 2 gives key 1 with 1
    // and 3, then key 0 with 2 and 4.
    long at = find_equal(ctx, keys, key);
    if (at == -2) return EvalValue{};
    if (dictionary) {
      if (at >= 0) {
        char text[100], message[200];
        key_text(ctx, key, text, sizeof text);
        snprintf(message, sizeof message, "An item with the same key has already been added. Key: %s", text);
        return ev_throw(ctx, "System.ArgumentException", message);
      }
      keys.push_back(key);
      values.push_back(value);
      continue;
    }
    if (at < 0) {
      keys.push_back(key);
      groups.emplace_back();
      at = long(keys.size() - 1);
    }
    groups[size_t(at)].push_back(value);
  }
  // With an element selector the source's default no longer describes the elements, so null is
  // used.
  EvalValue zero = element_fn ? ev_null() : el.zero;
  if (dictionary) {
    // The values become the sequence's items and the keys are attached beside them, in the same
    // order.
    EvalValue d = make_seq(ctx, SEQ_DICTIONARY, values, elem, zero);
    if (d.kind != EV_SEQ) return d;
    auto *copy = static_cast<EvalValue *>(ev_arena_alloc(ctx, (keys.size() + 1) * sizeof(EvalValue)));
    if (!copy) return ev_err(ctx, "out of memory");
    if (!keys.empty()) memcpy(copy, keys.data(), keys.size() * sizeof(EvalValue));
    auto *seq = const_cast<EvalSeq *>(d.seq);
    seq->dict_keys = copy;
    snprintf(seq->key_type, sizeof seq->key_type, "%s", key_type);
    return d;
  }
  for (size_t g = 0; g < keys.size(); g++) {
    EvalValue group = make_seq(ctx, SEQ_GROUPING, groups[g], elem, zero);
    if (group.kind != EV_SEQ) return group;
    auto *seq = const_cast<EvalSeq *>(group.seq);
    // Set on each group after make_seq, which knows nothing of keys. The group is itself an
    // element of the result, so g.Key and g.Sum() both work on it.
    seq->key = keys[g];
    snprintf(seq->key_type, sizeof seq->key_type, "%s", key_type);
    res.push_back(group);
  }
  char group_type[256];
  // The name is cut to 95 characters when make_seq stores it, as elem holds 96 with the
  // terminator.
  snprintf(group_type, sizeof group_type, "IGrouping<%s, %s>", key_type, elem);
  return make_seq(ctx, SEQ_ENUMERABLE, res, group_type, ev_null());
}

}  // namespace

// Returns 1 when the member was answered here, with the value or an error in out, and 0 when the
// shape has no such member and the caller must look elsewhere.
int ev_seq_member(EvalCtx *ctx, const EvalValue &base, const char *name, EvalValue *out) {
  const EvalSeq *s = base.seq;
  if (s->shape == SEQ_GROUPING && !strcmp(name, "Key")) return *out = s->key, 1;
  if ((s->shape == SEQ_DICTIONARY || s->shape == SEQ_SET) && !strcmp(name, "Count"))
    return *out = ev_int(ELEMENT_TYPE_I4, s->count), 1;
  if (s->shape == SEQ_DICTIONARY && (!strcmp(name, "Keys") || !strcmp(name, "Values"))) {
    // Keys and Values are copied out as sequences of their own, so further operators can follow,
    // as in d.Keys.Where(...).
    std::vector<EvalValue> parts(name[0] == 'K' ? s->dict_keys : s->items,
                                 (name[0] == 'K' ? s->dict_keys : s->items) + s->count);
    *out = make_seq(ctx, SEQ_ENUMERABLE, parts, name[0] == 'K' ? s->key_type : s->elem, ev_null());
    return 1;
  }
  return 0;
}

// Indexing by key. Returns 0 for shapes other than a dictionary; for a dictionary it returns 1
// even when the key is missing, with the exception in out.
int ev_seq_lookup(EvalCtx *ctx, const EvalValue &base, const EvalValue &key, EvalValue *out) {
  const EvalSeq *s = base.seq;
  if (s->shape != SEQ_DICTIONARY) return 0;
  // The keys are copied to a vector because find_equal takes one; the position found is valid for
  // items too.
  std::vector<EvalValue> keys(s->dict_keys, s->dict_keys + s->count);
  long at = find_equal(ctx, keys, key);
  if (at == -2) return *out = EvalValue{}, 1;
  if (at < 0) {
    char text[100], message[200];
    key_text(ctx, key, text, sizeof text);
    snprintf(message, sizeof message, "The given key '%s' was not present in the dictionary.", text);
    return *out = ev_throw(ctx, "System.Collections.Generic.KeyNotFoundException", message), 1;
  }
  *out = s->items[at];
  return 1;
}

// Whether element e is of runtime type t, as `is` tests it: 1, 0 for a null
// (which OfType leaves out and Cast keeps), -1 when it is another type.
static int element_is(EvalCtx *ctx, const EvalValue &e, ICorDebugType *t) {
  uint32_t want = simple_elt_of(t);
  // Handled first, as anything that is not null is an object whatever its kind.
  if (want == ELEMENT_TYPE_OBJECT) return e.kind == EV_NULL ? 0 : 1;
  EvalValue s = to_scalar(ctx, e);
  if (s.kind == EV_NULL) return 0;
  if (s.kind == EV_STR) return want == ELEMENT_TYPE_STRING ? 1 : -1;
  // The primitive type must match exactly, as unboxing does: a boxed int is not a long, so
  // OfType<long>() leaves it out.
  if (s.kind == EV_INT || s.kind == EV_DBL || s.kind == EV_BOOL) return !s.cls.module && s.type == want ? 1 : -1;
  if (e.kind != EV_OBJ) return -1;
  int is_null = 0;
  ICorDebugValue *d = deref(e.obj, &is_null);
  if (is_null) return 0;
  // For other objects the test is by instance of the type, which needs the dereferenced object; an
  // object that cannot be read counts as another type.
  return d && ev_is_instance_of_type(d, t) ? 1 : -1;
}

// Returns 0 when this is no LINQ call, so the caller can try something else, and 1 when it was
// answered, with the result or an error in out. Work goes in a fixed order: the operator is
// matched, the source read, the lambda checked, and one branch builds the result.
int ev_linq(EvalCtx *ctx, const EvalValue &source, const char *name, const EvalValue *args, int nargs, EvalValue *out) {
  const Op *op = op_named(name);
  if (!op) return 0;
  // A type with a method of that name of its own keeps it, as C# binds an
  // instance method before an extension (string.Contains, List<T>.Reverse).
  if (source.kind == EV_STR && (!strcmp(name, "Contains") || !strcmp(name, "ToArray"))) return 0;
  if (source.kind == EV_OBJ) {
    int is_null = 0;
    ICorDebugValue *d = deref(source.obj, &is_null);
    // With List<T>.Reverse this hands the call back, since the list's own method reverses in place
    // and returns nothing, unlike the operator.
    if (d && ev_class_declares(d, name)) return 0;
  }
  // A wrong number of arguments is reported as no match, so the caller decides on the message.
  if (nargs < op->min_args || nargs > op->max_args) return 0;
  // In skipped text the call is still recognised, but neither the source nor the lambda is
  // touched.
  if (source.kind == EV_SKIP || ctx->skip > 0) {
    *out = ev_skip();
    return 1;
  }
  // What an operator needs of a sequence read by running code.
  size_t limit = SIZE_MAX;
  if (!strcmp(name, "Take") && nargs == 1 && args[0].kind != EV_LAMBDA) {
    EvalValue n = to_scalar(ctx, args[0]);
    // Negative counts become 0, as Take of them is empty. If the argument is no integer the limit
    // stays open, and count_arg reports the problem later.
    if (n.kind == EV_INT && !n.cls.module) limit = n.ival < 0 ? 0 : size_t(n.ival);
  } else if ((!strcmp(name, "First") || !strcmp(name, "FirstOrDefault") || !strcmp(name, "Any")) && nargs == 0) {
    // One element is enough to answer these without a predicate. With a predicate the matching
    // element may come later, so no limit is set.
    limit = 1;
  }
  Elements el;
  if (!read_elements(ctx, source, &el, limit)) {
    *out = EvalValue{};
    return 1;
  }
  std::vector<EvalValue> &items = el.items;
  const EvalLambda *fn = nullptr;
  bool wants_lambda = nargs >= 1 && op->lambda;
  // Checked before the branches, so those for operators marked with a lambda can use fn without a
  // test whenever the argument is required.
  if (wants_lambda && !(fn = lambda_arg(ctx, args[0], name))) {
    *out = EvalValue{};
    return 1;
  }
  // Runs the predicate on an element and its index. The return value says whether it could be
  // evaluated and result holds its answer, so that an error is not mistaken for false.
  auto test = [&](const EvalValue &e, size_t index, int *result) {
    EvalValue pair[2] = {e, ev_int(ELEMENT_TYPE_I4, int64_t(index))};
    EvalValue t = to_scalar(ctx, apply(ctx, fn, pair, 2));
    if (t.kind == EV_ERR) return 0;
    if (t.kind != EV_BOOL) {
      ev_err_typed(ctx, "Cannot implicitly convert type '%s' to 'bool'", t, nullptr);
      return 0;
    }
    *result = int(t.ival);
    return 1;
  };
  std::vector<EvalValue> res;
  EvalValue r{};
  if (!strcmp(name, "Where")) {
    for (size_t k = 0; k < items.size(); k++) {
      int keep = 0;
      if (!test(items[k], k, &keep)) return *out = EvalValue{}, 1;
      if (keep) res.push_back(items[k]);
    }
    r = make_seq(ctx, SEQ_ENUMERABLE, res, el.elem, el.zero);
  } else if (!strcmp(name, "Select") || !strcmp(name, "SelectMany")) {
    // Position 6 is 'M' in "SelectMany" and the terminator in "Select".
    bool many = name[6] == 'M';
    char elem[96] = "object";
    EvalValue zero = ev_null();
    for (size_t k = 0; k < items.size(); k++) {
      EvalValue pair[2] = {items[k], ev_int(ELEMENT_TYPE_I4, int64_t(k))};
      EvalValue v = apply(ctx, fn, pair, 2);
      if (v.kind == EV_ERR) return *out = v, 1;
      if (v.kind != EV_OBJ && v.kind != EV_SEQ) v = to_scalar(ctx, v);
      if (many) {
        Elements inner;
        // Each result must itself be a sequence and is read in full; a string result contributes
        // its chars.
        if (!read_elements(ctx, v, &inner)) return *out = EvalValue{}, 1;
        res.insert(res.end(), inner.items.begin(), inner.items.end());
        snprintf(elem, sizeof elem, "%s", inner.elem);
        zero = inner.zero;
      } else {
        if (k == 0) elem_name(ctx, v, elem, sizeof elem);
        res.push_back(v);
      }
    }
    // Limited to sources with a default other than null, because running a selector such as x =>
    // x.Name on null would fail and tell nothing.
    if (items.empty() && !many && el.zero.kind != EV_NULL) {
      // No element tells the result's type: the selector on default(T) does
      // (its failure is no failure of the query).
      char saved[sizeof ctx->err];
      // The trial run may record an error, so the error text is put back afterwards whatever
      // happened.
      memcpy(saved, ctx->err, sizeof saved);
      EvalValue pair[2] = {el.zero, ev_int(ELEMENT_TYPE_I4, 0)};
      EvalValue v = to_scalar(ctx, apply(ctx, fn, pair, 2));
      memcpy(ctx->err, saved, sizeof saved);
      // For an empty int[] and x => x * 1.5, the trial on 0 gives a double, so the result is an
      // empty double sequence and Sum on it answers a double 0.
      if (v.kind == EV_INT || v.kind == EV_DBL || v.kind == EV_BOOL || v.kind == EV_DEC) {
        elem_name(ctx, v, elem, sizeof elem);
        zero = v.kind == EV_DEC ? ev_convert(ctx, ev_int(ELEMENT_TYPE_I4, 0), EVT_DECIMAL)
               : v.kind == EV_DBL ? ev_dbl(v.type, 0) : v.kind == EV_BOOL ? ev_bool(0) : ev_int(v.type, 0);
        zero.cls = v.cls;
      }
    }
    r = make_seq(ctx, SEQ_ENUMERABLE, res, elem, zero);
  } else if (!strcmp(name, "Any") || !strcmp(name, "All") || !strcmp(name, "Count") || !strcmp(name, "LongCount")) {
    // The second letter tells them apart: 'l' is All, 'n' is Any, 'o' is Count or LongCount.
    bool all = name[1] == 'l';
    int64_t n = 0;
    bool any = false;
    for (size_t k = 0; k < items.size(); k++) {
      // Starts at 1 so that without a predicate each element counts.
      int yes = 1;
      if (fn && !test(items[k], k, &yes)) return *out = EvalValue{}, 1;
      // The first failure settles All and the first success settles Any, so the predicate is not
      // run on the rest. On an empty sequence All is true and Any false.
      if (all && !yes) return *out = ev_bool(0), 1;
      if (yes) n++, any = true;
      if (yes && name[1] == 'n') break;
    }
    if (all) r = ev_bool(1);
    else if (name[1] == 'n') r = ev_bool(any);
    else r = ev_int(name[0] == 'L' ? ELEMENT_TYPE_I8 : ELEMENT_TYPE_I4, n);
  } else if (!strncmp(name, "First", 5) || !strncmp(name, "Last", 4) || !strncmp(name, "Single", 6)) {
    r = pick(ctx, name, items, fn, el.zero);
  } else if (!strcmp(name, "TakeWhile") || !strcmp(name, "SkipWhile")) {
    // The elements before the first that fails the test, or those from it on.
    bool take = name[0] == 'T';
    // k ends at the first element that fails, or at the size when none does. For 1, 2, 5, 1 and x
    // < 3 it is 2: TakeWhile gives 1, 2 and SkipWhile gives 5, 1, the last 1 not being tested
    // again.
    size_t k = 0;
    for (; k < items.size(); k++) {
      int keep = 0;
      if (!test(items[k], k, &keep)) return *out = EvalValue{}, 1;
      if (!keep) break;
    }
    if (take) res.assign(items.begin(), items.begin() + long(k));
    else res.assign(items.begin() + long(k), items.end());
    r = make_seq(ctx, SEQ_ENUMERABLE, res, el.elem, el.zero);
  } else if (!strcmp(name, "TakeLast") || !strcmp(name, "SkipLast")) {
    int64_t n = 0;
    if (!count_arg(ctx, args[0], &n)) return *out = EvalValue{}, 1;
    // Brought into the range 0 to the size, so the iterator arithmetic stays inside the vector.
    // With 5 elements and n = 2, TakeLast gives the last two and SkipLast the first three; with n
    // = 9 they give all five and none.
    size_t cut = n <= 0 ? 0 : size_t(n) < items.size() ? size_t(n) : items.size();
    if (name[0] == 'T') res.assign(items.end() - long(cut), items.end());
    else res.assign(items.begin(), items.end() - long(cut));
    r = make_seq(ctx, SEQ_ENUMERABLE, res, el.elem, el.zero);
  } else if (!strcmp(name, "SequenceEqual")) {
    Elements other;
    if (!read_elements(ctx, args[0], &other)) return *out = EvalValue{}, 1;
    // Different lengths settle it without comparing elements; past this point both vectors have
    // the same size, so one index serves both.
    bool same = other.items.size() == items.size();
    for (size_t k = 0; same && k < items.size(); k++) {
      int failed = 0;
      same = equal(ctx, items[k], other.items[k], &failed);
      if (failed) return *out = EvalValue{}, 1;
    }
    r = ev_bool(same);
  } else if (!strcmp(name, "ElementAtOrDefault")) {
    int64_t i = 0;
    if (!count_arg(ctx, args[0], &i)) return *out = EvalValue{}, 1;
    // A negative index gives the default as well, and is tested before the conversion to an
    // unsigned type.
    r = i < 0 || i >= int64_t(items.size()) ? el.zero : items[size_t(i)];
  } else if (!strcmp(name, "ElementAt")) {
    int64_t i = 0;
    if (!count_arg(ctx, args[0], &i)) return *out = EvalValue{}, 1;
    if (i < 0 || i >= int64_t(items.size()))
      r = ev_throw(ctx, "System.ArgumentOutOfRangeException",
                   "Index was out of range. Must be non-negative and less than the size of the collection. (Parameter 'index')");
    else r = items[size_t(i)];
  } else if (!strcmp(name, "Sum") || !strcmp(name, "Average") || !strcmp(name, "Min") || !strcmp(name, "Max")) {
    // The selector is applied to the whole sequence first, then the values are combined, so an
    // error in the selector comes before one from adding or comparing.
    std::vector<EvalValue> vals;
    for (const EvalValue &e : items) {
      EvalValue v = fn ? apply(ctx, fn, &e, 1) : e;
      if (v.kind == EV_ERR) return *out = v, 1;
      vals.push_back(v);
    }
    if (name[0] == 'S' || name[0] == 'A') {
      // With a selector the source's default says nothing about the type of the selected values,
      // so an empty value is passed and not el.zero.
      r = sum_of(ctx, vals, name[0] == 'A', fn ? EvalValue{} : el.zero);
    } else {
      bool is_max = name[1] == 'a';
      bool have = false;
      for (const EvalValue &v : vals) {
        EvalValue x = to_scalar(ctx, v);
        // Nulls of a nullable type take no part, so Max of null, 3 and 5 is 5.
        if (x.kind == EV_NULL && (x.flags & EVF_NULLABLE)) continue;
        if (!have) {
          r = v, have = true;
          continue;
        }
        int c = compare(ctx, x, r);
        if (c == 2) return *out = EvalValue{}, 1;
        // The comparison is strict, so among equal values the first is kept.
        if (is_max ? c > 0 : c < 0) r = v;
      }
      if (!have) r = el.zero.kind == EV_NULL ? el.zero : no_elements(ctx);
    }
  } else if (!strncmp(name, "OrderBy", 7) || !strncmp(name, "ThenBy", 6)) {
    bool then = name[0] == 'T';
    // ThenBy needs the earlier keys and the source order, which are stored in a sequence ordered
    // here and in no other shape.
    if (then && (source.kind != EV_SEQ || source.seq->shape != SEQ_ORDERED)) {
      Buf t;
      buf_init(&t);
      ev_type_name(source, &t);
      char msg[200];
      snprintf(msg, sizeof msg, "'%.80s' does not contain a definition for '%s'", t.data, name);
      buf_free(&t);
      return *out = ev_err(ctx, msg), 1;
    }
    // OrderBy passes no prior ordering, so using it on an ordered sequence starts a new one with a
    // single key.
    r = order(ctx, items, then ? source.seq : nullptr, fn, strstr(name, "Descending") != nullptr, el.elem, el.zero);
  } else if (!strcmp(name, "Distinct") || !strcmp(name, "Contains")) {
    // The two share a loop: Contains compares each element with the argument and leaves at the
    // first match, Distinct compares it with those kept so far.
    bool contains = name[0] == 'C';
    for (const EvalValue &e : items) {
      int failed = 0;
      bool seen = false;
      if (contains) {
        seen = equal(ctx, e, args[0], &failed);
        if (failed) return *out = EvalValue{}, 1;
        if (seen) return *out = ev_bool(1), 1;
        continue;
      }
      for (const EvalValue &kept : res) {
        // equal returns 0 when it fails, so the failure is tested after the match; the loop does
        // not go on to the next kept element with an error pending.
        if ((seen = equal(ctx, e, kept, &failed))) break;
        if (failed) return *out = EvalValue{}, 1;
      }
      if (!seen) res.push_back(e);
    }
    r = contains ? ev_bool(0) : make_seq(ctx, SEQ_ENUMERABLE, res, el.elem, el.zero);
  } else if (!strcmp(name, "Take") || !strcmp(name, "Skip")) {
    int64_t n = 0;
    if (!count_arg(ctx, args[0], &n)) return *out = EvalValue{}, 1;
    if (n < 0) n = 0;
    // Clamped to the size, so Take(10) of three elements gives three and Skip(10) none.
    size_t cut = size_t(n) < items.size() ? size_t(n) : items.size();
    if (name[0] == 'T') res.assign(items.begin(), items.begin() + long(cut));
    else res.assign(items.begin() + long(cut), items.end());
    r = make_seq(ctx, SEQ_ENUMERABLE, res, el.elem, el.zero);
  } else if (!strcmp(name, "ToList") || !strcmp(name, "ToArray") || !strcmp(name, "AsEnumerable")) {
    // The elements are the same for the three; the shape decides the type name shown and the
    // members offered. The third letter tells them apart: 'L', 'A' or 'E'.
    r = make_seq(ctx, name[2] == 'L' ? SEQ_LIST : name[2] == 'A' ? SEQ_ARRAY : SEQ_ENUMERABLE, items, el.elem, el.zero);
  } else if (!strcmp(name, "Concat")) {
    Elements more;
    if (!read_elements(ctx, args[0], &more)) return *out = EvalValue{}, 1;
    res = items;
    res.insert(res.end(), more.items.begin(), more.items.end());
    // The name and default of the first sequence are kept.
    r = make_seq(ctx, SEQ_ENUMERABLE, res, el.elem, el.zero);
  } else if (!strcmp(name, "OfType") || !strcmp(name, "Cast")) {
    // The elements of type T (OfType<T>), or all of them as T (Cast<T>).
    EvCall call = ev_call_of(args, uint32_t(nargs));
    // The type argument is looked up through the argument list, since it is no value and args
    // itself holds none for these two operators.
    if (call.ntype_args != 1 || !call.type_args || !call.type_args[0]) {
      char msg[160];
      snprintf(msg, sizeof msg, "Using the generic method '%s<TResult>' requires 1 type arguments", name);
      return *out = ev_err(ctx, msg), 1;
    }
    ICorDebugType *want = call.type_args[0];
    bool cast = name[0] == 'C';
    Buf elem;
    buf_init(&elem);
    // The C# keyword is preferred where the type has one, so the result reads as IEnumerable<int>.
    if (const char *kw = ev_keyword(simple_elt_of(want))) buf_cat(&elem, kw);
    else type_name(want, &elem, 1);
    for (const EvalValue &e : items) {
      // Three outcomes: a match is kept by both, a null is kept by Cast alone, and another type is
      // dropped by OfType but makes Cast throw. The elements are not converted.
      int fits = element_is(ctx, e, want);
      if (fits < 0) {
        if (cast) {
          Buf from, to;
          buf_init(&from);
          buf_init(&to);
          int is_null = 0;
          ICorDebugValue *d = e.kind == EV_OBJ ? deref(e.obj, &is_null) : nullptr;
          // The message names the runtime type of the object itself where it can be read, and
          // otherwise the type the value would have as an argument.
          ev_runtime_type_text(d ? exact_type(d) : ev_arg_type(ctx, to_scalar(ctx, e)), &from, 0);
          ev_runtime_type_text(want, &to, 0);
          char msg[400];
          snprintf(msg, sizeof msg, "Unable to cast object of type '%.150s' to type '%.150s'.", from.data, to.data);
          buf_free(&from);
          buf_free(&to);
          // The early return has to release elem as well, which is otherwise freed after the loop.
          buf_free(&elem);
          return *out = ev_throw(ctx, "System.InvalidCastException", msg), 1;
        }
        continue;
      }
      if (fits > 0 || cast) res.push_back(e);
    }
    r = make_seq(ctx, SEQ_ENUMERABLE, res, elem.data, ev_null());
    buf_free(&elem);
  } else if (!strcmp(name, "MaxBy") || !strcmp(name, "MinBy")) {
    // The first element with the greatest (least) key.
    bool is_max = name[1] == 'a';
    EvalValue best_key{};
    bool have = false;
    for (size_t k = 0; k < items.size(); k++) {
      EvalValue key = apply_one(ctx, fn, items[k], k);
      if (key.kind == EV_ERR) return *out = key, 1;
      if (have) {
        int c = compare(ctx, key, best_key);
        if (c == 2) return *out = EvalValue{}, 1;
        // Equal keys are passed over, so the first of several stays: with keys 3, 5, 5 MaxBy
        // returns the second element.
        if (is_max ? c <= 0 : c >= 0) continue;
      }
      r = items[k], best_key = key, have = true;
    }
    if (!have) r = el.zero.kind == EV_NULL ? el.zero : no_elements(ctx);
  } else if (!strcmp(name, "DistinctBy")) {
    // Holds the keys of the elements kept so far, so an element is judged by its key and the first
    // one with that key is returned.
    std::vector<EvalValue> keys;
    for (size_t k = 0; k < items.size(); k++) {
      EvalValue key = apply_one(ctx, fn, items[k], k);
      if (key.kind == EV_ERR) return *out = key, 1;
      long at = find_equal(ctx, keys, key);
      if (at == -2) return *out = EvalValue{}, 1;
      if (at >= 0) continue;
      keys.push_back(key);
      res.push_back(items[k]);
    }
    r = make_seq(ctx, SEQ_ENUMERABLE, res, el.elem, el.zero);
  } else if (!strcmp(name, "Reverse")) {
    res.assign(items.rbegin(), items.rend());
    r = make_seq(ctx, SEQ_ENUMERABLE, res, el.elem, el.zero);
  } else if (!strcmp(name, "GroupBy") || !strcmp(name, "ToDictionary") || !strcmp(name, "ToHashSet") ||
             !strcmp(name, "Zip") || !strcmp(name, "Prepend") || !strcmp(name, "Append") ||
             !strcmp(name, "Except") || !strcmp(name, "Intersect") || !strcmp(name, "Union")) {
    r = keyed_op(ctx, name, el, fn, args, nargs);
  } else if (!strcmp(name, "Aggregate")) {
    // The lambda is the last argument in both forms: Aggregate(f) and Aggregate(seed, f).
    const EvalLambda *f = lambda_arg(ctx, args[nargs - 1], name);
    if (!f) return *out = EvalValue{}, 1;
    size_t k = 0;
    EvalValue acc{};
    if (nargs == 2) {
      acc = args[0];
    } else {
      if (items.empty()) return *out = no_elements(ctx), 1;
      // Without a seed the first element is the start and folding begins at the second: 1, 2, 3
      // with (a, b) => a + b goes 1, 3, 6. With a seed of 10 it goes 11, 13, 16, and an empty
      // sequence returns the seed.
      acc = items[k++];
    }
    for (; k < items.size(); k++) {
      EvalValue pair[2] = {acc, items[k]};
      acc = apply(ctx, f, pair, 2);
      if (acc.kind == EV_ERR) return *out = acc, 1;
      if (acc.kind != EV_OBJ && acc.kind != EV_SEQ) acc = to_scalar(ctx, acc);
    }
    r = acc;
  }
  *out = r;
  return 1;
}

// Takes the elements from from up to but not including to; an empty or reversed range gives an
// empty array. d supplies the element type and arr the elements, so both must stand for the same
// array. A position past the end ends in an error.
EvalValue ev_array_slice(EvalCtx *ctx, ICorDebugValue *d, ICorDebugArrayValue *arr, uint32_t from, uint32_t to) {
  Elements el;
  ICorDebugType *type = exact_type(d), *element = nullptr;
  if (type && SUCCEEDED(type->GetFirstTypeParameter(&element))) com_track(element);
  zero_of_type(element, &el);
  for (uint32_t k = from; k < to; k++) {
    ICorDebugValue *e = nullptr;
    if (FAILED(arr->GetElementAtPosition(k, &e)) || !e) return ev_err(ctx, "cannot read element");
    com_track(e);
    el.items.push_back(ev_obj(e));
  }
  return make_seq(ctx, SEQ_ARRAY, el.items, el.elem, el.zero);
}

// ---------------------------------------------------------------------------
// Showing a sequence.

int32_t ev_seq_shape(const EvalSeq *s) { return s->shape; }
uint32_t ev_seq_count(const EvalSeq *s) { return s->count; }
// k is not checked and must be below ev_seq_count.
EvalValue ev_seq_item(const EvalSeq *s, uint32_t k) { return s->items[k]; }

// The shape alone decides the outer name, so a ToList result reads as List<int> though no such
// object exists in the target. Plain results of Where or Select fall to the default.
void ev_seq_type_name(const EvalSeq *s, Buf *b) {
  switch (s->shape) {
    case SEQ_GROUPING: buf_printf(b, "IGrouping<%s, %s>", s->key_type, s->elem); break;
    case SEQ_DICTIONARY: buf_printf(b, "Dictionary<%s, %s>", s->key_type, s->elem); break;
    case SEQ_SET: buf_printf(b, "HashSet<%s>", s->elem); break;
    case SEQ_LIST: buf_printf(b, "List<%s>", s->elem); break;
    case SEQ_ARRAY: buf_printf(b, "%s[]", s->elem); break;
    case SEQ_ORDERED: buf_printf(b, "IOrderedEnumerable<%s>", s->elem); break;
    default: buf_printf(b, "IEnumerable<%s>", s->elem); break;
  }
}

static void render_element(const EvalValue &e, Buf *out) {
  if (e.kind == EV_OBJ) fmt_value(e.obj, 1, out);
  else ev_render(e, out);
}

void ev_render_seq(const EvalSeq *s, Buf *out) {
  // A dictionary and a set as the renderer shows the target's own.
  if (s->shape == SEQ_DICTIONARY || s->shape == SEQ_SET) {
    // The result reads HashSet<int>(3) { 1, 2, 3 }, or HashSet<int>(0) {} when empty, hence the
    // spaces written before the first element and before the closing brace.
    ev_seq_type_name(s, out);
    buf_printf(out, "(%u) {", s->count);
    for (uint32_t k = 0; k < s->count && k < SEQ_SHOWN; k++) {
      buf_cat(out, k ? ", " : " ");
      if (s->shape == SEQ_DICTIONARY) {
        buf_cat(out, "[");
        render_element(s->dict_keys[k], out);
        buf_cat(out, "] = ");
      }
      render_element(s->items[k], out);
    }
    // The count in front is the full one, so with 20 elements the text says 20, shows 16 and ends
    // in an ellipsis, given here as its UTF-8 bytes.
    if (s->count > SEQ_SHOWN) buf_cat(out, ", \xE2\x80\xA6");
    buf_cat(out, s->count ? " }" : "}");
    return;
  }
  bool array = s->shape == SEQ_ARRAY;
  // Arrays read int[3] { 1, 2, 3 }, with the count inside the brackets, and the others
  // IEnumerable<int>(3) [1, 2, 3]. A grouping puts its key between: IGrouping<int, int>(2) Key = 1
  // [1, 3].
  if (array) buf_printf(out, "%s[%u] {", s->elem, s->count);
  else {
    ev_seq_type_name(s, out);
    buf_printf(out, "(%u) ", s->count);
    if (s->shape == SEQ_GROUPING) {
      buf_cat(out, "Key = ");
      render_element(s->key, out);
      buf_cat(out, " ");
    }
    buf_cat(out, "[");
  }
  for (uint32_t k = 0; k < s->count && k < SEQ_SHOWN; k++) {
    buf_cat(out, k ? ", " : array ? " " : "");
    const EvalValue &e = s->items[k];
    if (e.kind == EV_OBJ) fmt_value(e.obj, 1, out);
    else ev_render(e, out);
  }
  if (s->count > SEQ_SHOWN) buf_cat(out, ", \xE2\x80\xA6");
  buf_cat(out, array ? (s->count ? " }" : "}") : "]");
}

// ---------------------------------------------------------------------------
// List<T>'s and Array's methods that take a predicate or a converter (Find,
// FindAll, Exists, ConvertAll, ...). C# passes them a delegate, which a
// lambda typed here cannot become in the target; they are answered over the
// elements as the LINQ operators are.

namespace {

// One code per method, so that list_lambda can switch on it instead of comparing names again.
enum { LM_FIND, LM_FIND_LAST, LM_FIND_ALL, LM_FIND_INDEX, LM_FIND_LAST_INDEX, LM_EXISTS, LM_TRUE_FOR_ALL, LM_CONVERT_ALL };

const struct {
  const char *name;
  int kind;
} LIST_LAMBDA_METHODS[] = {
    {"Find", LM_FIND},           {"FindLast", LM_FIND_LAST},           {"FindAll", LM_FIND_ALL},
    {"FindIndex", LM_FIND_INDEX}, {"FindLastIndex", LM_FIND_LAST_INDEX}, {"Exists", LM_EXISTS},
    {"TrueForAll", LM_TRUE_FOR_ALL}, {"ConvertAll", LM_CONVERT_ALL},
};

// A negative result means that the name is none of these methods, which ev_list_lambda passes on
// as "not handled".
int list_lambda_kind(const char *name) {
  for (const auto &m : LIST_LAMBDA_METHODS)
    if (!strcmp(m.name, name)) return m.kind;
  return -1;
}

// The predicate's answer for e; 0 with the error recorded when it is no bool.
int predicate_holds(EvalCtx *ctx, const EvalLambda *fn, const EvalValue &e, int *yes) {
  // The element goes alone, without an index: these methods take a Predicate<T>, so a lambda with
  // two parameters is an error here, unlike in Where.
  EvalValue t = to_scalar(ctx, apply(ctx, fn, &e, 1));
  if (t.kind == EV_ERR) return 0;
  if (t.kind != EV_BOOL) {
    ev_err_typed(ctx, "Cannot implicitly convert type '%s' to 'bool'", t, nullptr);
    return 0;
  }
  *yes = int(t.ival);
  return 1;
}

// Answers one of these methods over the elements read from source. array tells whether the call
// was made on an array, which makes FindAll and ConvertAll return the same sort of collection.
EvalValue list_lambda(EvalCtx *ctx, int kind, const EvalValue &source, const EvalLambda *fn, bool array) {
  Elements el;
  if (!read_elements(ctx, source, &el)) return EvalValue{};
  const std::vector<EvalValue> &items = el.items;
  if (kind == LM_CONVERT_ALL) {
    std::vector<EvalValue> res;
    char elem[96] = "object";
    for (size_t k = 0; k < items.size(); k++) {
      EvalValue v = apply(ctx, fn, &items[k], 1);
      if (v.kind == EV_ERR) return v;
      if (v.kind != EV_OBJ && v.kind != EV_SEQ) v = to_scalar(ctx, v);
      if (k == 0) elem_name(ctx, v, elem, sizeof elem);
      res.push_back(v);
    }
    return make_seq(ctx, array ? SEQ_ARRAY : SEQ_LIST, res, elem, ev_null());
  }
  bool backwards = kind == LM_FIND_LAST || kind == LM_FIND_LAST_INDEX;
  std::vector<EvalValue> res;
  for (size_t n = 0; n < items.size(); n++) {
    // n counts steps and k is the real position, so FindLastIndex returns an index from the start:
    // with four elements the first one tested is k = 3.
    size_t k = backwards ? items.size() - 1 - n : n;
    int yes = 0;
    if (!predicate_holds(ctx, fn, items[k], &yes)) return EvalValue{};
    // One failure settles TrueForAll. Its successes fall through the switch below, and the answer
    // true is given after the loop.
    if (kind == LM_TRUE_FOR_ALL && !yes) return ev_bool(0);
    if (!yes) continue;
    switch (kind) {
      case LM_FIND:
      case LM_FIND_LAST: return items[k];
      case LM_FIND_INDEX:
      case LM_FIND_LAST_INDEX: return ev_int(ELEMENT_TYPE_I4, int64_t(k));
      case LM_EXISTS: return ev_bool(1);
      case LM_FIND_ALL: res.push_back(items[k]); break;
      default: break;
    }
  }
  // The answers when the loop ran out: the default value for Find, -1 for an index, false for
  // Exists and true for TrueForAll, which also holds for an empty collection. FindAll returns what
  // it gathered.
  switch (kind) {
    case LM_FIND:
    case LM_FIND_LAST: return el.zero;
    case LM_FIND_INDEX:
    case LM_FIND_LAST_INDEX: return ev_int(ELEMENT_TYPE_I4, -1);
    case LM_EXISTS: return ev_bool(0);
    case LM_TRUE_FOR_ALL: return ev_bool(1);
    default: return make_seq(ctx, array ? SEQ_ARRAY : SEQ_LIST, res, el.elem, el.zero);
  }
}

}  // namespace

// Returns 0 when the name is another method or the argument is no lambda, so a real delegate from
// the target can still be passed to the method itself.
int ev_list_lambda(EvalCtx *ctx, const EvalValue &source, const char *name, const EvalValue &fn, bool array,
                   EvalValue *out) {
  int kind = list_lambda_kind(name);
  if (kind < 0 || fn.kind != EV_LAMBDA) return 0;
  if (source.kind == EV_SKIP || ctx->skip > 0) {
    *out = ev_skip();
    return 1;
  }
  *out = list_lambda(ctx, kind, source, fn.lambda, array);
  return 1;
}

// ---------------------------------------------------------------------------
// Sequences passed to code in the target (string.Join(",", list.Select(...))).

namespace {

// Elements a sequence made here may have to be passed as an array: each is
// a value made in the target.
constexpr uint32_t SEQ_PASSED_MAX = 10000;

// The element type of an array holding items: their common type, else object.
ICorDebugType *common_element_type(EvalCtx *ctx, const EvalSeq *s) {
  // Returns null when an element's type cannot be had, which the caller reports.
  ICorDebugType *common = nullptr;
  for (uint32_t k = 0; k < s->count; k++) {
    const EvalValue &e = s->items[k];
    // A null fits an array of any reference type and says nothing about the type; if there is
    // nothing but nulls, object is used.
    if (e.kind == EV_NULL) continue;
    ICorDebugType *t = e.kind == EV_OBJ || e.kind == EV_STR || !e.cls.module ? ev_arg_type(ctx, e) : nullptr;
    if (!t) return nullptr;
    // The types must be the same, with no search for a shared base class: an int and a string, or
    // two classes derived from one, both lead to object.
    if (!common) common = t;
    else if (!ev_same_runtime_type(common, t)) return ev_runtime_type_named("System.Object");
  }
  return common ? common : ev_runtime_type_named("System.Object");
}

// Builds a real array in the target from the sequence, so a called method that takes an
// IEnumerable<T> can receive it. The length is checked first, before anything is created.
EvalValue seq_in_target(EvalCtx *ctx, const EvalSeq *s) {
  if (s->count > SEQ_PASSED_MAX) {
    char message[160];
    snprintf(message, sizeof message, "a sequence of %u elements is too long to pass to a call (at most %u)",
             unsigned(s->count), unsigned(SEQ_PASSED_MAX));
    return ev_err(ctx, message);
  }
  ICorDebugType *elem = common_element_type(ctx, s);
  if (!elem) return ev_err(ctx, "cannot pass the sequence's elements to a call");
  // The elements first: making one may run code, which would end the
  // array's value read before it.
  std::vector<ICorDebugValue *> values(s->count);
  // Objects are passed as they are, while strings and primitives computed here are created in the
  // target first. Other kinds, such as a nested sequence, are refused.
  for (uint32_t k = 0; k < s->count; k++) {
    const EvalValue &e = s->items[k];
    ICorDebugValue *v = nullptr;
    if (e.kind == EV_OBJ) v = e.obj;
    else if (e.kind == EV_STR) v = ev_new_string(ctx, e);
    else if (e.kind == EV_NULL) v = nullptr;
    else if ((e.kind == EV_INT || e.kind == EV_DBL || e.kind == EV_BOOL) && is_prim(e.type)) v = ev_new_prim(ctx, e.type, e);
    else return ev_err(ctx, "cannot pass the sequence's elements to a call");
    // A null pointer is the right entry for a null element; for the others it means that creating
    // the value failed.
    if (!v && e.kind != EV_NULL) return EvalValue{};
    values[k] = v;
  }
  ICorDebugValue *array = ev_array_of(ctx, elem, values.data(), s->count);
  return array ? ev_object(array) : EvalValue{};
}

}  // namespace

// Copies args to out, which needs room for nargs values, replacing sequences by arrays in the
// target. Returns 1 if one was replaced, 0 if none was, and -1 on failure, when out is filled only
// up to the argument that failed.
int ev_seqs_in_target(EvalCtx *ctx, const EvalValue *args, int nargs, EvalValue *out) {
  int made = 0;
  for (int k = 0; k < nargs; k++) {
    out[k] = args[k];
    // In skipped text nothing may be created in the target, so a sequence is passed on unchanged.
    if (args[k].kind != EV_SEQ || ctx->skip > 0) continue;
    out[k] = seq_in_target(ctx, args[k].seq);
    if (out[k].kind == EV_ERR) return -1;
    made = 1;
  }
  return made;
}
