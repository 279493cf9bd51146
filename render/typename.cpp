// typename.cpp - C# display names of runtime types: keywords, simple class
// names, generic arguments and array brackets.
#include "render/render.h"

#include <cstring>

namespace {

// Level 0 is the outermost type, and each array element or generic argument adds one. Level 6 is
// still named, while level 7 becomes "?", which bounds the recursion.
constexpr int MAX_TYPE_LEVEL = 6;

struct Keyword {
  uint32_t elt;
  const char *text;
};

constexpr Keyword KEYWORDS[] = {
    {ELEMENT_TYPE_BOOLEAN, "bool"},  {ELEMENT_TYPE_CHAR, "char"},    {ELEMENT_TYPE_I1, "sbyte"},
    {ELEMENT_TYPE_U1, "byte"},       {ELEMENT_TYPE_I2, "short"},     {ELEMENT_TYPE_U2, "ushort"},
    {ELEMENT_TYPE_I4, "int"},        {ELEMENT_TYPE_U4, "uint"},      {ELEMENT_TYPE_I8, "long"},
    {ELEMENT_TYPE_U8, "ulong"},      {ELEMENT_TYPE_R4, "float"},     {ELEMENT_TYPE_R8, "double"},
    {ELEMENT_TYPE_STRING, "string"}, {ELEMENT_TYPE_I, "nint"},       {ELEMENT_TYPE_U, "nuint"},
    {ELEMENT_TYPE_OBJECT, "object"},
};

}  // namespace

const char *kw_name(uint32_t elt) {
  for (const Keyword &k : KEYWORDS)
    if (k.elt == elt) return k.text;
  return nullptr;
}

// Cuts the metadata name at the backtick that starts the arity suffix, so "Dictionary`2" gives
// "Dictionary". A name without one is copied whole.
void ci_simple(const ClassInfo *ci, Buf *b) {
  const char *name = ci_name(ci);
  const char *tick = std::strchr(name, '`');
  buf_catn(b, name, tick ? size_t(tick - name) : std::strlen(name));
}

// Compares just the 18 characters of the prefix, so whatever number or arity follows it does not
// matter.
int is_anonymous_type(const ClassInfo *ci) {
  return std::strncmp(ci_name(ci), "<>f__AnonymousType", 18) == 0 && ci_ns(ci)[0] == 0;
}

void array_type_name(ICorDebugType *t, CorElementType elt, Buf *b, int level,
                     void (*element_name)(ICorDebugType *, Buf *, int)) {
  ICorDebugType *element = nullptr;
  t->GetFirstTypeParameter(&element);
  com_track(element);
  element_name(element, b, level + 1);
  // A single-dimension SZARRAY keeps rank 1 and gets "[]". An ARRAY of rank 3 gets two commas,
  // "[,,]".
  ULONG32 rank = 1;
  if (elt == ELEMENT_TYPE_ARRAY) t->GetRank(&rank);
  buf_cat(b, "[");
  for (ULONG32 k = 1; k < rank; k++) buf_cat(b, ",");
  buf_cat(b, "]");
}

// Each failure path writes "?", so the caller gets some text even for a null type. Keywords,
// arrays and type variables are settled before GetClass is tried.
void type_name(ICorDebugType *t, Buf *b, int level) {
  CorElementType elt = ELEMENT_TYPE_END;
  if (!t || level > MAX_TYPE_LEVEL || FAILED(t->GetType(&elt))) {
    buf_cat(b, "?");
    return;
  }
  if (const char *kw = kw_name(elt)) {
    buf_cat(b, kw);
    return;
  }
  if (elt == ELEMENT_TYPE_SZARRAY || elt == ELEMENT_TYPE_ARRAY) {
    array_type_name(t, elt, b, level, type_name);
    return;
  }
  if (elt == ELEMENT_TYPE_VAR || elt == ELEMENT_TYPE_MVAR) {
    buf_cat(b, "T");
    return;
  }
  ICorDebugClass *c = nullptr;
  ClassInfo ci;
  if (FAILED(t->GetClass(&c)) || !c) {
    buf_cat(b, "?");
    return;
  }
  com_track(c);
  if (!class_info(c, &ci)) {
    buf_cat(b, "?");
    return;
  }
  // Must come before ci_simple, which would print the compiler's generated name.
  if (is_anonymous_type(&ci)) {
    buf_cat(b, "<anonymous type>");
    return;
  }
  ci_simple(&ci, b);
  type_args_text(t, b, "<", ", ", ">", type_name, level);
}

// Nothing is written, not even the opening bracket, when there are no arguments, so a plain class
// keeps its bare name.
void type_args_text(ICorDebugType *t, Buf *b, const char *open, const char *sep, const char *close,
                    void (*write)(ICorDebugType *, Buf *, int), int level) {
  ICorDebugTypeEnum *args = nullptr;
  if (FAILED(t->EnumerateTypeParameters(&args)) || !args) return;
  com_track(args);
  ULONG count = 0;
  args->GetCount(&count);
  if (count == 0) return;
  buf_cat(b, open);
  for (ULONG k = 0; k < count; k++) {
    ICorDebugType *arg = nullptr;
    ULONG fetched = 0;
    // A failed fetch ends the list early, but the closing bracket is still written.
    if (FAILED(args->Next(1, &arg, &fetched)) || fetched == 0 || !arg) break;
    com_track(arg);
    if (k) buf_cat(b, sep);
    write(arg, b, level + 1);
  }
  buf_cat(b, close);
}

void type_name_of_value(ICorDebugValue *v, Buf *b) {
  int is_null = 0;
  ICorDebugValue *d = deref(v, &is_null);
  // When deref yields no object, the type is taken from the reference itself.
  type_name(exact_type(d ? d : v), b, 0);
}
