// bindargs.cpp - the values a bound call passes, built in the target as
// exactly the types of the parameters: numbers of the parameter's size,
// decimals, boxes for object and interface parameters, params arrays, and
// the defaults of the parameters left out.
#include <cstdio>
#include <cstring>

#include "eval/bind_internal.h"
#include "inspect/inspect.h"

using namespace evb;

// ---------------------------------------------------------------------------
// Building the arguments.

namespace {

// The raw bytes of a primitive or struct value (at most cap); 0 when unreadable.
uint32_t raw_bytes(ICorDebugValue *v, uint8_t *raw, uint32_t cap) {
  auto *gv = static_cast<ICorDebugGenericValue *>(com_qi(v, IID_ICorDebugGenericValue));
  ULONG32 size = 0;
  if (!gv || FAILED(v->GetSize(&size)) || size == 0 || size > cap || FAILED(gv->GetValue(raw))) return 0;
  return size;
}

// The object inside a new box of struct type t: the box (reference) in *box.
ICorDebugValue *new_box(EvalCtx *ctx, ICorDebugType *t, ICorDebugValue **box) {
  Buf err{};
  buf_init(&err);
  *box = nullptr;
  int rc = fe_new_boxed(t, box, &err);
  if (rc != FE_OK || !*box) {
    ev_fail(ctx, err.len ? err.data : "cannot box the value");
    buf_free(&err);
    return nullptr;
  }
  buf_free(&err);
  int is_null = 0;
  ICorDebugValue *inner = deref(*box, &is_null);
  auto *boxed = inner ? static_cast<ICorDebugBoxValue *>(com_qi(inner, IID_ICorDebugBoxValue)) : nullptr;
  ICorDebugObjectValue *obj = nullptr;
  if (!boxed || FAILED(boxed->GetObject(&obj)) || !obj) {
    ev_fail(ctx, "cannot box the value");
    return nullptr;
  }
  com_track(obj);
  return obj;
}

// Writes raw (size bytes) into the struct object obj: into the struct as a
// whole where the runtime allows it, else into its one field (a primitive's
// m_value, an enum's value__).
bool fill_struct(ICorDebugValue *obj, const uint8_t *raw, uint32_t size) {
  auto *gv = static_cast<ICorDebugGenericValue *>(com_qi(obj, IID_ICorDebugGenericValue));
  ULONG32 have = 0;
  if (gv && SUCCEEDED(obj->GetSize(&have)) && have == size && SUCCEEDED(gv->SetValue(const_cast<uint8_t *>(raw))))
    return true;
  for (const char *field : {"m_value", "value__"})
    if (ICorDebugValue *f = field_by_name(obj, field)) {
      auto *fg = static_cast<ICorDebugGenericValue *>(com_qi(f, IID_ICorDebugGenericValue));
      ULONG32 fs = 0;
      if (fg && SUCCEEDED(f->GetSize(&fs)) && fs <= size && SUCCEEDED(fg->SetValue(const_cast<uint8_t *>(raw))))
        return true;
    }
  return false;
}

// A box of type t holding the bytes of value v (a primitive or a struct).
ICorDebugValue *box_of(EvalCtx *ctx, ICorDebugType *t, ICorDebugValue *v) {
  uint8_t raw[64] = {};
  uint32_t size = raw_bytes(v, raw, sizeof raw);
  if (!size || !t) {
    ev_fail(ctx, "cannot box the argument");
    return nullptr;
  }
  ICorDebugValue *box = nullptr;
  ICorDebugValue *obj = new_box(ctx, t, &box);
  if (!obj) return nullptr;
  if (!fill_struct(obj, raw, size)) {
    ev_fail(ctx, "cannot box the argument");
    return nullptr;
  }
  return box;
}

// The value v holds: through references, and out of a box; null when null.
ICorDebugValue *unboxed(ICorDebugValue *v) {
  int is_null = 0;
  ICorDebugValue *d = deref(v, &is_null);
  auto *box = d ? static_cast<ICorDebugBoxValue *>(com_qi(d, IID_ICorDebugBoxValue)) : nullptr;
  if (!box) return d;
  ICorDebugObjectValue *inner = nullptr;
  if (FAILED(box->GetObject(&inner)) || !inner) return nullptr;
  com_track(inner);
  return inner;
}

// The value of a parameter left out: its default from the metadata, or the
// type's own default (null, zero, a zeroed struct).
ICorDebugValue *default_value(EvalCtx *ctx, const Cand *c, uint32_t q) {
  int at = c->sig.params[q];
  const EvalValue &fallback = c->params[q].fallback;
  uint32_t elt = c->sig.nodes[at].elt;
  if (node_is_reference(c, at)) {
    if (fallback.kind == EV_STR) return ev_new_string(ctx, fallback);
    ICorDebugValue *v = fe_new_prim(ELEMENT_TYPE_CLASS, nullptr);
    if (!v) ev_fail(ctx, "cannot create a null argument");
    return v;
  }
  if (is_prim(elt)) return ev_new_prim(ctx, elt, fallback.kind == EV_ERR ? ev_int(ELEMENT_TYPE_I4, 0) : fallback);
  ICorDebugType *t = node_type(c, at);
  if (t && is_prim(simple_elt(t)))
    return ev_new_prim(ctx, simple_elt(t), fallback.kind == EV_ERR ? ev_int(ELEMENT_TYPE_I4, 0) : fallback);
  ICorDebugValue *box = nullptr;
  ICorDebugValue *obj = t ? new_box(ctx, t, &box) : nullptr;
  if (!obj) return ev_fail(ctx, "cannot create the default value of the parameter"), nullptr;
  if (fallback.kind == EV_INT || fallback.kind == EV_BOOL) {
    // An enum's default is its underlying number.
    uint8_t raw[8];
    memcpy(raw, &fallback.ival, 8);
    ICorDebugValue *under = field_by_name(obj, "value__");
    ULONG32 size = 0;
    auto *gv = under ? static_cast<ICorDebugGenericValue *>(com_qi(under, IID_ICorDebugGenericValue)) : nullptr;
    if (!gv || FAILED(under->GetSize(&size)) || size > 8 || FAILED(gv->SetValue(raw)))
      return ev_fail(ctx, "cannot create the default value of the parameter"), nullptr;
    return unboxed(box);
  }
  return obj;
}

// A System.Decimal in the target holding decimal scalar v, or null.
ICorDebugValue *new_decimal(EvalCtx *ctx, const EvalValue &v) {
  if (v.kind != EV_DEC) return nullptr;
  ICorDebugValue *box = nullptr;
  ICorDebugValue *obj = new_box(ctx, base_library_type("System.Decimal"), &box);
  if (!obj) return nullptr;
  uint32_t flags = (uint32_t(v.dec.scale) << 16) | (v.dec.neg ? 0x80000000u : 0);
  struct {
    const char *name;
    const void *bits;
    uint32_t size;
  } parts[] = {{"_flags", &flags, 4}, {"_hi32", &v.dec.hi, 4}, {"_lo64", &v.dec.lo, 8}};
  for (const auto &part : parts) {
    ICorDebugValue *f = field_by_name(obj, part.name);
    auto *gv = f ? static_cast<ICorDebugGenericValue *>(com_qi(f, IID_ICorDebugGenericValue)) : nullptr;
    ULONG32 size = 0;
    if (!gv || FAILED(f->GetSize(&size)) || size != part.size || FAILED(gv->SetValue(const_cast<void *>(part.bits)))) {
      ev_fail(ctx, "cannot create the decimal argument");
      return nullptr;
    }
  }
  // Read again: a struct value keeps the bytes it was read with, not what its fields were given.
  return unboxed(box);
}

ICorDebugValue *build_arg(EvalCtx *ctx, const Cand *c, int at, const Conv &conv, const EvalValue &a);

// An enum constant (a number of the enum's class, StringSplitOptions.None)
// for a parameter of enum type t: a value of t whose value__ holds it.
ICorDebugValue *build_enum(EvalCtx *ctx, ICorDebugType *t, const EvalValue &a) {
  ICorDebugValue *box = nullptr;
  ICorDebugValue *obj = t ? new_box(ctx, t, &box) : nullptr;
  if (!obj) return nullptr;
  ICorDebugValue *f = field_by_name(obj, "value__");
  auto *gv = f ? static_cast<ICorDebugGenericValue *>(com_qi(f, IID_ICorDebugGenericValue)) : nullptr;
  // Little-endian: the first bytes of the number are its value at any width.
  int64_t bits = a.ival;
  ULONG32 size = 0;
  if (!gv || FAILED(f->GetSize(&size)) || size > sizeof bits || FAILED(gv->SetValue(&bits)))
    return ev_fail(ctx, "cannot pass the argument"), nullptr;
  return unboxed(box);
}

// A T? (node at) holding argument a: null, a T? passed as it is, or a new
// one with hasValue set and value the argument made a T.
ICorDebugValue *build_nullable(EvalCtx *ctx, const Cand *c, int at, const Conv &conv, const EvalValue &a) {
  ICorDebugType *t = node_type(c, at);
  if (!t) return ev_fail(ctx, "cannot pass the argument"), nullptr;
  if (conv.kind == CONV_IDENTITY) return unboxed(a.obj);
  ICorDebugValue *box = nullptr;
  ICorDebugValue *obj = new_box(ctx, t, &box);
  if (!obj) return nullptr;
  int is_null = 0;
  if (a.kind == EV_NULL || (a.kind == EV_OBJ && !deref(a.obj, &is_null) && is_null)) return obj;  // no value
  int inner_node = c->sig.nodes[at].args[0];
  ICorDebugValue *v = build_arg(ctx, c, inner_node, arg_conv_of(ctx, c, inner_node, a), a);
  if (!v) return nullptr;
  // Making the value may have run code, which ends what was read of the box before.
  obj = unboxed(box);
  uint8_t raw[64] = {};
  uint32_t size = raw_bytes(v, raw, sizeof raw);
  uint8_t one = 1;
  ICorDebugValue *has = obj ? field_by_name(obj, "hasValue") : nullptr;
  ICorDebugValue *value = obj ? field_by_name(obj, "value") : nullptr;
  auto *hg = has ? static_cast<ICorDebugGenericValue *>(com_qi(has, IID_ICorDebugGenericValue)) : nullptr;
  auto *vg = value ? static_cast<ICorDebugGenericValue *>(com_qi(value, IID_ICorDebugGenericValue)) : nullptr;
  ULONG32 want = 0;
  if (!size || !hg || !vg || FAILED(value->GetSize(&want)) || want != size || FAILED(vg->SetValue(raw)) ||
      FAILED(hg->SetValue(&one)))
    return ev_fail(ctx, "cannot pass the argument"), nullptr;
  return unboxed(box);
}

// The value passed for argument a converted (conv) to node at of c.
ICorDebugValue *build_arg(EvalCtx *ctx, const Cand *c, int at, const Conv &conv, const EvalValue &a) {
  if (conv.kind == CONV_USER) {
    // The conversion runs first; its result is passed as it is.
    EvBound *b = nullptr;
    ICorDebugType *from = arg_type(ctx, a);
    if (!from || !ev_bind_conversion(ctx, from, node_type(c, at), a, 0, &b))
      return ev_fail(ctx, "cannot pass the argument"), nullptr;
    EvalValue converted = ev_call_bound_static(ctx, b, a);
    ev_bound_free(b);
    if (converted.kind == EV_ERR) return nullptr;
    Conv again = arg_conv_of(ctx, c, at, converted);
    if (again.kind == CONV_NONE || again.kind == CONV_USER) return ev_fail(ctx, "cannot pass the argument"), nullptr;
    return build_arg(ctx, c, at, again, converted);
  }
  if (is_nullable_node(c, at)) return build_nullable(ctx, c, at, conv, a);
  const Node &n = c->sig.nodes[at];
  if (a.kind == EV_NULL) {
    ICorDebugValue *v = fe_new_prim(ELEMENT_TYPE_CLASS, nullptr);
    if (!v) ev_fail(ctx, "cannot create a null argument");
    return v;
  }
  if (conv.box) {
    // A number or struct for object, an interface, ValueType or Enum: a box of its own type.
    ICorDebugValue *v = a.kind == EV_OBJ ? deref(a.obj, nullptr) : nullptr;
    ICorDebugType *t = arg_type(ctx, a);
    if (!v) {
      if (a.kind == EV_DEC && t) v = new_decimal(ctx, a);  // 1.5m for object
      else if (!is_prim(a.type) || !t) return ev_fail(ctx, "cannot box the argument"), nullptr;
      else v = ev_new_prim(ctx, a.type, a);
      if (!v) return nullptr;
    } else if (is_prim(ev_elt(v))) {
      t = ev_prim_type(ev_elt(v));
    }
    return box_of(ctx, t, v);
  }
  if (a.kind == EV_STR) return ev_new_string(ctx, a);
  uint32_t want = n.elt;
  if (want == ELEMENT_TYPE_VAR || want == ELEMENT_TYPE_MVAR) want = simple_elt(node_type(c, at));
  bool to_decimal = node_nt(c, at) == ev_num::DE;
  if (a.kind == EV_OBJ) {
    if (node_is_reference(c, at)) return a.obj;  // the reference itself (checked by arg_conv)
    // A value type is passed as the value itself, of exactly the parameter's
    // type: a number of another type (or one in a box) is made anew.
    ICorDebugValue *v = unboxed(a.obj);
    if (!v) return ev_fail(ctx, "cannot pass the argument"), nullptr;
    if (conv.kind == CONV_IDENTITY && !to_decimal && (!is_prim(want) || ev_elt(v) == want)) return v;
    if (conv.kind == CONV_IDENTITY && to_decimal && ev_elt(v) == ELEMENT_TYPE_VALUETYPE) return v;
    EvalValue s = to_scalar(ctx, a);
    if (s.kind == EV_ERR) return nullptr;
    if (to_decimal) return new_decimal(ctx, ev_convert(ctx, s, EVT_DECIMAL));
    if (is_prim(want)) return ev_new_prim(ctx, want, s);
    return ev_fail(ctx, "cannot pass the argument"), nullptr;
  }
  if (to_decimal) return new_decimal(ctx, ev_convert(ctx, a, EVT_DECIMAL));
  if (is_prim(want)) return ev_new_prim(ctx, want, a);
  if (want == ELEMENT_TYPE_VALUETYPE && a.kind == EV_INT && a.cls.module) return build_enum(ctx, node_type(c, at), a);
  ev_fail(ctx, "cannot pass the argument");
  return nullptr;
}

// The params array of c built from the arguments that go to it.
ICorDebugValue *build_params(EvalCtx *ctx, const Cand *c, const EvCall &call) {
  uint32_t last = c->m.nparams - 1;
  int elem_node = c->sig.nodes[c->sig.params[last]].args[0];
  ICorDebugType *elem = node_type(c, elem_node);
  if (!elem) return ev_fail(ctx, "cannot build the params array"), nullptr;
  // The elements first: making one may run code, which would end the
  // array's value read before it.
  ICorDebugValue *items[MAX_ARGS];
  uint32_t count = 0;
  for (uint32_t k = 0; k < call.nargs; k++) {
    if (c->param_of[k] != int32_t(last)) continue;
    if (!(items[count++] = build_arg(ctx, c, elem_node, c->conv[k], call.args[k]))) return nullptr;
  }
  return ev_array_of(ctx, elem, items, count);
}

}  // namespace

int ev_bound_values(EvalCtx *ctx, const EvBound *b, const EvCall &call, ICorDebugValue **values) {
  const Cand *c = &b->cand;
  uint32_t np = c->m.nparams;
  for (uint32_t q = 0; q < np; q++) values[q] = nullptr;
  if (c->expanded) {
    values[np - 1] = build_params(ctx, c, call);
    if (!values[np - 1]) return 0;
  }
  for (uint32_t k = 0; k < call.nargs; k++) {
    uint32_t q = uint32_t(c->param_of[k]);
    if (c->expanded && q == np - 1) continue;
    values[q] = build_arg(ctx, c, c->node_of[k], c->conv[k], call.args[k]);
    if (!values[q]) return 0;
  }
  for (uint32_t q = 0; q < np; q++)
    if (!values[q] && !(values[q] = default_value(ctx, c, q))) return 0;
  return 1;
}

int ev_bound_types(const EvBound *b, ICorDebugType **types, int cap) {
  const Cand *c = &b->cand;
  int n = 0;
  for (int k = 0; k < c->nowner && n < cap; k++) types[n++] = c->owner_args[k];
  for (uint32_t g = 0; g < c->m.ngeneric && g < MAX_GENERIC && n < cap; g++) types[n++] = c->method_args[g];
  return n;
}

ICorDebugType *ev_bound_type(const EvBound *b, int k) {
  const Cand *c = &b->cand;
  if (k < 0) return c->sig.nodes[0].elt == ELEMENT_TYPE_VOID ? nullptr : node_type(c, 0);
  return uint32_t(k) < c->m.nparams ? node_type(c, c->sig.params[k]) : nullptr;
}

ICorDebugValue *ev_box_of(EvalCtx *ctx, ICorDebugType *t, ICorDebugValue *v) { return box_of(ctx, t, v); }

// Stores value v into element k of array arr (a reference, or a value's bytes).
static bool store_element(ICorDebugArrayValue *arr, uint32_t k, ICorDebugValue *v) {
  ICorDebugValue *slot = nullptr;
  if (FAILED(arr->GetElementAtPosition(k, &slot)) || !slot) return false;
  com_track(slot);
  if (auto *ref = static_cast<ICorDebugReferenceValue *>(com_qi(slot, IID_ICorDebugReferenceValue))) {
    auto *from = static_cast<ICorDebugReferenceValue *>(com_qi(v, IID_ICorDebugReferenceValue));
    CORDB_ADDRESS address = 0;
    return from && SUCCEEDED(from->GetValue(&address)) && SUCCEEDED(ref->SetValue(address));
  }
  uint8_t raw[64] = {};
  uint32_t size = raw_bytes(v, raw, sizeof raw);
  auto *gv = static_cast<ICorDebugGenericValue *>(com_qi(slot, IID_ICorDebugGenericValue));
  return size && gv && SUCCEEDED(gv->SetValue(raw));
}

ICorDebugValue *ev_array_of(EvalCtx *ctx, ICorDebugType *elem, ICorDebugValue *const *items, uint32_t count) {
  Buf err{};
  buf_init(&err);
  ICorDebugValue *array = nullptr;
  int rc = fe_new_array(elem, count, &array, &err);
  if (rc != FE_OK || !array) {
    ev_fail(ctx, err.len ? err.data : "cannot make the array");
    buf_free(&err);
    return nullptr;
  }
  buf_free(&err);
  int is_null = 0;
  ICorDebugValue *d = deref(array, &is_null);
  auto *arr = d ? static_cast<ICorDebugArrayValue *>(com_qi(d, IID_ICorDebugArrayValue)) : nullptr;
  if (!arr) return ev_fail(ctx, "cannot make the array"), nullptr;
  for (uint32_t k = 0; k < count; k++)
    if (items[k] && !store_element(arr, k, items[k])) return ev_fail(ctx, "cannot fill the array"), nullptr;
  return array;
}
