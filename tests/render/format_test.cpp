// The formatter over small fake runtime values: primitives at their limits,
// strings around the cut-off lengths, references, arrays and nesting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "render/render.h"

namespace {

// Renders a graph of fake debugger values and compares the text, so the formatter is tested
// without a running process. A Fake holds the data and one part object per ICorDebug interface;
// the parts pass queries back to their owner, and references and arrays point to other Fakes.
// Reference counts are ignored, so the tests own the Fakes and delete those on the heap
// themselves. That has to come after com_release_tracked, which render() calls at its end and the
// tests that use deref or fmt_string directly call on their own.
const std::string ELL = "\xE2\x80\xA6";

// A runtime type with an element type, an optional first type parameter and
// a rank; it has no class, so only keyword and array names come out.
struct FakeType : ICorDebugType {
  CorElementType elt;
  FakeType *param = nullptr;
  ULONG32 rank = 1;
  explicit FakeType(CorElementType e, FakeType *p = nullptr, ULONG32 r = 1) : elt(e), param(p), rank(r) {}
  HRESULT QueryInterface(const GUID &, void **) override { return E_NOINTERFACE; }
  // The count is constant and Release destroys nothing, so these objects can be plain members or
  // locals.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetType(CorElementType *t) override { *t = elt; return S_OK; }
  HRESULT GetClass(ICorDebugClass **) override { return E_FAIL; }
  HRESULT EnumerateTypeParameters(ICorDebugTypeEnum **) override { return E_FAIL; }
  // A type without a parameter still returns S_OK and hands out a null pointer, so success alone
  // does not mean there is one.
  HRESULT GetFirstTypeParameter(ICorDebugType **t) override { *t = param; return S_OK; }
  HRESULT GetBase(ICorDebugType **) override { return E_FAIL; }
  HRESULT GetStaticFieldValue(mdFieldDef, ICorDebugFrame *, ICorDebugValue **) override { return E_FAIL; }
  HRESULT GetRank(ULONG32 *r) override { *r = rank; return S_OK; }
};

// Selects the one value interface a Fake answers to, in value() and qi().
enum Kind { PRIM, STRING, REF, ARRAY };

struct Fake;

// The IUnknown members shared by the parts. owner is a plain back pointer set by the constructor
// of Fake. QueryInterface is only declared here, because its body needs the complete Fake, which
// comes later.
#define FAKE_UNKNOWN                                                                              \
  Fake *owner;                                                                                    \
  HRESULT QueryInterface(const GUID &iid, void **out) override;                                   \
  ULONG AddRef() override { return 1; }                                                           \
  ULONG Release() override { return 1; }
// The ICorDebugValue members. Type and size are read from the owner, so a test can make a value
// claim any size.
#define FAKE_VALUE                                                                                \
  HRESULT GetType(CorElementType *t) override;                                                    \
  HRESULT GetSize(ULONG32 *s) override;                                                           \
  HRESULT GetAddress(CORDB_ADDRESS *a) override { *a = 0; return S_OK; }                          \
  HRESULT CreateBreakpoint(ICorDebugValueBreakpoint **) override { return E_NOTIMPL; }
#define FAKE_HEAP                                                                                 \
  HRESULT IsValid(BOOL *v) override { *v = 1; return S_OK; }                                      \
  HRESULT CreateRelocBreakpoint(ICorDebugValueBreakpoint **) override { return E_NOTIMPL; }

struct GenericPart : ICorDebugGenericValue {
  FAKE_UNKNOWN
  FAKE_VALUE
  HRESULT GetValue(void *to) override;
  HRESULT SetValue(void *) override { return E_NOTIMPL; }
};

struct StringPart : ICorDebugStringValue {
  FAKE_UNKNOWN
  FAKE_VALUE
  FAKE_HEAP
  HRESULT GetLength(ULONG32 *n) override;
  HRESULT GetString(ULONG32 cap, ULONG32 *n, WCHAR out[]) override;
};

struct RefPart : ICorDebugReferenceValue {
  FAKE_UNKNOWN
  FAKE_VALUE
  HRESULT IsNull(BOOL *b) override;
  // The address is the same non-zero number even for a null reference, so IsNull is the one thing
  // that tells them apart.
  HRESULT GetValue(CORDB_ADDRESS *a) override { *a = 0x1000; return S_OK; }
  HRESULT SetValue(CORDB_ADDRESS) override { return E_NOTIMPL; }
  HRESULT Dereference(ICorDebugValue **out) override;
  HRESULT DereferenceStrong(ICorDebugValue **out) override { return Dereference(out); }
};

struct ArrayPart : ICorDebugArrayValue {
  FAKE_UNKNOWN
  FAKE_VALUE
  FAKE_HEAP
  HRESULT GetElementType(CorElementType *t) override;
  // This stays 1 even for the int[,] fake; the rank of 2 comes from its FakeType.
  HRESULT GetRank(ULONG32 *r) override { *r = 1; return S_OK; }
  HRESULT GetCount(ULONG32 *n) override;
  HRESULT GetDimensions(ULONG32, ULONG32[]) override { return E_NOTIMPL; }
  HRESULT HasBaseIndicies(BOOL *b) override { *b = 0; return S_OK; }
  HRESULT GetBaseIndicies(ULONG32, ULONG32[]) override { return E_NOTIMPL; }
  // Access by index is refused, so elements can be reached by flat position only, which serves one
  // and two dimensions alike.
  HRESULT GetElement(ULONG32, ULONG32[], ICorDebugValue **) override { return E_NOTIMPL; }
  HRESULT GetElementAtPosition(ULONG32 pos, ICorDebugValue **out) override;
};

struct Value2Part : ICorDebugValue2 {
  FAKE_UNKNOWN
  HRESULT GetExactType(ICorDebugType **t) override;
};

// One fake value; each interface it answers to is a part that reports back here.
struct Fake {
  Kind kind;
  CorElementType elt;
  // Reported as it stands, even when it is larger than bytes; the oversized test sets 24.
  ULONG32 size = 8;
  uint8_t bytes[8] = {};
  std::u16string text;
  bool string_fails = false;
  bool null_ref = false, deref_fails = false;
  // Neither target nor elements owns what it points to, so one Fake can be referenced from several
  // places, or by itself.
  Fake *target = nullptr;
  std::vector<Fake *> elements;
  // While this is null, qi() refuses ICorDebugValue2, so the value has no exact type to ask for.
  FakeType *type = nullptr;
  GenericPart gen;
  StringPart str;
  RefPart ref;
  ArrayPart arr;
  Value2Part v2;

  // The parts keep the address of this object, so a Fake must not be copied or moved: the parts of
  // the copy would go on reporting to the source. Containers here hold pointers for that reason.
  Fake(Kind k, CorElementType e) : kind(k), elt(e) {
    gen.owner = str.owner = ref.owner = arr.owner = v2.owner = this;
  }
  // Returns the same part on each call, so the deref tests can compare pointers to see which Fake
  // came back.
  ICorDebugValue *value() {
    switch (kind) {
      case PRIM: return &gen;
      case STRING: return &str;
      case REF: return &ref;
      case ARRAY: return &arr;
    }
    return nullptr;
  }
  // The result is cleared first, so a refused query leaves null along with E_NOINTERFACE. A kind
  // answers to its own value interface and refuses the others: a STRING fake gives no
  // ICorDebugGenericValue. No reference is added, since none are counted.
  HRESULT qi(const GUID &iid, void **out) {
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_ICorDebugValue) *out = value();
    else if (iid == IID_ICorDebugGenericValue && kind == PRIM) *out = &gen;
    else if (iid == IID_ICorDebugStringValue && kind == STRING) *out = &str;
    else if (iid == IID_ICorDebugReferenceValue && kind == REF) *out = &ref;
    else if (iid == IID_ICorDebugArrayValue && kind == ARRAY) *out = &arr;
    else if (iid == IID_ICorDebugValue2 && type) *out = &v2;
    return *out ? S_OK : E_NOINTERFACE;
  }
};

// Bodies that need the members of Fake, hence their place after it. Value2Part is not in the list,
// because ICorDebugValue2 has no GetType or GetSize; only its QueryInterface is written out below.
#define FORWARD_VALUE(Part)                                                                       \
  HRESULT Part::QueryInterface(const GUID &iid, void **out) { return owner->qi(iid, out); }       \
  HRESULT Part::GetType(CorElementType *t) { *t = owner->elt; return S_OK; }                      \
  HRESULT Part::GetSize(ULONG32 *s) { *s = owner->size; return S_OK; }
FORWARD_VALUE(GenericPart)
FORWARD_VALUE(StringPart)
FORWARD_VALUE(RefPart)
FORWARD_VALUE(ArrayPart)
HRESULT Value2Part::QueryInterface(const GUID &iid, void **out) { return owner->qi(iid, out); }

HRESULT GenericPart::GetValue(void *to) {
  // At most 8 bytes are copied, the length of bytes, so a fake that claims 24 does not read past
  // its own array.
  std::memcpy(to, owner->bytes, owner->size < 8 ? owner->size : 8);
  return S_OK;
}
HRESULT StringPart::GetLength(ULONG32 *n) { *n = ULONG32(owner->text.size()); return S_OK; }
HRESULT StringPart::GetString(ULONG32 cap, ULONG32 *n, WCHAR out[]) {
  // GetLength still succeeds for such a string, so the failure comes after the caller has learned
  // the length.
  if (owner->string_fails) return E_FAIL;
  // Like the runtime: copies what fits with a terminating NUL.
  ULONG32 copy = ULONG32(owner->text.size()) < cap - 1 ? ULONG32(owner->text.size()) : cap - 1;
  // cap counts the NUL and must be at least 1. For "hello" with a cap of 5, four units and the NUL
  // are written and n becomes 4. As n is the copied count, only GetLength tells that text was cut.
  std::memcpy(out, owner->text.data(), copy * sizeof(WCHAR));
  out[copy] = 0;
  *n = copy;
  return S_OK;
}
HRESULT RefPart::IsNull(BOOL *b) { *b = owner->null_ref; return S_OK; }
HRESULT RefPart::Dereference(ICorDebugValue **out) {
  // A reference without a target fails as well, instead of returning success with a null pointer.
  if (owner->deref_fails || !owner->target) return E_FAIL;
  *out = owner->target->value();
  return S_OK;
}
// Without a type or a type parameter the answer is ELEMENT_TYPE_END, still with S_OK.
HRESULT ArrayPart::GetElementType(CorElementType *t) { *t = owner->type && owner->type->param ? owner->type->param->elt : ELEMENT_TYPE_END; return S_OK; }
HRESULT ArrayPart::GetCount(ULONG32 *n) { *n = ULONG32(owner->elements.size()); return S_OK; }
HRESULT ArrayPart::GetElementAtPosition(ULONG32 pos, ICorDebugValue **out) {
  if (pos >= owner->elements.size()) return E_INVALIDARG;
  *out = owner->elements[pos]->value();
  return S_OK;
}
HRESULT Value2Part::GetExactType(ICorDebugType **t) { *t = owner->type; return S_OK; }

// All 8 bytes of bits are stored and size decides how many are read. On a little-endian machine
// those are the low ones, so 0x8000 with size 2 is -32768 as an I2. The caller owns the result.
Fake *prim(CorElementType elt, uint64_t bits, ULONG32 size) {
  auto *f = new Fake(PRIM, elt);
  f->size = size;
  std::memcpy(f->bytes, &bits, sizeof bits);
  return f;
}

template <typename T>
uint64_t bits_of(T x) {
  // Zeroed first, because a float fills only 4 of the 8 bytes. T must not be larger than 8 bytes.
  uint64_t out = 0;
  std::memcpy(&out, &x, sizeof x);
  return out;
}

// The text is copied out before the buffer is freed, and com_release_tracked runs once fmt_value
// is done with its pointers. The fakes must therefore outlive this call and may be deleted after
// it.
std::string render(ICorDebugValue *v, int depth = 0) {
  Buf b;
  buf_init(&b);
  fmt_value(v, depth, &b);
  std::string out(b.data, b.len);
  buf_free(&b);
  com_release_tracked();
  return out;
}

TEST(FmtValue, PrimitivesAtTheirLimits) {
  // Integers are given as raw bits and read by type: one byte 0x80 is -128 as I1, and 0xFF is 255
  // as U1. Any non-zero byte is true, as the 7 shows. Floating-point numbers print the fewest
  // digits that read back as the same value, in their own width: 0.1f is "0.1", where widening it
  // to double first would give 0.10000000149011612.
  const struct {
    CorElementType elt;
    uint64_t bits;
    ULONG32 size;
    std::string expected;
  } cases[] = {
      {ELEMENT_TYPE_BOOLEAN, 1, 1, "true"},
      {ELEMENT_TYPE_BOOLEAN, 0, 1, "false"},
      {ELEMENT_TYPE_BOOLEAN, 0x7, 1, "true"},
      {ELEMENT_TYPE_CHAR, 'x', 2, "'x'"},
      {ELEMENT_TYPE_CHAR, '\'', 2, "'\\''"},
      {ELEMENT_TYPE_CHAR, '\n', 2, "'\\n'"},
      {ELEMENT_TYPE_CHAR, 1, 2, "'\\u0001'"},
      {ELEMENT_TYPE_CHAR, '"', 2, "'\"'"},
      {ELEMENT_TYPE_CHAR, 0xD800, 2, "'\\ud800'"},
      {ELEMENT_TYPE_I1, 0x80, 1, "-128"},
      {ELEMENT_TYPE_U1, 0xFF, 1, "255"},
      {ELEMENT_TYPE_I2, 0x8000, 2, "-32768"},
      {ELEMENT_TYPE_U2, 0xFFFF, 2, "65535"},
      {ELEMENT_TYPE_I4, 0x80000000u, 4, "-2147483648"},
      {ELEMENT_TYPE_I4, 0x7FFFFFFF, 4, "2147483647"},
      {ELEMENT_TYPE_U4, 0xFFFFFFFFu, 4, "4294967295"},
      {ELEMENT_TYPE_I8, 0x8000000000000000ull, 8, "-9223372036854775808"},
      {ELEMENT_TYPE_U8, ~0ull, 8, "18446744073709551615"},
      {ELEMENT_TYPE_I, ~0ull, 8, "-1"},
      {ELEMENT_TYPE_U, ~0ull, 8, "18446744073709551615"},
      {ELEMENT_TYPE_R4, bits_of(0.1f), 4, "0.1"},
      {ELEMENT_TYPE_R4, bits_of(-0.0f), 4, "-0"},
      {ELEMENT_TYPE_R8, bits_of(0.1 + 0.2), 8, "0.30000000000000004"},
      {ELEMENT_TYPE_R8, bits_of(0.1), 8, "0.1"},
      {ELEMENT_TYPE_R8, bits_of(std::numeric_limits<double>::quiet_NaN()), 8, "NaN"},
      {ELEMENT_TYPE_R8, bits_of(std::numeric_limits<double>::infinity()), 8, "Infinity"},
      {ELEMENT_TYPE_R8, bits_of(-std::numeric_limits<double>::infinity()), 8, "-Infinity"},
      {ELEMENT_TYPE_R8, bits_of(-0.0), 8, "-0"},
      {ELEMENT_TYPE_R4, bits_of(std::numeric_limits<float>::infinity()), 4, "Infinity"},
  };
  for (const auto &c : cases) {
    Fake *f = prim(c.elt, c.bits, c.size);
    EXPECT_EQ(render(f->value()), c.expected) << "element type " << c.elt << " bits " << std::hex << c.bits;
    delete f;
  }
}

TEST(FmtValue, OversizedGenericValueIsUnreadable) {
  // A value that claims more bytes than a primitive holds is not copied.
  Fake *f = prim(ELEMENT_TYPE_I4, 5, 24);
  EXPECT_EQ(render(f->value()), "<unreadable>");
  delete f;
}

Fake *string_of(const std::u16string &s) {
  auto *f = new Fake(STRING, ELEMENT_TYPE_STRING);
  f->text = s;
  return f;
}

TEST(FmtValue, StringsAroundTheLimits) {
  // Two limits meet here. Past 200 characters an ellipsis stands inside the closing quote; past
  // 4096 units a second one follows the quote. So 4096 units give one ellipsis and 4097 give two.
  const struct {
    std::u16string text;
    std::string expected;
  } cases[] = {
      {u"tab\there \"q\" back\\slash \U0001F600", "\"tab\\there \\\"q\\\" back\\\\slash \xF0\x9F\x98\x80\""},
      {std::u16string(1, char16_t(0xDC00)), "\"\\udc00\""},
      {u"", "\"\""},
      {std::u16string(200, u'a'), "\"" + std::string(200, 'a') + "\""},
      {std::u16string(201, u'a'), "\"" + std::string(200, 'a') + ELL + "\""},
      {std::u16string(4096, u'b'), "\"" + std::string(200, 'b') + ELL + "\""},
      {std::u16string(4097, u'b'), "\"" + std::string(200, 'b') + ELL + "\"" + ELL},
      {std::u16string(5000, u'c'), "\"" + std::string(200, 'c') + ELL + "\"" + ELL},
  };
  for (const auto &c : cases) {
    Fake *f = string_of(c.text);
    EXPECT_EQ(render(f->value()), c.expected) << c.text.size() << " units";
    delete f;
  }
}

TEST(FmtString, UnquotedAndRefused) {
  Fake *f = string_of(u"Sequence contains no elements\n");
  Buf b;
  buf_init(&b);
  // The last argument turns the quotes on or off. Escaping happens either way, so the line feed
  // still comes out as a backslash and n.
  fmt_string(&f->str, &b, 0);
  EXPECT_EQ(std::string(b.data, b.len), "Sequence contains no elements\\n");
  f->string_fails = true;
  // Emptied first, so that a length of 0 below proves the failed read added nothing.
  buf_reset(&b);
  fmt_string(&f->str, &b, 1);
  EXPECT_EQ(b.len, 0u);  // not even the quotes
  buf_free(&b);
  com_release_tracked();
  delete f;
}

TEST(FmtValue, ReferencesAndMissingValues) {
  Fake *s = string_of(u"hi");
  Fake ref(REF, ELEMENT_TYPE_CLASS);
  ref.target = s;
  EXPECT_EQ(render(ref.value()), "\"hi\"");

  // Two references in a row leave no trace in the text; just the final value is shown.
  Fake twice(REF, ELEMENT_TYPE_CLASS);
  twice.target = &ref;
  EXPECT_EQ(render(twice.value()), "\"hi\"");

  Fake null_ref(REF, ELEMENT_TYPE_CLASS);
  null_ref.null_ref = true;
  EXPECT_EQ(render(null_ref.value()), "null");

  // A failed dereference prints as null too, although IsNull says otherwise and a target is set.
  Fake broken(REF, ELEMENT_TYPE_CLASS);
  broken.target = s;
  broken.deref_fails = true;
  EXPECT_EQ(render(broken.value()), "null");

  EXPECT_EQ(render(nullptr), "<unavailable>");

  Fake *boxed_int = prim(ELEMENT_TYPE_I4, 7, 4);
  Fake to_prim(REF, ELEMENT_TYPE_CLASS);
  to_prim.target = boxed_int;
  EXPECT_EQ(render(to_prim.value()), "7");

  // Starts at a value deref would not write, so the checks show that the flag is really set.
  int is_null = 7;
  EXPECT_EQ(deref(null_ref.value(), &is_null), nullptr);
  EXPECT_EQ(is_null, 1);
  // A value that is not a reference comes back unchanged, with the flag at 0.
  EXPECT_EQ(deref(s->value(), &is_null), s->value());
  EXPECT_EQ(is_null, 0);
  // A missing value also gives a null result but leaves the flag at 0, which separates it from a
  // null reference.
  EXPECT_EQ(deref(nullptr, &is_null), nullptr);
  EXPECT_EQ(is_null, 0);
  com_release_tracked();
  delete s;
  delete boxed_int;
}

TEST(FmtValue, ReferenceChainStopsAfterEightLevels) {
  // Nine references in a row: the ninth is still a reference after eight
  // levels and is handed back unfollowed.
  Fake *s = string_of(u"end");
  std::vector<Fake *> chain;
  Fake *next = s;
  // chain[0] points to the string and chain[k] to chain[k-1]. From chain[8] eight steps end at
  // chain[0], while from chain[7] the eighth step reaches the string.
  for (int k = 0; k < 9; k++) {
    auto *r = new Fake(REF, ELEMENT_TYPE_CLASS);
    r->target = next;
    chain.push_back(r);
    next = r;
  }
  int is_null = 1;
  EXPECT_EQ(deref(chain[8]->value(), &is_null), chain[0]->value());
  EXPECT_EQ(is_null, 0);
  EXPECT_EQ(deref(chain[7]->value(), &is_null), s->value());
  com_release_tracked();
  for (Fake *r : chain) delete r;
  delete s;
}

// The types are members, so they outlive the arrays that point to them. owned holds the heap fakes
// that the destructor deletes; a fake created in a test has to be added to it by hand.
struct ArrayFixture : ::testing::Test {
  FakeType int_type{ELEMENT_TYPE_I4};
  FakeType object_type{ELEMENT_TYPE_OBJECT};
  FakeType int_array{ELEMENT_TYPE_SZARRAY, &int_type};
  FakeType int_matrix{ELEMENT_TYPE_ARRAY, &int_type, 2};
  FakeType jagged{ELEMENT_TYPE_SZARRAY, &int_array};
  FakeType object_array{ELEMENT_TYPE_SZARRAY, &object_type};
  std::vector<Fake *> owned;

  // The elements count up from 1, so n of 3 renders as 1, 2, 3. The array and its elements are
  // already in owned, and adding or deleting them again would free them twice.
  Fake *ints(FakeType *type, int n) {
    auto *a = new Fake(ARRAY, type->elt);
    a->type = type;
    for (int k = 0; k < n; k++) {
      a->elements.push_back(prim(ELEMENT_TYPE_I4, uint64_t(k + 1), 4));
      owned.push_back(a->elements.back());
    }
    owned.push_back(a);
    return a;
  }
  ~ArrayFixture() override {
    com_release_tracked();
    for (Fake *f : owned) delete f;
  }
};

TEST_F(ArrayFixture, CountsElementsAndRanks) {
  EXPECT_EQ(render(ints(&int_array, 0)->value()), "int[0] {}");
  EXPECT_EQ(render(ints(&int_array, 3)->value()), "int[3] { 1, 2, 3 }");
  // Only the first 16 elements are written, but the header keeps the real count of 20.
  std::string twenty = "int[20] {";
  for (int k = 1; k <= 16; k++) twenty += (k == 1 ? " " : ", ") + std::to_string(k);
  twenty += ", " + ELL + " }";
  EXPECT_EQ(render(ints(&int_array, 20)->value()), twenty);
  EXPECT_EQ(render(ints(&int_matrix, 4)->value()), "int[,] { 1, 2, 3, 4 }");

  Fake *outer = new Fake(ARRAY, ELEMENT_TYPE_SZARRAY);
  outer->type = &jagged;
  owned.push_back(outer);
  for (int n : {2, 0}) {
    Fake *inner = ints(&int_array, n);
    auto *r = new Fake(REF, ELEMENT_TYPE_SZARRAY);
    r->target = inner;
    owned.push_back(r);
    outer->elements.push_back(r);
  }
  // The outer count follows the full name of the element type, giving int[][2] where C# would
  // write int[2][]. An empty array has no spaces between its braces.
  EXPECT_EQ(render(outer->value()), "int[][2] { int[2] { 1, 2 }, int[0] {} }");
}

TEST_F(ArrayFixture, ArrayHoldingItselfEnds) {
  Fake *self = new Fake(ARRAY, ELEMENT_TYPE_SZARRAY);
  self->type = &object_array;
  owned.push_back(self);
  auto *r = new Fake(REF, ELEMENT_TYPE_CLASS);
  r->target = self;
  owned.push_back(r);
  self->elements.push_back(r);
  // RENDER_NEST_LIMIT levels open normally, and the one after them shows its header with just an
  // ellipsis inside. The opened levels are then closed again, so the text stays balanced.
  std::string expected;
  for (int k = 0; k < RENDER_NEST_LIMIT; k++) expected += "object[1] { ";
  expected += "object[1] {" + ELL + "}";
  for (int k = 0; k < RENDER_NEST_LIMIT; k++) expected += " }";
  EXPECT_EQ(render(self->value()), expected);
}

// Nesting multiplies elements (16 x 16 x 16 here); one value's text writes
// at most the budget of them and marks the rest.
TEST_F(ArrayFixture, NestedElementsShareOneBudget) {
  // With this the outer array is an int[][][]: 16 middle arrays of 16 references, each to a leaf
  // of 16 numbers, 4096 numbers in total.
  FakeType level2{ELEMENT_TYPE_SZARRAY, &jagged};
  Fake *outer = new Fake(ARRAY, ELEMENT_TYPE_SZARRAY);
  outer->type = &level2;
  owned.push_back(outer);
  for (int i = 0; i < 16; i++) {
    Fake *middle = new Fake(ARRAY, ELEMENT_TYPE_SZARRAY);
    middle->type = &jagged;
    owned.push_back(middle);
    for (int j = 0; j < 16; j++) {
      auto *r = new Fake(REF, ELEMENT_TYPE_SZARRAY);
      r->target = ints(&int_array, 16);
      owned.push_back(r);
      middle->elements.push_back(r);
    }
    auto *r = new Fake(REF, ELEMENT_TYPE_SZARRAY);
    r->target = middle;
    owned.push_back(r);
    outer->elements.push_back(r);
  }
  std::string text = render(outer->value());
  size_t leaves = 0;
  // Only leaves match this text, since the outer levels print as int[][16] or int[][][16].
  // Stepping at forward by one keeps the same match from being found again.
  for (size_t at = 0; (at = text.find("int[16] {", at)) != std::string::npos; at++) leaves++;
  EXPECT_GT(leaves, 0u);
  // 512 divided by 17 is about 30 leaves, so 40 leaves some room, while rendering without a budget
  // would show 256.
  EXPECT_LT(leaves, 40u);  // 512 elements, 17 per shown leaf array with its own entry
  EXPECT_NE(text.find(ELL), std::string::npos);
  EXPECT_EQ(text.rfind(" }"), text.size() - 2);  // every bracket still closed
  // The next value starts with a budget of its own.
  EXPECT_EQ(render(ints(&int_array, 3)->value()), "int[3] { 1, 2, 3 }");
}

}  // namespace
