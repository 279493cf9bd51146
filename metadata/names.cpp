// names.cpp - type names, declaring types of methods, field ranges.
#include <cstdio>

#include "metadata/md_internal.h"
#include "metadata/metadata.h"

// Columns read here.
static constexpr uint32_t TYPEDEF_NAME = 1, TYPEDEF_NAMESPACE = 2, TYPEDEF_FIELDS = 4,
                          TYPEDEF_METHODS = 5;
static constexpr uint32_t NESTED_TYPE = 0, NESTED_ENCLOSING = 1;

// Malformed NestedClass tables can form cycles; a chain deeper than this
// is cut there (the outermost kept type is then treated as top-level).
static constexpr int MAX_NESTING = 64;
static constexpr size_t PREFIX_CAP = 512;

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

// Writes the name of type_row with its enclosing types; with_namespace adds
// the outermost type's namespace. Each enclosing level's name is cut to the
// 511 characters of a prefix, as a recursive build with 512-byte prefixes would.
static int type_name_chain(const MdFile *md, uint32_t type_row, char *buf, size_t cap,
                           bool with_namespace) {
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
  // chain[depth-1] is the outermost type; build its prefix first.
  char prefix[PREFIX_CAP] = "";
  char level[PREFIX_CAP];
  for (int i = depth - 1; i >= 1; i--) {
    uint32_t row = chain[i];
    const char *name = md_str(md, md_get(md, MD_TYPEDEF, row, TYPEDEF_NAME));
    const char *ns = md_str(md, md_get(md, MD_TYPEDEF, row, TYPEDEF_NAMESPACE));
    if (i < depth - 1)
      snprintf(level, sizeof level, "%s%s", prefix, name);
    else if (with_namespace && *ns)
      snprintf(level, sizeof level, "%s.%s", ns, name);
    else
      snprintf(level, sizeof level, "%s", name);
    size_t len = snprintf(prefix, sizeof prefix, "%s", level);
    if (len > PREFIX_CAP - 1) len = PREFIX_CAP - 1;
    if (len < PREFIX_CAP - 1) {
      prefix[len] = '.';
      prefix[len + 1] = 0;
    }
  }
  const char *name = md_str(md, md_get(md, MD_TYPEDEF, type_row, TYPEDEF_NAME));
  if (depth > 1) return snprintf(buf, cap, "%s%s", prefix, name);
  const char *ns = md_str(md, md_get(md, MD_TYPEDEF, type_row, TYPEDEF_NAMESPACE));
  if (with_namespace && *ns) return snprintf(buf, cap, "%s.%s", ns, name);
  return snprintf(buf, cap, "%s", name);
}

int md_type_name(const MdFile *md, uint32_t type_row, char *buf, size_t cap) {
  return type_name_chain(md, type_row, buf, cap, true);
}

int md_type_short(const MdFile *md, uint32_t type_row, char *buf, size_t cap) {
  return type_name_chain(md, type_row, buf, cap, false);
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
