// children.cpp - what a value expands into: the fields of an object, the
// elements of an array or list, the entries of a dictionary. The tree view
// and the editor front end both list a value's parts from here.
#include <cstdio>
#include <cstring>

#include "render/render.h"

// Field flag of static fields (constants are static too).
static constexpr uint32_t FIELD_STATIC = 0x0010;

// Whether a dereferenced value has parts worth expanding: a non-empty array,
// or an object whose own class declares an instance field (enums and types
// of the namespace System are leaves).
static int object_has_children(ICorDebugValue *d) {
  if (auto *arr = static_cast<ICorDebugArrayValue *>(com_qi(d, IID_ICorDebugArrayValue))) {
    ULONG32 n = 0;
    arr->GetCount(&n);
    return n > 0;
  }
  auto *obj = static_cast<ICorDebugObjectValue *>(com_qi(d, IID_ICorDebugObjectValue));
  if (!obj) return 0;
  ICorDebugClass *cls = nullptr;
  if (FAILED(obj->GetClass(&cls)) || !cls) return 0;
  com_track(cls);
  ClassInfo ci{};
  if (!class_info(cls, &ci)) return 0;
  if (is_enum_class(&ci) || !strcmp(ci_ns(&ci), "System")) return 0;
  const MdFile *md = &ci.module->pe;
  uint32_t end = 0;
  for (uint32_t r = md_field_range(md, ci.type_row, &end); r < end; r++)
    if (!(md_get(md, MD_FIELD, r, 0) & FIELD_STATIC)) return 1;
  return 0;
}

static int read_i4(ICorDebugValue *v, int64_t *out) {
  double unused_d = 0;
  int unused_kind = 0;
  return v && read_prim(v, ELEMENT_TYPE_I4, out, &unused_d, &unused_kind);
}

// The array a field of d refers to, or null.
static ICorDebugArrayValue *array_field(ICorDebugValue *d, const char *name) {
  ICorDebugValue *field = field_by_name(d, name);
  if (!field) return nullptr;
  int is_null = 0;
  ICorDebugValue *target = deref(field, &is_null);
  return target ? static_cast<ICorDebugArrayValue *>(com_qi(target, IID_ICorDebugArrayValue)) : nullptr;
}

// Whether d has the shape of the runtime's generic list; then its backing
// array and count (elements beyond the count are spare capacity).
static int list_parts(ICorDebugValue *d, ICorDebugArrayValue **array, int64_t *count) {
  int64_t n = 0;
  if (!read_i4(field_by_name(d, "_size"), &n)) return 0;
  ICorDebugArrayValue *arr = array_field(d, "_items");
  if (!arr) return 0;
  *array = arr;
  *count = n;
  return 1;
}

// A Dictionary<TKey, TValue>: its entry slots in use (_count) and how many
// of them are free (_freeCount); live entries are those slots whose next
// link is -1 or above.
static int dictionary_parts(ICorDebugValue *d, ICorDebugArrayValue **entries, int64_t *slots, int64_t *live) {
  auto *obj = static_cast<ICorDebugObjectValue *>(com_qi(d, IID_ICorDebugObjectValue));
  ICorDebugClass *cls = nullptr;
  if (!obj || FAILED(obj->GetClass(&cls)) || !cls) return 0;
  com_track(cls);
  ClassInfo ci{};
  if (!class_info(cls, &ci) || !ci_is(&ci, "System.Collections.Generic", "Dictionary`2")) return 0;
  int64_t used = 0, free_count = 0;
  if (!read_i4(field_by_name(d, "_count"), &used) || !read_i4(field_by_name(d, "_freeCount"), &free_count))
    return 0;
  ICorDebugArrayValue *arr = used > 0 ? array_field(d, "_entries") : nullptr;
  if (used > 0 && !arr) return 0;
  *entries = arr;
  *slots = used;
  *live = used - free_count < 0 ? 0 : used - free_count;
  return 1;
}

int value_parts(ICorDebugValue *v, int with_entries, ValueParts *p) {
  memset(p, 0, sizeof *p);
  int is_null = 0;
  ICorDebugValue *d = v ? deref(v, &is_null) : nullptr;
  if (!d) return 0;
  p->object = d;
  auto *arr = static_cast<ICorDebugArrayValue *>(com_qi(d, IID_ICorDebugArrayValue));
  if (arr) {
    ULONG32 n = 0;
    arr->GetCount(&n);
    if (n == 0) return 0;
    p->kind = PARTS_ELEMENTS;
    p->elements = arr;
    p->count = n;
    return p->kind;
  }
  if (with_entries && dictionary_parts(d, &p->elements, &p->slots, &p->count)) {
    p->kind = p->count > 0 ? PARTS_ENTRIES : PARTS_NONE;
    return p->kind;
  }
  if (list_parts(d, &p->elements, &p->count)) {
    p->kind = p->count > 0 ? PARTS_ELEMENTS : PARTS_NONE;
    return p->kind;
  }
  p->kind = object_has_children(d) ? PARTS_FIELDS : PARTS_NONE;
  return p->kind;
}

// Elements a RootHidden member shows in its place.
static constexpr int64_t ROOT_HIDDEN_LIMIT = 100;

static int each_child(const ValueParts *p, int64_t start, int64_t limit, ChildVisitor visit, void *state);

namespace {

struct FieldWalk {
  ChildVisitor visit;
  void *state;
};

// The parts of a RootHidden member, each passed on with the member's name.
struct RootWalk {
  FieldWalk *walk;
  const char *member;
};

int root_child_cb(void *state, const ValueChild *child) {
  auto *root = static_cast<RootWalk *>(state);
  ValueChild in_place = *child;
  in_place.via = root->member;
  return root->walk->visit(root->walk->state, &in_place);
}

int field_child_cb(void *state, const FieldRef *field) {
  auto *walk = static_cast<FieldWalk *>(state);
  // The compiler's own fields ("<>4__this", "<>1__state") are hidden, as in a value's text.
  if (strncmp(field->name, "<>", 2) == 0) return 0;
  int browse = attr_field_browse(field->ci, field->row, field->name);
  if (browse == BROWSE_NEVER) return 0;
  char shown[159];
  short_field_name(field->name, shown, sizeof shown);
  if (browse == BROWSE_ROOT_HIDDEN) {
    // The member's own parts stand in its place.
    ValueParts parts;
    if (value_parts(field->value, 1, &parts) != PARTS_NONE) {
      RootWalk root{walk, shown};
      return each_child(&parts, 0, ROOT_HIDDEN_LIMIT, root_child_cb, &root);
    }
  }
  ValueChild child{shown, field->value, 1, nullptr};
  return walk->visit(walk->state, &child);
}

}  // namespace

static int each_child(const ValueParts *p, int64_t start, int64_t limit, ChildVisitor visit, void *state);

int value_each_child(const ValueParts *p, int64_t start, int64_t limit, ChildVisitor visit, void *state) {
  // The parent is held across the visits: no child may run code in the target.
  fmt_walk_enter();
  int rc = each_child(p, start, limit, visit, state);
  fmt_walk_leave();
  return rc;
}

static int each_child(const ValueParts *p, int64_t start, int64_t limit, ChildVisitor visit, void *state) {
  if (p->kind == PARTS_FIELDS) {
    FieldWalk walk{visit, state};
    return each_field_row(p->object, field_child_cb, &walk);
  }
  if (start < 0) start = 0;
  if (p->kind == PARTS_ELEMENTS) {
    for (int64_t pos = start; pos < p->count && pos - start < limit; pos++) {
      ICorDebugValue *element = nullptr;
      if (FAILED(p->elements->GetElementAtPosition(ULONG32(pos), &element)) || !element) break;
      com_track(element);
      char label[32];
      snprintf(label, sizeof label, "[%lld]", static_cast<long long>(pos));
      ValueChild child{label, element, 0, nullptr};
      if (int r = visit(state, &child)) return r;
    }
    return 0;
  }
  if (p->kind != PARTS_ENTRIES) return 0;
  // Entries are numbered among the live ones, so a page starts after
  // skipping `start` live entries.
  int64_t seen = 0, shown = 0;
  Buf label{};
  buf_init(&label);
  int result = 0;
  for (int64_t slot = 0; slot < p->slots && shown < limit; slot++) {
    ICorDebugValue *entry = nullptr;
    if (FAILED(p->elements->GetElementAtPosition(ULONG32(slot), &entry)) || !entry) break;
    com_track(entry);
    int64_t next = 0;
    if (!read_i4(field_by_name(entry, "next"), &next) || next < -1) continue;
    if (seen++ < start) continue;
    buf_reset(&label);
    buf_cat(&label, "[");
    fmt_value(field_by_name(entry, "key"), 2, &label);
    buf_cat(&label, "]");
    ValueChild child{label.data, field_by_name(entry, "value"), 0, nullptr};
    shown++;
    if (!child.value) continue;
    if ((result = visit(state, &child)) != 0) break;
  }
  buf_free(&label);
  return result;
}

void part_text(Buf *out, const char *text) {
  if (!text) text = "";
  bool word = text[0] != 0;
  for (const char *c = text; *c && word; c++)
    word = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_';
  if (word) buf_cat(out, text);
  else put_text_quoted(out, text);
}
