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
static constexpr uint32_t TYPEREF_NAME = 1, TYPEREF_NAMESPACE = 2, MEMBERREF_CLASS = 0;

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

uint32_t md_method_range(const MdFile *md, uint32_t type_row, uint32_t *end) {
  uint32_t first = md_get(md, MD_TYPEDEF, type_row, TYPEDEF_METHODS);
  uint32_t rows = md->tables[MD_METHODDEF].rows;
  *end = type_row < md->tables[MD_TYPEDEF].rows ? md_get(md, MD_TYPEDEF, type_row + 1, TYPEDEF_METHODS) : rows + 1;
  if (*end > rows + 1) *end = rows + 1;
  return first;
}

// CustomAttribute columns; CustomAttributeType and MemberRefParent tags (3 bits).
static constexpr uint32_t CA_PARENT = 0, CA_TYPE = 1;
static constexpr uint32_t CA_TYPE_METHODDEF = 2, CA_TYPE_MEMBERREF = 3;
static constexpr uint32_t PARENT_TYPEDEF = 0, PARENT_TYPEREF = 1;

uint32_t md_next_attribute(const MdFile *md, uint32_t parent, uint32_t after) {
  if (after == 0) return md_first_row(md, MD_CUSTOMATTRIBUTE, parent);
  // Sorted, the rows of one parent follow one another.
  bool sorted = md_sorted(md, MD_CUSTOMATTRIBUTE);
  for (uint32_t r = after + 1; r <= md->tables[MD_CUSTOMATTRIBUTE].rows; r++) {
    if (md_get(md, MD_CUSTOMATTRIBUTE, r, CA_PARENT) == parent) return r;
    if (sorted) break;
  }
  return 0;
}

void md_attribute_type(const MdFile *md, uint32_t r, const char **ns, const char **name) {
  *ns = *name = "";
  uint32_t type = md_get(md, MD_CUSTOMATTRIBUTE, r, CA_TYPE);
  uint32_t tag = type & 7, row = type >> 3;
  if (tag == CA_TYPE_MEMBERREF) {
    uint32_t cls = md_get(md, MD_MEMBERREF, row, MEMBERREF_CLASS);
    if ((cls & 7) == PARENT_TYPEREF) {
      *name = md_str(md, md_get(md, MD_TYPEREF, cls >> 3, TYPEREF_NAME));
      *ns = md_str(md, md_get(md, MD_TYPEREF, cls >> 3, TYPEREF_NAMESPACE));
    } else if ((cls & 7) == PARENT_TYPEDEF) {
      *name = md_str(md, md_get(md, MD_TYPEDEF, cls >> 3, TYPEDEF_NAME));
      *ns = md_str(md, md_get(md, MD_TYPEDEF, cls >> 3, TYPEDEF_NAMESPACE));
    }
  } else if (tag == CA_TYPE_METHODDEF) {
    uint32_t owner = md_type_of_method(md, row);
    *name = md_str(md, md_get(md, MD_TYPEDEF, owner, TYPEDEF_NAME));
    *ns = md_str(md, md_get(md, MD_TYPEDEF, owner, TYPEDEF_NAMESPACE));
  }
}

bool md_has_attribute(const MdFile *md, uint32_t parent, const char *ns, const char *name) {
  for (uint32_t r = md_next_attribute(md, parent, 0); r; r = md_next_attribute(md, parent, r)) {
    const char *n, *t;
    md_attribute_type(md, r, &n, &t);
    if (!strcmp(t, name) && !strcmp(n, ns)) return true;
  }
  return false;
}
