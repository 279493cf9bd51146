// wellknown.cpp - framework types shown by their meaning: decimals, dates and
// times, identifiers and big integers as their text; dictionaries, sets,
// queues and the other collections as their elements in enumeration order;
// tuples, pairs, lazy values, tasks, tokens and exceptions by their state.
//
// Everything is read from the objects' private fields, never by running
// target code. The layouts are those of the current runtime; each recogniser
// checks the fields it reads (present, of the expected kind, counts within
// the storage) and gives up on anything else, so another runtime version, a
// damaged object or a look-alike type falls back to the plain field view.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/render.h"

namespace {

constexpr int64_t ELEMENT_LIMIT = 16;
constexpr uint32_t TEXT_SHOW_LIMIT = 200;
constexpr int TREE_STACK = 128;         // in-order walks of balanced trees
constexpr int64_t CHUNK_LIMIT = 100000;  // StringBuilder chunks followed
constexpr int BIG_WORDS = 64;           // BigInteger magnitudes shown in full

constexpr const char *ELLIPSIS = "\xE2\x80\xA6";

template <typename T>
T *qi(void *unk, const GUID &iid) {
  return static_cast<T *>(com_qi(unk, iid));
}

uint32_t element_type(ICorDebugValue *v) {
  CorElementType elt = ELEMENT_TYPE_END;
  if (v) v->GetType(&elt);
  return elt;
}

bool is_integer(uint32_t elt) {
  return (elt >= ELEMENT_TYPE_I1 && elt <= ELEMENT_TYPE_U8) || elt == ELEMENT_TYPE_I || elt == ELEMENT_TYPE_U;
}

// An integer field value of any integer kind (the layouts have changed widths
// between versions); false for anything else.
bool int_of(ICorDebugValue *v, int64_t *x) {
  uint32_t elt = element_type(v);
  if (!is_integer(elt)) return false;
  double unused = 0;
  int kind = 0;
  return read_prim(v, elt, x, &unused, &kind) != 0;
}

// Several fields of o in one walk, by their shortened names; true when all were found.
struct Wanted {
  const char *const *names;
  ICorDebugValue **out;
  int count, found;
};

int wanted_cb(void *state, const char *name, ICorDebugValue *value) {
  auto *w = static_cast<Wanted *>(state);
  char shortened[256];
  short_field_name(name, shortened, sizeof shortened);
  for (int i = 0; i < w->count; i++) {
    if (!w->out[i] && std::strcmp(shortened, w->names[i]) == 0) {
      w->out[i] = value;
      w->found++;
      break;
    }
  }
  return w->found == w->count;
}

template <int N>
bool fields(ICorDebugValue *o, const char *const (&names)[N], ICorDebugValue *(&out)[N]) {
  for (auto &v : out) v = nullptr;
  Wanted w = {names, out, N, 0};
  each_field(o, wanted_cb, &w);
  return w.found == N;
}

bool int_field(ICorDebugValue *o, const char *name, int64_t *x) {
  return int_of(field_by_name(o, name), x);
}

// The object a reference field leads to: *null for a null reference; false
// when the field holds something that is no reference at all.
bool ref_target(ICorDebugValue *v, ICorDebugValue **target, bool *null) {
  *target = nullptr;
  *null = false;
  if (!v) return false;
  if (!qi<ICorDebugReferenceValue>(v, IID_ICorDebugReferenceValue)) return false;
  int is_null = 0;
  *target = deref(v, &is_null);
  *null = is_null != 0;
  return *target || *null;
}

// The array a field refers to; *null for a null reference.
bool array_field(ICorDebugValue *v, ICorDebugArrayValue **arr, uint32_t *length, bool *null) {
  ICorDebugValue *target = nullptr;
  *arr = nullptr;
  *length = 0;
  if (!ref_target(v, &target, null)) return false;
  if (*null) return true;
  *arr = qi<ICorDebugArrayValue>(target, IID_ICorDebugArrayValue);
  if (!*arr) return false;
  ULONG32 n = 0;
  if (FAILED((*arr)->GetCount(&n))) return false;
  *length = n;
  return true;
}

ICorDebugValue *element_at(ICorDebugArrayValue *arr, uint32_t k) {
  ICorDebugValue *e = nullptr;
  if (FAILED(arr->GetElementAtPosition(k, &e)) || !e) return nullptr;
  com_track(e);
  return e;
}

// ---------------------------------------------------------------------------
// Collections: each walker checks the shape, sets the count and hands the
// items to a visitor in the order the program would enumerate them.

// Receives one item (key is null for collections without keys); false stops.
typedef bool (*ItemFn)(void *state, ICorDebugValue *key, ICorDebugValue *value);

struct Walk {
  int64_t count;  // the collection's own count
  int64_t limit;  // items wanted
  ItemFn item;
  void *state;
  int64_t given;  // items handed over
  bool give(ICorDebugValue *key, ICorDebugValue *value) {
    if (given >= limit) return false;
    given++;
    return item(state, key, value);
  }
  bool more() const { return given < limit; }
};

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
  int64_t live = 0;
  for (uint32_t k = 0; k < uint32_t(used) && w->more() && live < w->count; k++) {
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

bool walk_dictionary(ICorDebugValue *o, Walk *w) { return walk_hashed(o, w, "next", "key", "value"); }
bool walk_hashset(ICorDebugValue *o, Walk *w) { return walk_hashed(o, w, "Next", nullptr, "Value"); }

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

bool walk_sortedset(ICorDebugValue *o, Walk *w) { return walk_sorted(o, w, false); }

bool walk_sorteddictionary(ICorDebugValue *o, Walk *w) {
  ICorDebugValue *set = nullptr;
  bool null = false;
  if (!ref_target(field_by_name(o, "_set"), &set, &null) || null) return false;
  return walk_sorted(set, w, true);
}

// Hands over count elements of an array from position first, stepping by
// step and wrapping at its end (a queue's ring, a stack from the top).
bool give_elements(ICorDebugArrayValue *arr, uint32_t length, int64_t first, int64_t step, int64_t count, Walk *w) {
  w->count = count;
  for (int64_t i = 0; i < count && w->more() && length; i++) {
    int64_t pos = (first + step * i) % int64_t(length);
    ICorDebugValue *e = element_at(arr, uint32_t(pos < 0 ? pos + int64_t(length) : pos));
    if (!e) return false;
    if (!w->give(nullptr, e)) break;
  }
  return true;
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

// Array-backed views: elements [first, first + count) of an array field.
bool walk_slice(ICorDebugArrayValue *arr, uint32_t length, int64_t first, int64_t count, Walk *w) {
  if (first < 0 || count < 0 || first > int64_t(length) || count > int64_t(length) - first) return false;
  return give_elements(arr, length, first, 1, count, w);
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

// ---------------------------------------------------------------------------
// Writing collections.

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

typedef bool (*Walker)(ICorDebugValue *o, Walk *w);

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
  Walk w = {0, nest.too_deep ? 0 : ELEMENT_LIMIT, seq_item, &s, 0};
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

// ---------------------------------------------------------------------------
// Numbers and dates as text.

// Decimal digits of a magnitude held in 32-bit words, least significant first.
void magnitude_text(uint32_t *words, int n, Buf *b) {
  char digits[BIG_WORDS * 10 + 1];
  int len = 0;
  while (n > 0 && words[n - 1] == 0) n--;
  if (n == 0) digits[len++] = '0';
  while (n > 0) {
    uint64_t rem = 0;
    for (int i = n - 1; i >= 0; i--) {
      uint64_t cur = (rem << 32) | words[i];
      words[i] = uint32_t(cur / 1000000000u);
      rem = cur % 1000000000u;
    }
    while (n > 0 && words[n - 1] == 0) n--;
    for (int k = 0; k < 9 && (n > 0 || rem > 0); k++) {
      digits[len++] = char('0' + rem % 10);
      rem /= 10;
    }
  }
  for (int i = len - 1; i >= 0; i--) buf_catn(b, &digits[i], 1);
}

void u128_text(uint64_t hi, uint64_t lo, Buf *b) {
  uint32_t words[4] = {uint32_t(lo), uint32_t(lo >> 32), uint32_t(hi), uint32_t(hi >> 32)};
  magnitude_text(words, 4, b);
}

void two(Buf *b, int64_t x) { buf_printf(b, "%02lld", (long long)x); }

// Days since 0001-01-01 to the civil date (proleptic Gregorian).
void civil(int64_t days, int64_t *y, int64_t *m, int64_t *d) {
  int64_t z = days - 719162 + 719468;  // to days since 1970-01-01, then to 0000-03-01
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2);
}

constexpr int64_t TICKS_PER_SECOND = 10000000, TICKS_PER_DAY = 864000000000;
constexpr int64_t MAX_TICKS = 3155378975999999999;  // 9999-12-31 23:59:59.9999999

// ".123" for whole milliseconds, ".1234567" otherwise, nothing for whole seconds.
void fraction_text(int64_t ticks, Buf *b) {
  int64_t f = ticks % TICKS_PER_SECOND;
  if (f == 0) return;
  if (f % 10000 == 0) buf_printf(b, ".%03lld", (long long)(f / 10000));
  else buf_printf(b, ".%07lld", (long long)f);
}

void clock_text(int64_t ticks_of_day, Buf *b) {
  int64_t s = ticks_of_day / TICKS_PER_SECOND;
  two(b, s / 3600);
  buf_cat(b, ":");
  two(b, s / 60 % 60);
  buf_cat(b, ":");
  two(b, s % 60);
  fraction_text(ticks_of_day, b);
}

void date_text(int64_t days, Buf *b) {
  int64_t y, m, d;
  civil(days, &y, &m, &d);
  buf_printf(b, "%04lld-", (long long)y);
  two(b, m);
  buf_cat(b, "-");
  two(b, d);
}

void datetime_text(int64_t ticks, Buf *b) {
  date_text(ticks / TICKS_PER_DAY, b);
  buf_cat(b, " ");
  clock_text(ticks % TICKS_PER_DAY, b);
}

}  // namespace

int fmt_decimal(Buf *b, uint32_t flags, uint32_t hi, uint64_t lo) {
  uint32_t scale = (flags >> 16) & 0xFF;
  // Only the sign bit and the scale byte may be set, and the scale is at most 28.
  if ((flags & 0x7F00FFFFu) != 0 || scale > 28) return 0;
  uint32_t words[3] = {uint32_t(lo), uint32_t(lo >> 32), hi};
  Buf digits;
  buf_init(&digits);
  magnitude_text(words, 3, &digits);
  bool zero = digits.len == 1 && digits.data[0] == '0';
  if ((flags & 0x80000000u) && !zero) buf_cat(b, "-");
  uint64_t n = digits.len;
  if (scale == 0) {
    buf_cat(b, digits.data);
  } else if (n > scale) {
    buf_catn(b, digits.data, n - scale);
    buf_cat(b, ".");
    buf_cat(b, digits.data + (n - scale));
  } else {
    buf_cat(b, "0.");
    for (uint64_t k = n; k < scale; k++) buf_cat(b, "0");
    buf_cat(b, digits.data);
  }
  buf_free(&digits);
  return 1;
}

int fmt_datetime_ticks(Buf *b, uint64_t date_data) {
  int64_t ticks = int64_t(date_data & 0x3FFFFFFFFFFFFFFFull);
  if (ticks > MAX_TICKS) return 0;
  static const char *const KINDS[] = {"Unspecified", "Utc", "Local", "Local"};
  datetime_text(ticks, b);
  buf_printf(b, " (%s)", KINDS[date_data >> 62]);
  return 1;
}

int fmt_timespan(Buf *b, int64_t ticks) {
  uint64_t t = ticks < 0 ? uint64_t(0) - uint64_t(ticks) : uint64_t(ticks);
  if (ticks < 0) buf_cat(b, "-");
  uint64_t days = t / uint64_t(TICKS_PER_DAY);
  if (days) buf_printf(b, "%llu.", (unsigned long long)days);
  uint64_t rest = t % uint64_t(TICKS_PER_DAY);
  uint64_t s = rest / TICKS_PER_SECOND;
  buf_printf(b, "%02llu:%02llu:%02llu", (unsigned long long)(s / 3600), (unsigned long long)(s / 60 % 60),
             (unsigned long long)(s % 60));
  if (rest % TICKS_PER_SECOND) buf_printf(b, ".%07llu", (unsigned long long)(rest % TICKS_PER_SECOND));
  return 1;
}

int fmt_guid(Buf *b, uint32_t a, uint16_t bb, uint16_t c, const uint8_t d[8]) {
  buf_printf(b, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", a, bb, c, d[0], d[1], d[2], d[3], d[4], d[5],
             d[6], d[7]);
  return 1;
}

int fmt_int128(Buf *b, uint64_t hi, uint64_t lo, int is_signed) {
  if (is_signed && (hi >> 63)) {
    buf_cat(b, "-");
    lo = ~lo + 1;
    hi = ~hi + (lo == 0);
  }
  u128_text(hi, lo, b);
  return 1;
}

int fmt_bigint(Buf *b, int32_t sign, const uint32_t *words, int count) {
  if (!words) {
    buf_printf(b, "%d", sign);
    return 1;
  }
  if (count <= 0 || count > BIG_WORDS || sign == 0) return 0;
  uint32_t copy[BIG_WORDS];
  std::memcpy(copy, words, sizeof(uint32_t) * size_t(count));
  if (sign < 0) buf_cat(b, "-");
  magnitude_text(copy, count, b);
  return 1;
}

namespace {

// Half to float, exactly.
float half_to_float(uint16_t h) {
  uint32_t sign = uint32_t(h >> 15) << 31, exp = (h >> 10) & 0x1F, mant = h & 0x3FF;
  uint32_t bits;
  if (exp == 0x1F) {
    bits = sign | 0x7F800000u | (mant << 13);
  } else if (exp == 0) {
    if (mant == 0) {
      bits = sign;
    } else {
      int e = -1;
      do {
        e++;
        mant <<= 1;
      } while (!(mant & 0x400));
      bits = sign | uint32_t(127 - 15 - e) << 23 | (mant & 0x3FF) << 13;
    }
  } else {
    bits = sign | (exp + 127 - 15) << 23 | mant << 13;
  }
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

int fmt_half(Buf *b, uint16_t bits) {
  float f = half_to_float(bits);
  if (f != f || f - f != 0 || f == 0) {  // NaN, the infinities and zeros read as a float does
    fmt_double(b, 1, f);
    return 1;
  }
  // The shortest digits whose nearest half is this one, written as the
  // runtime writes that number.
  double below = half_to_float(uint16_t(bits - 1)), above = half_to_float(uint16_t(bits + 1));
  double shortest = f;
  char text[32];
  for (int digits = 1; digits <= 5; digits++) {
    snprintf(text, sizeof text, "%.*g", digits, double(f));
    double back = strtod(text, nullptr);
    double here = fabs(back - double(f));
    // At 65520 and beyond a number rounds to infinity.
    if (fabs(back) < 65520 && here < fabs(back - below) && here < fabs(back - above)) {
      shortest = back;
      break;
    }
  }
  fmt_double(b, 0, shortest);
  return 1;
}

namespace {

// ---------------------------------------------------------------------------
// Scalars.

bool decimal_text(ICorDebugValue *o, int, Buf *b) {
  static const char *const names[] = {"_flags", "_hi32", "_lo64"};
  ICorDebugValue *f[3];
  int64_t flags = 0, hi = 0, lo = 0;
  if (!fields(o, names, f) || !int_of(f[0], &flags) || !int_of(f[1], &hi) || !int_of(f[2], &lo)) return false;
  return fmt_decimal(b, uint32_t(flags), uint32_t(hi), uint64_t(lo)) != 0;
}

bool date_data(ICorDebugValue *o, uint64_t *data) {
  int64_t x = 0;
  if (!int_field(o, "_dateData", &x)) return false;
  *data = uint64_t(x);
  return true;
}

bool datetime_text_of(ICorDebugValue *o, int, Buf *b) {
  uint64_t data = 0;
  return date_data(o, &data) && fmt_datetime_ticks(b, data);
}

bool datetimeoffset_text(ICorDebugValue *o, int, Buf *b) {
  static const char *const names[] = {"_dateTime", "_offsetMinutes"};
  ICorDebugValue *f[2];
  uint64_t data = 0;
  int64_t minutes = 0;
  if (!fields(o, names, f) || !date_data(f[0], &data) || !int_of(f[1], &minutes)) return false;
  int64_t utc = int64_t(data & 0x3FFFFFFFFFFFFFFFull);
  int64_t local = utc + minutes * 60 * TICKS_PER_SECOND;
  if (minutes < -14 * 60 || minutes > 14 * 60 || local < 0 || local > MAX_TICKS || utc > MAX_TICKS) return false;
  datetime_text(local, b);
  int64_t m = minutes < 0 ? -minutes : minutes;
  buf_printf(b, " %c%02lld:%02lld", minutes < 0 ? '-' : '+', (long long)(m / 60), (long long)(m % 60));
  return true;
}

bool timespan_text(ICorDebugValue *o, int, Buf *b) {
  int64_t ticks = 0;
  return int_field(o, "_ticks", &ticks) && fmt_timespan(b, ticks);
}

bool dateonly_text(ICorDebugValue *o, int, Buf *b) {
  int64_t days = 0;
  if (!int_field(o, "_dayNumber", &days) || days < 0 || days > MAX_TICKS / TICKS_PER_DAY) return false;
  date_text(days, b);
  return true;
}

bool timeonly_text(ICorDebugValue *o, int, Buf *b) {
  int64_t ticks = 0;
  if (!int_field(o, "_ticks", &ticks) || ticks < 0 || ticks >= TICKS_PER_DAY) return false;
  clock_text(ticks, b);
  return true;
}

bool guid_text(ICorDebugValue *o, int, Buf *b) {
  static const char *const names[] = {"_a", "_b", "_c", "_d", "_e", "_f", "_g", "_h", "_i", "_j", "_k"};
  ICorDebugValue *f[11];
  int64_t x[11];
  if (!fields(o, names, f)) return false;
  for (int i = 0; i < 11; i++)
    if (!int_of(f[i], &x[i])) return false;
  uint8_t tail[8];
  for (int i = 0; i < 8; i++) tail[i] = uint8_t(x[3 + i]);
  return fmt_guid(b, uint32_t(x[0]), uint16_t(x[1]), uint16_t(x[2]), tail);
}

bool half_text(ICorDebugValue *o, int, Buf *b) {
  int64_t bits = 0;
  return int_field(o, "_value", &bits) && fmt_half(b, uint16_t(bits));
}

bool int128_parts(ICorDebugValue *o, uint64_t *hi, uint64_t *lo) {
  static const char *const names[] = {"_lower", "_upper"};
  ICorDebugValue *f[2];
  int64_t l = 0, h = 0;
  if (!fields(o, names, f) || !int_of(f[0], &l) || !int_of(f[1], &h)) return false;
  *hi = uint64_t(h);
  *lo = uint64_t(l);
  return true;
}

bool int128_text(ICorDebugValue *o, int, Buf *b) {
  uint64_t hi, lo;
  return int128_parts(o, &hi, &lo) && fmt_int128(b, hi, lo, 1);
}

bool uint128_text(ICorDebugValue *o, int, Buf *b) {
  uint64_t hi, lo;
  return int128_parts(o, &hi, &lo) && fmt_int128(b, hi, lo, 0);
}

bool bigint_text(ICorDebugValue *o, int, Buf *b) {
  static const char *const names[] = {"_sign", "_bits"};
  ICorDebugValue *f[2];
  int64_t sign = 0;
  ICorDebugArrayValue *arr = nullptr;
  uint32_t n = 0;
  bool null = false;
  if (!fields(o, names, f) || !int_of(f[0], &sign) || !array_field(f[1], &arr, &n, &null)) return false;
  if (null) return fmt_bigint(b, int32_t(sign), nullptr, 0);
  if (n == 0 || n > uint32_t(BIG_WORDS)) return false;
  uint32_t words[BIG_WORDS];
  for (uint32_t k = 0; k < n; k++) {
    int64_t w = 0;
    if (!int_of(element_at(arr, k), &w)) return false;
    words[k] = uint32_t(w);
  }
  return fmt_bigint(b, int32_t(sign), words, int(n));
}

bool version_text(ICorDebugValue *o, int, Buf *b) {
  static const char *const names[] = {"_Major", "_Minor", "_Build", "_Revision"};
  ICorDebugValue *f[4];
  int64_t x[4];
  if (!fields(o, names, f)) return false;
  for (int i = 0; i < 4; i++)
    if (!int_of(f[i], &x[i])) return false;
  if (x[0] < 0 || x[1] < 0) return false;
  buf_printf(b, "%lld.%lld", (long long)x[0], (long long)x[1]);
  if (x[2] >= 0) buf_printf(b, ".%lld", (long long)x[2]);
  if (x[2] >= 0 && x[3] >= 0) buf_printf(b, ".%lld", (long long)x[3]);
  return true;
}

// "Uri "text"": a string field after the type name.
bool string_field_text(ICorDebugValue *o, const char *name, Buf *b) {
  ICorDebugValue *s = nullptr;
  bool null = false;
  if (!ref_target(field_by_name(o, name), &s, &null) || null) return false;
  auto *str = qi<ICorDebugStringValue>(s, IID_ICorDebugStringValue);
  if (!str) return false;
  type_name(exact_type(o), b, 0);
  buf_cat(b, " ");
  fmt_string(str, b, 1);
  return true;
}

bool uri_text(ICorDebugValue *o, int, Buf *b) { return string_field_text(o, "_string", b); }

// StringBuilder: its chunks, last first, each holding [offset, offset + length)
// of the text; only the shown beginning is fetched.
bool builder_text(ICorDebugValue *o, int, Buf *b) {
  WCHAR units[TEXT_SHOW_LIMIT + 1] = {};
  int64_t total = -1;
  ICorDebugValue *chunk = o;
  bool null = false;
  for (int64_t n = 0; chunk && n < CHUNK_LIMIT; n++) {
    static const char *const names[] = {"m_ChunkChars", "m_ChunkPrevious", "m_ChunkLength", "m_ChunkOffset"};
    ICorDebugValue *f[4];
    int64_t length = 0, offset = 0;
    ICorDebugArrayValue *chars = nullptr;
    uint32_t capacity = 0;
    if (!fields(chunk, names, f) || !int_of(f[2], &length) || !int_of(f[3], &offset) ||
        !array_field(f[0], &chars, &capacity, &null) || null)
      return false;
    if (length < 0 || offset < 0 || length > int64_t(capacity)) return false;
    if (total < 0) total = offset + length;
    if (offset + length > total) return false;
    for (int64_t k = 0; k < length && offset + k <= int64_t(TEXT_SHOW_LIMIT); k++) {
      int64_t unit = 0;
      ICorDebugValue *e = element_at(chars, uint32_t(k));
      if (!e || element_type(e) != ELEMENT_TYPE_CHAR) return false;
      double unused = 0;
      int kind = 0;
      if (!read_prim(e, ELEMENT_TYPE_CHAR, &unit, &unused, &kind)) return false;
      units[offset + k] = WCHAR(unit);
    }
    if (offset == 0) break;
    if (!ref_target(f[1], &chunk, &null)) return false;
    if (null) return false;  // a chunk after the first must have one before it
  }
  if (total < 0) return false;
  type_name(exact_type(o), b, 0);
  buf_cat(b, " ");
  uint32_t have = total < int64_t(TEXT_SHOW_LIMIT) + 1 ? uint32_t(total) : TEXT_SHOW_LIMIT + 1;
  put_u16(b, units, have, '"', TEXT_SHOW_LIMIT);
  return true;
}

// A Type object (the runtime's RuntimeType) by the type it stands for, found
// from the type handle it keeps: "typeof(Dictionary<string, int>)".
bool runtime_type_text(ICorDebugValue *o, int, Buf *b) {
  int64_t handle = 0;
  ICorDebugProcess *process = render_process();
  if (!process || !int_field(o, "m_handle", &handle) || handle == 0) return false;
  auto *p5 = qi<ICorDebugProcess5>(process, IID_ICorDebugProcess5);
  ICorDebugType *t = nullptr;
  if (!p5 || FAILED(p5->GetTypeForTypeID(COR_TYPEID{uint64_t(handle), 0}, &t)) || !t) return false;
  com_track(t);
  buf_cat(b, "typeof(");
  type_name(t, b, 0);
  buf_cat(b, ")");
  return true;
}

// ---------------------------------------------------------------------------
// Tuples and pairs.

// A name from the symbols is text of the program's files: control
// characters are escaped.
void put_symbol_name(Buf *b, const char *name) {
  for (const char *c = name; *c; c++) {
    if ((unsigned char)*c < 0x20) buf_printf(b, "\\u%04x", (unsigned)(unsigned char)*c);
    else buf_catn(b, c, 1);
  }
}

// Element names of a tuple from the symbols, taken one by one.
struct TupleNames {
  const uint8_t *at, *end;
  // The next name ("" when unnamed or when the names have run out).
  const char *next() {
    if (!at || at >= end) return "";
    const char *name = reinterpret_cast<const char *>(at);
    at += std::strlen(name) + 1;  // the blob ends in a zero byte
    return name;
  }
};

// Writes the elements of a tuple, following its eighth element (Rest) into
// the next tuple; false when the fields are not a tuple's.
bool tuple_items(ICorDebugValue *o, const char *prefix, int depth, Buf *b, int *written, int level,
                 TupleNames *names) {
  if (level > 8) return false;
  char name[16];
  for (int i = 1; i <= 7; i++) {
    snprintf(name, sizeof name, "%sItem%d", prefix, i);
    ICorDebugValue *item = field_by_name(o, name);
    if (!item) return i > 1;
    buf_cat(b, (*written)++ ? ", " : "");
    const char *element = names->next();
    if (element[0]) {
      put_symbol_name(b, element);
      buf_cat(b, ": ");
    }
    fmt_value(item, depth + 1, b);
  }
  snprintf(name, sizeof name, "%sRest", prefix);
  ICorDebugValue *rest = field_by_name(o, name);
  if (!rest) return true;
  ICorDebugValue *inner = rest;
  bool null = false;
  if (qi<ICorDebugReferenceValue>(rest, IID_ICorDebugReferenceValue)) {
    if (!ref_target(rest, &inner, &null) || null) return false;
  }
  return tuple_items(inner, prefix, depth, b, written, level + 1, names);
}

bool tuple_text(ICorDebugValue *o, int depth, Buf *b, const char *prefix) {
  Buf items;
  buf_init(&items);
  int written = 0;
  const uint8_t *blob = nullptr;
  uint32_t len = 0;
  TupleNames names = {nullptr, nullptr};
  if (fmt_tuple_names(o, &blob, &len)) names = {blob, blob + len};
  bool ok = tuple_items(o, prefix, depth, &items, &written, 0, &names);
  if (ok) {
    buf_cat(b, "(");
    buf_catn(b, items.data, items.len);
    buf_cat(b, ")");
  }
  buf_free(&items);
  return ok;
}


bool pair_text(ICorDebugValue *o, int depth, Buf *b) {
  static const char *const names[] = {"key", "value"};
  ICorDebugValue *f[2];
  if (!fields(o, names, f)) return false;
  buf_cat(b, "[");
  fmt_value(f[0], depth + 1, b);
  buf_cat(b, "] = ");
  fmt_value(f[1], depth + 1, b);
  return true;
}

// ---------------------------------------------------------------------------
// Lazy values, tasks, tokens.

bool lazy_state(ICorDebugValue *o, bool *created, ICorDebugValue **value) {
  static const char *const names[] = {"_state", "_value"};
  ICorDebugValue *f[2];
  ICorDebugValue *state = nullptr;
  bool null = false;
  if (!fields(o, names, f) || !ref_target(f[0], &state, &null)) return false;
  *created = null;  // the helper is dropped once the value exists
  *value = f[1];
  return true;
}

bool lazy_text(ICorDebugValue *o, int depth, Buf *b) {
  bool created = false;
  ICorDebugValue *value = nullptr;
  if (!lazy_state(o, &created, &value)) return false;
  type_name(exact_type(o), b, 0);
  buf_cat(b, "(");
  if (created) fmt_value(value, depth + 1, b);
  else buf_cat(b, "Value not created");
  buf_cat(b, ")");
  return true;
}

// TaskStatus from the task's state flags, as the runtime derives it.
const char *task_status(int64_t flags) {
  struct Flag {
    int64_t bit;
    const char *status;
  };
  static constexpr Flag ORDER[] = {
      {0x200000, "Faulted"},      {0x400000, "Canceled"},           {0x1000000, "RanToCompletion"},
      {0x800000, "WaitingForChildrenToComplete"}, {0x20000, "Running"}, {0x10000, "WaitingToRun"},
      {0x2000000, "WaitingForActivation"},
  };
  for (const Flag &f : ORDER)
    if (flags & f.bit) return f.status;
  return "Created";
}

bool task_state(ICorDebugValue *o, const char **status, ICorDebugValue **result) {
  int64_t flags = 0;
  if (!int_field(o, "m_stateFlags", &flags)) return false;
  *status = task_status(flags);
  *result = (flags & 0x1000000) ? field_by_name(o, "m_result") : nullptr;
  return true;
}

bool task_text(ICorDebugValue *o, int depth, Buf *b) {
  const char *status = nullptr;
  ICorDebugValue *result = nullptr;
  if (!task_state(o, &status, &result)) return false;
  type_name(exact_type(o), b, 0);
  buf_printf(b, " { Status = %s", status);
  if (result) {
    buf_cat(b, ", Result = ");
    fmt_value(result, depth + 1, b);
  }
  buf_cat(b, " }");
  return true;
}

bool token_cancelled(ICorDebugValue *o, bool *cancelled) {
  ICorDebugValue *source = nullptr;
  bool null = false;
  if (!ref_target(field_by_name(o, "_source"), &source, &null)) return false;
  *cancelled = false;
  if (null) return true;
  // The source's state is an enum: not cancelled while it is 0.
  ICorDebugValue *state = field_by_name(source, "_state");
  int64_t x = 0;
  if (!state) return false;
  if (!int_of(state, &x) && !int_field(state, "value__", &x)) return false;
  *cancelled = x != 0;
  return true;
}

bool token_text(ICorDebugValue *o, int, Buf *b) {
  bool cancelled = false;
  if (!token_cancelled(o, &cancelled)) return false;
  type_name(exact_type(o), b, 0);
  buf_printf(b, " { IsCancellationRequested = %s }", cancelled ? "true" : "false");
  return true;
}

// ---------------------------------------------------------------------------
// The table.

typedef bool (*TextFn)(ICorDebugValue *o, int depth, Buf *b);

struct WellKnown {
  const char *ns;
  const char *name;  // metadata name, arity suffix included
  TextFn text;       // scalars and wrappers
  Walker walk;       // collections
  bool braces;       // collections written as { } rather than [ ]
};

constexpr const char *SCG = "System.Collections.Generic";
constexpr const char *SCI = "System.Collections.Immutable";

constexpr WellKnown WELL_KNOWN[] = {
    {"System", "Decimal", decimal_text, nullptr, false},
    {"System", "DateTime", datetime_text_of, nullptr, false},
    {"System", "DateTimeOffset", datetimeoffset_text, nullptr, false},
    {"System", "TimeSpan", timespan_text, nullptr, false},
    {"System", "DateOnly", dateonly_text, nullptr, false},
    {"System", "TimeOnly", timeonly_text, nullptr, false},
    {"System", "Guid", guid_text, nullptr, false},
    {"System", "Half", half_text, nullptr, false},
    {"System", "Int128", int128_text, nullptr, false},
    {"System", "UInt128", uint128_text, nullptr, false},
    {"System.Numerics", "BigInteger", bigint_text, nullptr, false},
    {"System", "Version", version_text, nullptr, false},
    {"System", "Uri", uri_text, nullptr, false},
    {"System.Text", "StringBuilder", builder_text, nullptr, false},
    {"System", "RuntimeType", runtime_type_text, nullptr, false},
    {SCG, "Dictionary`2", nullptr, walk_dictionary, true},
    {SCG, "HashSet`1", nullptr, walk_hashset, true},
    {SCG, "SortedDictionary`2", nullptr, walk_sorteddictionary, true},
    {SCG, "SortedSet`1", nullptr, walk_sortedset, true},
    {SCG, "Queue`1", nullptr, walk_queue, false},
    {SCG, "Stack`1", nullptr, walk_stack, false},
    {SCG, "LinkedList`1", nullptr, walk_linkedlist, false},
    {"System.Collections.Concurrent", "ConcurrentDictionary`2", nullptr, walk_concurrent, true},
    {SCI, "ImmutableArray`1", nullptr, walk_immutablearray, false},
    {SCI, "ImmutableList`1", nullptr, walk_immutablelist, false},
    {"System", "Memory`1", nullptr, walk_memory, false},
    {"System", "ReadOnlyMemory`1", nullptr, walk_memory, false},
    {"System", "ArraySegment`1", nullptr, walk_segment, false},
    {SCG, "KeyValuePair`2", pair_text, nullptr, false},
    {"System", "Lazy`1", lazy_text, nullptr, false},
    {"System.Threading.Tasks", "Task", task_text, nullptr, false},
    {"System.Threading.Tasks", "Task`1", task_text, nullptr, false},
    {"System.Threading", "CancellationToken", token_text, nullptr, false},
};

const WellKnown *well_known(const ClassInfo *ci) {
  const char *ns = ci_ns(ci), *name = ci_name(ci);
  for (const WellKnown &w : WELL_KNOWN)
    if (std::strcmp(w.ns, ns) == 0 && std::strcmp(w.name, name) == 0) return &w;
  return nullptr;
}

bool is_tuple(const ClassInfo *ci, const char **prefix) {
  const char *name = ci_name(ci);
  if (std::strcmp(ci_ns(ci), "System") != 0) return false;
  if (std::strncmp(name, "ValueTuple`", 11) == 0) *prefix = "";
  else if (std::strncmp(name, "Tuple`", 6) == 0) *prefix = "m_";
  else return false;
  return true;
}

// Whether the value's class or a base class is System.Exception.
bool is_exception(ICorDebugValue *o) {
  ICorDebugType *t = exact_type(o);
  for (int level = 0; t && level < 16; level++) {
    ICorDebugClass *c = nullptr;
    if (FAILED(t->GetClass(&c)) || !c) return false;
    com_track(c);
    ClassInfo ci;
    if (!class_info(c, &ci)) return false;
    if (ci_is(&ci, "System", "Exception")) return true;
    if (ci_is(&ci, "System", "Object")) return false;
    ICorDebugType *base = nullptr;
    if (FAILED(t->GetBase(&base)) || !base) return false;
    com_track(base);
    t = base;
  }
  return false;
}

// "InvalidOperationException: message" (the type alone without a message).
bool exception_text(ICorDebugValue *o, Buf *b) {
  ICorDebugValue *message = field_by_name(o, "_message");
  if (!message) return false;
  ICorDebugValue *text = nullptr;
  bool null = false;
  if (!ref_target(message, &text, &null)) return false;
  type_name(exact_type(o), b, 0);
  if (auto *s = qi<ICorDebugStringValue>(text, IID_ICorDebugStringValue)) {
    buf_cat(b, ": ");
    fmt_string(s, b, 0);
  }
  return true;
}

}  // namespace

int wk_text(const ClassInfo *ci, ICorDebugValue *o, int depth, Buf *b) {
  uint64_t start = b->len;
  bool ok = false;
  const char *prefix = nullptr;
  if (const WellKnown *w = well_known(ci)) {
    ok = w->walk ? collection_text(o, depth, b, w->walk, w->braces) : w->text(o, depth, b);
    if (!ok && w->walk == walk_memory) ok = memory_string_text(o, b);
  } else if (is_tuple(ci, &prefix)) {
    ok = tuple_text(o, depth, b, prefix);
  } else if (is_exception(o)) {
    ok = exception_text(o, b);
  }
  if (!ok) {
    b->len = start;
    b->data[start] = 0;
  }
  return ok;
}

namespace {

struct PartSink {
  PartVisitor visit;
  void *state;
  int64_t index;
};

// A collection item as a tree part: "[0]" for sequences, "[key]" for maps.
bool part_item(void *state, ICorDebugValue *key, ICorDebugValue *value) {
  auto *sink = static_cast<PartSink *>(state);
  Buf label;
  buf_init(&label);
  buf_cat(&label, "[");
  if (key) fmt_value(key, 2, &label);
  else buf_printf(&label, "%lld", (long long)sink->index);
  buf_cat(&label, "]");
  sink->index++;
  int rc = sink->visit(sink->state, label.data, value, nullptr);
  buf_free(&label);
  return rc == 0;
}

int visit(PartSink *sink, const char *label, ICorDebugValue *value, const char *text) {
  sink->index++;
  return sink->visit(sink->state, label, value, text);
}

// The parts a developer looks at in an exception, instead of its private fields.
int exception_parts(ICorDebugValue *o, PartSink *sink) {
  static const char *const names[] = {"_message", "_innerException", "_data", "_HResult"};
  ICorDebugValue *f[4];
  fields(o, names, f);
  if (f[0]) visit(sink, ".Message", f[0], nullptr);
  if (f[1]) visit(sink, ".InnerException", f[1], nullptr);
  Buf trace;
  buf_init(&trace);
  if (exception_trace(o, &trace)) visit(sink, ".StackTrace", nullptr, trace.data);
  buf_free(&trace);
  if (f[2]) visit(sink, ".Data", f[2], nullptr);
  if (f[3]) visit(sink, ".HResult", f[3], nullptr);
  return int(sink->index);
}

// A tuple's elements as ".Item1" ... in order, through its Rest tuples.
int tuple_parts(ICorDebugValue *o, const char *prefix, PartSink *sink) {
  char name[16];
  int position = 0;
  // The element names of the source, when the tuple is a local that has them.
  const uint8_t *blob = nullptr;
  uint32_t len = 0;
  TupleNames names = {nullptr, nullptr};
  if (fmt_tuple_names(o, &blob, &len)) names = {blob, blob + len};
  Buf label;
  buf_init(&label);
  for (int level = 0; o && level <= 8; level++) {
    for (int i = 1; i <= 7; i++) {
      snprintf(name, sizeof name, "%sItem%d", prefix, i);
      ICorDebugValue *item = field_by_name(o, name);
      if (!item) {
        buf_free(&label);
        return int(sink->index);
      }
      buf_reset(&label);
      ++position;
      const char *element = names.next();
      buf_cat(&label, ".");
      if (!element[0]) buf_printf(&label, "Item%d", position);
      put_symbol_name(&label, element);
      if (visit(sink, label.data, item, nullptr)) {
        buf_free(&label);
        return int(sink->index);
      }
    }
    snprintf(name, sizeof name, "%sRest", prefix);
    ICorDebugValue *rest = field_by_name(o, name);
    bool null = false;
    if (rest && qi<ICorDebugReferenceValue>(rest, IID_ICorDebugReferenceValue) && !ref_target(rest, &rest, &null))
      rest = nullptr;
    o = rest;
  }
  buf_free(&label);
  return int(sink->index);
}

}  // namespace

int wk_parts(ICorDebugValue *o, int64_t limit, PartVisitor f, void *state) {
  auto *obj = qi<ICorDebugObjectValue>(o, IID_ICorDebugObjectValue);
  ICorDebugClass *c = nullptr;
  ClassInfo ci;
  if (!obj || FAILED(obj->GetClass(&c)) || !c) return -1;
  com_track(c);
  if (!class_info(c, &ci)) return -1;
  PartSink sink = {f, state, 0};
  if (const WellKnown *w = well_known(&ci)) {
    if (w->walk) {
      // A shape the walker does not know leaves the value to its fields; the
      // count is checked first so that nothing is visited in that case.
      Walk probe = {0, 0, part_item, &sink, 0};
      if (!w->walk(o, &probe)) return -1;
      Walk walk = {0, limit, part_item, &sink, 0};
      if (!w->walk(o, &walk)) return -1;
      return int(sink.index);
    }
    Buf probe;
    buf_init(&probe);
    bool known = w->text(o, 2, &probe);
    buf_free(&probe);
    if (!known) return -1;
    if (w->text == lazy_text) {
      bool created = false;
      ICorDebugValue *value = nullptr;
      lazy_state(o, &created, &value);
      visit(&sink, ".IsValueCreated", nullptr, created ? "true" : "false");
      if (created) visit(&sink, ".Value", value, nullptr);
      return int(sink.index);
    }
    if (w->text == task_text) {
      const char *status = nullptr;
      ICorDebugValue *result = nullptr;
      task_state(o, &status, &result);
      visit(&sink, ".Status", nullptr, status);
      if (result) visit(&sink, ".Result", result, nullptr);
      return int(sink.index);
    }
    if (w->text == pair_text) {
      static const char *const names[] = {"key", "value"};
      ICorDebugValue *kv[2];
      fields(o, names, kv);
      visit(&sink, ".Key", kv[0], nullptr);
      visit(&sink, ".Value", kv[1], nullptr);
      return int(sink.index);
    }
    return 0;  // scalars have no parts
  }
  const char *prefix = nullptr;
  if (is_tuple(&ci, &prefix)) return tuple_parts(o, prefix, &sink);
  if (is_exception(o)) return exception_parts(o, &sink);
  return -1;
}

namespace {

// The IL offset of a native instruction pointer in method row of m, through
// the method's native code and its IL map; false when the pointer lies
// outside that code (another compiled version of the method, say).
bool il_of_ip(Module *m, uint32_t row, CORDB_ADDRESS ip, uint32_t *il) {
  ICorDebugFunction *fn = nullptr;
  if (!m->com || FAILED(m->com->GetFunctionFromToken(0x06000000u | row, &fn)) || !fn) return false;
  com_track(fn);
  ICorDebugCode *code = nullptr;
  if (FAILED(fn->GetNativeCode(&code)) || !code) return false;
  com_track(code);
  CORDB_ADDRESS start = 0;
  ULONG32 size = 0;
  if (FAILED(code->GetAddress(&start)) || FAILED(code->GetSize(&size)) || ip < start || ip - start >= size)
    return false;
  // A caller's pointer is the return address: the call lies just before it.
  ULONG32 offset = ULONG32(ip - start);
  if (offset) offset--;
  ULONG32 n = 0;
  if (FAILED(code->GetILToNativeMapping(0, &n, nullptr)) || n == 0 || n > 1000000) return false;
  auto *map = static_cast<COR_DEBUG_IL_TO_NATIVE_MAP *>(xcalloc(n, sizeof(COR_DEBUG_IL_TO_NATIVE_MAP)));
  if (!map) return false;
  bool found = false;
  ULONG32 got = 0;
  if (SUCCEEDED(code->GetILToNativeMapping(n, &got, map))) {
    for (ULONG32 k = 0; k < got && k < n; k++) {
      if (offset >= map[k].nativeStartOffset && offset < map[k].nativeEndOffset && int32_t(map[k].ilOffset) >= 0) {
        *il = map[k].ilOffset;
        found = true;
        break;
      }
    }
  }
  kel_free(map);
  return found;
}

constexpr int TRACE_FRAMES = 64;

}  // namespace

int exception_trace(ICorDebugValue *e, Buf *b) {
  auto *ex = qi<ICorDebugExceptionObjectValue>(e, IID_ICorDebugExceptionObjectValue);
  if (!ex) return 0;
  ICorDebugExceptionObjectCallStackEnum *frames = nullptr;
  if (FAILED(ex->EnumerateExceptionCallStack(&frames)) || !frames) return 0;
  com_track(frames);
  int written = 0;
  for (int k = 0; k < TRACE_FRAMES; k++) {
    CorDebugExceptionObjectStackFrame frame = {};
    ULONG got = 0;
    if (FAILED(frames->Next(1, &frame, &got)) || got == 0) break;
    // The record's module reference is the caller's to release.
    com_track(frame.pModule);
    if (written) buf_cat(b, "\n");
    written++;
    Module *m = frame.pModule ? mod_by_com(frame.pModule) : nullptr;
    uint32_t row = frame.methodDef & 0xFFFFFF;
    buf_cat(b, "at ");
    if (!m || !mod_pe(m)) {
      buf_cat(b, "?");
      continue;
    }
    method_csharp_name(m, row, nullptr, 0, b);
    buf_cat(b, "()");
    uint32_t il = 0;
    const char *file = nullptr;
    int line = 0;
    if (m->has_source && il_of_ip(m, row, frame.ip, &il)) line = source_line_of(m, row, il, nullptr, &file);
    if (line && file) buf_printf(b, " in %s:%d", file, line);
  }
  if (written == TRACE_FRAMES) buf_printf(b, "\n%s", ELLIPSIS);
  return written > 0;
}
