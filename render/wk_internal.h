// wk_internal.h - shared by the files of render/ that show framework types by
// their meaning (wellknown.cpp and wk_*.cpp) only: field readers that check
// the kind of what they read, the walk of a collection's items, and the
// recognisers that the table in wellknown.cpp names.
#pragma once

#include <cstdint>
#include <cstring>

#include "render/render.h"

namespace wk {

constexpr int64_t ELEMENT_LIMIT = 16;
constexpr uint32_t TEXT_SHOW_LIMIT = 200;
constexpr int BIG_WORDS = 64;  // BigInteger magnitudes shown in full

constexpr const char *ELLIPSIS = "\xE2\x80\xA6";

constexpr int64_t TICKS_PER_SECOND = 10000000, TICKS_PER_DAY = 864000000000;
constexpr int64_t MAX_TICKS = 3155378975999999999;  // 9999-12-31 23:59:59.9999999

// ---------------------------------------------------------------------------
// Reading fields.

template <typename T>
T *qi(void *unk, const GUID &iid) {
  return static_cast<T *>(com_qi(unk, iid));
}

inline uint32_t element_type(ICorDebugValue *v) {
  CorElementType elt = ELEMENT_TYPE_END;
  if (v) v->GetType(&elt);
  return elt;
}

inline bool is_integer(uint32_t elt) {
  return (elt >= ELEMENT_TYPE_I1 && elt <= ELEMENT_TYPE_U8) || elt == ELEMENT_TYPE_I || elt == ELEMENT_TYPE_U;
}

// An integer field value of any integer kind (the layouts have changed widths
// between versions); false for anything else.
inline bool int_of(ICorDebugValue *v, int64_t *x) {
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

inline int wanted_cb(void *state, const char *name, ICorDebugValue *value) {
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
inline bool fields(ICorDebugValue *o, const char *const (&names)[N], ICorDebugValue *(&out)[N]) {
  for (auto &v : out) v = nullptr;
  Wanted w = {names, out, N, 0};
  each_field(o, wanted_cb, &w);
  return w.found == N;
}

inline bool int_field(ICorDebugValue *o, const char *name, int64_t *x) {
  return int_of(field_by_name(o, name), x);
}

// The object a reference field leads to: *null for a null reference; false
// when the field holds something that is no reference at all.
inline bool ref_target(ICorDebugValue *v, ICorDebugValue **target, bool *null) {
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
inline bool array_field(ICorDebugValue *v, ICorDebugArrayValue **arr, uint32_t *length, bool *null) {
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

inline ICorDebugValue *element_at(ICorDebugArrayValue *arr, uint32_t k) {
  ICorDebugValue *e = nullptr;
  if (FAILED(arr->GetElementAtPosition(k, &e)) || !e) return nullptr;
  com_track(e);
  return e;
}

// ---------------------------------------------------------------------------
// Collections (wk_collections.cpp): each walker checks the shape, sets the
// count and hands the items to a visitor in the order the program would
// enumerate them.

// Receives one item (key is null for collections without keys); false stops.
typedef bool (*ItemFn)(void *state, ICorDebugValue *key, ICorDebugValue *value);

struct Walk {
  int64_t count;  // the collection's own count
  int64_t limit;  // items wanted
  ItemFn item;
  void *state;
  int64_t given;  // items handed over
  int64_t skip;   // items still to pass over before the first one handed over
  bool give(ICorDebugValue *key, ICorDebugValue *value) {
    if (skip > 0) {
      skip--;
      return true;
    }
    if (given >= limit) return false;
    given++;
    return item(state, key, value);
  }
  bool more() const { return given < limit; }
  // For a walker that can index its items: passes over up to available of
  // the items to skip without reading them; returns how many it passed.
  int64_t skip_ahead(int64_t available) {
    int64_t n = skip < available ? skip : available;
    if (n < 0) n = 0;
    skip -= n;
    return n;
  }
};

typedef bool (*Walker)(ICorDebugValue *o, Walk *w);

bool walk_dictionary(ICorDebugValue *o, Walk *w);
bool walk_hashset(ICorDebugValue *o, Walk *w);
bool walk_sortedset(ICorDebugValue *o, Walk *w);
bool walk_sorteddictionary(ICorDebugValue *o, Walk *w);
bool walk_queue(ICorDebugValue *o, Walk *w);
bool walk_stack(ICorDebugValue *o, Walk *w);
bool walk_linkedlist(ICorDebugValue *o, Walk *w);
bool walk_concurrent(ICorDebugValue *o, Walk *w);
bool walk_immutablelist(ICorDebugValue *o, Walk *w);
bool walk_immutablearray(ICorDebugValue *o, Walk *w);
bool walk_segment(ICorDebugValue *o, Walk *w);
bool walk_memory(ICorDebugValue *o, Walk *w);
// Memory over a string: "ReadOnlyMemory<char>(3) "avr"".
bool memory_string_text(ICorDebugValue *o, Buf *b);
// "Dictionary<string, int>(3) { ["a"] = 1, ... }" or "Queue<int>(2) [1, 2]".
bool collection_text(ICorDebugValue *o, int depth, Buf *b, Walker walk, bool braces);

// ---------------------------------------------------------------------------
// Dates and times from ticks (wk_numbers.cpp): "2026-12-20", "14:03:07.123",
// the two with a space between.

void date_text(int64_t days, Buf *b);
void clock_text(int64_t ticks_of_day, Buf *b);
void datetime_text(int64_t ticks, Buf *b);

// ---------------------------------------------------------------------------
// Scalars read from their fields (wk_scalars.cpp); each writes o's text and
// returns true, or false when o does not have the expected shape.

typedef bool (*TextFn)(ICorDebugValue *o, int depth, Buf *b);

bool decimal_text(ICorDebugValue *o, int depth, Buf *b);
bool datetime_text_of(ICorDebugValue *o, int depth, Buf *b);
bool datetimeoffset_text(ICorDebugValue *o, int depth, Buf *b);
bool timespan_text(ICorDebugValue *o, int depth, Buf *b);
bool dateonly_text(ICorDebugValue *o, int depth, Buf *b);
bool timeonly_text(ICorDebugValue *o, int depth, Buf *b);
bool guid_text(ICorDebugValue *o, int depth, Buf *b);
bool half_text(ICorDebugValue *o, int depth, Buf *b);
bool int128_text(ICorDebugValue *o, int depth, Buf *b);
bool uint128_text(ICorDebugValue *o, int depth, Buf *b);
bool bigint_text(ICorDebugValue *o, int depth, Buf *b);
bool version_text(ICorDebugValue *o, int depth, Buf *b);
bool uri_text(ICorDebugValue *o, int depth, Buf *b);
// StringBuilder: its chunks, last first; only the shown beginning is fetched.
bool builder_text(ICorDebugValue *o, int depth, Buf *b);
// A Type object by the type it stands for: "typeof(Dictionary<string, int>)".
bool runtime_type_text(ICorDebugValue *o, int depth, Buf *b);

}  // namespace wk
