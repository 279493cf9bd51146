// tree.cpp - the indented expansion of a debuggee object for `tree`.
#include <cstdio>
#include <cstring>

#include "eval/eval.h"
#include "inspect/inspect.h"
#include "metadata/metadata.h"
#include "render/render.h"

// Nodes at this depth are printed but not expanded.
static constexpr int TREE_MAX_DEPTH = 4;
// Elements shown per array or list; the rest are left out without a mark.
static constexpr int64_t TREE_MAX_ELEMENTS = 100;
// Field flag of static fields (constants are static too).
static constexpr uint32_t FIELD_STATIC = 0x0010;

struct TreeCtx {
  Buf *out;
  int depth;      // depth of the nodes the field callback creates
  int max_depth;  // deepest level that is still expanded
};

static void tree_node(Buf *out, const char *label, ICorDebugValue *value, int depth, int max_depth);

// Whether a dereferenced value has parts worth a marker: a non-empty array,
// or an object whose own class declares an instance field (enums and types
// of the namespace System are shown as leaves).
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

// Whether d has the shape of the runtime's generic list; then its backing
// array and count (elements beyond the count are spare capacity).
static int list_parts(ICorDebugValue *d, ICorDebugArrayValue **array, int64_t *count) {
  ICorDebugValue *items = field_by_name(d, "_items");
  ICorDebugValue *size = field_by_name(d, "_size");
  if (!items || !size) return 0;
  int64_t n = 0;
  double unused_d = 0;
  int unused_kind = 0;
  if (!read_prim(size, ELEMENT_TYPE_I4, &n, &unused_d, &unused_kind)) return 0;
  int is_null = 0;
  ICorDebugValue *backing = deref(items, &is_null);
  if (!backing) return 0;
  auto *arr = static_cast<ICorDebugArrayValue *>(com_qi(backing, IID_ICorDebugArrayValue));
  if (!arr) return 0;
  *array = arr;
  *count = n;
  return 1;
}

static int tree_field_cb(void *state, const char *name, ICorDebugValue *value) {
  auto *ctx = static_cast<TreeCtx *>(state);
  char shown[159];  // the label is "." and this, in 160 bytes
  short_field_name(name, shown, sizeof shown);
  char label[160];
  snprintf(label, sizeof label, ".%s", shown);
  tree_node(ctx->out, label, value, ctx->depth, ctx->max_depth);
  return 0;
}

static void tree_node(Buf *out, const char *label, ICorDebugValue *value, int depth, int max_depth) {
  int is_null = 0;
  ICorDebugValue *d = value ? deref(value, &is_null) : nullptr;
  int has_parts = d && object_has_children(d);
  ICorDebugArrayValue *elements = nullptr;
  int64_t list_count = 0;
  int is_list = 0;
  if (d && !com_qi(d, IID_ICorDebugArrayValue)) {
    is_list = list_parts(d, &elements, &list_count);
    if (is_list) has_parts = list_count > 0;
  }

  for (int i = 0; i < depth; i++) buf_cat(out, "  ");
  buf_cat(out, has_parts ? "\u25B8 " : "  ");
  buf_cat(out, label);
  buf_cat(out, " = ");
  fmt_value(value, 2, out);  // depth 2: objects as their type name and " {…}"
  buf_cat(out, "\n");
  if (!has_parts || depth >= max_depth) return;

  if (!is_list) elements = static_cast<ICorDebugArrayValue *>(com_qi(d, IID_ICorDebugArrayValue));
  if (!elements) {
    TreeCtx ctx{out, depth + 1, max_depth};
    each_field(d, tree_field_cb, &ctx);
    return;
  }
  int64_t count = list_count;
  if (!is_list) {
    ULONG32 n = 0;
    elements->GetCount(&n);
    count = n;
  }
  for (int64_t pos = 0; pos < count && pos < TREE_MAX_ELEMENTS; pos++) {
    ICorDebugValue *element = nullptr;
    if (FAILED(elements->GetElementAtPosition(ULONG32(pos), &element)) || !element) break;
    com_track(element);
    char element_label[32];
    snprintf(element_label, sizeof element_label, "[%lld]", static_cast<long long>(pos));
    tree_node(out, element_label, element, depth + 1, max_depth);
  }
}

int eval_tree(const char *text, Buf *out) {
  EvalCtx ctx;
  ev_ctx_begin(&ctx, text);
  EvalValue v = parse_or(&ctx);
  ev_ctx_end(&ctx);
  if (v.kind != EV_OBJ) return -1;
  tree_node(out, text, v.obj, 0, TREE_MAX_DEPTH);
  return 0;
}

const char *tv_tree(const char *text) {
  reply_begin();
  if (g_sel >= 0 && g_sel < g_nframes) eval_tree(text, &g_out);
  return g_out.data;
}
