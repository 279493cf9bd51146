// wk_collections.cpp - framework collections by their items: dictionaries,
// sets, sorted trees, queues, stacks, linked lists, concurrent and immutable
// collections, memory and array segments, each walked from its private
// fields in the order the program would enumerate it, and the one-line text
// of such a collection.
#include "render/wk_internal.h"

namespace wk {

namespace {

constexpr int TREE_STACK = 128;  // in-order walks of balanced trees

// Dictionary<K,V> and HashSet<T>: entries [0, _count) in storage order, the
// free ones (next below -1) skipped.
bool walk_hashed(ICorDebugValue *o, Walk *w, const char *next_name, const char *key_name, const char *value_name) {
  static const char *const names[] = {"_entries", "_count", "_freeCount"};
  ICorDebugValue *f[3];
  int64_t used = 0, free_count = 0;
  if (!fields(o, names, f) || !int_of(f[1], &used) || !int_of(f[2], &free_count)) return false;
  ICorDebugArrayValue *entries = nullptr;
  uint32_t length = 0;
  bool null = false;
  if (!array_field(f[0], &entries, &length, &null)) return false;
  if (used < 0 || free_count < 0 || free_count > used || used > int64_t(length)) return false;
  w->count = used - free_count;
  // Without free entries the live ones are [0, used): a page far in starts there.
  int64_t live = free_count == 0 ? w->skip_ahead(used) : 0;
  for (uint32_t k = uint32_t(live); k < uint32_t(used) && w->more() && live < w->count; k++) {
    ICorDebugValue *entry = element_at(entries, k);
    if (!entry) return false;
    int64_t next = 0;
    if (!int_field(entry, next_name, &next)) return false;
    if (next < -1) continue;
    live++;
    ICorDebugValue *key = key_name ? field_by_name(entry, key_name) : nullptr;
    ICorDebugValue *value = field_by_name(entry, value_name);
    if ((key_name && !key) || !value) return false;
    if (!w->give(key, value)) break;
  }
  return true;
}

// In-order walk of a binary tree whose nodes have the named links and item;
// skip_empty names an int field that is 0 on the shared empty node.
bool walk_tree(ICorDebugValue *root_ref, Walk *w, const char *left, const char *right, const char *item,
               const char *empty_mark, bool pair_items) {
  ICorDebugValue *stack[TREE_STACK];
  int top = 0;
  ICorDebugValue *node = nullptr;
  bool null = false;
  if (!ref_target(root_ref, &node, &null)) return false;
  int64_t seen = 0;
  while ((node || top > 0) && w->more()) {
    while (node) {
      if (empty_mark) {
        int64_t mark = 0;
        if (!int_field(node, empty_mark, &mark)) return false;
        if (mark == 0) {
          node = nullptr;
          break;
        }
      }
      if (top == TREE_STACK) return false;  // no balanced tree of a real count is this deep
      stack[top++] = node;
      if (!ref_target(field_by_name(node, left), &node, &null)) return false;
    }
    if (top == 0) break;
    node = stack[--top];
    if (++seen > w->count) return false;  // more nodes than the count: not the shape we know
    ICorDebugValue *value = field_by_name(node, item);
    if (!value) return false;
    if (pair_items) {
      ICorDebugValue *k = field_by_name(value, "key"), *v = field_by_name(value, "value");
      if (!k || !v) return false;
      if (!w->give(k, v)) break;
    } else if (!w->give(nullptr, value)) {
      break;
    }
    if (!ref_target(field_by_name(node, right), &node, &null)) return false;
  }
  return true;
}

// SortedSet<T>, and SortedDictionary<K,V> through the set of pairs it keeps.
bool walk_sorted(ICorDebugValue *set, Walk *w, bool pairs) {
  static const char *const names[] = {"root", "count"};
  ICorDebugValue *f[2];
  if (!fields(set, names, f) || !int_of(f[1], &w->count) || w->count < 0) return false;
  return walk_tree(f[0], w, "Left", "Right", "Item", nullptr, pairs);
}

// Hands over count elements of an array from position first, stepping by
// step and wrapping at its end (a queue's ring, a stack from the top).
bool give_elements(ICorDebugArrayValue *arr, uint32_t length, int64_t first, int64_t step, int64_t count, Walk *w) {
  w->count = count;
  for (int64_t i = w->skip_ahead(count); i < count && w->more() && length; i++) {
    int64_t pos = (first + step * i) % int64_t(length);
    ICorDebugValue *e = element_at(arr, uint32_t(pos < 0 ? pos + int64_t(length) : pos));
    if (!e) return false;
    if (!w->give(nullptr, e)) break;
  }
  return true;
}

// Array-backed views: elements [first, first + count) of an array field.
bool walk_slice(ICorDebugArrayValue *arr, uint32_t length, int64_t first, int64_t count, Walk *w) {
  if (first < 0 || count < 0 || first > int64_t(length) || count > int64_t(length) - first) return false;
  return give_elements(arr, length, first, 1, count, w);
}

struct SeqText {
  Buf *b;
  int depth;
  bool braces;
  int64_t shown;
};

bool seq_item(void *state, ICorDebugValue *key, ICorDebugValue *value) {
  auto *s = static_cast<SeqText *>(state);
  if (!fmt_take_element()) return false;
  buf_cat(s->b, s->shown ? ", " : (s->braces ? " " : ""));
  s->shown++;
  if (key) {
    buf_cat(s->b, "[");
    fmt_value(key, s->depth + 1, s->b);
    buf_cat(s->b, "] = ");
  }
  fmt_value(value, s->depth + 1, s->b);
  return true;
}

}  // namespace

bool walk_dictionary(ICorDebugValue *o, Walk *w) { return walk_hashed(o, w, "next", "key", "value"); }
bool walk_hashset(ICorDebugValue *o, Walk *w) { return walk_hashed(o, w, "Next", nullptr, "Value"); }

bool walk_sortedset(ICorDebugValue *o, Walk *w) { return walk_sorted(o, w, false); }

bool walk_sorteddictionary(ICorDebugValue *o, Walk *w) {
  ICorDebugValue *set = nullptr;
  bool null = false;
  if (!ref_target(field_by_name(o, "_set"), &set, &null) || null) return false;
  return walk_sorted(set, w, true);
}

bool walk_queue(ICorDebugValue *o, Walk *w) {
  static const char *const names[] = {"_array", "_head", "_size"};
  ICorDebugValue *f[3];
  int64_t head = 0, size = 0;
  ICorDebugArrayValue *arr = nullptr;
  uint32_t length = 0;
  bool null = false;
  if (!fields(o, names, f) || !int_of(f[1], &head) || !int_of(f[2], &size) ||
      !array_field(f[0], &arr, &length, &null) || null)
    return false;
  if (size < 0 || size > int64_t(length) || head < 0 || (length && head >= int64_t(length))) return false;
  return give_elements(arr, length, head, 1, size, w);
}

bool walk_stack(ICorDebugValue *o, Walk *w) {
  static const char *const names[] = {"_array", "_size"};
  ICorDebugValue *f[2];
  int64_t size = 0;
  ICorDebugArrayValue *arr = nullptr;
  uint32_t length = 0;
  bool null = false;
  if (!fields(o, names, f) || !int_of(f[1], &size) || !array_field(f[0], &arr, &length, &null) || null) return false;
  if (size < 0 || size > int64_t(length)) return false;
  return give_elements(arr, length, size - 1, -1, size, w);
}

bool walk_linkedlist(ICorDebugValue *o, Walk *w) {
  static const char *const names[] = {"head", "count"};
  ICorDebugValue *f[2];
  if (!fields(o, names, f) || !int_of(f[1], &w->count) || w->count < 0) return false;
  ICorDebugValue *node = nullptr;
  bool null = false;
  if (!ref_target(f[0], &node, &null)) return false;
  if (null != (w->count == 0)) return false;
  for (int64_t i = 0; i < w->count && w->more(); i++) {
    if (!node) return false;
    ICorDebugValue *item = field_by_name(node, "item");
    if (!item) return false;
    if (!w->give(nullptr, item)) break;
    if (!ref_target(field_by_name(node, "next"), &node, &null)) return false;
  }
  return true;
}

// ConcurrentDictionary<K,V>: the count is the sum of the per-lock counts;
// items come bucket by bucket, each bucket's chain in order.
bool walk_concurrent(ICorDebugValue *o, Walk *w) {
  ICorDebugValue *tables = nullptr;
  bool null = false;
  if (!ref_target(field_by_name(o, "_tables"), &tables, &null) || null) return false;
  static const char *const names[] = {"_buckets", "_countPerLock"};
  ICorDebugValue *f[2];
  if (!fields(tables, names, f)) return false;
  ICorDebugArrayValue *buckets = nullptr, *counts = nullptr;
  uint32_t nbuckets = 0, nlocks = 0;
  if (!array_field(f[0], &buckets, &nbuckets, &null) || null) return false;
  if (!array_field(f[1], &counts, &nlocks, &null) || null) return false;
  w->count = 0;
  for (uint32_t k = 0; k < nlocks; k++) {
    int64_t c = 0;
    if (!int_of(element_at(counts, k), &c) || c < 0) return false;
    w->count += c;
  }
  int64_t seen = 0;
  for (uint32_t k = 0; k < nbuckets && w->more(); k++) {
    ICorDebugValue *bucket = element_at(buckets, k);
    if (!bucket) return false;
    // A bucket is a struct holding the chain's first node, or the node itself.
    ICorDebugValue *first = field_by_name(bucket, "_node");
    ICorDebugValue *node = nullptr;
    if (!ref_target(first ? first : bucket, &node, &null)) return false;
    while (node && w->more()) {
      if (++seen > w->count) return false;
      ICorDebugValue *key = field_by_name(node, "_key"), *value = field_by_name(node, "_value");
      if (!key || !value) return false;
      if (!w->give(key, value)) return true;
      if (!ref_target(field_by_name(node, "_next"), &node, &null)) return false;
    }
  }
  return true;
}

bool walk_immutablelist(ICorDebugValue *o, Walk *w) {
  ICorDebugValue *root = field_by_name(o, "_root");
  ICorDebugValue *node = nullptr;
  bool null = false;
  if (!ref_target(root, &node, &null) || null) return false;
  if (!int_field(node, "_count", &w->count) || w->count < 0) return false;
  return walk_tree(root, w, "_left", "_right", "_key", "_height", false);
}

bool walk_immutablearray(ICorDebugValue *o, Walk *w) {
  ICorDebugArrayValue *arr = nullptr;
  uint32_t length = 0;
  bool null = false;
  if (!array_field(field_by_name(o, "array"), &arr, &length, &null) || null) return false;
  return walk_slice(arr, length, 0, length, w);
}

bool walk_segment(ICorDebugValue *o, Walk *w) {
  static const char *const names[] = {"_array", "_offset", "_count"};
  ICorDebugValue *f[3];
  int64_t offset = 0, count = 0;
  ICorDebugArrayValue *arr = nullptr;
  uint32_t length = 0;
  bool null = false;
  if (!fields(o, names, f) || !int_of(f[1], &offset) || !int_of(f[2], &count) ||
      !array_field(f[0], &arr, &length, &null))
    return false;
  if (null) {
    w->count = 0;
    return offset == 0 && count == 0;
  }
  return walk_slice(arr, length, offset, count, w);
}

// Memory<T> and ReadOnlyMemory<T> over an array (a string or a memory
// manager is handled by the text form or not at all). The top bit of the
// index marks pre-pinned memory.
bool walk_memory(ICorDebugValue *o, Walk *w) {
  static const char *const names[] = {"_object", "_index", "_length"};
  ICorDebugValue *f[3];
  int64_t index = 0, length = 0;
  if (!fields(o, names, f) || !int_of(f[1], &index) || !int_of(f[2], &length)) return false;
  ICorDebugValue *target = nullptr;
  bool null = false;
  if (!ref_target(f[0], &target, &null)) return false;
  if (null) {
    w->count = 0;
    return length == 0;
  }
  auto *arr = qi<ICorDebugArrayValue>(target, IID_ICorDebugArrayValue);
  ULONG32 n = 0;
  if (!arr || FAILED(arr->GetCount(&n))) return false;
  return walk_slice(arr, n, index & 0x7FFFFFFF, length, w);
}

// Memory over a string: "ReadOnlyMemory<char>(3) "avr"".
bool memory_string_text(ICorDebugValue *o, Buf *b) {
  static const char *const names[] = {"_object", "_index", "_length"};
  ICorDebugValue *f[3];
  int64_t index = 0, length = 0;
  if (!fields(o, names, f) || !int_of(f[1], &index) || !int_of(f[2], &length)) return false;
  ICorDebugValue *target = nullptr;
  bool null = false;
  if (!ref_target(f[0], &target, &null) || null) return false;
  auto *s = qi<ICorDebugStringValue>(target, IID_ICorDebugStringValue);
  ULONG32 total = 0;
  if (!s || FAILED(s->GetLength(&total))) return false;
  index &= 0x7FFFFFFF;
  if (length < 0 || index > int64_t(total) || length > int64_t(total) - index) return false;
  // Only the shown part is fetched: the units up to the cut after the slice's start.
  uint32_t want = uint32_t(length < int64_t(TEXT_SHOW_LIMIT) + 1 ? length : TEXT_SHOW_LIMIT + 1);
  uint32_t fetch = uint32_t(index) + want;
  auto *units = static_cast<WCHAR *>(xcalloc(size_t(fetch) + 1, sizeof(WCHAR)));
  if (!units) return false;
  ULONG32 got = 0;
  bool ok = SUCCEEDED(s->GetString(fetch + 1, &got, units)) && got >= fetch;
  if (ok) {
    type_name(exact_type(o), b, 0);
    buf_printf(b, "(%lld) ", (long long)length);
    put_u16(b, units + index, want, '"', TEXT_SHOW_LIMIT);
  }
  kel_free(units);
  return ok;
}

// "Dictionary<string, int>(3) { ["a"] = 1, ... }" or "Queue<int>(2) [1, 2]".
bool collection_text(ICorDebugValue *o, int depth, Buf *b, Walker walk, bool braces) {
  Nesting nest(o, depth);
  if (nest.cycle) {
    buf_cat(b, "<cycle>");
    return true;
  }
  Buf items;
  buf_init(&items);
  SeqText s = {&items, depth, braces, 0};
  // Past the nesting limit only the count is read.
  Walk w = {0, nest.too_deep ? 0 : ELEMENT_LIMIT, seq_item, &s, 0, 0};
  bool ok = walk(o, &w);
  if (ok) {
    type_name(exact_type(o), b, 0);
    buf_printf(b, "(%lld) %s", (long long)w.count, braces ? "{" : "[");
    buf_catn(b, items.data, items.len);
    if (w.count > s.shown) {
      if (s.shown) buf_cat(b, ", ");
      else if (braces) buf_cat(b, " ");
      buf_cat(b, ELLIPSIS);
    }
    buf_cat(b, braces ? (w.count ? " }" : "}") : "]");
  }
  buf_free(&items);
  return ok;
}

}  // namespace wk
