// format.cpp - one line of C#-like text for any runtime value.
#include "render/render.h"

#include <cstring>

namespace {

// A string of 201 to 4096 units is cut by put_u16 with the ellipsis before the closing quote. A
// longer one is also cut at the fetch, and the callers then add a second ellipsis after the quote.
// Raising this limit enlarges the stack array in fmt_string_in_place, 8 KB at 4096 units.
constexpr uint32_t STRING_FETCH_LIMIT = 4096;
constexpr uint32_t STRING_SHOW_LIMIT = 200;
// Bounds the elements of one container; the budget behind fmt_take_element bounds them across all
// containers nested in one outermost value.
constexpr uint32_t ELEMENT_LIMIT = 16;
constexpr int FIELD_LIMIT = 12;
constexpr int FIELD_DEPTH = 2;  // objects below this depth list their fields

constexpr const char *ELLIPSIS = "\xE2\x80\xA6";  // U+2026

// Field and Constant columns (numbered from 0 in schema order).
constexpr uint32_t FIELD_FLAGS = 0, FIELD_NAME = 1;
constexpr uint32_t FIELD_LITERAL = 0x40;
constexpr uint32_t CONSTANT_TYPE = 0, CONSTANT_PARENT = 2, CONSTANT_VALUE = 3;

template <typename T>
T *qi(void *unk, const GUID &iid) {
  return static_cast<T *>(com_qi(unk, iid));
}

// State shared by fmt_field_cb and root_hidden_cb. Because count also includes the parts written
// in place of a RootHidden member, FIELD_LIMIT and the choice of separator hold over both sources
// together.
struct FieldList {
  Buf *b;
  int depth;
  int count;
};

// A failed GetType leaves ELEMENT_TYPE_END, which is_prim rejects and no type test in fmt_value_at
// matches.
uint32_t element_type(ICorDebugValue *v) {
  CorElementType elt = ELEMENT_TYPE_END;
  v->GetType(&elt);
  return elt;
}

// Escapes of the code points that are not written as their UTF-8 bytes.
struct Escape {
  uint32_t cp;
  const char *text;
};
// Looked up before the quote is considered, so a backslash is doubled and a newline becomes \n in
// unquoted text too; that keeps exception messages on one line.
constexpr Escape ESCAPES[] = {
    {0x00, "\\0"}, {0x09, "\\t"}, {0x0A, "\\n"}, {0x0D, "\\r"}, {0x5C, "\\\\"},
};

// A quote of 0 means the text stands without quotes, and then quote characters pass through
// unescaped.
void put_code_point(Buf *b, uint32_t cp, uint32_t quote) {
  for (const Escape &e : ESCAPES) {
    if (e.cp == cp) {
      buf_cat(b, e.text);
      return;
    }
  }
  if (quote && cp == quote) {
    buf_cat(b, "\\");
    utf8_put(b, cp);
  } else if (cp < 0x20) {
    buf_printf(b, "\\u%04x", cp);
  } else {
    utf8_put(b, cp);
  }
}

// Writes the elements [0, count) of a flat array, each at depth, separated
// by ", "; stops early at a refused element or when the value's text has
// used up its elements.
void put_elements(ICorDebugArrayValue *arr, uint32_t count, int depth, const char *first_sep, Buf *b) {
  // Elements past ELEMENT_LIMIT are left to the caller, which knows the full count and writes the
  // ellipsis for them.
  for (uint32_t k = 0; k < count && k < ELEMENT_LIMIT; k++) {
    // The budget is asked before the element is fetched, so an exhausted budget costs no further
    // call to the runtime.
    if (!fmt_take_element()) {
      buf_cat(b, k ? ", " : first_sep);
      buf_cat(b, ELLIPSIS);
      break;
    }
    ICorDebugValue *e = nullptr;
    if (FAILED(arr->GetElementAtPosition(k, &e)) || !e) break;
    com_track(e);
    // Written once the element is in hand, so a refused one leaves no dangling separator.
    buf_cat(b, k ? ", " : first_sep);
    fmt_value(e, depth, b);
  }
}

// Writes the ellipsis itself as a side effect when the list is full, so a caller must end its walk
// on true; asking again would write another one.
bool field_list_full(FieldList *list) {
  if (list->count < FIELD_LIMIT) return false;
  buf_cat(list->b, ", ");
  buf_cat(list->b, ELLIPSIS);
  return true;
}

// The first field gets a plain space because field_view has just written the opening brace without
// one. Values go one level deeper, which is what brings field_view to its FIELD_DEPTH cutoff.
void put_field(FieldList *list, const char *name, ICorDebugValue *value) {
  buf_cat(list->b, list->count ? ", " : " ");
  list->count++;
  buf_cat(list->b, name);
  buf_cat(list->b, " = ");
  fmt_value(value, list->depth + 1, list->b);
}

// The parts of a [DebuggerBrowsable(RootHidden)] member, written in its place.
int root_hidden_cb(void *state, const ValueChild *child) {
  // Returning 1 ends the walk over the member's parts, and fmt_field_cb turns that into its own 1,
  // so the walk over the outer object's fields ends as well.
  auto *list = static_cast<FieldList *>(state);
  if (field_list_full(list)) return 1;
  put_field(list, child->name, child->value);
  return 0;
}

int fmt_field_cb(void *state, const FieldRef *field) {
  auto *list = static_cast<FieldList *>(state);
  if (field_list_full(list)) return 1;
  // The compiler's own fields ("<>4__this", "<>1__state") are not the program's.
  if (std::strncmp(field->name, "<>", 2) == 0) return 0;
  int browse = attr_field_browse(field->ci, field->row, field->name);
  if (browse == BROWSE_NEVER) return 0;
  if (browse == BROWSE_ROOT_HIDDEN) {
    ValueParts parts;
    // A RootHidden member without parts, such as null or an empty array, falls through and is
    // written as an ordinary "name = value". Passing 1 asks for a dictionary's live entries
    // instead of its fields.
    if (value_parts(field->value, 1, &parts) != PARTS_NONE)
      return value_each_child(&parts, 0, FIELD_LIMIT, root_hidden_cb, list) ? 1 : 0;
  }
  char shortened[256];
  short_field_name(field->name, shortened, sizeof shortened);
  put_field(list, shortened, field->value);
  return 0;
}

// List<T>: "List<int>(3) [1, 2, 3]"; 0 when o lacks the list's fields.
int fmt_list(ICorDebugValue *o, int depth, Buf *b) {
  ICorDebugValue *items = field_by_name(o, "_items");
  ICorDebugValue *size = field_by_name(o, "_size");
  int64_t count = 0;
  double unused = 0;
  int kind = 0;
  // Everything that can make this return 0 is checked before the first write, so fmt_object can go
  // on to another form without leaving half a text behind.
  if (!items || !size || !read_prim(size, ELEMENT_TYPE_I4, &count, &unused, &kind)) return 0;
  Nesting nest(o, depth);
  if (nest.cycle) {
    buf_cat(b, "<cycle>");
    return 1;
  }
  type_name(exact_type(o), b, 0);
  buf_printf(b, "(%lld) [", (long long)count);
  // An empty list needs no cutoff and still shows "[]" at the depth limit.
  if (nest.too_deep && count > 0) {
    buf_cat(b, ELLIPSIS);
    buf_cat(b, "]");
    return 1;
  }
  int is_null = 0;
  auto *arr = qi<ICorDebugArrayValue>(deref(items, &is_null), IID_ICorDebugArrayValue);
  // The count comes from _size and not from the array, whose length includes spare capacity. With
  // a count of 20, 16 elements are written here and the ellipsis follows below.
  if (arr && count > 0) put_elements(arr, uint32_t(count), depth + 1, "", b);
  if (count > int64_t(ELEMENT_LIMIT)) {
    buf_cat(b, ", ");
    buf_cat(b, ELLIPSIS);
  }
  buf_cat(b, "]");
  return 1;
}

}  // namespace

// The reference objects whose text is being written, outermost first, and
// the elements the outermost value's text may still take.
static CORDB_ADDRESS g_nest_path[RENDER_NEST_LIMIT];
static int g_nest_len;
// Counts fmt_value calls in progress, unlike g_fmt_nesting, which child walks raise too. A value
// formatted from a walk that began outside fmt_value is thus still outermost here and gets a full
// element budget.
static int g_fmt_level;
static int g_elements_left;

// Address of a reference object (arrays and classes), 0 for value types and
// values whose address the runtime does not give.
static CORDB_ADDRESS object_identity(ICorDebugValue *o) {
  // A value type cannot contain itself, so it needs no cycle check. An array is no object value
  // and goes on to its address.
  if (auto *obj = qi<ICorDebugObjectValue>(o, IID_ICorDebugObjectValue)) {
    BOOL value_class = FALSE;
    if (SUCCEEDED(obj->IsValueClass(&value_class)) && value_class) return 0;
  }
  CORDB_ADDRESS addr = 0;
  if (FAILED(o->GetAddress(&addr))) return 0;
  return addr;
}

// Guards one container while its elements are written. Plain objects shown by field_view are not
// entered here; the depth limit there ends their cycles. Testing the path length as well as the
// depth keeps the push below within g_nest_path, since a too deep value gets address 0 and is not
// pushed.
Nesting::Nesting(ICorDebugValue *o, int depth) {
  too_deep = depth >= RENDER_NEST_LIMIT || g_nest_len >= RENDER_NEST_LIMIT;
  CORDB_ADDRESS addr = too_deep ? 0 : object_identity(o);
  for (int i = 0; i < g_nest_len && addr; i++) cycle = cycle || g_nest_path[i] == addr;
  // A repeated address is already on the path, and pushing it again would make this guard pop an
  // entry it does not own.
  if (addr && !cycle) {
    g_nest_path[g_nest_len++] = addr;
    pushed = true;
  }
}

Nesting::~Nesting() {
  // Guards are locals that end in reverse order of their creation, so the last entry is the one
  // this guard pushed.
  if (pushed) g_nest_len--;
}

int fmt_take_element(void) {
  if (g_fmt_level == 0) return 1;  // a caller writing elements of its own
  // Nested containers draw on the same counter: an array of 16 arrays with 16 elements each asks
  // for 16 + 256 = 272 elements.
  if (g_elements_left <= 0) return 0;
  g_elements_left--;
  return 1;
}

int is_prim(uint32_t elt) {
  // The range test relies on the runtime numbering boolean, char, the sized integers and the two
  // floating types consecutively. The native integers lie outside that run and are named
  // separately.
  return (elt >= ELEMENT_TYPE_BOOLEAN && elt <= ELEMENT_TYPE_R8) || elt == ELEMENT_TYPE_I || elt == ELEMENT_TYPE_U;
}

// Picks the shortest form for the code point. U+2026 takes three bytes: 0xE0 | 2 = E2, then 0x80 |
// 0 = 80, then 0x80 | 0x26 = A6, the same bytes as ELLIPSIS.
void utf8_put(Buf *b, uint32_t cp) {
  uint8_t out[4];
  size_t n;
  if (cp <= 0x7F) {
    out[0] = uint8_t(cp);
    n = 1;
  } else if (cp <= 0x7FF) {
    out[0] = uint8_t(0xC0 | (cp >> 6));
    out[1] = uint8_t(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp <= 0xFFFF) {
    out[0] = uint8_t(0xE0 | (cp >> 12));
    out[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
    out[2] = uint8_t(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    out[0] = uint8_t(0xF0 | ((cp >> 18) & 0x07));
    out[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
    out[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
    out[3] = uint8_t(0x80 | (cp & 0x3F));
    n = 4;
  }
  buf_catn(b, out, n);
}

// The limit counts UTF-16 units, not characters. It is tested where a character starts, so a
// surrogate pair beginning on the last allowed unit is written whole.
void put_u16(Buf *b, const WCHAR *units, uint32_t count, uint32_t quote, uint32_t limit) {
  if (quote) utf8_put(b, quote);
  for (uint32_t p = 0; p < count; p++) {
    if (p >= limit) {
      buf_cat(b, ELLIPSIS);
      break;
    }
    uint32_t cp = units[p];
    if (cp >= 0xD800 && cp <= 0xDBFF && p + 1 < count && units[p + 1] >= 0xDC00 && units[p + 1] <= 0xDFFF) {
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra step of p skips the low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t(units[p + 1]) - 0xDC00);
      p++;
    } else if (quote && cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its pair is no character: C# writes it as an escape.
      buf_printf(b, "\\u%04x", cp);
      continue;
    }
    put_code_point(b, cp, quote);
  }
  if (quote) utf8_put(b, quote);
}

// Takes NUL-terminated UTF-8 and decodes it, so that the same escapes apply as for strings of the
// target.
void put_text_quoted(Buf *b, const char *text) {
  utf8_put(b, '"');
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  while (*p) {
    // The lead byte sets how many continuation bytes must follow and keeps just its payload bits;
    // a stray continuation byte becomes U+FFFD.
    uint32_t cp = *p, need = 0;
    if (cp >= 0xF0 && cp <= 0xF4) cp &= 0x07, need = 3;
    else if (cp >= 0xE0) cp &= 0x0F, need = 2;
    else if (cp >= 0xC2 && cp < 0xE0) cp &= 0x1F, need = 1;
    else if (cp >= 0x80) cp = 0xFFFD;
    p++;
    // E2 82 AC goes 0x2, 0x82, 0x20AC. The terminating NUL is no continuation byte, so a cut
    // sequence cannot run past the end. The byte that breaks a sequence is not consumed: E2 41
    // gives U+FFFD and then "A".
    for (; need && (*p & 0xC0) == 0x80; need--, p++) cp = cp << 6 | (*p & 0x3F);
    if (need) cp = 0xFFFD;  // a sequence cut short
    put_code_point(b, cp, '"');
  }
  utf8_put(b, '"');
}

namespace {
int g_hex;
}  // namespace

void fmt_set_hex(int on) { g_hex = on ? 1 : 0; }
int fmt_hex(void) { return g_hex; }

// The value arrives widened to 64 bits, so the sign extension is masked off to the type's own
// width: an I4 of -1 prints 0xffffffff and an I1 of -2 prints 0xfe.
void fmt_hex_int(Buf *b, uint32_t elt, int64_t i) {
  int digits = 16;
  switch (elt) {
    case ELEMENT_TYPE_I1: case ELEMENT_TYPE_U1: digits = 2; break;
    case ELEMENT_TYPE_I2: case ELEMENT_TYPE_U2: case ELEMENT_TYPE_CHAR: digits = 4; break;
    case ELEMENT_TYPE_I4: case ELEMENT_TYPE_U4: digits = 8; break;
    // Uses the pointer size of this process, so it fits a target of the same bitness.
    case ELEMENT_TYPE_I: case ELEMENT_TYPE_U: digits = int(2 * sizeof(void *)); break;
    default: break;
  }
  uint64_t bits = uint64_t(i);
  // Sixteen digits must skip the mask, since shifting a 64-bit value by 64 is undefined.
  if (digits < 16) bits &= (uint64_t(1) << (4 * digits)) - 1;
  buf_printf(b, "0x%0*llx", digits, (unsigned long long)bits);
}

void fmt_prim(ICorDebugValue *v, uint32_t elt, Buf *b) {
  int64_t i = 0;
  double d = 0;
  int kind = 0;
  if (!read_prim(v, elt, &i, &d, &kind)) {
    buf_cat(b, "<unreadable>");
    return;
  }
  // Booleans, characters and floating values are settled before g_hex is looked at, so hex mode
  // changes integers alone.
  if (elt == ELEMENT_TYPE_BOOLEAN) {
    buf_cat(b, i ? "true" : "false");
  } else if (elt == ELEMENT_TYPE_CHAR) {
    WCHAR unit = WCHAR(i);
    put_u16(b, &unit, 1, '\'', 1);
  } else if (kind) {
    fmt_double(b, kind == 1, d);
  } else if (g_hex) {
    fmt_hex_int(b, elt, i);
  } else if (elt == ELEMENT_TYPE_U8 || elt == ELEMENT_TYPE_U) {
    // The 64 bits travel in a signed variable and are reread as unsigned here; a stored -1 prints
    // as 18446744073709551615. Narrower unsigned values fit the signed type and need no such case.
    buf_printf(b, "%llu", (unsigned long long)i);
  } else {
    buf_printf(b, "%lld", (long long)i);
  }
}

// Copies the text through the runtime. If the buffer or the read fails, nothing is appended, not
// even quotes. With quoted 0, append_string gets the bare text for use inside a display text.
void fmt_string(ICorDebugStringValue *s, Buf *b, int quoted) {
  ULONG32 length = 0;
  s->GetLength(&length);
  uint32_t k = length < STRING_FETCH_LIMIT ? length : STRING_FETCH_LIMIT;
  auto *text = static_cast<WCHAR *>(xcalloc(size_t(k) + 1, sizeof(WCHAR)));
  if (!text) return;
  ULONG32 fetched = 0;
  if (FAILED(s->GetString(k + 1, &fetched, text))) {
    kel_free(text);
    return;
  }
  // The length says where the text ends: a final U+0000 is part of it.
  uint32_t m = fetched < k ? fetched : k;
  put_u16(b, text, m, quoted ? '"' : 0, STRING_SHOW_LIMIT);
  if (length > STRING_FETCH_LIMIT) buf_cat(b, ELLIPSIS);
  kel_free(text);
}

// The target process, for reading strings in place; set once attached.
static ICorDebugProcess *g_render_process;

// While this is null, string_at refuses, and strings are read through the runtime by fmt_string.
void render_use_process(ICorDebugProcess *p) { g_render_process = p; }

ICorDebugProcess *render_process(void) { return g_render_process; }

// A string reached through a reference is read straight from the target's
// memory: following the reference makes the runtime copy the whole string
// object, which costs milliseconds for a string of megabytes although at
// most STRING_FETCH_LIMIT units are shown. The object is laid out as its
// type pointer, the 32-bit length and the UTF-16 units. Any refusal leaves
// the value to the general path.
bool string_at(ICorDebugValue *v, int64_t *length, CORDB_ADDRESS *units) {
  // The outputs are set just on success. A field declared as object is refused even when it refers
  // to a string, since its element type differs.
  CorElementType elt = ELEMENT_TYPE_END;
  if (!g_render_process || !v || FAILED(v->GetType(&elt)) || elt != ELEMENT_TYPE_STRING) return false;
  auto *ref = qi<ICorDebugReferenceValue>(v, IID_ICorDebugReferenceValue);
  BOOL is_null = FALSE;
  if (!ref || FAILED(ref->IsNull(&is_null)) || is_null) return false;
  CORDB_ADDRESS addr = 0;
  if (FAILED(ref->GetValue(&addr)) || addr == 0) return false;
  // In a 64-bit process the length is at offset 8 and the units at 12: for an object at 0x1000
  // they are read from 0x1008 and 0x100C.
  constexpr uint32_t LENGTH_AT = sizeof(void *), UNITS_AT = LENGTH_AT + 4;
  int32_t n = -1;
  SIZE_T got = 0;
  if (FAILED(g_render_process->ReadMemory(addr + LENGTH_AT, 4, reinterpret_cast<BYTE *>(&n), &got)) || got != 4 ||
      n < 0)
    return false;
  *length = n;
  *units = addr + UNITS_AT;
  return true;
}

// A partial read counts as failure, so on true all count units are filled. No terminator is added.
bool string_units_read(CORDB_ADDRESS units, uint32_t count, WCHAR *out) {
  if (count == 0) return true;
  SIZE_T got = 0;
  return g_render_process &&
         SUCCEEDED(g_render_process->ReadMemory(units, DWORD(count * sizeof(WCHAR)), reinterpret_cast<BYTE *>(out), &got)) &&
         got == count * sizeof(WCHAR);
}

// Nothing is written on the paths that return false, so fmt_value_at can start over with the
// general path.
static bool fmt_string_in_place(ICorDebugValue *v, Buf *b) {
  auto *ref = qi<ICorDebugReferenceValue>(v, IID_ICorDebugReferenceValue);
  BOOL is_null = FALSE;
  // Null is answered here because string_at refuses it like any other failure, which would send it
  // through deref.
  if (g_render_process && ref && SUCCEEDED(ref->IsNull(&is_null)) && is_null) {
    buf_cat(b, "null");
    return true;
  }
  int64_t length = 0;
  CORDB_ADDRESS at = 0;
  if (!string_at(v, &length, &at)) return false;
  // Compared in 64 bits and clamped before narrowing, so k cannot exceed the units array below.
  uint32_t k = uint64_t(length) < STRING_FETCH_LIMIT ? uint32_t(length) : STRING_FETCH_LIMIT;
  WCHAR units[STRING_FETCH_LIMIT];
  if (!string_units_read(at, k, units)) return false;
  put_u16(b, units, k, '"', STRING_SHOW_LIMIT);
  if (uint64_t(length) > STRING_FETCH_LIMIT) buf_cat(b, ELLIPSIS);
  return true;
}

void fmt_array(ICorDebugValue *a, int depth, Buf *b) {
  auto *arr = qi<ICorDebugArrayValue>(a, IID_ICorDebugArrayValue);
  if (!arr) {
    buf_cat(b, "<array>");
    return;
  }
  ULONG32 count = 0;
  arr->GetCount(&count);
  Nesting nest(a, depth);
  if (nest.cycle) {
    buf_cat(b, "<cycle>");
    return;
  }
  uint64_t start = b->len;
  type_name_of_value(a, b);
  // Turns "int[]" into "int[3]": the closing bracket is dropped, the NUL moved back, and the count
  // and a new bracket appended. Measuring from start makes sure the brackets belong to the name
  // just written. A name with another ending stays as it is.
  if (b->len - start >= 2 && std::memcmp(b->data + b->len - 2, "[]", 2) == 0) {
    b->len--;
    b->data[b->len] = 0;
    buf_printf(b, "%u]", count);
  }
  buf_cat(b, " {");
  if (nest.too_deep && count > 0) {
    buf_cat(b, ELLIPSIS);
    buf_cat(b, "}");
    return;
  }
  put_elements(arr, count, depth + 1, " ", b);
  if (count > ELEMENT_LIMIT) {
    buf_cat(b, ", ");
    buf_cat(b, ELLIPSIS);
  }
  // An empty array closes directly, as in "int[0] {}", because put_elements wrote no leading
  // space.
  buf_cat(b, count ? " }" : "}");
}

int64_t const_value(const MdFile *md, uint32_t field, int *found) {
  *found = 0;
  uint32_t rows = md->tables[MD_CONSTANT].rows;
  for (uint32_t r = 1; r <= rows; r++) {
    // The parent column holds a coded index whose low two bits name the table, 0 for Field, so
    // field row 5 is stored as 20. The table is scanned from the start for each field asked about.
    if (md_get(md, MD_CONSTANT, r, CONSTANT_PARENT) != (field << 2)) continue;
    uint32_t len = 0;
    const uint8_t *p = md_blob(md, md_get(md, MD_CONSTANT, r, CONSTANT_VALUE), &len);
    int bytes = 0, is_signed = 0;
    switch (md_get(md, MD_CONSTANT, r, CONSTANT_TYPE)) {
      case ELEMENT_TYPE_BOOLEAN:
      case ELEMENT_TYPE_U1: bytes = 1; break;
      case ELEMENT_TYPE_I1: bytes = 1, is_signed = 1; break;
      case ELEMENT_TYPE_CHAR:
      case ELEMENT_TYPE_U2: bytes = 2; break;
      case ELEMENT_TYPE_I2: bytes = 2, is_signed = 1; break;
      case ELEMENT_TYPE_I4: bytes = 4, is_signed = 1; break;
      case ELEMENT_TYPE_U4: bytes = 4; break;
      case ELEMENT_TYPE_I8:
      case ELEMENT_TYPE_U8: bytes = 8; break;
      // Constants that are not integers, such as strings and floating values, report nothing
      // found.
      default: return 0;
    }
    if (!p || len < uint32_t(bytes)) return 0;
    uint64_t x = 0;
    // The blob is little-endian, so it is folded from its last byte down.
    for (int k = bytes - 1; k >= 0; k--) x = (x << 8) | p[k];
    // Sign extension makes the result comparable with the value read from the target: FE FF as I2
    // gives 0xFFFE and then -2. Eight-byte values already fill the variable, and a shift by 64
    // must be avoided.
    if (is_signed && bytes < 8 && (x >> (bytes * 8 - 1)) & 1) x |= ~uint64_t(0) << (bytes * 8);
    *found = 1;
    return int64_t(x);
  }
  return 0;
}

void enum_text(const EnumMember *members, int count, int64_t x, Buf *b) {
  // An exact match wins over a combination, and among members with equal values the first in the
  // list names it.
  for (int k = 0; k < count; k++) {
    if (members[k].value == x) {
      buf_cat(b, members[k].name);
      return;
    }
  }
  uint64_t rest = uint64_t(x);
  Buf names;
  buf_init(&names);
  for (int k = 0; k < count; k++) {
    uint64_t c = uint64_t(members[k].value);
    // Just single-bit members take part. Since matched bits leave rest, a second name for the same
    // bit is skipped.
    if (c == 0 || (c & (c - 1)) != 0 || (c & rest) != c) continue;
    if (names.len) buf_cat(&names, " | ");
    buf_cat(&names, members[k].name);
    rest &= ~c;
  }
  // The number shows unless the names cover every bit: with Read = 1 and Write = 2, 3 gives "Read
  // | Write" but 5 leaves 4 over and gives "5". Collecting in a separate buffer allows dropping a
  // partial list.
  if (names.len == 0 || rest != 0)
    buf_printf(b, "%lld", (long long)x);
  else
    buf_cat(b, names.data);
  buf_free(&names);
}

int fmt_enum(const ClassInfo *e, ICorDebugValue *o, Buf *b) {
  ICorDebugValue *v = field_by_name(o, "value__");
  if (!v) return 0;
  int64_t x = 0;
  double unused = 0;
  int kind = 0;
  // The underlying type of an enum varies, so the field's own element type decides how it is read.
  if (!read_prim(v, element_type(v), &x, &unused, &kind)) return 0;
  const MdFile *md = &e->module->pe;
  uint32_t end = 0;
  uint32_t row = md_field_range(md, e->type_row, &end);
  uint32_t rows = md->tables[MD_FIELD].rows;
  // Rows count from 1, so rows + 1 is the highest valid end. Together with the next line this
  // makes an unusable range empty.
  if (end > rows + 1) end = rows + 1;
  if (row < 1) row = end;
  auto *members = static_cast<EnumMember *>(xcalloc(end > row ? end - row : 1, sizeof(EnumMember)));
  if (!members) return 0;
  int count = 0;
  for (; row < end; row++) {
    // Members are literal fields; this passes over value__, the instance field holding the number.
    if (!(md_get(md, MD_FIELD, row, FIELD_FLAGS) & FIELD_LITERAL)) continue;
    int found = 0;
    int64_t c = const_value(md, row, &found);
    if (!found) continue;
    members[count++] = {md_str(md, md_get(md, MD_FIELD, row, FIELD_NAME)), c};
  }
  enum_text(members, count, x, b);
  kel_free(members);
  return 1;
}

namespace {
void field_view(ICorDebugValue *o, const ClassInfo *ci, int depth, Buf *b);
}

// Tries the most specific form first, and each helper that returns 0 hands the object to the next.
// The order matters: a List`1 or a well-known type gets its own text before its fields or code in
// the target are considered.
void fmt_object(ICorDebugValue *o, int depth, Buf *b) {
  auto *obj = qi<ICorDebugObjectValue>(o, IID_ICorDebugObjectValue);
  ICorDebugClass *c = nullptr;
  ClassInfo ci;
  if (!obj || FAILED(obj->GetClass(&c)) || !c) {
    buf_cat(b, "<object>");
    return;
  }
  com_track(c);
  if (!class_info(c, &ci)) {
    buf_cat(b, "<object>");
    return;
  }
  if (is_enum_class(&ci) && fmt_enum(&ci, o, b)) return;
  int in_system = std::strcmp(ci_ns(&ci), "System") == 0;
  if (in_system) {
    // A boxed primitive arrives as its System structure, with the number in m_value. It is written
    // at the same depth, since the wrapper is no level of its own.
    if (ICorDebugValue *inner = field_by_name(o, "m_value")) {
      fmt_value(inner, depth, b);
      return;
    }
  }
  if (in_system && std::strcmp(ci_name(&ci), "Nullable`1") == 0) {
    ICorDebugValue *has = field_by_name(o, "hasValue");
    int64_t flag = 0;
    double unused = 0;
    int kind = 0;
    if (has && read_prim(has, ELEMENT_TYPE_BOOLEAN, &flag, &unused, &kind)) {
      if (flag)
        fmt_value(field_by_name(o, "value"), depth, b);
      else
        buf_cat(b, "null");
      return;
    }
  }
  if (ci_is(&ci, "System.Collections.Generic", "List`1") && fmt_list(o, depth, b)) return;
  if (wk_text(&ci, o, depth, b)) return;
  // This returns 0 just from checks made before it calls into the target, so o can still be read
  // by field_view. Once a call has run, it writes the fallback itself through the field_view
  // passed in.
  if (fmt_display_text(o, &ci, depth, field_view, b)) return;
  field_view(o, &ci, depth, b);
}

namespace {

// Has the FieldView signature because fmt_display_text also uses it for its fallback. A delegate
// shows its type name alone.
void field_view(ICorDebugValue *o, const ClassInfo *ci, int depth, Buf *b) {
  // An anonymous type reads as C# writes one: its properties in braces.
  bool anonymous = is_anonymous_type(ci);
  if (!anonymous) type_name(exact_type(o), b, 0);
  if (is_delegate(o)) return;
  // Depths 0 and 1 list their fields; from 2 on the body is just an ellipsis. This is also what
  // ends the text of objects that refer to each other.
  if (depth >= FIELD_DEPTH) {
    buf_cat(b, anonymous ? "{" : " {");
    buf_cat(b, ELLIPSIS);
    buf_cat(b, "}");
    return;
  }
  FieldList list = {b, depth, 0};
  buf_cat(b, anonymous ? "{" : " {");
  each_field_row(o, fmt_field_cb, &list);
  buf_cat(b, list.count ? " }" : "}");
}

}  // namespace

// Nesting of fmt_value calls and child walks: an object shows a text that
// runs code only at the outermost level, since a call invalidates every
// object the runtime handed out before it, and so any container being walked.
static int g_fmt_nesting;

// Must be paired with fmt_walk_leave. Inside a walk a fmt_value call runs at nesting 2 or more,
// above the 1 that fmt_display_text and display_may_run accept, so no display code runs.
void fmt_walk_enter(void) { g_fmt_nesting++; }
void fmt_walk_leave(void) { g_fmt_nesting--; }
int fmt_nesting(void) { return g_fmt_nesting; }

static void fmt_value_at(ICorDebugValue *v, int depth, Buf *b);

// The tuple element names given for the value being written by fmt_value_named.
static ICorDebugValue *g_named_value;
static const uint8_t *g_tuple_names;
static uint32_t g_tuple_names_len;

// Keeps the pointer without copying the names, so the bytes must outlive the formatting. Without
// names the value is cleared as well, and fmt_tuple_names then matches nothing.
void fmt_name_tuple(ICorDebugValue *v, const uint8_t *names, uint32_t len) {
  g_named_value = names && len ? v : nullptr;
  g_tuple_names = names;
  g_tuple_names_len = len;
}

void fmt_value_named(ICorDebugValue *v, int depth, const uint8_t *names, uint32_t len, Buf *b) {
  fmt_name_tuple(v, names, len);
  fmt_value(v, depth, b);
  // The match is by pointer, so a name list left behind could attach to a later value at the same
  // address.
  g_named_value = nullptr;
}

// The last object reached through a handle, with that handle (see fmt_held_handle).
static ICorDebugValue *g_via_handle;
static ICorDebugValue *g_via_object;

ICorDebugHandleValue *fmt_held_handle(ICorDebugValue *o) {
  // Answers for just the object fmt_value_at reached last; formatting another object replaces the
  // pair. The caller must not dispose the handle, which is why Self leaves owned false here.
  if (!o || o != g_via_object || !view_is_held(g_via_handle)) return nullptr;
  return static_cast<ICorDebugHandleValue *>(com_qi(g_via_handle, IID_ICorDebugHandleValue));
}

int fmt_tuple_names(ICorDebugValue *o, const uint8_t **names, uint32_t *len) {
  if (!o || o != g_named_value) return 0;
  *names = g_tuple_names;
  *len = g_tuple_names_len;
  return 1;
}

// The names are NUL-terminated, one per element, and an empty one stands for an unnamed element
// that still counts. In "a", "", "b" the name "b" gives 2. An empty name matches nothing, and a
// missing terminator gives -1.
int tuple_element_index(const uint8_t *names, uint32_t len, const char *name) {
  size_t want = strlen(name);
  int k = 0;
  for (uint32_t at = 0; at < len; k++) {
    const uint8_t *end = static_cast<const uint8_t *>(memchr(names + at, 0, len - at));
    if (!end) return -1;
    size_t n = size_t(end - (names + at));
    if (n == want && want && !memcmp(names + at, name, n)) return k;
    at += uint32_t(n) + 1;
  }
  return -1;
}

// The counters are kept here so that the many returns of fmt_value_at cannot leave them
// unbalanced.
void fmt_value(ICorDebugValue *v, int depth, Buf *b) {
  g_fmt_nesting++;
  // One outermost value's text takes a bounded number of elements, however
  // its containers nest.
  if (g_fmt_level++ == 0) g_elements_left = RENDER_ELEMENT_BUDGET;
  fmt_value_at(v, depth, b);
  g_fmt_level--;
  g_fmt_nesting--;
}

static void fmt_value_at(ICorDebugValue *v, int depth, Buf *b) {
  if (!v) {
    buf_cat(b, "<unavailable>");
    return;
  }
  uint32_t elt = element_type(v);
  if (is_prim(elt)) {
    fmt_prim(v, elt, b);
    return;
  }
  if (elt == ELEMENT_TYPE_STRING && fmt_string_in_place(v, b)) return;
  int is_null = 0;
  ICorDebugValue *d = deref(v, &is_null);
  if (!d) {
    // Tells a true null reference from one that could not be followed.
    buf_cat(b, is_null ? "null" : "<unavailable>");
    return;
  }
  // The type is asked again because the reference may be declared more generally than its target:
  // a variable of type object can hold a string or an array.
  elt = element_type(d);
  if (is_prim(elt)) {
    fmt_prim(d, elt, b);
    return;
  }
  if (elt == ELEMENT_TYPE_STRING) {
    if (auto *s = qi<ICorDebugStringValue>(d, IID_ICorDebugStringValue)) {
      fmt_string(s, b, 1);
      return;
    }
  }
  if (elt == ELEMENT_TYPE_SZARRAY || elt == ELEMENT_TYPE_ARRAY) {
    fmt_array(d, depth, b);
    return;
  }
  if (auto *box = qi<ICorDebugBoxValue>(d, IID_ICorDebugBoxValue)) {
    ICorDebugObjectValue *inner = nullptr;
    if (SUCCEEDED(box->GetObject(&inner)) && inner) {
      com_track(inner);
      fmt_object(inner, depth, b);
      return;
    }
  }
  if (elt == ELEMENT_TYPE_PTR) {
    buf_cat(b, "<pointer>");
    return;
  }
  // Recorded right before fmt_object, so that Self can find the handle behind d without creating
  // one.
  g_via_handle = v;
  g_via_object = d;
  fmt_object(d, depth, b);
}

void fmt_exception(ICorDebugThread *t, Buf *b) {
  ICorDebugValue *exc = nullptr;
  if (!t || FAILED(t->GetCurrentException(&exc)) || !exc) {
    buf_cat(b, "exception");
    return;
  }
  com_track(exc);
  fmt_exception_value(exc, b);
}

// Returns -1 without an object, 0 with a type but no message, and 1 when there is a message. With
// 1, got may still be 0 if reading failed. The length is the full one, got is what was copied, and
// units gets no terminator.
int exception_parts(ICorDebugValue *exc, char *type, size_t type_cap, WCHAR *units, uint32_t cap, uint32_t *got,
                    uint32_t *length) {
  if (type_cap) type[0] = 0;
  *got = *length = 0;
  int is_null = 0;
  ICorDebugValue *e = exc ? deref(exc, &is_null) : nullptr;
  if (!e) return -1;
  auto *obj = qi<ICorDebugObjectValue>(e, IID_ICorDebugObjectValue);
  ICorDebugClass *c = nullptr;
  if (obj && SUCCEEDED(obj->GetClass(&c)) && c) {
    com_track(c);
    ClassInfo ci;
    if (class_info(c, &ci)) md_type_name(&ci.module->pe, ci.type_row, type, type_cap);
  }
  // Reads the field and not the Message property, so no code runs in the target.
  ICorDebugValue *message = field_by_name(e, "_message");
  ICorDebugValue *text = message ? deref(message, &is_null) : nullptr;
  auto *s = qi<ICorDebugStringValue>(text, IID_ICorDebugStringValue);
  if (!s) return 0;
  ULONG32 total = 0;
  s->GetLength(&total);
  *length = total;
  uint32_t want = total < cap ? total : cap;
  // GetString needs room for a terminator, which the caller's cap units do not include, hence the
  // temporary copy.
  auto *all = static_cast<WCHAR *>(xcalloc(size_t(want) + 1, sizeof(WCHAR)));
  if (!all) return 1;
  ULONG32 fetched = 0;
  if (SUCCEEDED(s->GetString(want + 1, &fetched, all))) {
    // The length says where the text ends: a final U+0000 is part of it.
    *got = fetched < want ? fetched : want;
    memcpy(units, all, sizeof(WCHAR) * *got);
  }
  kel_free(all);
  return 1;
}

void fmt_exception_value(ICorDebugValue *exc, Buf *b) {
  char type[256];
  auto *units = static_cast<WCHAR *>(xcalloc(STRING_FETCH_LIMIT, sizeof(WCHAR)));
  uint32_t got = 0, length = 0;
  // A failed allocation is treated like a missing object, so type is not read before
  // exception_parts has filled it.
  int parts = units ? exception_parts(exc, type, sizeof type, units, STRING_FETCH_LIMIT, &got, &length) : -1;
  if (parts < 0) {
    buf_cat(b, "exception");
  } else {
    buf_cat(b, type);
    if (parts > 0) {
      buf_cat(b, ": ");
      // The message stands without quotes, but control characters are still escaped.
      put_u16(b, units, got, 0, STRING_SHOW_LIMIT);
      if (length > STRING_FETCH_LIMIT) buf_cat(b, ELLIPSIS);
    }
  }
  kel_free(units);
}
