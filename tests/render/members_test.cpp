// Method signatures as the call path reads them: the receiver flag, the
// generic parameter count, each parameter's outer shape, and refusal of a
// blob that ends inside a type.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "render/render.h"
#include "tests/metadata/md_builder.h"

namespace {

// A MethodDef row per signature blob: RVA, ImplFlags, Flags, Name,
// Signature, ParamList (all 16-bit indexes but the RVA).
struct Methods {
  // Kept beside the module so the buffer handed to the parser lives as long as the module that
  // method_sig reads later.
  std::unique_ptr<uint8_t[]> bytes;
  Module module{};
  explicit Methods(const std::vector<Bytes> &sigs) {
    std::vector<uint32_t> offsets;
    Bytes blobs = blob_heap(sigs, &offsets);
    Bytes rows;
    for (uint32_t off : offsets) {
      // A row is 14 bytes: four for the RVA, then five 16-bit columns. Signature, the fourth of
      // those, is the one that differs between rows.
      put(rows, 0, 4);
      append(rows, u16s({0, 0, 0, off, 1}));
    }
    Bytes block = md_root({{"#~", md_tilde(0, {{MD_METHODDEF, uint32_t(sigs.size())}}, rows)}, {"#Blob", blobs}});
    bytes.reset(new uint8_t[block.size()]);
    memcpy(bytes.get(), block.data(), block.size());
    EXPECT_EQ(md_parse_metadata(&module.pe, bytes.get(), block.size()), 0);
    module.pe_state = 1;
  }
};

// Bits of a signature's first byte. With GENERIC set, the generic count comes before the parameter
// count. BYREF below is also 0x10 but stands where a type begins, so position tells them apart.
constexpr uint8_t HASTHIS = 0x20, GENERIC = 0x10;
constexpr uint8_t VOID_ = 0x01, BOOL_ = 0x02, I4 = 0x08, STR = 0x0e, BYREF = 0x10, VT = 0x11, CLS = 0x12,
                  VAR = 0x13, GINST = 0x15, SZ = 0x1d, MVAR = 0x1e, CMOD = 0x1f, ARR = 0x14, FNPTR = 0x1b;

// The fields after ok count only when ok is 1.
struct SigCase {
  const char *what;
  Bytes blob;
  int ok;
  int has_this;
  uint32_t ngeneric;
  // ref int is listed as BYREF and List<!0>[] as SZ, while a modopt is skipped and the type behind
  // it is listed.
  std::vector<uint32_t> params;  // outer element types
  uint32_t ret;
};

TEST(MethodSig, ReadsEachParameterShape) {
  const SigCase cases[] = {
      {"instance string M(int, string)", {HASTHIS, 2, STR, I4, STR}, 1, 1, 0, {I4, STR}, STR},
      {"static void M()", {0x00, 0, VOID_}, 1, 0, 0, {}, VOID_},
      {"static !!0 M<T>(!!0, List<!0>[])", {GENERIC, 1, 2, MVAR, 0, MVAR, 0, SZ, GINST, CLS, 0x09, 1, VAR, 0}, 1, 0, 1,
       {MVAR, SZ}, MVAR},
      {"instance bool M(ref int, Point, Dictionary<K, List<V>>)",
       {HASTHIS, 3, BOOL_, BYREF, I4, VT, 0x0d, GINST, CLS, 0x09, 2, VAR, 0, GINST, CLS, 0x0d, 1, VAR, 1}, 1, 1, 0,
       {BYREF, VT, GINST}, BOOL_},
      {"modopt before a parameter, a two-dimensional array, a function pointer",
       {0x00, 3, VOID_, CMOD, 0x09, I4, ARR, I4, 2, 0, 0, FNPTR, 0x00, 1, VOID_, I4}, 1, 0, 0, {I4, ARR, FNPTR}, VOID_},
      {"blob ends inside the second parameter", {HASTHIS, 2, VOID_, I4, GINST, CLS}, 0, 0, 0, {}, 0},
      {"more parameters than the blob holds", {0x00, 200, VOID_, I4}, 0, 0, 0, {}, 0},
      {"generic count missing", {GENERIC}, 0, 0, 0, {}, 0},
      {"an element type no signature has", {0x00, 1, VOID_, 0x7f}, 0, 0, 0, {}, 0},
  };
  std::vector<Bytes> blobs;
  for (const SigCase &c : cases) blobs.push_back(c.blob);
  Methods methods(blobs);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    const SigCase &c = cases[i];
    MethodRef m{};
    m.module = &methods.module;
    // Metadata rows count from 1, so case 0 is row 1.
    m.row = uint32_t(i + 1);
    int ok = method_sig(&m);
    EXPECT_EQ(ok, c.ok) << c.what;
    // A refused signature has no fields worth comparing, and a wrong ok has already been reported.
    if (!ok || !c.ok) continue;
    EXPECT_EQ(m.has_this, c.has_this) << c.what;
    EXPECT_EQ(m.ngeneric, c.ngeneric) << c.what;
    EXPECT_EQ(m.ret.elt, c.ret) << c.what;
    // Has to stop the test on a mismatch, because the loop below indexes m.params up to the
    // expected count.
    ASSERT_EQ(m.nparams, c.params.size()) << c.what;
    for (size_t k = 0; k < c.params.size(); k++) EXPECT_EQ(m.params[k].elt, c.params[k]) << c.what << " #" << k;
  }
}

TEST(MethodSig, KeepsTokensAndParameterNumbers) {
  // instance void M(!1, valuetype 0x0d, class List<int>): VAR 1, a TypeRef, a generic instance of TypeRef 2.
  Methods methods({{HASTHIS, 3, VOID_, VAR, 1, VT, 0x0d, GINST, CLS, 0x09, 1, I4}});
  MethodRef m{};
  m.module = &methods.module;
  m.row = 1;
  ASSERT_EQ(method_sig(&m), 1);
  EXPECT_EQ(m.params[0].index, 1u);
  // The token stays in its coded form: 0x0d is row 3 times 4 plus the TypeRef tag 1, and 0x09 is
  // row 2 with the same tag.
  EXPECT_EQ(m.params[1].token, 0x0du);
  EXPECT_EQ(m.params[2].token, 0x09u);
  // For a generic instance, index holds the class-or-valuetype byte that follows GINST, not a
  // parameter number.
  EXPECT_EQ(m.params[2].index, uint32_t(CLS));
}

}  // namespace
