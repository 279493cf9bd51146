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
static void put_line(Buf *out, int depth, bool expands, const char *label, const char *text) {
  for (int i = 0; i < depth; i++) buf_cat(out, "  ");
  buf_cat(out, expands ? "\u25B8 " : "  ");
  buf_cat(out, label);
  buf_cat(out, " = ");
  buf_cat(out, text);
  buf_cat(out, "\n");
}

static bool tree_known(Buf *out, const char *label, const char *text, ICorDebugValue *d, int depth,
                       int max_depth) {
  KnownParts known = {};
  if (wk_parts(d, TREE_MAX_ELEMENTS, collect_part_cb, &known) < 0) {
    kel_free(known.parts);
    return false;
  }
  put_line(out, depth, known.count > 0, label, text);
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

// The rows of an object's view where code may run: a proxy's members and
// its Raw View, or fields and properties.
struct ViewCtx {
  Buf *out;
  int depth;      // depth of the rows
  int max_depth;
};

static int tree_row_cb(void *state, const ViewRow *row) {
  auto *ctx = static_cast<ViewCtx *>(state);
  char label[160];
  snprintf(label, sizeof label, row->kind == ROW_ELEMENT || row->kind == ROW_RAW_VIEW ? "%s" : ".%s", row->name);
  if (row->error) {
    Buf text{};
    buf_init(&text);
    view_error_text(row->error, &text);
    put_line(ctx->out, ctx->depth, false, label, text.data);
    buf_free(&text);
    return 0;
  }
  if (row->kind == ROW_RAW_VIEW) {
    // The object's own fields, one step away.
    ValueParts parts;
    bool has_parts = value_parts(row->value, 0, &parts) != PARTS_NONE;
    for (int i = 0; i < ctx->depth; i++) buf_cat(ctx->out, "  ");
    buf_cat(ctx->out, has_parts ? "\u25B8 " : "  ");
    buf_cat(ctx->out, label);
    buf_cat(ctx->out, "\n");
    if (has_parts && ctx->depth < ctx->max_depth) {
      TreeCtx fields{ctx->out, ctx->depth + 1, ctx->max_depth};
      value_each_child(&parts, 0, TREE_MAX_ELEMENTS, tree_child_cb, &fields);
    }
    return 0;
  }
  tree_node(ctx->out, label, row->value, ctx->depth, ctx->max_depth);
  return 0;
}

static void tree_node(Buf *out, const char *label, ICorDebugValue *value, int depth, int max_depth) {
  // The line's text may run code (a display text), which invalidates what
  // was read before it: the value is held across it and read again after.
  if (depth == 0) value = view_hold(value);
  Buf text{};
  buf_init(&text);
  fmt_value(value, 2, &text);  // depth 2: objects as their type name and " {…}"
  int is_null = 0;
  ICorDebugValue *d = value ? deref(value, &is_null) : nullptr;
  if (d && tree_known(out, label, text.data, d, depth, max_depth)) {
    buf_free(&text);
    return;
  }
  if (depth == 0 && d) {
    Buf rows{};
    buf_init(&rows);
    ViewCtx ctx{&rows, depth + 1, max_depth};
    if (value_view(value, 0, tree_row_cb, &ctx) >= 0) {
      put_line(out, depth, rows.len > 0, label, text.data);
      buf_catn(out, rows.data, rows.len);
      buf_free(&rows);
      buf_free(&text);
      return;
    }
    buf_free(&rows);
  }
  ValueParts parts;
  int has_parts = value_parts(value, 0, &parts) != PARTS_NONE;
  put_line(out, depth, has_parts, label, text.data);
  buf_free(&text);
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
