// bind.cpp - which method a call means, chosen as the C# compiler chooses
// it.
//
// Every method of the name in the receiver's type, its bases and the
// interfaces they implement is a candidate. The arguments are matched to
// the parameters (positional ones first, then named ones; optional
// parameters take their default values; a params array is filled from the
// remaining arguments when the call does not pass one itself), generic
// arguments are taken as written or inferred from the arguments, and each
// argument's conversion is ranked: identity, then an implicit numeric
// conversion, then a reference or boxing conversion to a more derived type
// before one to a less derived type (object last). Of the candidates that
// apply, the one at least as good for every argument and better for one
// wins; ties go to the non-generic, then to the one that needs no expanded
// params array, then to the one that fills no defaults, then to the most
// derived declaration. What is left is ambiguous, in the compiler's words.
//
// The runtime neither converts nor boxes what it is handed: bindargs.cpp
// builds every argument as the exact type of its parameter.
#include <cstdio>
#include <cstring>

#include "eval/bind_internal.h"
#include "inspect/inspect.h"
#include "render/render.h"

using namespace evb;

namespace {

// The conversion of runtime type t (of a value, is_value_type when a struct)
// to node at: identity, or a reference/boxing conversion with its distance.
Conv type_conv(const Cand *c, int at, ICorDebugType *t, bool is_value_type) {
  const Node &n = c->sig.nodes[at];
  if (node_is(c, at, t)) return Conv{CONV_IDENTITY, 0, 0, ev_num::NT_NONE};
  if (n.elt == ELEMENT_TYPE_OBJECT) return Conv{CONV_REFERENCE, DISTANCE_OBJECT, is_value_type, ev_num::NT_NONE};
  const Node *target = &n;
  ICorDebugType *bound = nullptr;
  if (n.elt == ELEMENT_TYPE_VAR || n.elt == ELEMENT_TYPE_MVAR) {
    // A type parameter bound to a class: a conversion to that class.
    bound = node_type(c, at);
    if (!bound) return Conv{};
    ClassInfo ci;
    if (!class_of_type(bound, &ci)) return Conv{};
    int distance = 0, count = 0;
    ICorDebugType *args[MAX_NODE_ARGS];
    if (!find_instance(t, ci_ns(&ci), ci_name(&ci), &distance, args, &count)) return Conv{};
    return Conv{CONV_REFERENCE, distance, is_value_type, ev_num::NT_NONE};
  }
  if (target->elt != ELEMENT_TYPE_CLASS && target->elt != ELEMENT_TYPE_GENERICINST &&
      !(target->elt == ELEMENT_TYPE_VALUETYPE && !is_value_type))
    return Conv{};
  const char *ns, *name;
  token_name(&c->m.module->pe, target->token, &ns, &name);
  int distance = 0, count = 0;
  ICorDebugType *args[MAX_NODE_ARGS];
  if (!find_instance(t, ns, name, &distance, args, &count)) return Conv{};
  if (target->elt == ELEMENT_TYPE_GENERICINST) {
    if (count != target->nargs) return Conv{};
    for (int k = 0; k < count; k++)
      if (!node_is(c, target->args[k], args[k])) return Conv{};
  } else if (count != 0) {
    return Conv{};
  }
  // A struct reaches a class or an interface only boxed; System.ValueType and System.Enum are classes.
  return Conv{CONV_REFERENCE, distance, is_value_type, ev_num::NT_NONE};
}

// > 0 while a user-defined conversion is bound: conversions do not chain.
thread_local int g_binding_conversion;

// Argument a of runtime type from to node at through an op_Implicit of
// either type, as C# takes one when no standard conversion applies
// (StringValues to string for int.Parse(query["n"])).
Conv user_conv(EvalCtx *ctx, const Cand *c, int at, ICorDebugType *from, const EvalValue &a) {
  ICorDebugType *to = node_type(c, at);
  EvBound *b = nullptr;
  if (!to || g_binding_conversion > 0 || !ev_bind_conversion(ctx, from, to, a, 0, &b)) return Conv{};
  ev_bound_free(b);
  return Conv{CONV_USER, DISTANCE_OBJECT + 1, 0, ev_num::NT_NONE};
}

// How argument a converts to node at of c (type parameters as bound).
Conv arg_conv(EvalCtx *ctx, const Cand *c, int at, const EvalValue &a) {
  const Node &n = c->sig.nodes[at];
  if (n.elt == ELEMENT_TYPE_BYREF || n.elt == ELEMENT_TYPE_PTR || n.elt == ELEMENT_TYPE_FNPTR ||
      n.elt == ELEMENT_TYPE_TYPEDBYREF)
    return Conv{};
  if (a.kind == EV_LAMBDA || a.kind == EV_SEQ || a.kind == EV_TYPE || a.kind == EV_ERR || a.kind == EV_SKIP) return Conv{};
  EvalValue s = a;
  ICorDebugValue *d = nullptr;
  if (a.kind == EV_OBJ) {
    int is_null = 0;
    d = deref(a.obj, &is_null);
    if (is_null) s = ev_null();
    else if (!d) return Conv{};
    else if (is_prim(ev_elt(d)) || ev_elt(d) == ELEMENT_TYPE_STRING) s = to_scalar(ctx, a);
    else {
      ClassInfo ci;
      if (ev_class_of(d, &ci) && ci_is(&ci, "System", "Decimal")) s = to_scalar(ctx, a);
    }
    if (s.kind == EV_ERR) return Conv{};
  }
  if (is_nullable_node(c, at)) {
    // T? takes null, a T? of its own type, and what converts to T (a
    // little worse than to T itself).
    if (s.kind == EV_NULL) return Conv{CONV_REFERENCE, 0, 0, ev_num::NT_NONE};
    if (s.kind == EV_OBJ && node_is(c, at, exact_type(d))) return Conv{CONV_IDENTITY, 0, 0, ev_num::NT_NONE};
    Conv inner = arg_conv(ctx, c, c->sig.nodes[at].args[0], a);
    if (inner.kind == CONV_NONE || inner.box) return Conv{};
    return Conv{inner.kind == CONV_IDENTITY ? CONV_NUMERIC : inner.kind, inner.distance + 1, 0, inner.target_nt};
  }
  ev_num::Nt want = node_nt(c, at);
  switch (s.kind) {
    case EV_NULL:
      if (!node_is_reference(c, at)) return Conv{};
      return Conv{CONV_REFERENCE, n.elt == ELEMENT_TYPE_OBJECT ? DISTANCE_OBJECT : 0, 0, ev_num::NT_NONE};
    case EV_INT:
    case EV_DBL:
    case EV_DEC:
    case EV_BOOL: {
      ICorDebugType *t = arg_type(ctx, a.kind == EV_OBJ ? a : s);
      if (s.kind == EV_BOOL) {
        if (n.elt == ELEMENT_TYPE_BOOLEAN) return Conv{CONV_IDENTITY, 0, 0, ev_num::NT_NONE};
      } else if (s.cls.module) {
        // An enum value: only its own type, or a box.
      } else if (want != ev_num::NT_NONE) {
        ev_num::Operand o = ev_num::operand_of(s);
        if (o.nt == want) return Conv{CONV_IDENTITY, 0, 0, want};
        if (ev_num::converts(o, want)) return Conv{CONV_NUMERIC, 0, 0, want};
        return Conv{};
      }
      if (!t) return Conv{};
      Conv r = type_conv(c, at, t, true);
      return r.kind == CONV_NONE ? user_conv(ctx, c, at, t, a) : r;
    }
    case EV_STR: {
      if (n.elt == ELEMENT_TYPE_STRING) return Conv{CONV_IDENTITY, 0, 0, ev_num::NT_NONE};
      ICorDebugType *t = base_library_type("System.String");
      Conv r = t ? type_conv(c, at, t, false) : Conv{};
      return r.kind == CONV_NONE && t ? user_conv(ctx, c, at, t, a) : r;
    }
    case EV_OBJ: {
      ICorDebugType *t = exact_type(d);
      if (!t) return Conv{};
      auto *obj = static_cast<ICorDebugObjectValue *>(com_qi(d, IID_ICorDebugObjectValue));
      BOOL value_class = FALSE;
      if (obj) obj->IsValueClass(&value_class);
      Conv r = type_conv(c, at, t, value_class != 0);
      // A struct without a reference to it cannot be passed for a reference parameter.
      if (r.kind == CONV_IDENTITY && node_is_reference(c, at) && !com_qi(a.obj, IID_ICorDebugReferenceValue)) return Conv{};
      if (r.kind == CONV_NONE) r = user_conv(ctx, c, at, t, a);
      return r;
    }
    default: return Conv{};
  }
}

// 1 when conversion x of argument a is better than y, -1 when worse, 0 neither.
int better_conv(const EvalValue &a, const Conv &x, const Conv &y) {
  if (x.kind == y.kind && x.kind == CONV_IDENTITY) return 0;
  if (x.kind == CONV_IDENTITY) return 1;
  if (y.kind == CONV_IDENTITY) return -1;
  if (x.kind == CONV_NUMERIC && y.kind == CONV_NUMERIC) {
    EvalValue s = a;
    return ev_num::better(ev_num::operand_of(s), ev_num::Nt(x.target_nt), ev_num::Nt(y.target_nt));
  }
  if (x.kind == CONV_NUMERIC) return 1;  // a number's type converts to object and its interfaces, not back
  if (y.kind == CONV_NUMERIC) return -1;
  if (x.distance < y.distance) return 1;
  if (x.distance > y.distance) return -1;
  return 0;
}

// Whether the parameter lists of two candidates, as the call uses them, are the same types.
bool same_targets(const Cand *x, const Cand *y, uint32_t nargs) {
  for (uint32_t k = 0; k < nargs; k++) {
    ICorDebugType *tx = node_type(x, x->node_of[k]), *ty = node_type(y, y->node_of[k]);
    if (!tx || !ty || !same_type(tx, ty)) return false;
  }
  return true;
}

// Between two conversions of an argument one of which is user-defined:
// the better conversion target wins, the type that converts implicitly to
// the other (string over object for a StringValues), as C# decides it.
int better_target(const Cand *x, const Cand *y, uint32_t k) {
  int at_x = x->node_of[k], at_y = y->node_of[k];
  ICorDebugType *tx = node_type(x, at_x), *ty = node_type(y, at_y);
  if (!tx || !ty) return 0;
  bool x_to_y = type_conv(y, at_y, tx, false).kind != CONV_NONE;
  bool y_to_x = type_conv(x, at_x, ty, false).kind != CONV_NONE;
  return x_to_y == y_to_x ? 0 : x_to_y ? 1 : -1;
}

// 1 when x is the better function member for the call, -1 when y is, 0 neither.
int better_member(const Cand *x, const Cand *y, const EvalValue *args, uint32_t nargs) {
  int x_wins = 0, y_wins = 0;
  for (uint32_t k = 0; k < nargs; k++) {
    EvalValue a = args[k];
    bool user = x->conv[k].kind == CONV_USER || y->conv[k].kind == CONV_USER;
    bool identity = x->conv[k].kind == CONV_IDENTITY || y->conv[k].kind == CONV_IDENTITY;
    int b = user && !identity ? better_target(x, y, k) : better_conv(a, x->conv[k], y->conv[k]);
    if (b > 0) x_wins = 1;
    if (b < 0) y_wins = 1;
  }
  if (x_wins && !y_wins) return 1;
  if (y_wins && !x_wins) return -1;
  if (x_wins && y_wins) return 0;
  // Equally good for every argument: the tie-breaking rules.
  if ((x->m.ngeneric == 0) != (y->m.ngeneric == 0)) return x->m.ngeneric == 0 ? 1 : -1;
  if (x->expanded != y->expanded) return x->expanded ? -1 : 1;
  if (x->defaults != y->defaults) return x->defaults < y->defaults ? 1 : -1;
  // Explicit implementations of one name (IEnumerable<T>.GetEnumerator and
  // IEnumerable.GetEnumerator): the one declared first.
  if (x->m.cls == y->m.cls && strcmp(method_name(&x->m), method_name(&y->m)) != 0 && strchr(method_name(&x->m), '.'))
    return x->order < y->order ? 1 : -1;
  // An override and what it overrides, or a method and the one it hides: the most derived.
  if (x->m.cls != y->m.cls && same_targets(x, y, nargs)) return x->order < y->order ? 1 : -1;
  return 0;
}

// ---------------------------------------------------------------------------
// Matching arguments to parameters.

enum : int32_t { WHY_NONE = 0, WHY_COUNT, WHY_GENERIC, WHY_TYPE, WHY_NAME, WHY_POSITION };

// Why a candidate did not apply, as the compiler would say it.
struct Failure {
  int32_t why;
  char message[240];
};

// "Calc.Echo<T>(T)": a method as the compiler's messages name it.
void method_text(const Cand *c, Buf *b) {
  const MdFile *md = &c->m.module->pe;
  char owner[256];
  uint32_t row = md_type_of_method(md, c->m.row);
  if (md_type_name(md, row, owner, sizeof owner) < 0) owner[0] = 0;
  for (char *p = owner; *p; p++)
    if (*p == '+' || *p == '/') *p = '.';  // a nested type as C# writes it
  char *tick = strchr(owner, '`');
  if (tick) *tick = 0;
  buf_printf(b, "%s.%s", owner, method_name(&c->m));
  if (c->m.ngeneric) {
    buf_cat(b, "<");
    for (uint32_t g = 0; g < c->m.ngeneric; g++) {
      if (g) buf_cat(b, ", ");
      buf_cat(b, generic_param_name(md, c->m.row, 1, g));
    }
    buf_cat(b, ">");
  }
  buf_cat(b, "(");
  for (uint32_t k = 0; k < c->m.nparams; k++) {
    if (k) buf_cat(b, ", ");
    if (c->params[k].is_params) buf_cat(b, "params ");
    node_text(&c->m, &c->sig, c->sig.params[k], b);
  }
  buf_cat(b, ")");
}

// The C# type of an argument for a message ("string", "int", "List<int>").
void arg_text(const EvalValue &a, Buf *b) {
  if (a.kind == EV_OBJ) {
    int is_null = 0;
    ICorDebugValue *d = deref(a.obj, &is_null);
    if (d) {
      type_name_of_value(d, b);
      return;
    }
    buf_cat(b, "<null>");
    return;
  }
  if (a.kind == EV_NULL) {
    buf_cat(b, "<null>");
    return;
  }
  if (a.kind == EV_LAMBDA) {
    buf_cat(b, "lambda expression");
    return;
  }
  ev_type_name(a, b);
}

void fail_with(Failure *f, int why, const char *format, const char *x, const char *y, const char *z) {
  f->why = why;
  snprintf(f->message, sizeof f->message, format, x, y, z);
}

// "No overload for method 'M' takes 3 arguments", or for a constructor
// "'Box' does not contain a constructor that takes 1 arguments".
void count_failure(const Cand *c, uint32_t nargs, Failure *why) {
  const char *name = method_name(&c->m);
  char count[16];
  snprintf(count, sizeof count, "%u", nargs);
  if (strcmp(name, ".ctor") != 0) {
    fail_with(why, WHY_COUNT, "No overload for method '%s' takes %s arguments%s", name, count, "");
    return;
  }
  const MdFile *md = &c->m.module->pe;
  char type[256];
  if (md_type_short(md, md_type_of_method(md, c->m.row), type, sizeof type) < 0) type[0] = 0;
  if (char *tick = strchr(type, '`')) *tick = 0;
  fail_with(why, WHY_COUNT, "'%s' does not contain a constructor that takes %s arguments%s", type, count, "");
}

// Maps the arguments to c's parameters in the normal form (expand 0) or
// with the params array built from the trailing arguments (expand 1).
// 1 when every parameter has a value and each argument converts.
int try_form(EvalCtx *ctx, Cand *c, const EvCall &call, int expand, Failure *why) {
  uint32_t np = c->m.nparams;
  int32_t filled[MAX_SIG_PARAMS] = {};
  int has_params = np > 0 && c->params[np - 1].is_params;
  if (expand && !has_params) return 0;
  uint32_t fixed = expand ? np - 1 : np;
  c->expanded = expand;
  const char *mname = method_name(&c->m);
  int out_of_position = -1;
  for (uint32_t k = 0; k < call.nargs; k++) {
    const char *name = call.names ? call.names[k] : nullptr;
    int32_t p = -1;
    if (name && name[0]) {
      for (uint32_t q = 0; q < np; q++)
        if (!strcmp(c->params[q].name, name)) p = int32_t(q);
      if (p < 0) {
        // A constructor is named by its type, as the compiler names it.
        char type[96];
        const MdFile *md = &c->m.module->pe;
        if (strcmp(mname, ".ctor") != 0 || md_type_short(md, md_type_of_method(md, c->m.row), type, sizeof type) < 0)
          snprintf(type, sizeof type, "%s", mname);
        if (char *tick = strchr(type, '`')) *tick = 0;
        fail_with(why, WHY_NAME, "The best overload for '%s' does not have a parameter named '%s'%s", type, name, "");
        return 0;
      }
      if (uint32_t(p) != k && out_of_position < 0) out_of_position = int32_t(k);
      if (expand && uint32_t(p) == np - 1) return 0;  // a named params argument passes the array itself
    } else {
      if (out_of_position >= 0) {
        fail_with(why, WHY_POSITION, "Named argument '%s' is used out-of-position but is followed by an unnamed argument%s%s",
                  call.names[out_of_position], "", "");
        return 0;
      }
      if (k < fixed) p = int32_t(k);
      else if (expand) p = int32_t(np - 1);
      else {
        count_failure(c, call.nargs, why);
        return 0;
      }
    }
    if (filled[p] && !(expand && uint32_t(p) == np - 1)) {
      count_failure(c, call.nargs, why);
      return 0;
    }
    filled[p] = 1;
    c->param_of[k] = p;
    int node = c->sig.params[p];
    if (expand && uint32_t(p) == np - 1) {
      const Node &arr = c->sig.nodes[node];
      if (arr.elt != ELEMENT_TYPE_SZARRAY) return 0;  // params of a span or a collection: not built here
      node = arr.args[0];
    }
    c->node_of[k] = node;
  }
  c->defaults = 0;
  for (uint32_t q = 0; q < np; q++) {
    if (filled[q]) continue;
    if (expand && q == np - 1) {
      if (c->sig.nodes[c->sig.params[q]].elt != ELEMENT_TYPE_SZARRAY) return 0;
      continue;  // an empty params array
    }
    if (!c->params[q].optional) {
      count_failure(c, call.nargs, why);
      return 0;
    }
    c->defaults++;
  }
  // Type arguments: as written, else inferred from the arguments.
  Buf text{};
  buf_init(&text);
  if (call.ntype_args >= 0) {
    if (uint32_t(call.ntype_args) != c->m.ngeneric) {
      method_text(c, &text);
      char n[16];
      snprintf(n, sizeof n, "%u", c->m.ngeneric);
      if (c->m.ngeneric == 0)
        fail_with(why, WHY_GENERIC, "The non-generic method '%s' cannot be used with type arguments%s%s", text.data, "", "");
      else
        fail_with(why, WHY_GENERIC, "Using the generic method '%s' requires %s type arguments%s", text.data, n, "");
      buf_free(&text);
      return 0;
    }
    for (int g = 0; g < call.ntype_args && g < MAX_GENERIC; g++) c->method_args[g] = call.type_args[g];
  } else if (c->m.ngeneric) {
    bool ok = c->m.ngeneric <= MAX_GENERIC;
    for (uint32_t g = 0; ok && g < c->m.ngeneric; g++) c->method_args[g] = nullptr;
    for (uint32_t k = 0; ok && k < call.nargs; k++) ok = infer(c, c->node_of[k], arg_type(ctx, call.args[k]));
    for (uint32_t g = 0; ok && g < c->m.ngeneric; g++) ok = c->method_args[g] != nullptr;
    if (!ok) {
      method_text(c, &text);
      fail_with(why, WHY_GENERIC,
                "The type arguments for method '%s' cannot be inferred from the usage. Try specifying the type "
                "arguments explicitly.%s%s",
                text.data, "", "");
      buf_free(&text);
      return 0;
    }
  }
  for (uint32_t k = 0; k < call.nargs; k++) {
    c->conv[k] = arg_conv(ctx, c, c->node_of[k], call.args[k]);
    if (c->conv[k].kind == CONV_NONE) {
      Buf from{}, to{};
      buf_init(&from);
      buf_init(&to);
      arg_text(call.args[k], &from);
      // A type parameter as the call binds it (TKey of a Dictionary<string, int> is string).
      uint32_t te = c->sig.nodes[c->node_of[k]].elt;
      ICorDebugType *bound = te == ELEMENT_TYPE_VAR || te == ELEMENT_TYPE_MVAR ? node_type(c, c->node_of[k]) : nullptr;
      if (bound && ev_keyword(simple_elt(bound))) buf_cat(&to, ev_keyword(simple_elt(bound)));
      else if (bound) type_name(bound, &to, 0);
      else node_text(&c->m, &c->sig, c->node_of[k], &to);
      char n[16];
      snprintf(n, sizeof n, "%u", k + 1);
      fail_with(why, WHY_TYPE, "Argument %s: cannot convert from '%s' to '%s'", n, from.data, to.data);
      buf_free(&from);
      buf_free(&to);
      buf_free(&text);
      return 0;
    }
  }
  buf_free(&text);
  return 1;
}

struct Gather {
  EvalCtx *ctx;
  const EvCall *call;
  int want_static;
  Cand *cands;
  int count;
  int found_name;
  int order;
  Failure failure;            // the most telling reason a candidate did not apply
  ICorDebugType *want_return; // a conversion operator: the type it must give, else null
  const char *name;
  ICorDebugType *own;         // BIND_OWN_INSTANCE: the type whose own methods are meant
  int explicit_pass;          // 1: explicit interface implementations ("I.M"), 0: methods named as called
};

int gather_cb(void *state, const MethodRef *m) {
  auto *g = static_cast<Gather *>(state);
  g->order++;
  if ((strcmp(method_name(m), g->name) != 0) != (g->explicit_pass != 0)) return 0;
  int is_static = !m->has_this;
  if (g->want_static == BIND_OWN_INSTANCE) {
    if (is_static || m->owner != g->own) return 0;
  } else if (g->want_static >= 0 && is_static != g->want_static) {
    return 0;
  }
  g->found_name = 1;
  if (g->count >= MAX_CANDIDATES || m->nparams > MAX_SIG_PARAMS) return 0;
  Cand *c = &g->cands[g->count];
  *c = Cand{};
  c->m = *m;
  c->order = g->order;
  if (!read_sig(m, &c->sig) || !read_params(g->ctx, m, c->params)) return 0;
  c->nowner = type_args(m->owner, c->owner_args, MAX_NODE_ARGS);
  if (g->want_return && !node_is(c, 0, g->want_return)) return 0;  // the return type is the first node
  Failure why{};
  if (try_form(g->ctx, c, *g->call, 0, &why)) {
    g->count++;
    return 0;
  }
  Failure why2{};
  if (try_form(g->ctx, c, *g->call, 1, &why2)) {
    g->count++;
    return 0;
  }
  if (why2.why > why.why) why = why2;
  // The reason of the candidate that got furthest is the one reported.
  if (why.why > g->failure.why) g->failure = why;
  return 0;
}

// The runtime types of the interfaces the classes of t list (each once), at most cap.
int interfaces_of(ICorDebugType *t, ICorDebugType **out, int cap) {
  int n = 0;
  each_class(t, [&](ICorDebugType *type, ClassInfo *ci) {
    ICorDebugType *own[MAX_NODE_ARGS];
    int nown = type_args(type, own, MAX_NODE_ARGS);
    const MdFile *md = &ci->module->pe;
    uint32_t rows = md->tables[MD_INTERFACEIMPL].rows;
    for (uint32_t r = 1; r <= rows && n < cap; r++) {
      if (md_get(md, MD_INTERFACEIMPL, r, INTERFACEIMPL_CLASS) != ci->type_row) continue;
      uint32_t coded = md_get(md, MD_INTERFACEIMPL, r, INTERFACEIMPL_INTERFACE);
      ICorDebugType *it = nullptr;
      if ((coded & 3) == 2) {
        uint32_t len = 0;
        const uint8_t *p = md_blob(md, md_get(md, MD_TYPESPEC, coded >> 2, 0), &len);
        if (!p || len == 0) continue;
        Cand probe{};
        probe.m.module = ci->module;
        probe.nowner = nown;
        for (int k = 0; k < nown; k++) probe.owner_args[k] = own[k];
        const uint8_t *cur = p;
        if (read_node(&probe.sig, &cur, p + len, 0) != 0) continue;
        it = node_type(&probe, 0);
      } else if ((coded & 3) == 0) {
        it = class_type(ci->module, coded >> 2);
      } else {
        const char *ns, *name;
        token_name(md, coded, &ns, &name);
        char full[256];
        snprintf(full, sizeof full, "%s%s%s", ns, ns[0] ? "." : "", name);
        it = base_library_type(full);
      }
      if (it) out[n++] = it;
    }
    return 0;
  });
  return n;
}

}  // namespace

namespace evb {

Conv arg_conv_of(EvalCtx *ctx, const Cand *c, int at, const EvalValue &a) { return arg_conv(ctx, c, at, a); }

}  // namespace evb

ICorDebugType *ev_prim_type(uint32_t elt) {
  Cand probe{};
  probe.sig.count = 1;
  probe.sig.nodes[0].elt = elt;
  return is_prim(elt) ? node_type(&probe, 0) : nullptr;
}

namespace {

int bind_choose(EvalCtx *ctx, ICorDebugType *t, const char *name, int want_static, int interfaces, const EvCall &call,
                ICorDebugType *want_return, EvBound **out) {
  *out = nullptr;
  if (call.nargs > MAX_ARGS) {
    ev_fail(ctx, "too many arguments");
    return -1;
  }
  for (uint32_t k = 0; call.names && k < call.nargs; k++)
    for (uint32_t j = 0; j < k; j++)
      if (call.names[k] && call.names[j] && call.names[k][0] && !strcmp(call.names[k], call.names[j])) {
        char message[200];
        snprintf(message, sizeof message, "Named argument '%s' cannot be specified multiple times", call.names[k]);
        ev_fail(ctx, message);
        return -1;
      }
  auto *cands = static_cast<Cand *>(xcalloc(MAX_CANDIDATES, sizeof(Cand)));
  if (!cands) {
    ev_fail(ctx, "out of memory");
    return -1;
  }
  Gather g{ctx, &call, want_static, cands, 0, 0, 0, Failure{}, want_return, name, t, 0};
  if (t) each_method(t, name, gather_cb, &g);
  // An explicit interface implementation is called only where the class
  // has no method of the name: C# reaches it through the interface, and
  // the receiver's static type is not known here.
  if (t && !g.found_name) {
    g.explicit_pass = 1;
    g.order = 0;
    each_method(t, name, gather_cb, &g);
  }
  // Default interface members: what the classes do not declare, their interfaces may.
  if (t && interfaces && !g.found_name) {
    g.explicit_pass = 0;
    ICorDebugType *faces[32];
    int n = interfaces_of(t, faces, 32);
    for (int k = 0; k < n; k++) each_method(faces[k], name, gather_cb, &g);
  }
  if (!g.found_name) {
    kel_free(cands);
    return 0;
  }
  if (g.count == 0) {
    ev_fail(ctx, g.failure.why ? g.failure.message : "no applicable overload");
    kel_free(cands);
    return -1;
  }
  // The best: better than or as good as every other, and not tied with one.
  int best = -1;
  for (int x = 0; x < g.count && best < 0; x++) {
    bool wins = true;
    for (int y = 0; y < g.count && wins; y++)
      if (x != y && better_member(&cands[x], &cands[y], call.args, call.nargs) <= 0) wins = false;
    if (wins) best = x;
  }
  if (best < 0) {
    // Two that neither beats, as the compiler names them.
    int x = 0, y = 1;
    for (int a = 0; a < g.count; a++) {
      bool beaten = false;
      for (int b = 0; b < g.count && !beaten; b++)
        if (a != b && better_member(&cands[b], &cands[a], call.args, call.nargs) > 0) beaten = true;
      if (!beaten) {
        x = a;
        break;
      }
    }
    for (int b = 0; b < g.count; b++)
      if (b != x && better_member(&cands[x], &cands[b], call.args, call.nargs) == 0) {
        y = b;
        break;
      }
    Buf tx{}, ty{};
    buf_init(&tx);
    buf_init(&ty);
    method_text(&cands[x], &tx);
    method_text(&cands[y], &ty);
    char message[400];
    snprintf(message, sizeof message, "The call is ambiguous between the following methods or properties: '%s' and '%s'",
             tx.data, ty.data);
    buf_free(&tx);
    buf_free(&ty);
    ev_fail(ctx, message);
    kel_free(cands);
    return -1;
  }
  auto *bound = static_cast<EvBound *>(xcalloc(1, sizeof(EvBound)));
  if (!bound) {
    kel_free(cands);
    ev_fail(ctx, "out of memory");
    return -1;
  }
  bound->cand = cands[best];
  kel_free(cands);
  *out = bound;
  return 1;
}

}  // namespace

int ev_bind_choose(EvalCtx *ctx, ICorDebugType *t, const char *name, int want_static, int interfaces,
                   const EvCall &call, EvBound **out) {
  return bind_choose(ctx, t, name, want_static, interfaces, call, nullptr, out);
}

int ev_bind_conversion(EvalCtx *ctx, ICorDebugType *from, ICorDebugType *to, const EvalValue &v, int explicit_cast,
                       EvBound **out) {
  *out = nullptr;
  EvCall call{&v, 1, nullptr, nullptr, -1};
  ICorDebugType *owners[2] = {from, to};
  struct Guard {
    Guard() { g_binding_conversion++; }
    ~Guard() { g_binding_conversion--; }
  } guard;
  for (ICorDebugType *owner : owners) {
    if (!owner) continue;
    for (int k = 0; k < (explicit_cast ? 2 : 1); k++) {
      char kept[sizeof ctx->err];
      memcpy(kept, ctx->err, sizeof kept);
      int rc = bind_choose(ctx, owner, k ? "op_Explicit" : "op_Implicit", 1, 0, call, to, out);
      memcpy(ctx->err, kept, sizeof kept);
      if (rc > 0) return 1;
    }
  }
  return 0;
}

const MethodRef *ev_bound_method(const EvBound *b) { return &b->cand.m; }

void ev_bound_free(EvBound *b) { kel_free(b); }

// ---------------------------------------------------------------------------
// The form of a call as written, kept for the binder while the call runs.

namespace {
thread_local EvCallForm *g_forms;
}

void ev_form_push(EvCallForm *f) {
  f->prev = g_forms;
  g_forms = f;
}

void ev_form_pop(EvCallForm *f) {
  if (g_forms == f) g_forms = f->prev;
}

void ev_form_move(const EvalValue *from, const EvalValue *to, uint32_t nargs) {
  for (EvCallForm *f = g_forms; f; f = f->prev)
    if (f->call.args == from && f->call.nargs == nargs) {
      f->call.args = to;
      return;
    }
}

void ev_form_receiver_first(EvCallForm *out, const EvalValue *args, uint32_t nargs, const EvalValue *all) {
  EvCall call = ev_call_of(args, nargs);
  out->call = EvCall{all, nargs + 1, nullptr, nullptr, call.ntype_args};
  if (call.names && nargs + 1 <= uint32_t(MAX_ARGS)) {
    out->name_of[0] = nullptr;
    for (uint32_t k = 0; k < nargs; k++) out->name_of[k + 1] = call.names[k];
    out->call.names = out->name_of;
  }
  for (int32_t k = 0; k < call.ntype_args && k < MAX_TYPE_ARGS_WRITTEN; k++) out->types[k] = call.type_args[k];
  if (call.ntype_args >= 0) out->call.type_args = out->types;
}

EvCall ev_call_of(const EvalValue *args, uint32_t nargs) {
  for (EvCallForm *f = g_forms; f; f = f->prev)
    if (f->call.args == args && f->call.nargs == nargs) return f->call;
  return EvCall{args, nargs, nullptr, nullptr, -1};
}

ICorDebugType *ev_runtime_type_named(const char *name) {
  EvalValue t = ev_type_by_name(name);
  if (t.kind != EV_TYPE) return nullptr;
  if (t.cls.module) return class_type(t.cls.module, t.cls.type_row);
  if (t.type == EVT_STRING) return base_library_type("System.String");
  if (t.type == EVT_DECIMAL) return base_library_type("System.Decimal");
  if (t.type == ELEMENT_TYPE_OBJECT) return base_library_type("System.Object");
  return ev_prim_type(t.type);
}

bool ev_same_type(ICorDebugType *a, ICorDebugType *b) { return same_type(a, b); }

