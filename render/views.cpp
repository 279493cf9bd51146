// views.cpp - what an object shows when it is expanded and code may run:
// the members of its [DebuggerTypeProxy] with the real fields one step away
// under "Raw View", or its fields followed by its public properties, each
// getter run within the reply's budget and marked when it threw.
//
// A call invalidates every value the runtime handed out before it, so the
// object is held through a strong handle for the calls, and a class
// instance a getter returns is held too, for as long as the stop lasts,
// so that a front end can still expand it after further calls.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/render.h"

namespace {

// PropertyMap, Property and MethodDef columns; field and method access.
constexpr uint32_t MD_PROPERTYMAP = 0x15, MD_PROPERTY = 0x17;
constexpr uint32_t PROPERTYMAP_PARENT = 0, PROPERTYMAP_LIST = 1;
constexpr uint32_t PROPERTY_NAME = 1;
constexpr uint32_t METHOD_FLAGS = 2, METHOD_NAME = 3;
constexpr uint32_t FIELD_FLAGS = 0;
constexpr uint32_t ACCESS_MASK = 7, ACCESS_PUBLIC = 6;
constexpr uint32_t METHOD_STATIC = 0x10;

constexpr int MAX_HIERARCHY = 16;
constexpr int64_t ROOT_HIDDEN_LIMIT = 100;

// Handles created for the views of this stop, disposed when it ends.
ICorDebugHandleValue **g_held;
int g_nheld, g_capheld;

template <typename T>
T *qi(void *unk, const GUID &iid) {
  return static_cast<T *>(com_qi(unk, iid));
}

// v (dereferenced) held through a strong handle when it is a class
// instance; else v itself, valid until the next call.
ICorDebugValue *hold(ICorDebugValue *v) {
  int is_null = 0;
  ICorDebugValue *d = v ? deref(v, &is_null) : nullptr;
  if (!d) return v;
  auto *obj = qi<ICorDebugObjectValue>(d, IID_ICorDebugObjectValue);
  BOOL value_class = FALSE;
  if (obj && SUCCEEDED(obj->IsValueClass(&value_class)) && value_class) return d;
  auto *heap = qi<ICorDebugHeapValue2>(d, IID_ICorDebugHeapValue2);
  ICorDebugHandleValue *h = nullptr;
  if (!heap || FAILED(heap->CreateHandle(HANDLE_STRONG, &h)) || !h) return d;
  com_track(h);
  if (g_nheld == g_capheld) {
    int cap = g_capheld ? g_capheld * 2 : 32;
    auto *grown = static_cast<ICorDebugHandleValue **>(kel_realloc(g_held, sizeof *g_held * size_t(cap)));
    if (!grown) {
      h->Dispose();
      return d;
    }
    g_held = grown;
    g_capheld = cap;
  }
  // The list keeps its own reference: the tracked one ends with the stop's first release.
  h->AddRef();
  g_held[g_nheld++] = h;
  return h;
}

uint32_t element_type_of(ICorDebugValue *v) {
  CorElementType elt = ELEMENT_TYPE_END;
  v->GetType(&elt);
  return elt;
}

bool is_handle(ICorDebugValue *v) { return v && qi<ICorDebugHandleValue>(v, IID_ICorDebugHandleValue) != nullptr; }

// The class of a dereferenced object, or false.
bool class_of(ICorDebugValue *d, ClassInfo *ci) {
  auto *obj = d ? qi<ICorDebugObjectValue>(d, IID_ICorDebugObjectValue) : nullptr;
  ICorDebugClass *c = nullptr;
  if (!obj || FAILED(obj->GetClass(&c)) || !c) return false;
  com_track(c);
  return class_info(c, ci) != 0;
}

struct Rows {
  ViewVisitor visit;
  void *state;
  int rc;
  bool proxy;  // the members of a proxy: its public ones only
  char seen[64][128];
  int nseen;
  bool emit(const ViewRow *row) {
    if (rc == 0) rc = visit(state, row);
    return rc == 0;
  }
  // Properties overridden in a derived class are listed once.
  bool first_time(const char *name) {
    for (int k = 0; k < nseen; k++)
      if (!std::strcmp(seen[k], name)) return false;
    if (nseen < 64) std::snprintf(seen[nseen++], sizeof seen[0], "%s", name);
    return true;
  }
};

int field_row_cb(void *state, const ValueChild *child) {
  auto *rows = static_cast<Rows *>(state);
  ViewRow row{child->name, child->value, nullptr, child->is_field ? ROW_FIELD : ROW_ELEMENT, child->via};
  return rows->emit(&row) ? 0 : 1;
}

int public_field_cb(void *state, const FieldRef *field) {
  auto *rows = static_cast<Rows *>(state);
  const MdFile *md = &field->ci->module->pe;
  if ((md_get(md, MD_FIELD, field->row, FIELD_FLAGS) & ACCESS_MASK) != ACCESS_PUBLIC) return 0;
  if (attr_field_browse(field->ci, field->row, field->name) == BROWSE_NEVER) return 0;
  char shown[159];
  short_field_name(field->name, shown, sizeof shown);
  ViewRow row{shown, field->value, nullptr, ROW_FIELD, nullptr};
  return rows->emit(&row) ? 0 : 1;
}

// The fields of the object (a proxy's public ones only), read before any call.
void field_rows(ICorDebugValue *held, Rows *rows) {
  int is_null = 0;
  ICorDebugValue *d = deref(held, &is_null);
  if (!d) return;
  fmt_walk_enter();
  if (rows->proxy) {
    each_field_row(d, public_field_cb, rows);
  } else {
    ValueParts parts;
    if (value_parts(d, 0, &parts) == PARTS_FIELDS) value_each_child(&parts, 0, INT64_MAX, field_row_cb, rows);
  }
  fmt_walk_leave();
}

// A getter's result as a row: a RootHidden property's parts stand in its place.
void result_rows(Rows *rows, const char *name, ICorDebugValue *result, int browse) {
  ICorDebugValue *held = hold(result);
  if (browse == BROWSE_ROOT_HIDDEN) {
    ValueParts parts;
    if (value_parts(held, 1, &parts) != PARTS_NONE) {
      struct Via {
        Rows *rows;
        const char *name;
      } via{rows, name};
      value_each_child(&parts, 0, ROOT_HIDDEN_LIMIT, [](void *state, const ValueChild *c) {
        auto *v = static_cast<Via *>(state);
        ViewRow row{c->name, c->value, nullptr, c->is_field ? ROW_FIELD : ROW_ELEMENT, v->name};
        return v->rows->emit(&row) ? 0 : 1;
      }, &via);
      return;
    }
  }
  ViewRow row{name, held, nullptr, ROW_PROPERTY, nullptr};
  rows->emit(&row);
}

// The instance getter of property name declared in type_row: "get_<name>"
// without parameters; public only unless any is true.
bool getter_of(const ClassInfo *ci, ICorDebugType *t, const char *name, MethodRef *m) {
  const MdFile *md = &ci->module->pe;
  char want[160];
  std::snprintf(want, sizeof want, "get_%s", name);
  uint32_t end = 0;
  for (uint32_t r = md_method_range(md, ci->type_row, &end); r >= 1 && r < end; r++) {
    if (std::strcmp(md_str(md, md_get(md, MD_METHODDEF, r, METHOD_NAME)), want) != 0) continue;
    uint32_t flags = md_get(md, MD_METHODDEF, r, METHOD_FLAGS);
    if ((flags & METHOD_STATIC) || (flags & ACCESS_MASK) != ACCESS_PUBLIC) return false;
    *m = MethodRef{};
    m->module = ci->module;
    m->row = r;
    m->owner = t;
    m->cls = ci->cls;
    m->flags = flags;
    return method_sig(m) && m->has_this && m->nparams == 0 && m->ngeneric == 0;
  }
  return false;
}

// Whether the class keeps the property's value in a field the view shows
// already (an auto-property's backing field).
bool has_backing_field(const ClassInfo *ci, const char *name) {
  const MdFile *md = &ci->module->pe;
  uint32_t end = 0;
  char backing[160], anonymous[160];
  std::snprintf(backing, sizeof backing, "<%s>k__BackingField", name);
  std::snprintf(anonymous, sizeof anonymous, "<%s>i__Field", name);
  for (uint32_t r = md_field_range(md, ci->type_row, &end); r >= 1 && r < end && r <= md->tables[MD_FIELD].rows; r++) {
    const char *field = md_str(md, md_get(md, MD_FIELD, r, 1));
    if (!std::strcmp(field, backing) || !std::strcmp(field, anonymous)) return true;
  }
  return false;
}

// The public instance properties of the object, most derived class first,
// each through its getter with this = held.
void property_rows(ICorDebugValue *held, Rows *rows) {
  int is_null = 0;
  ICorDebugValue *d = deref(held, &is_null);
  ICorDebugType *t = d ? exact_type(d) : nullptr;
  // The hierarchy is read before the first call, which invalidates it.
  struct Level {
    ClassInfo ci;
    ICorDebugType *type;
  } levels[MAX_HIERARCHY];
  int nlevels = 0;
  each_class(t, [&](ICorDebugType *type, const ClassInfo *ci) {
    if (nlevels == MAX_HIERARCHY || is_special_base(ci)) return 1;
    levels[nlevels++] = {*ci, type};
    return 0;
  });
  // Getters to call, collected before the first call.
  struct Getter {
    MethodRef m;
    char name[128];
    int browse;
  };
  Getter *getters = nullptr;
  int ngetters = 0, cap = 0;
  for (int l = 0; l < nlevels; l++) {
    const ClassInfo *ci = &levels[l].ci;
    const MdFile *md = &ci->module->pe;
    uint32_t maps = md->tables[MD_PROPERTYMAP].rows, props = md->tables[MD_PROPERTY].rows;
    for (uint32_t m = 1; m <= maps; m++) {
      if (md_get(md, MD_PROPERTYMAP, m, PROPERTYMAP_PARENT) != ci->type_row) continue;
      uint32_t first = md_get(md, MD_PROPERTYMAP, m, PROPERTYMAP_LIST);
      uint32_t end = m < maps ? md_get(md, MD_PROPERTYMAP, m + 1, PROPERTYMAP_LIST) : props + 1;
      if (end > props + 1) end = props + 1;
      for (uint32_t p = first; p >= 1 && p < end; p++) {
        const char *name = md_str(md, md_get(md, MD_PROPERTY, p, PROPERTY_NAME));
        int browse = attr_property_browse(ci, p);
        if (browse == BROWSE_NEVER || has_backing_field(ci, name) || std::strchr(name, '.')) continue;
        MethodRef getter;
        if (!getter_of(ci, levels[l].type, name, &getter) || !rows->first_time(name)) continue;
        if (ngetters == cap) {
          cap = cap ? cap * 2 : 16;
          auto *grown = static_cast<Getter *>(kel_realloc(getters, sizeof(Getter) * size_t(cap)));
          if (!grown) break;
          getters = grown;
        }
        Getter &g = getters[ngetters++];
        g.m = getter;
        std::snprintf(g.name, sizeof g.name, "%s", name);
        g.browse = browse;
      }
      break;
    }
  }
  for (int k = 0; k < ngetters && rows->rc == 0; k++) {
    Getter &g = getters[k];
    if (!display_may_run()) {
      ViewRow row{g.name, nullptr, "not evaluated: the reply's time for calls is used up", ROW_PROPERTY, nullptr};
      rows->emit(&row);
      continue;
    }
    Buf err{};
    buf_init(&err);
    ICorDebugValue *result = nullptr;
    int rc = display_call(&g.m, held, &result, &err);
    if (rc == FE_OK) {
      result_rows(rows, g.name, result, g.browse);
    } else {
      ViewRow row{g.name, nullptr, err.len ? err.data : "evaluation failed", ROW_PROPERTY, nullptr};
      rows->emit(&row);
    }
    buf_free(&err);
  }
  kel_free(getters);
}

ICorDebugValue *held_object(ICorDebugValue *held) {
  int is_null = 0;
  return deref(held, &is_null);
}

// The proxy [DebuggerTypeProxy] names for the object, made by its
// constructor (held), or null: no attribute, a name that does not resolve,
// no constructor taking one argument, or a constructor that failed.
ICorDebugValue *make_proxy(ICorDebugValue *held, const ClassInfo *ci) {
  TypeAttr attr;
  if (!attr_type_proxy(ci, held_object(held), &attr)) return nullptr;
  char name[512];
  size_t n = 0;
  for (const char *c = attr.text; *c && *c != ',' && n + 1 < sizeof name; c++) name[n++] = *c == '+' ? '.' : *c;
  name[n] = 0;
  TypeLoc loc{};
  if (!n || !mod_find_type(name, nullptr, &loc) || !loc.module || !loc.module->com) return nullptr;
  ICorDebugClass *c = nullptr;
  if (FAILED(loc.module->com->GetClassFromToken(0x02000000u | loc.type_row, &c)) || !c) return nullptr;
  com_track(c);
  auto *c2 = qi<ICorDebugClass2>(c, IID_ICorDebugClass2);
  // A generic proxy takes the type arguments of the object's type.
  int is_null = 0;
  ICorDebugValue *d = deref(held, &is_null);
  ICorDebugType *args[16];
  int nargs = 0;
  const char *grave = std::strrchr(name, '`');
  if (grave) {
    nargs = type_args(d ? exact_type(d) : nullptr, args, 16);
    if (nargs != std::atoi(grave + 1)) return nullptr;
  }
  ICorDebugType *proxy = nullptr;
  if (!c2 || FAILED(c2->GetParameterizedType(ELEMENT_TYPE_CLASS, ULONG32(nargs), args, &proxy)) || !proxy)
    return nullptr;
  com_track(proxy);
  struct Ctor {
    MethodRef m;
    bool found;
  } ctor{};
  each_method(proxy, ".ctor", [](void *state, const MethodRef *m) {
    auto *ctor = static_cast<Ctor *>(state);
    if (!m->has_this || m->nparams != 1) return 0;
    ctor->m = *m;
    ctor->found = true;
    return 1;
  }, &ctor);
  // Only the proxy's own constructor (each_method also visits the bases').
  if (!ctor.found || ctor.m.module != loc.module) return nullptr;
  ICorDebugFunction *fn = method_function(&ctor.m);
  if (!fn || !display_may_run()) return nullptr;
  Buf err{};
  buf_init(&err);
  ICorDebugValue *made = nullptr;
  ICorDebugValue *arg = held;
  int rc = display_new(fn, uint32_t(nargs), args, arg, &made, &err);
  buf_free(&err);
  return rc == FE_OK && made ? hold(made) : nullptr;
}

}  // namespace

// Counts the releases of the held list, so that a keeper of handles knows
// whether its own are still valid.
static uint64_t g_held_epoch = 1;

uint64_t view_held_epoch(void) { return g_held_epoch; }

void view_release_held(void) {
  g_held_epoch++;
  for (int k = 0; k < g_nheld; k++) {
    g_held[k]->Dispose();
    g_held[k]->Release();
  }
  g_nheld = 0;
}

ICorDebugValue *view_hold(ICorDebugValue *v) { return hold(v); }

bool view_is_held(ICorDebugValue *h) {
  for (int k = 0; h && k < g_nheld; k++)
    if (static_cast<ICorDebugValue *>(g_held[k]) == h) return true;
  return false;
}

int value_view(ICorDebugValue *v, int raw, ViewVisitor visit, void *state) {
  int is_null = 0;
  ICorDebugValue *d = v ? deref(v, &is_null) : nullptr;
  ClassInfo ci{};
  if (!d || !fe_enabled() || !fe_thread() || !class_of(d, &ci) || is_enum_class(&ci)) return -1;
  // Strings, arrays, lists, dictionaries and the framework values shown by
  // their meaning keep the view the formatter gives them.
  if (element_type_of(d) == ELEMENT_TYPE_STRING || qi<ICorDebugArrayValue>(d, IID_ICorDebugArrayValue)) return -1;
  ValueParts parts;
  int kind = value_parts(d, 1, &parts);
  if (kind == PARTS_ELEMENTS || kind == PARTS_ENTRIES || ci_is(&ci, "System.Collections.Generic", "List`1") ||
      ci_is(&ci, "System.Collections.Generic", "Dictionary`2"))
    return -1;
  if (wk_parts(d, 0, [](void *, const char *, ICorDebugValue *, const char *) { return 1; }, nullptr) >= 0) return -1;
  ICorDebugValue *held = hold(d);
  Rows rows{visit, state, 0, false, {}, 0};
  if (!raw) {
    if (ICorDebugValue *proxy = make_proxy(held, &ci)) {
      rows.proxy = true;
      field_rows(proxy, &rows);
      property_rows(proxy, &rows);
      ViewRow row{"Raw View", held, nullptr, ROW_RAW_VIEW, nullptr};
      rows.emit(&row);
      return rows.rc;
    }
  }
  field_rows(held, &rows);
  // A value type's contents serve one call only: its properties are left out.
  if (is_handle(held)) property_rows(held, &rows);
  return rows.rc;
}

void view_error_text(const char *error, Buf *b) {
  buf_cat(b, "<error: ");
  put_escaped(b, error, std::strlen(error));
  buf_cat(b, ">");
}
