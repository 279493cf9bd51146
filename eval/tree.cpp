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

struct TreeCtx {
  Buf *out;
  int depth;      // depth of the nodes the child callback creates
  int max_depth;  // deepest level that is still expanded
};

static void tree_node(Buf *out, const char *label, ICorDebugValue *value, int depth, int max_depth);

static int tree_child_cb(void *state, const ValueChild *child) {
  auto *ctx = static_cast<TreeCtx *>(state);
  char label[160];
  snprintf(label, sizeof label, child->is_field ? ".%s" : "%s", child->name);
  tree_node(ctx->out, label, child->value, ctx->depth, ctx->max_depth);
  return 0;
}

static void tree_node(Buf *out, const char *label, ICorDebugValue *value, int depth, int max_depth) {
  ValueParts parts;
  int has_parts = value_parts(value, 0, &parts) != PARTS_NONE;
  for (int i = 0; i < depth; i++) buf_cat(out, "  ");
  buf_cat(out, has_parts ? "\u25B8 " : "  ");
  buf_cat(out, label);
  buf_cat(out, " = ");
  fmt_value(value, 2, out);  // depth 2: objects as their type name and " {…}"
  buf_cat(out, "\n");
  if (!has_parts || depth >= max_depth) return;
  TreeCtx ctx{out, depth + 1, max_depth};
  value_each_child(&parts, 0, TREE_MAX_ELEMENTS, tree_child_cb, &ctx);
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
