// names.cpp - type names, declaring types of methods, field ranges.
#include <cstdio>
#include <cstring>

#include "metadata/md_internal.h"
#include "metadata/metadata.h"
#include "support/support.h"

// Columns read here.
static constexpr uint32_t TYPEDEF_NAME = 1, TYPEDEF_NAMESPACE = 2, TYPEDEF_FIELDS = 4,
                          TYPEDEF_METHODS = 5;
static constexpr uint32_t NESTED_TYPE = 0, NESTED_ENCLOSING = 1;

// Malformed NestedClass tables can form cycles; a chain deeper than this
// is cut there (the outermost kept type is then treated as top-level).
static constexpr int MAX_NESTING = 64;

uint32_t enclosing(const MdFile *md, uint32_t type_row) {
  uint32_t n = md->tables[MD_NESTEDCLASS].rows;
  bool sorted = md_sorted(md, MD_NESTEDCLASS);
  for (uint32_t r = md_key_start(md, MD_NESTEDCLASS, type_row); r <= n; r++) {
    uint32_t nested = md_get(md, MD_NESTEDCLASS, r, NESTED_TYPE);
    if (nested == type_row) return md_get(md, MD_NESTEDCLASS, r, NESTED_ENCLOSING);
    if (sorted && nested > type_row) break;
  }
  return 0;
}

// Appends the name of type_row with its enclosing types to out, whole;
// with_namespace adds the outermost type's namespace.
static void type_name_chain(const MdFile *md, uint32_t type_row, Buf *out, bool with_namespace) {
  uint32_t chain[MAX_NESTING];
  int depth = 0;
  chain[depth++] = type_row;
  for (;;) {
    uint32_t outer = enclosing(md, chain[depth - 1]);
    if (outer == 0 || depth == MAX_NESTING) break;
    bool seen = false;
    for (int i = 0; i < depth; i++) seen = seen || chain[i] == outer;
    if (seen) break;
    chain[depth++] = outer;
  }
  // chain[depth-1] is the outermost type.
  const char *ns = md_str(md, md_get(md, MD_TYPEDEF, chain[depth - 1], TYPEDEF_NAMESPACE));
  if (with_namespace && *ns) {
    buf_cat(out, ns);
    buf_cat(out, ".");
  }
  for (int i = depth - 1; i >= 0; i--) {
    buf_cat(out, md_str(md, md_get(md, MD_TYPEDEF, chain[i], TYPEDEF_NAME)));
    if (i > 0) buf_cat(out, ".");
  }
}

// Copies the whole name into buf, cut to cap at a character; its length.
static int name_into(const MdFile *md, uint32_t type_row, char *buf, size_t cap, bool with_namespace) {
  Buf name;
  buf_init(&name);
  type_name_chain(md, type_row, &name, with_namespace);
  int len = (int)name.len;
  if (cap > 0) {
    size_t n = utf8_fit(name.data, name.len, cap);
    memcpy(buf, name.data, n);
    buf[n] = 0;
  }
  buf_free(&name);
  return len;
}

void md_type_name_buf(const MdFile *md, uint32_t type_row, Buf *out) { type_name_chain(md, type_row, out, true); }

int md_type_name(const MdFile *md, uint32_t type_row, char *buf, size_t cap) {
  return name_into(md, type_row, buf, cap, true);
}

int md_type_short(const MdFile *md, uint32_t type_row, char *buf, size_t cap) {
  return name_into(md, type_row, buf, cap, false);
}

uint32_t md_type_of_method(const MdFile *md, uint32_t method_row) {
  // The last type whose MethodList starts at or before the method; among
  // types sharing one MethodList the last owns the methods.
  uint32_t low = 1, high = md->row_counts[MD_TYPEDEF];
  while (low <= high) {
    uint32_t middle = (uint32_t)(((uint64_t)low + high) / 2);
    if (method_row < md_get(md, MD_TYPEDEF, middle, TYPEDEF_METHODS))
      high = middle - 1;
    else
      low = middle + 1;
  }
  return low - 1;
}

uint32_t md_field_range(const MdFile *md, uint32_t type_row, uint32_t *end) {
  uint32_t first = md_get(md, MD_TYPEDEF, type_row, TYPEDEF_FIELDS);
  if (type_row < md->row_counts[MD_TYPEDEF])
    *end = md_get(md, MD_TYPEDEF, type_row + 1, TYPEDEF_FIELDS);
  else
    *end = md->row_counts[MD_FIELD] + 1;
  return first;
}
