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

// One part of a value shown by its meaning, kept until its line is written.
struct KnownPart {
  char *label;
  ICorDebugValue *value;
  char *text;
};

struct KnownParts {
  KnownPart *parts;
  int count, cap;
};

static int collect_part_cb(void *state, const char *label, ICorDebugValue *value, const char *text) {
  auto *known = static_cast<KnownParts *>(state);
  if (known->count == known->cap) {
    int cap = known->cap ? known->cap * 2 : 8;
    auto *grown = static_cast<KnownPart *>(kel_realloc(known->parts, sizeof(KnownPart) * size_t(cap)));
    if (!grown) return 1;
    known->parts = grown;
    known->cap = cap;
  }
  known->parts[known->count++] = {xdup(label), value, text ? xdup(text) : nullptr};
  return 0;
}

// A collection, an exception or another value shown by its meaning: its line
// and the parts a developer reads instead of its private fields. False when
// d is no such value.
static bool tree_known(Buf *out, const char *label, ICorDebugValue *value, ICorDebugValue *d, int depth,
                       int max_depth) {
  KnownParts known = {};
  if (wk_parts(d, TREE_MAX_ELEMENTS, collect_part_cb, &known) < 0) {
    kel_free(known.parts);
    return false;
  }
  for (int i = 0; i < depth; i++) buf_cat(out, "  ");
  buf_cat(out, known.count ? "\u25B8 " : "  ");
  buf_cat(out, label);
  buf_cat(out, " = ");
  fmt_value(value, 2, out);
  buf_cat(out, "\n");
  for (int k = 0; k < known.count; k++) {
    KnownPart &p = known.parts[k];
    if (depth < max_depth) {
      if (p.value) {
        tree_node(out, p.label, p.value, depth + 1, max_depth);
      } else {
        for (int i = 0; i <= depth; i++) buf_cat(out, "  ");
        buf_cat(out, "  ");
        buf_cat(out, p.label);
        buf_cat(out, " = ");
        part_text(out, p.text);
        buf_cat(out, "\n");
      }
    }
    kel_free(p.label);
    kel_free(p.text);
  }
  kel_free(known.parts);
  return true;
}

static void tree_node(Buf *out, const char *label, ICorDebugValue *value, int depth, int max_depth) {
  int is_null = 0;
  ICorDebugValue *d = value ? deref(value, &is_null) : nullptr;
  if (d && tree_known(out, label, value, d, depth, max_depth)) return;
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

int eval_tree(const char *text, int frame, Buf *out) {
  int outer = ev_scope_enter(frame);
  EvalCtx ctx;
  ev_ctx_begin(&ctx, text);
  EvalValue v = parse_expr(&ctx);
  ev_ctx_end(&ctx);
  int rc = -1;
  if (v.kind == EV_OBJ) {
    tree_node(out, text, v.obj, 0, TREE_MAX_DEPTH);
    rc = 0;
  }
  ev_scope_leave(outer);
  return rc;
}

const char *tv_tree(const char *text, int frame) {
  reply_begin();
  if (frames_valid(frame)) eval_tree(text, frame, &g_out);
  return g_out.data;
}
