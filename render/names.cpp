// names.cpp - methods as C# reads them: the source names of the methods the
// compiler generates (local functions, lambdas, state machines, top-level
// statements, accessors, constructors, operators), generic types with their
// arguments, and the source line of an IL offset.
#include <cstdio>
#include <cstring>

#include "render/render.h"

namespace {

// MethodDef columns: RVA, ImplFlags, Flags, Name, Signature, ParamList.
constexpr uint32_t METHOD_FLAGS = 2, METHOD_NAME = 3;
constexpr uint32_t METHOD_SPECIAL_NAME = 0x0800;
// TypeDef Name column; GenericParam columns: Number, Flags, Owner, Name.
constexpr uint32_t TYPEDEF_NAME = 1;
constexpr uint32_t GP_NUMBER = 0, GP_OWNER = 2, GP_NAME = 3;
constexpr uint32_t MD_GENERICPARAM = 0x2A;
constexpr int MAX_CHAIN = 16;
constexpr uint32_t MAX_ARITY = 64;

// Name of generic parameter number of a TypeDef (owner_tag 0) or MethodDef
// (owner_tag 1), or null.
const char *generic_param_name(const MdFile *md, uint32_t owner_row, uint32_t owner_tag, uint32_t number) {
  uint32_t owner = owner_row << 1 | owner_tag;
  uint32_t rows = md->tables[MD_GENERICPARAM].rows;
  for (uint32_t r = 1; r <= rows; r++)
    if (md_get(md, MD_GENERICPARAM, r, GP_OWNER) == owner && md_get(md, MD_GENERICPARAM, r, GP_NUMBER) == number)
      return md_str(md, md_get(md, MD_GENERICPARAM, r, GP_NAME));
  return nullptr;
}

uint32_t generic_param_count(const MdFile *md, uint32_t owner_row, uint32_t owner_tag) {
  uint32_t owner = owner_row << 1 | owner_tag, n = 0;
  uint32_t rows = md->tables[MD_GENERICPARAM].rows;
  for (uint32_t r = 1; r <= rows; r++)
    if (md_get(md, MD_GENERICPARAM, r, GP_OWNER) == owner) n++;
  return n;
}

// The arity a type's own name declares ("Box`1" -> 1).
uint32_t arity_of(const char *name) {
  const char *tick = std::strrchr(name, '`');
  if (!tick) return 0;
  uint32_t n = 0;
  for (const char *p = tick + 1; *p >= '0' && *p <= '9' && n <= MAX_ARITY; p++) n = n * 10 + uint32_t(*p - '0');
  return n > MAX_ARITY ? MAX_ARITY : n;
}

// Appends generic arguments [first, first + count): the frame's runtime
// types when given, else the parameter names of the metadata.
void put_type_args(const MdFile *md, uint32_t owner_row, uint32_t owner_tag, uint32_t first, uint32_t count,
                   ICorDebugType *const *args, int nargs, Buf *b) {
  if (count == 0) return;
  buf_cat(b, "<");
  for (uint32_t k = 0; k < count; k++) {
    if (k) buf_cat(b, ", ");
    uint32_t at = first + k;
    if (args && at < uint32_t(nargs) && args[at]) {
      type_name(args[at], b, 1);
    } else {
      const char *name = generic_param_name(md, owner_row, owner_tag, at);
      buf_cat(b, name && name[0] ? name : "T");
    }
  }
  buf_cat(b, ">");
}

// A generated name "<Outer>k__Rest" split at its kind letter: outer is the
// text inside the outermost angle brackets (which may nest, as in
// "<<Main>$>g__Add|0_1"), rest what follows "k__".
bool split_generated(const char *name, char kind, char *outer, size_t cap, const char **rest) {
  if (name[0] != '<') return false;
  int depth = 0;
  const char *p = name;
  for (; *p; p++) {
    if (*p == '<') depth++;
    else if (*p == '>' && --depth == 0) break;
  }
  if (!*p || p[1] != kind || p[2] != '_' || p[3] != '_') return false;
  size_t len = size_t(p - name - 1);
  if (len >= cap) len = cap - 1;
  std::memcpy(outer, name + 1, len);
  outer[len] = 0;
  *rest = p + 4;
  return true;
}

// The source name of a method that encloses generated code.
void put_source_method(const char *name, Buf *b) {
  if (std::strcmp(name, "<Main>$") == 0) buf_cat(b, "Main");
  else if (std::strcmp(name, ".ctor") == 0 || std::strcmp(name, ".cctor") == 0) buf_cat(b, "constructor");
  else buf_cat(b, name);
}

struct Operator {
  const char *metadata;
  const char *csharp;
};
constexpr Operator OPERATORS[] = {
    {"op_Addition", "operator +"},       {"op_Subtraction", "operator -"},   {"op_Multiply", "operator *"},
    {"op_Division", "operator /"},       {"op_Modulus", "operator %"},       {"op_Equality", "operator =="},
    {"op_Inequality", "operator !="},    {"op_LessThan", "operator <"},      {"op_GreaterThan", "operator >"},
    {"op_LessThanOrEqual", "operator <="}, {"op_GreaterThanOrEqual", "operator >="},
    {"op_UnaryNegation", "operator -"},  {"op_UnaryPlus", "operator +"},     {"op_LogicalNot", "operator !"},
    {"op_Implicit", "implicit operator"}, {"op_Explicit", "explicit operator"}, {"op_Increment", "operator ++"},
    {"op_Decrement", "operator --"},     {"op_BitwiseAnd", "operator &"},    {"op_BitwiseOr", "operator |"},
    {"op_ExclusiveOr", "operator ^"},    {"op_LeftShift", "operator <<"},    {"op_RightShift", "operator >>"},
    {"op_True", "operator true"},        {"op_False", "operator false"},     {"op_OnesComplement", "operator ~"},
};

struct Accessor {
  const char *prefix;
  const char *suffix;
};
constexpr Accessor ACCESSORS[] = {{"get_", "get"}, {"set_", "set"}, {"add_", "add"}, {"remove_", "remove"}};

}  // namespace

int generic_param_index(const MdFile *md, uint32_t method_row, const char *name) {
  uint32_t type_row = md_type_of_method(md, method_row);
  uint32_t in_type = type_row ? generic_param_count(md, type_row, 0) : 0;
  for (uint32_t k = 0; k < in_type; k++) {
    const char *n = generic_param_name(md, type_row, 0, k);
    if (n && !std::strcmp(n, name)) return int(k);
  }
  uint32_t in_method = generic_param_count(md, method_row, 1);
  for (uint32_t k = 0; k < in_method; k++) {
    const char *n = generic_param_name(md, method_row, 1, k);
    if (n && !std::strcmp(n, name)) return int(in_type + k);
  }
  return -1;
}

bool method_has_type_params(Module *m, uint32_t row) {
  const MdFile *md = &m->pe;
  // GenericParam owners: the method (tag 1), its type and the types around it (tag 0).
  uint32_t owners[MAX_CHAIN + 1];
  int n = 0;
  owners[n++] = row << 1 | 1;
  uint32_t t = md_type_of_method(md, row);
  for (; t && n <= MAX_CHAIN; t = enclosing(md, t)) owners[n++] = t << 1;
  // A nesting too deep to follow (or a loop in it) may hide some: say yes.
  if (t) return true;
  uint32_t rows = md->tables[MD_GENERICPARAM].rows;
  for (uint32_t r = 1; r <= rows; r++) {
    uint32_t owner = md_get(md, MD_GENERICPARAM, r, GP_OWNER);
    for (int i = 0; i < n; i++)
      if (owner == owners[i]) return true;
  }
  return false;
}

void method_csharp_name(Module *m, uint32_t row, ICorDebugType *const *args, int nargs, Buf *b) {
  const MdFile *md = &m->pe;
  const uint64_t start = b->len;
  // A state machine's MoveNext is the async or iterator method the user wrote.
  if (mod_pdb(m)) {
    uint32_t kickoff = pdb_kickoff_of(&m->pdb, row);
    if (kickoff) row = kickoff;
  }
  uint32_t type_row = md_type_of_method(md, row);
  const char *name = md_str(md, md_get(md, MD_METHODDEF, row, METHOD_NAME));
  uint32_t flags = md_get(md, MD_METHODDEF, row, METHOD_FLAGS);

  // The declaring type with its enclosing types, outermost first; the
  // compiler's closure classes ("<>c", "<>c__DisplayClass0_0") are left out
  // but still take their share of the generic arguments.
  uint32_t chain[MAX_CHAIN];
  int depth = 0;
  for (uint32_t t = type_row; t && depth < MAX_CHAIN; t = enclosing(md, t)) {
    bool seen = false;
    for (int i = 0; i < depth; i++) seen = seen || chain[i] == t;
    if (seen) break;
    chain[depth++] = t;
  }
  uint32_t used = 0;
  bool wrote_type = false;
  const char *simple_type = "";
  for (int i = depth - 1; i >= 0; i--) {
    const char *tname = md_str(md, md_get(md, MD_TYPEDEF, chain[i], TYPEDEF_NAME));
    uint32_t arity = arity_of(tname);
    if (tname[0] == '<') {
      used += arity;
      continue;
    }
    if (wrote_type) buf_cat(b, ".");
    const char *tick = std::strchr(tname, '`');
    size_t len = tick ? size_t(tick - tname) : std::strlen(tname);
    buf_catn(b, tname, len);
    simple_type = tname;
    put_type_args(md, chain[i], 0, used, arity, args, nargs, b);
    used += arity;
    wrote_type = true;
  }
  const uint32_t type_params = type_row ? generic_param_count(md, type_row, 0) : 0;
  if (used < type_params) used = type_params;

  char outer[256];
  const char *rest = nullptr;
  Buf method;
  buf_init(&method);
  if (std::strcmp(name, "<Main>$") == 0) {
    buf_cat(&method, "Main");
  } else if (split_generated(name, 'g', outer, sizeof outer, &rest)) {
    // A local function: "<Main>g__Square|0_0" is Square.
    const char *bar = std::strchr(rest, '|');
    buf_catn(&method, rest, bar ? size_t(bar - rest) : std::strlen(rest));
  } else if (split_generated(name, 'b', outer, sizeof outer, &rest)) {
    // A lambda, named after the method it is written in.
    buf_cat(&method, "lambda in ");
    if (wrote_type) {
      buf_catn(&method, b->data + start, b->len - start);
      buf_cat(&method, ".");
    }
    put_source_method(outer, &method);
    b->len = start;
    b->data[start] = 0;
    buf_catn(b, method.data, method.len);
    buf_free(&method);
    return;
  } else if (std::strcmp(name, ".ctor") == 0 || std::strcmp(name, ".cctor") == 0) {
    const char *tick = std::strchr(simple_type, '`');
    if (name[1] == 'c' && name[2] == 'c') buf_cat(&method, "static ");
    buf_catn(&method, simple_type, tick ? size_t(tick - simple_type) : std::strlen(simple_type));
  } else {
    bool done = false;
    if (flags & METHOD_SPECIAL_NAME) {
      for (const Operator &op : OPERATORS)
        if (!done && std::strcmp(name, op.metadata) == 0) {
          buf_cat(&method, op.csharp);
          done = true;
        }
      for (const Accessor &acc : ACCESSORS) {
        size_t n = std::strlen(acc.prefix);
        if (!done && std::strncmp(name, acc.prefix, n) == 0 && name[n]) {
          buf_printf(&method, "%s.%s", name + n, acc.suffix);
          done = true;
        }
      }
    }
    if (!done) buf_cat(&method, name);
    put_type_args(md, row, 1, 0, generic_param_count(md, row, 1), args && used <= uint32_t(nargs) ? args + used : nullptr,
                  args && used <= uint32_t(nargs) ? nargs - int(used) : 0, &method);
  }
  if (wrote_type) buf_cat(b, ".");
  buf_catn(b, method.data, method.len);
  buf_free(&method);
}

const SeqPoint *source_point_of(Module *m, uint32_t row, uint32_t il_offset, int *hidden) {
  if (hidden) *hidden = 0;
  int count = 0;
  const SeqPoint *sps = mod_seqpoints(m, row, &count);
  int at = -1;
  for (int i = 0; i < count; i++)
    if (sps[i].il_offset <= il_offset) at = i;
  if (at < 0) return nullptr;
  if (sps[at].hidden) {
    if (hidden) *hidden = 1;
    while (at >= 0 && sps[at].hidden) at--;
    if (at < 0) return nullptr;
  }
  return &sps[at];
}

int source_line_of(Module *m, uint32_t row, uint32_t il_offset, int *hidden, const char **file) {
  const SeqPoint *sp = source_point_of(m, row, il_offset, hidden);
  if (!sp) return 0;
  if (file && sp->document >= 1 && sp->document <= uint32_t(m->ndocs)) *file = mod_doc_path(m, sp->document);
  return sp->start_line;
}
