// Decoder tests on small byte fixtures built in memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "metadata/metadata.h"
#include "support/support.h"
#include "tests/metadata/md_builder.h"

namespace {

// An MdFile over an exact-size heap copy of the block, so that any read past
// its end is a sanitizer error rather than a quiet read of neighbours.
struct Parsed {
  // Owns the block that md points into, so texts and blobs taken from md last as long as this
  // object.
  std::unique_ptr<uint8_t[]> bytes;
  MdFile md{};
  int rc = 0;
  // An empty block still gets one byte of memory, so that a real pointer is passed, but the length
  // given to the parser stays 0.
  explicit Parsed(const Bytes &block) : bytes(new uint8_t[block.size() ? block.size() : 1]) {
    // Skipped for an empty block, whose data pointer may be null.
    if (!block.empty()) memcpy(bytes.get(), block.data(), block.size());
    rc = md_parse_metadata(&md, bytes.get(), block.size());
  }
};

// An opened image that gives its memory back, also when it is opened again.
struct OpenMd : MdFile {
  // Zeroes the struct, because the destructor closes it even if nothing was opened.
  OpenMd() : MdFile{} {}
  ~OpenMd() { md_close(this); }
  // Closes the previous image and hands out the struct for the next open, so one variable can
  // serve a row of cases. md_close therefore has to leave it fit for another open or close.
  MdFile *fresh() {
    md_close(this);
    return this;
  }
};

// Replaces a file left under the same name. If it cannot be created the path is returned all the
// same, and the open that follows reports the failure through its code.
std::string write_temp(const std::string &name, const Bytes &bytes) {
  std::string path = testing::TempDir() + "/md_unit_" + name;
  FILE *f = fopen(path.c_str(), "wb");
  if (f) {
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  return path;
}

// Byte 0 is the empty string, so names start at index 1: "Mod" and "Name" get 1 and 5, counting
// the zero after each.
Bytes strings_heap(std::initializer_list<const char *> names, std::vector<uint32_t> *offsets) {
  Bytes b{0};
  for (const char *s : names) {
    offsets->push_back((uint32_t)b.size());
    b.insert(b.end(), s, s + strlen(s) + 1);
  }
  return b;
}

// A one-row Module table: the smallest metadata that parses.
Bytes small_metadata() {
  // The five cells below are one Module row of 2-byte columns. The second is Name, and its index 1
  // selects "Mod" from this heap.
  Bytes strings{0, 'M', 'o', 'd', 0};
  return md_root({{"#~", md_tilde(0, {{MD_MODULE, 1}}, u16s({0, 1, 0, 0, 0}))}, {"#Strings", strings}});
}

}  // namespace

// ---------------------------------------------------------------------------

TEST(CompressedIntegers, DecodeAndStopAtTheBufferEnd) {
  // u and s are the unsigned and the signed reading of the same bytes.
  struct Case {
    Bytes bytes;
    uint32_t u;
    int32_t s;
  };
  // The signed form keeps its sign in the lowest bit. 0x7B is 123: the low bit is set, 123 >> 1 is
  // 61, and 61 - 64 is -3. With two bytes 14 bits remain, so 0x80 0x01 is 0 - 8192. With four
  // bytes 29 bits remain, and a set low bit subtracts 1 << 28.
  const Case cases[] = {
      {{0x03}, 3, 1 - 64},
      {{0x06}, 6, 3},
      {{0x7B}, 0x7B, -3},
      {{0x7F}, 0x7F, -1},
      {{0x01}, 1, -64},
      {{0x80, 0x80}, 128, 64},
      {{0x80, 0x01}, 1, -8192},
      {{0xBF, 0xFF}, 0x3FFF, -1},
      {{0xC0, 0x00, 0x40, 0x00}, 16384, 8192},
      {{0xC0, 0x00, 0x00, 0x01}, 1, -(1 << 28)},
      {{0xDF, 0xFF, 0xFF, 0xFF}, 0x1FFFFFFF, -1},
      {{0xE1, 0x00, 0x00, 0x02}, 0x01000002, 0x00800001},  // 111xxxxx read as 4 bytes
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "first byte 0x" << std::hex << (int)c.bytes[0]);
    uint32_t n = 0;
    // cuint and csint take no end pointer; they report through n how many bytes the number took.
    EXPECT_EQ(cuint(c.bytes.data(), &n), c.u);
    EXPECT_EQ(n, c.bytes.size());
    EXPECT_EQ(csint(c.bytes.data(), &n), c.s);
    EXPECT_EQ(n, c.bytes.size());

    // The bounded readers get a cursor and an end. On success they move the cursor behind the
    // number, here exactly to the end.
    const uint8_t *p = c.bytes.data();
    int ok = 1;
    EXPECT_EQ(cuint_in(&p, c.bytes.data() + c.bytes.size(), &ok), c.u);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(p, c.bytes.data() + c.bytes.size());
    p = c.bytes.data();
    EXPECT_EQ(csint_in(&p, c.bytes.data() + c.bytes.size(), &ok), c.s);
    EXPECT_EQ(ok, 1);

    // One byte short: nothing is decoded and the cursor stays.
    std::unique_ptr<uint8_t[]> cut(new uint8_t[c.bytes.size()]);
    memcpy(cut.get(), c.bytes.data(), c.bytes.size());
    p = cut.get();
    // For the one-byte cases the end now equals the start, so an empty range is covered as well.
    EXPECT_EQ(cuint_in(&p, cut.get() + c.bytes.size() - 1, &ok), 0u);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(p, cut.get());
    // Set back to 1 so that the signed reader has to clear the flag itself.
    ok = 1;
    EXPECT_EQ(csint_in(&p, cut.get() + c.bytes.size() - 1, &ok), 0);
    EXPECT_EQ(ok, 0);
  }
}

// ---------------------------------------------------------------------------

TEST(Layout, IndexWidthsFollowRowCounts) {
  // Gives table the stated number of rows and expects probe_col of probe_table, a column that
  // refers to it, to be width bytes wide.
  struct Case {
    const char *what;
    int table;
    uint32_t rows;
    int probe_table, probe_col;
    unsigned width;
  };
  // A plain index stays at 2 bytes up to 65535 rows. A coded index spends low bits on a table tag,
  // which leaves fewer for the row: Extends and Interface use 2 bits, so 1 << 14 = 16384 rows need
  // 4 bytes; CustomAttribute.Type uses 3 bits, limit 8192; the two Parent columns use 5 bits,
  // limit 2048.
  const Case cases[] = {
      {"Field 65535 -> TypeDef.FieldList", MD_FIELD, 65535, MD_TYPEDEF, 4, 2},
      {"Field 65536 -> TypeDef.FieldList", MD_FIELD, 65536, MD_TYPEDEF, 4, 4},
      {"TypeRef 16383 -> TypeDef.Extends", MD_TYPEREF, 16383, MD_TYPEDEF, 3, 2},
      {"TypeRef 16384 -> TypeDef.Extends", MD_TYPEREF, 16384, MD_TYPEDEF, 3, 4},
      {"TypeSpec 16384 -> InterfaceImpl.Interface", 0x1B, 16384, 0x09, 1, 4},
      {"Param 2047 -> CustomAttribute.Parent", MD_PARAM, 2047, 0x0C, 0, 2},
      {"Param 2048 -> CustomAttribute.Parent", MD_PARAM, 2048, 0x0C, 0, 4},
      {"MethodDef 8191 -> CustomAttribute.Type", MD_METHODDEF, 8191, 0x0C, 1, 2},
      {"MethodDef 8192 -> CustomAttribute.Type", MD_METHODDEF, 8192, 0x0C, 1, 4},
      {"Document 2048 -> CustomDebugInformation.Parent", MD_DOCUMENT, 2048, 0x37, 0, 4},
      {"Document 65536 -> MethodDebugInformation.Document", MD_DOCUMENT, 65536, MD_METHODDEBUGINFO, 0, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // No row content is given; 24 zero bytes per row are more than the listed tables need, so the
    // parser finds enough bytes behind the counts.
    Parsed p(md_root({{"#~", md_tilde(0, {{c.table, c.rows}}, {}, (size_t)c.rows * 24)}}));
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.md.row_counts[c.table], c.rows);
    EXPECT_EQ(p.md.tables[c.table].rows, c.rows);
    // The probed table has no rows in this block, yet its column widths must be worked out.
    EXPECT_EQ(p.md.tables[c.probe_table].col_width[c.probe_col], c.width);
  }
}

TEST(Layout, PdbTakesTypeSystemCountsFromItsPdbStream) {
  // The last count that fits a 2-byte index and the first that does not.
  for (uint32_t methods : {65535u, 65536u}) {
    SCOPED_TRACE(methods);
    // One LocalScope row: Method, ImportScope, VariableList, ConstantList, StartOffset, Length.
    unsigned method_width = methods < 0x10000 ? 2 : 4;
    Bytes row;
    // With 65536 methods this cell takes 4 bytes and the later ones move up by two. Reading
    // StartOffset and Length correctly below shows that the layout followed the count in "#Pdb".
    put(row, 7, method_width);
    put(row, 0, 2);
    put(row, 1, 2);
    put(row, 1, 2);
    put(row, 0x10, 4);
    put(row, 0x20, 4);
    Parsed p(md_root({{"#Pdb", md_pdb_stream({{MD_METHODDEF, methods}, {MD_TYPEDEF, 3}})},
                      {"#~", md_tilde(0, {{MD_LOCALSCOPE, 1}}, row)}}));
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.md.row_counts[MD_METHODDEF], methods);
    EXPECT_EQ(p.md.tables[MD_METHODDEF].rows, 0u);  // counted, but not present in the PDB
    // A counted table without rows reads as 0; row_counts must not be taken as the limit for
    // reading cells.
    EXPECT_EQ(md_get(&p.md, MD_METHODDEF, 1, 0), 0u);
    EXPECT_EQ(p.md.tables[MD_LOCALSCOPE].col_width[0], method_width);
    EXPECT_EQ(md_get(&p.md, MD_LOCALSCOPE, 1, 0), 7u);
    EXPECT_EQ(md_get(&p.md, MD_LOCALSCOPE, 1, 4), 0x10u);
    EXPECT_EQ(md_get(&p.md, MD_LOCALSCOPE, 1, 5), 0x20u);
  }
}

TEST(Layout, HeapSizesWidenIndexesAndExtraDataShiftsRows) {
  Bytes wide_row;
  // The first cell, Generation, is a fixed 2-byte number; the heap flags widen the four after it,
  // which gives 2 + 4 * 4 = 18 bytes.
  put(wide_row, 9, 2);
  put(wide_row, 1, 4);
  put(wide_row, 2, 4);
  put(wide_row, 3, 4);
  put(wide_row, 4, 4);
  // Flags 0x01, 0x02 and 0x04 widen string, GUID and blob indexes; 0x07 sets the three together.
  Parsed wide(md_root({{"#~", md_tilde(0x07, {{MD_MODULE, 1}}, wide_row)}}));
  ASSERT_EQ(wide.rc, 0);
  EXPECT_EQ(wide.md.str_width, 4u);
  EXPECT_EQ(wide.md.guid_width, 4u);
  EXPECT_EQ(wide.md.blob_width, 4u);
  EXPECT_EQ(wide.md.tables[MD_MODULE].row_size, 18u);
  EXPECT_EQ(md_get(&wide.md, MD_MODULE, 1, 4), 4u);

  Parsed narrow(md_root({{"#~", md_tilde(0x00, {{MD_MODULE, 1}}, u16s({9, 1, 2, 3, 4}))}}));
  // Flag 0x40 announces four more bytes between the row counts and the first row.
  Parsed shifted(md_root({{"#~", md_tilde(0x40, {{MD_MODULE, 1}}, u16s({9, 1, 2, 3, 4}))}}));
  ASSERT_EQ(narrow.rc, 0);
  ASSERT_EQ(shifted.rc, 0);
  // The rows lie in two separate buffers, so narrow's offset from its own start is carried over to
  // shifted's buffer and 4 is added.
  EXPECT_EQ(shifted.md.tables[MD_MODULE].first_row, narrow.md.tables[MD_MODULE].first_row - narrow.bytes.get() +
                                                        shifted.bytes.get() + 4);
  EXPECT_EQ(md_get(&shifted.md, MD_MODULE, 1, 0), 9u);
  EXPECT_EQ(md_get(&shifted.md, MD_MODULE, 1, 3), 3u);
}

TEST(Cells, OutOfRangeCellsReadZero) {
  Parsed p(md_root({{"#~", md_tilde(0, {{MD_MODULE, 2}}, u16s({5, 6, 7, 8, 9, 10, 11, 12, 13, 14}))}}));
  ASSERT_EQ(p.rc, 0);
  // Row 1 holds 5 to 9 and row 2 holds 10 to 14, so column 1 of row 2 is 11.
  EXPECT_EQ(md_get(&p.md, MD_MODULE, 2, 1), 11u);
  // Rows count from 1 and the table has two, so 0 and 3 lie just outside on either side.
  EXPECT_EQ(md_get(&p.md, MD_MODULE, 0, 0), 0u);
  EXPECT_EQ(md_get(&p.md, MD_MODULE, 3, 0), 0u);
  EXPECT_EQ(md_get(&p.md, MD_TYPEREF, 1, 0), 0u);
  EXPECT_EQ(md_get(&p.md, MD_MODULE, 1, 7), 0u);  // a column the schema lacks
  // The mask of present tables has 64 bits, so table numbers end at 63.
  EXPECT_EQ(md_get(&p.md, 64, 1, 0), 0u);
}

TEST(Heaps, StringsAndBlobsStayInsideTheirHeap) {
  Bytes strings{0, 'a', 'b', 'c', 0, 'd', 'e'};  // "de" has no terminator
  // Index 1 is the blob "xyz". Index 5 declares five bytes with three left, and index 8 starts a
  // two-byte length whose second byte is missing.
  Bytes blobs{0, 3, 'x', 'y', 'z', 0x05, 'a', 'b', 0x80};
  Parsed p(md_root({{"#~", md_tilde(0, {{MD_MODULE, 1}}, u16s({0, 0, 0, 0, 0}))},
                    {"#Strings", strings},
                    {"#Blob", blobs}}));
  ASSERT_EQ(p.rc, 0);
  EXPECT_STREQ(md_str(&p.md, 1), "abc");
  // An index may point into the middle of a string and then gives its tail.
  EXPECT_STREQ(md_str(&p.md, 2), "bc");
  // "de" runs to the heap's end without a zero, so it reads as empty instead of running on.
  EXPECT_STREQ(md_str(&p.md, 5), "");
  EXPECT_STREQ(md_str(&p.md, (uint32_t)strings.size()), "");

  uint32_t len = 99;
  const uint8_t *b = md_blob(&p.md, 1, &len);
  ASSERT_EQ(len, 3u);
  EXPECT_EQ(memcmp(b, "xyz", 3), 0);
  // Index 0 is a proper empty blob: the pointer stands behind its length byte. An index outside
  // the heap gives the heap's start instead, as checked below, also with length 0.
  EXPECT_EQ(md_blob(&p.md, 0, &len), p.md.blob + 1);
  EXPECT_EQ(len, 0u);
  md_blob(&p.md, 5, &len);  // declares 5 bytes, 3 remain
  EXPECT_EQ(len, 0u);
  md_blob(&p.md, 8, &len);  // a two-byte length cut by the heap's end
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(md_blob(&p.md, (uint32_t)blobs.size(), &len), p.md.blob);
  EXPECT_EQ(len, 0u);

  // A zeroed file has no heaps at all. Callers still get an empty text and a pointer that is not
  // null, so they need no check of their own.
  MdFile empty{};
  EXPECT_STREQ(md_str(&empty, 0), "");
  EXPECT_NE(md_blob(&empty, 0, &len), nullptr);
  EXPECT_EQ(len, 0u);
}

// ---------------------------------------------------------------------------

TEST(Root, MalformedBlocksFail) {
  const Bytes good = small_metadata();
  // Checked first, so that a failure below comes from the damage and not from the block itself.
  ASSERT_EQ(Parsed(good).rc, 0);
  // Offsets in the block built by md_root: version length at 12, the stream
  // count at 30, the first stream header at 32.
  struct Case {
    const char *what;
    std::function<Bytes()> make;
  };
  // The first stream header holds its offset at 32, its size at 36 and its name from 40 on. The
  // cases either damage one spot of a copy of good or build a block that lacks something; the loop
  // builds each one when its turn comes.
  const Case cases[] = {
      {"shorter than 20 bytes", [&] { return Bytes(good.begin(), good.begin() + 19); }},
      {"bad signature", [&] { Bytes b = good; b[0] = 'X'; return b; }},
      {"version length past the end", [&] { Bytes b = good; poke(b, 12, 0xFFFFFFF0, 4); return b; }},
      {"more stream headers than fit", [&] { Bytes b = good; poke(b, 30, 40, 2); return b; }},
      {"stream beyond the block", [&] { Bytes b = good; poke(b, 36, 0x10000, 4); return b; }},
      {"stream offset + size overflows 32 bits", [&] { Bytes b = good; poke(b, 32, 0xFFFFFFF0, 4); return b; }},
      {"unused stream beyond the block",
       [&] {
         // "#US" is laid out last; cutting the block ends it early.
         Bytes b = md_root({{"#~", md_tilde(0, {{MD_MODULE, 1}}, u16s({0, 0, 0, 0, 0}))}, {"#US", Bytes(8)}});
         // The table stream stays whole and just the last four of the eight "#US" bytes go
         // missing. The block must fail although the decoder may have no use for that stream.
         b.resize(b.size() - 4);
         return b;
       }},
      {"no table stream", [&] { return md_root({{"#Strings", Bytes{0}}}); }},
      {"table stream below 24 bytes", [&] { return md_root({{"#~", Bytes(23)}}); }},
      {"row counts beyond the table stream", [&] { Bytes t = md_tilde(0, {{MD_MODULE, 1}}, {}); t.resize(26); return md_root({{"#~", t}}); }},
      {"rows beyond the table stream", [&] { return md_root({{"#~", md_tilde(0, {{MD_MODULE, 2}}, u16s({0, 0, 0, 0, 0}))}}); }},
      {"#Pdb shorter than its row counts",
       [&] {
         Bytes pdb = md_pdb_stream({{MD_METHODDEF, 4}, {MD_TYPEDEF, 2}});
         // The mask still announces two row counts, but room for one remains.
         pdb.resize(pdb.size() - 4);
         return md_root({{"#Pdb", pdb}, {"#~", md_tilde(0, {{MD_MODULE, 1}}, u16s({0, 0, 0, 0, 0}))}});
       }},
      {"stream name without terminator", [&] { Bytes b = good; b.resize(32 + 8 + 2); b[40] = '#'; b[41] = '~'; return b; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Parsed(c.make()).rc, -1);
  }
}

TEST(Root, EveryTruncationFailsWithoutReadingPastTheEnd) {
  std::vector<uint32_t> offs;
  Bytes strings = strings_heap({"Mod", "Name"}, &offs);
  // Of the nine cells five form the Module row and four the Document row. "#Blob" comes last and
  // is 4 bytes long, so no padding follows it and losing even the final byte cuts into a stream. A
  // heap of another length would end in padding here.
  const Bytes block =
      md_root({{"#Pdb", md_pdb_stream({{MD_METHODDEF, 3}})},
               {"#~", md_tilde(0x40, {{MD_MODULE, 1}, {MD_DOCUMENT, 1}}, u16s({0, offs[0], 0, 0, 0, 1, 0, 1, 0}))},
               {"#Strings", strings},
               {"#Blob", Bytes{0, 2, 0, 0}}});
  ASSERT_EQ(Parsed(block).rc, 0);
  for (size_t len = 0; len < block.size(); len++) {
    SCOPED_TRACE(len);
    // Parsed allocates exactly len bytes, so a read behind the cut leaves the allocation.
    Parsed p(Bytes(block.begin(), block.begin() + len));
    EXPECT_EQ(p.rc, -1);
  }
}

TEST(Files, PdbFileOpenCodes) {
  OpenMd md;
  // -1 means that the file could not be opened, -2 that its content, here junk or nothing, is no
  // metadata.
  EXPECT_EQ(md_open_pdb_file(md.fresh(), (testing::TempDir() + "/md_unit_missing.pdb").c_str()), -1);
  EXPECT_EQ(md_open_pdb_file(md.fresh(), write_temp("junk.pdb", Bytes(64, 0x5A)).c_str()), -2);
  EXPECT_EQ(md_open_pdb_file(md.fresh(), write_temp("empty.pdb", Bytes()).c_str()), -2);
  ASSERT_EQ(md_open_pdb_file(md.fresh(), write_temp("good.pdb", small_metadata()).c_str()), 0);
  EXPECT_STREQ(md_str(&md, md_get(&md, MD_MODULE, 1, 1)), "Mod");
  // A zero byte must stand behind an opened image, outside image_size.
  EXPECT_EQ(md.image[md.image_size], 0);
}

// ---------------------------------------------------------------------------
// Names.

namespace {

// TypeDef rows {name, namespace, field list, method list} plus NestedClass
// pairs {nested, enclosing}; all indexes 2 bytes wide.
struct TypeRow {
  // fields and methods are the first Field and MethodDef rows of the type; its range ends where
  // the next type's begins.
  const char *name, *ns;
  uint32_t fields, methods;
};
// Builds a metadata block from the lists and keeps it parsed. Entry i of the type list becomes
// TypeDef row i + 1, which is the number that the nested pairs and the tests use.
struct Types {
  std::unique_ptr<Parsed> parsed;
  Types(const std::vector<TypeRow> &types, const std::vector<std::pair<uint32_t, uint32_t>> &nested,
        uint32_t nfields, uint32_t nmethods) {
    Bytes strings{0};
    Bytes rows;
    for (const TypeRow &t : types) {
      // Indexes are taken before the text is added. An empty namespace still gets its own zero
      // byte, so its index is valid but not 0.
      uint32_t name = (uint32_t)strings.size();
      strings.insert(strings.end(), t.name, t.name + strlen(t.name) + 1);
      uint32_t ns = (uint32_t)strings.size();
      strings.insert(strings.end(), t.ns, t.ns + strlen(t.ns) + 1);
      // Four bytes of flags and five 2-byte cells make a TypeDef row of 14 bytes; the split
      // further down depends on that size.
      put(rows, 0, 4);
      append(rows, u16s({name, ns, 0, t.fields, t.methods}));
    }
    for (auto [inner, outer] : nested) append(rows, u16s({inner, outer}));
    for (uint32_t i = 0; i < nfields; i++) append(rows, u16s({0, 0, 0}));
    // A MethodDef row is also 14 bytes, zero but for ParamList, which is 1.
    for (uint32_t i = 0; i < nmethods; i++) {
      put(rows, 0, 4);
      append(rows, u16s({0, 0, 0, 0, 1}));
    }
    // md_tilde marks each table in this map as present, so tables without rows are left out of it.
    std::map<int, uint32_t> counts{{MD_TYPEDEF, (uint32_t)types.size()}};
    if (!nested.empty()) counts[MD_NESTEDCLASS] = (uint32_t)nested.size();
    if (nfields) counts[MD_FIELD] = nfields;
    if (nmethods) counts[MD_METHODDEF] = nmethods;
    // Rows are written in table-number order: TypeDef, Field, MethodDef, NestedClass.
    Bytes ordered;
    // rows was filled as TypeDef, NestedClass, Field, MethodDef, and these sizes cut it apart
    // again. With 4 types, no nesting and 5 fields, the fields take bytes 56 to 85 and the methods
    // start at 86. A change to a row's layout above must be matched here.
    size_t typedef_bytes = types.size() * 14, nested_bytes = nested.size() * 4, field_bytes = nfields * 6;
    ordered.insert(ordered.end(), rows.begin(), rows.begin() + typedef_bytes);
    ordered.insert(ordered.end(), rows.begin() + typedef_bytes + nested_bytes,
                   rows.begin() + typedef_bytes + nested_bytes + field_bytes);
    // The methods were written last, so they take whatever remains and need no size of their own.
    ordered.insert(ordered.end(), rows.begin() + typedef_bytes + nested_bytes + field_bytes, rows.end());
    ordered.insert(ordered.end(), rows.begin() + typedef_bytes, rows.begin() + typedef_bytes + nested_bytes);
    parsed = std::make_unique<Parsed>(md_root({{"#~", md_tilde(0, counts, ordered)}, {"#Strings", strings}}));
  }
  // The pointer is good for as long as this object lives.
  const MdFile *md() const { return &parsed->md; }
};

std::string full_name(const MdFile *md, uint32_t row) {
  char buf[1024];
  md_type_name(md, row, buf, sizeof buf);
  return buf;
}
std::string short_name(const MdFile *md, uint32_t row) {
  char buf[1024];
  md_type_short(md, row, buf, sizeof buf);
  return buf;
}

}  // namespace

TEST(Names, NestedTypesTakeTheOutermostNamespace) {
  // The same nesting with the NestedClass rows in order, and out of order
  // as a malformed file may have them (then every row must be looked at).
  const std::vector<std::vector<std::pair<uint32_t, uint32_t>>> orders = {{{2, 1}, {3, 2}}, {{3, 2}, {2, 1}}};
  for (const auto &nested : orders) {
    SCOPED_TRACE(nested[0].first == 2 ? "sorted" : "unsorted");
    // The inner types carry a namespace of their own, "Ignored", which must not show up in a name.
    Types t({{"Top", "N", 1, 1}, {"Mid", "Ignored", 1, 1}, {"Leaf", "Ignored", 1, 1}, {"Program", "", 1, 1}},
            nested, 0, 0);
    ASSERT_EQ(t.parsed->rc, 0);
    EXPECT_EQ(enclosing(t.md(), 3), 2u);
    EXPECT_EQ(enclosing(t.md(), 2), 1u);
    // A type that is not nested has 0 as its encloser.
    EXPECT_EQ(enclosing(t.md(), 1), 0u);
    EXPECT_EQ(enclosing(t.md(), 4), 0u);
    EXPECT_EQ(full_name(t.md(), 3), "N.Top.Mid.Leaf");
    EXPECT_EQ(short_name(t.md(), 3), "Top.Mid.Leaf");
    EXPECT_EQ(full_name(t.md(), 1), "N.Top");
    // An empty namespace adds no leading dot.
    EXPECT_EQ(full_name(t.md(), 4), "Program");
    EXPECT_EQ(short_name(t.md(), 4), "Program");

    char small[8];
    // The result is the length of the whole name, 14, although the buffer takes just seven
    // characters and the zero. A caller can tell from it that the name was cut.
    EXPECT_EQ(md_type_name(t.md(), 3, small, sizeof small), 14);
    EXPECT_STREQ(small, "N.Top.M");
  }
}

TEST(Names, LongNamesAreWholeAndCutOnlyAtACharacter) {
  // A chain of three levels of 300 bytes each, in two-byte characters.
  std::string e;
  // 150 characters of two bytes each; the letter put in front brings a level to 301 bytes.
  for (int i = 0; i < 150; i++) e += "\xC3\xA9";
  std::string outer = "O" + e, middle = "M" + e, inner = "I" + e;
  Types t({{outer.c_str(), "Ns", 1, 1}, {middle.c_str(), "", 1, 1}, {inner.c_str(), "", 1, 1}}, {{2, 1}, {3, 2}}, 0, 0);
  ASSERT_EQ(t.parsed->rc, 0);
  // 3 + 301 + 1 + 301 + 1 + 301 = 908 bytes, which fits buf with room to spare, so the next check
  // sees the name uncut.
  const std::string whole = "Ns." + outer + "." + middle + "." + inner;
  char buf[2048];
  EXPECT_EQ(md_type_name(t.md(), 3, buf, sizeof buf), (int)whole.size());
  EXPECT_EQ(std::string(buf), whole);
  // The same name through a Buf, which takes no capacity from the caller.
  Buf b;
  buf_init(&b);
  md_type_name_buf(t.md(), 3, &b);
  EXPECT_EQ(std::string(b.data), whole);
  buf_free(&b);
  // Too small a buffer ends before the character that does not fit.
  for (size_t cap : {5, 6, 7, 100, 101}) {
    // With cap 5 the text "Ns.O" and its zero fit exactly. With cap 6 one more byte is free but
    // the next character needs two, so the text stays the same; cap 7 takes that character in.
    int n = md_type_name(t.md(), 3, buf, cap);
    EXPECT_EQ(n, (int)whole.size());
    std::string got(buf);
    EXPECT_LT(got.size(), cap);
    // Keeps a decoder from passing by cutting far too early: the text may fall at most two bytes
    // short of the room.
    EXPECT_GE(got.size() + 2, cap - 1) << cap;
    EXPECT_EQ(whole.compare(0, got.size(), got), 0) << cap;
    // Looks at the first byte left out. A byte of the form 10xxxxxx continues a character, and
    // finding one here would mean that the cut split it.
    EXPECT_NE((unsigned char)whole[got.size()] & 0xC0, 0x80u) << cap;
  }
}

TEST(Names, NestedClassCyclesEnd) {
  // A lies in B and B in A, while C lies in itself. Following the enclosing types has to stop, and
  // each type on the way shows up once in the name.
  Types t({{"A", "N", 1, 1}, {"B", "N", 1, 1}, {"C", "N", 1, 1}}, {{1, 2}, {2, 1}, {3, 3}}, 0, 0);
  ASSERT_EQ(t.parsed->rc, 0);
  EXPECT_EQ(full_name(t.md(), 1), "N.B.A");
  EXPECT_EQ(short_name(t.md(), 2), "A.B");
  EXPECT_EQ(full_name(t.md(), 3), "N.C");
}

TEST(Names, DeclaringTypeAndFieldRange) {
  // Types 2 and 3 share MethodList 3: type 2 has no methods, type 3 owns 3-4.
  // Fields: type 1 [1,3), type 2 none, type 3 [3,4), type 4 [4,6).
  Types t({{"T1", "", 1, 2}, {"T2", "", 3, 3}, {"T3", "", 3, 3}, {"T4", "", 4, 5}}, {}, 5, 6);
  ASSERT_EQ(t.parsed->rc, 0);
  // T1's methods begin at row 2, so row 1 comes before the first type's range and has no owner.
  // Where two types start at the same row the later one owns it, since the earlier range is empty.
  const uint32_t owner[] = {0, 0, 1, 3, 3, 4, 4};  // by method row 0..6
  for (uint32_t m = 0; m <= 6; m++) EXPECT_EQ(md_type_of_method(t.md(), m), owner[m]) << "method " << m;

  struct Range {
    uint32_t type, first, end;
  };
  // T4 has no successor to bound its range, so the range ends behind the last of the five Field
  // rows, at 6.
  for (Range r : {Range{1, 1, 3}, Range{2, 3, 3}, Range{3, 3, 4}, Range{4, 4, 6}}) {
    uint32_t end = 0;
    EXPECT_EQ(md_field_range(t.md(), r.type, &end), r.first) << "type " << r.type;
    EXPECT_EQ(end, r.end) << "type " << r.type;
  }
}

// ---------------------------------------------------------------------------
// Portable PDB queries.

namespace {

// A PDB with the given Document names (blobs), one MethodDebugInformation
// row per sequence-point blob {document, blob}, LocalScope, LocalVariable
// and StateMachineMethod rows.
struct Scope {
  // variables is the first LocalVariable row of the scope; start and length count IL bytes.
  uint32_t method, variables, start, length;
};
struct Local {
  // The slot is the local's index in the method and is independent of its row.
  uint32_t slot;
  const char *name;
};
// Entry i of a list becomes row i + 1 of its table, except for extra_blobs, which go to the blob
// heap alone.
struct PdbSpec {
  std::vector<Bytes> doc_names;
  // The first number is the Document column. With 0 the blob itself has to name the initial
  // document.
  std::vector<std::pair<uint32_t, Bytes>> methods;
  std::vector<Scope> scopes;
  std::vector<Local> locals;
  // Pairs of the MoveNext row and the row of the kick-off method.
  std::vector<std::pair<uint32_t, uint32_t>> state_machines;
  std::vector<Bytes> extra_blobs;  // name parts
};

// The blobs go into the heap as extra parts, document names, then sequence points. With the parts
// in front, their indexes do not change when document names are added, which lets a test build
// once to learn them and then again to use them.
std::unique_ptr<Parsed> make_pdb(const PdbSpec &s, std::vector<uint32_t> *blob_offsets) {
  std::vector<Bytes> blobs = s.extra_blobs;
  for (const Bytes &d : s.doc_names) blobs.push_back(d);
  for (auto &m : s.methods) blobs.push_back(m.second);
  Bytes heap = blob_heap(blobs, blob_offsets);
  // These positions count from the start of blob_offsets, so the caller's vector has to be empty
  // on entry.
  size_t doc_base = s.extra_blobs.size(), method_base = doc_base + s.doc_names.size();
  std::vector<uint32_t> name_offsets;
  Bytes strings{0};
  for (const Local &l : s.locals) {
    name_offsets.push_back((uint32_t)strings.size());
    strings.insert(strings.end(), l.name, l.name + strlen(l.name) + 1);
  }
  // Rows have to follow in table-number order: Document, MethodDebugInformation, LocalScope,
  // LocalVariable, StateMachineMethod.
  Bytes rows;
  for (size_t i = 0; i < s.doc_names.size(); i++) append(rows, u16s({(*blob_offsets)[doc_base + i], 0, 0, 0}));
  for (size_t i = 0; i < s.methods.size(); i++)
    append(rows, u16s({s.methods[i].first, s.methods[i].second.empty() ? 0 : (*blob_offsets)[method_base + i]}));
  for (const Scope &sc : s.scopes) {
    // Method, ImportScope, VariableList and ConstantList, 2 bytes each, are followed by the two
    // 4-byte numbers StartOffset and Length.
    append(rows, u16s({sc.method, 0, sc.variables, 0}));
    put(rows, sc.start, 4);
    put(rows, sc.length, 4);
  }
  for (size_t i = 0; i < s.locals.size(); i++) append(rows, u16s({0, s.locals[i].slot, name_offsets[i]}));
  for (auto [move_next, kickoff] : s.state_machines) append(rows, u16s({move_next, kickoff}));
  // Leaving out empty lists keeps the mask of present tables in step with the rows written.
  std::map<int, uint32_t> counts;
  if (!s.doc_names.empty()) counts[MD_DOCUMENT] = (uint32_t)s.doc_names.size();
  if (!s.methods.empty()) counts[MD_METHODDEBUGINFO] = (uint32_t)s.methods.size();
  if (!s.scopes.empty()) counts[MD_LOCALSCOPE] = (uint32_t)s.scopes.size();
  if (!s.locals.empty()) counts[MD_LOCALVARIABLE] = (uint32_t)s.locals.size();
  if (!s.state_machines.empty()) counts[MD_STATEMACHINEMETHOD] = (uint32_t)s.state_machines.size();
  // The 40 methods of the assembly keep the method columns at 2 bytes, the width in which the rows
  // above are written.
  return std::make_unique<Parsed>(md_root({{"#Pdb", md_pdb_stream({{MD_METHODDEF, 40}})},
                                           {"#~", md_tilde(0, counts, rows)},
                                           {"#Strings", strings},
                                           {"#Blob", heap}}));
}

std::string doc_name(const MdFile *pdb, uint32_t row, size_t cap) {
  // One byte more than the capacity, filled with '#', so that a write past the capacity shows up
  // below.
  std::vector<char> buf(cap + 1, '#');
  pdb_doc_name(pdb, row, buf.data(), cap);
  EXPECT_EQ(buf[cap], '#') << "wrote past the capacity";
  return std::string(buf.data());
}

}  // namespace

TEST(Pdb, DocumentNamesJoinPartsAndFitTheBuffer) {
  // Part blobs 0..2: "home", "a.cs", "b".
  PdbSpec s;
  // The parts get heap indexes 1, 6 and 11, small enough to stand as single bytes in the names
  // below.
  s.extra_blobs = {{'h', 'o', 'm', 'e'}, {'a', '.', 'c', 's'}, {'b'}};
  std::vector<uint32_t> off;
  make_pdb(s, &off);  // learn the part offsets, then build the real names
  // A name blob is a separator byte followed by part indexes. Index 0 is the empty part, so '/',
  // 0, "home", "a.cs" begins with the separator and gives "/home/a.cs". A separator byte of 0
  // joins the parts directly.
  s.doc_names = {
      {'/', 0, (uint8_t)off[0], (uint8_t)off[1]},  // "/home/a.cs"
      {0, (uint8_t)off[1], (uint8_t)off[2]},       // no separator: "a.csb"
      {'/', (uint8_t)off[0], 0x81},                // a part index cut by the blob's end
      {'\\', (uint8_t)off[0], 0, (uint8_t)off[2]}, // empty middle part keeps its separator
      {'/', 0x7F},                                 // part index beyond the heap: empty
  };
  // make_pdb appends to the vector and reads it from the start, so the first build's offsets have
  // to go.
  off.clear();
  auto p = make_pdb(s, &off);
  ASSERT_EQ(p->rc, 0);
  const MdFile *md = &p->md;
  EXPECT_EQ(doc_name(md, 1, 1024), "/home/a.cs");
  EXPECT_EQ(doc_name(md, 2, 1024), "a.csb");
  EXPECT_EQ(doc_name(md, 3, 1024), "home");
  EXPECT_EQ(doc_name(md, 4, 1024), "home\\\\b");
  EXPECT_EQ(doc_name(md, 5, 1024), "");
  EXPECT_EQ(doc_name(md, 6, 1024), "");  // no such row
  // Five characters and the zero fill the six bytes exactly.
  EXPECT_EQ(doc_name(md, 1, 6), "/home");
  EXPECT_EQ(doc_name(md, 1, 7), "/home");  // no separator without room after it
  EXPECT_EQ(doc_name(md, 1, 8), "/home/a");
  // A capacity of 1 has room for the zero alone.
  EXPECT_EQ(doc_name(md, 1, 1), "");
}

namespace {

// Mirrors a decoded point in an order that suits short braces: IL offset, start line and column,
// end line and column, document, hidden.
struct Point {
  uint32_t il;
  int32_t sl, sc, el, ec;
  uint32_t doc;
  int hidden;
};

std::vector<Point> points_of(const MdFile *pdb, uint32_t method) {
  // Starts at -1 so that a decoder which leaves n alone fails the check below.
  int n = -1;
  SeqPoint *sp = pdb_seqpoints(pdb, method, &n);
  std::vector<Point> out;
  for (int i = 0; i < n; i++)
    out.push_back({sp[i].il_offset, sp[i].start_line, sp[i].start_column, sp[i].end_line, sp[i].end_column,
                   sp[i].document, sp[i].hidden});
  // Null is returned exactly when there are no points.
  EXPECT_EQ(sp == nullptr, n == 0);
  kel_free(sp);
  return out;
}

bool operator==(const Point &a, const Point &b) {
  return a.il == b.il && a.sl == b.sl && a.sc == b.sc && a.el == b.el && a.ec == b.ec && a.doc == b.doc &&
         a.hidden == b.hidden;
}
// Lets gtest print a differing point as text instead of raw bytes.
std::ostream &operator<<(std::ostream &o, const Point &p) {
  return o << "{il " << p.il << " " << p.sl << ":" << p.sc << "-" << p.el << ":" << p.ec << " doc " << p.doc
           << (p.hidden ? " hidden" : "") << "}";
}

constexpr int32_t H = SEQ_HIDDEN_LINE;

}  // namespace

TEST(Pdb, SequencePointBlobs) {
  // Blob bytes: LocalSignature, [InitialDocument], then records
  // ΔIL, ΔLines, ΔColumns, start line/column (first visible: unsigned; later: signed deltas).
  Bytes many{0};
  for (int i = 0; i < 20; i++) {
    // The first record has IL delta 0 and the later ones 2; a zero delta there would be read as a
    // change of document. Lines delta 0 with columns delta 4 keeps a point on one line, four
    // columns wide.
    many.insert(many.end(), {(uint8_t)(i ? 2 : 0), 0, 4});
    if (i == 0)
      many.insert(many.end(), {10, 1});
    else
      many.insert(many.end(), {2, 0});  // csint +1 line, +0 column
  }
  struct Case {
    const char *what;
    // Goes into the Document column; 0 tells the decoder to take the initial document from the
    // blob.
    uint32_t doc_column;
    Bytes blob;
    std::vector<Point> expect;
  };
  // In {0, 0, 1, 10, 7, 5} the signature is 0, IL is 0 and the point spans one more line, so the
  // column delta is signed: 10 means +5. It starts at 7:5 and ends at 8:10. On a single line the
  // column delta is unsigned, so 4 leads from column 5 to 9. Lines and columns both 0 mark a
  // hidden point, which has no start fields. Later starts are relative to the last visible point.
  const std::vector<Case> cases = {
      {"empty blob", 1, {}, {}},
      {"header only", 1, {0}, {}},
      {"header with initial document only", 0, {0, 2}, {}},
      {"first record with zero IL delta is a point", 1, {0, 0, 1, 10, 7, 5}, {{0, 7, 5, 8, 10, 1, 0}}},
      {"initial document from the header", 0, {0, 3, 0, 0, 4, 7, 5}, {{0, 7, 5, 7, 9, 3, 0}}},
      {"document record changes later points only",
       1,
       {0, 0, 0, 4, 7, 5, /*doc*/ 0, 2, 3, 0, 4, 2, 0},
       {{0, 7, 5, 7, 9, 1, 0}, {3, 8, 5, 8, 9, 2, 0}}},
      {"hidden point keeps the running line",
       1,
       {0, 0, 0, 4, 7, 5, 2, 0, 0, 2, 0, 4, 4, 2},
       {{0, 7, 5, 7, 9, 1, 0}, {2, H, 0, 0, 0, 1, 1}, {4, 9, 6, 9, 10, 1, 0}}},
      {"two lines down, four columns left", 1, {0, 0, 2, 0x79, 7, 9}, {{0, 7, 9, 9, 5, 1, 0}}},
      {"first record hidden", 1, {0, 0, 0, 0, 1, 0, 4, 7, 5}, {{0, H, 0, 0, 0, 1, 1}, {1, 7, 5, 7, 9, 1, 0}}},
      {"truncated record ends the decode", 1, {0, 0, 0, 4, 7, 5, 2, 0, 4, 4}, {{0, 7, 5, 7, 9, 1, 0}}},
      {"truncated compressed integer", 1, {0, 0, 0, 4, 7, 5, 2, 0, 0xC0, 0}, {{0, 7, 5, 7, 9, 1, 0}}},
  };
  PdbSpec s;
  s.doc_names = {{'/', 0}, {'/', 0}, {'/', 0}};  // Document rows 1 to 3
  for (const Case &c : cases) s.methods.push_back({c.doc_column, c.blob});
  s.methods.push_back({1, many});
  std::vector<uint32_t> off;
  auto p = make_pdb(s, &off);
  ASSERT_EQ(p->rc, 0);
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(points_of(&p->md, (uint32_t)i + 1), cases[i].expect);
  }
  // The row behind the table's cases holds the 20-point blob, long enough to make the decoder's
  // result grow.
  std::vector<Point> grown = points_of(&p->md, (uint32_t)cases.size() + 1);
  ASSERT_EQ(grown.size(), 20u);
  for (int i = 0; i < 20; i++) EXPECT_EQ(grown[i], (Point{(uint32_t)(2 * i), 10 + i, 1, 10 + i, 5, 1, 0}));
  // A row that the table does not have gives no points.
  EXPECT_TRUE(points_of(&p->md, 99).empty());
}

TEST(Pdb, PointsThatBreakTheFormatMakeTheMethodUnusable) {
  // Each blob is one good point (IL 0, 7:5-7:9 in document 1) followed by a
  // record that breaks the format; il_size is the method body's size.
  struct Case {
    const char *what;
    uint32_t doc_column;
    Bytes blob;
    uint32_t il_size;
  };
  // The offset case has il_size 0x10 and a second point at 0x10: valid offsets end at 0x0F, so one
  // equal to the size is already outside. In the end column case 0xC0 0x01 0x00 0x00 decodes to
  // 0x10000, which is added to start column 5.
  const Case bad[] = {
      {"document record naming no Document row", 1, {0, 0, 0, 4, 7, 5, 0, 9, 2, 0, 4, 2, 0}, 0},
      {"document row 0", 1, {0, 0, 0, 4, 7, 5, 0, 0, 2, 0, 4, 2, 0}, 0},
      {"initial document out of range", 0, {0, 7, 0, 0, 4, 7, 5}, 0},
      {"negative start column", 1, {0, 0, 0, 4, 7, 5, 2, 0, 4, 2, 0x75}, 0},   // column 5 - 6
      {"negative line", 1, {0, 0, 0, 4, 7, 5, 2, 0, 4, 0x71, 0}, 0},          // line 7 - 8
      {"end column past 0xFFFF", 1, {0, 0, 0, 0xC0, 0x01, 0x00, 0x00, 7, 5}, 0},
      {"line at 0x20000000", 1, {0, 0, 1, 2, 0xDF, 0xFF, 0xFF, 0xFF, 5}, 0},  // end line 0x1FFFFFFF + 1
      {"IL offset past the body", 1, {0, 0, 0, 4, 7, 5, 0x10, 0, 4, 2, 0}, 0x10},
      {"compressed integer with first byte 111xxxxx", 1, {0, 0, 0, 4, 7, 5, 2, 0xE0, 0, 0, 0}, 0},
  };
  PdbSpec s;
  // Two Document rows exist, so 1 is valid while 7 and 9 name nothing.
  s.doc_names = {{'/', 0}, {'/', 0}};
  for (const Case &c : bad) s.methods.push_back({c.doc_column, c.blob});
  // The same blob with a body large enough, and a good neighbour, stay usable.
  s.methods.push_back({1, {0, 0, 0, 4, 7, 5, 0x10, 0, 4, 2, 0}});
  std::vector<uint32_t> off;
  auto p = make_pdb(s, &off);
  ASSERT_EQ(p->rc, 0);
  for (size_t i = 0; i < sizeof bad / sizeof bad[0]; i++) {
    SCOPED_TRACE(bad[i].what);
    // Both outputs begin with values that the test would reject, so the call has to set them
    // itself.
    int n = 7;
    bool broken = false;
    SeqPoint *sp = pdb_seqpoints_checked(&p->md, (uint32_t)i + 1, bad[i].il_size, &n, &broken);
    // The good first point is dropped too: a method is decoded whole or not at all once its blob
    // breaks the format.
    EXPECT_EQ(sp, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(broken);
    kel_free(sp);
  }
  int n = 0;
  uint32_t good = (uint32_t)(sizeof bad / sizeof bad[0]) + 1;
  bool broken = true;
  // A body of 0x11 bytes makes 0x10 its last valid offset, so the same bytes now pass.
  SeqPoint *sp = pdb_seqpoints_checked(&p->md, good, 0x11, &n, &broken);
  ASSERT_EQ(n, 2);
  EXPECT_FALSE(broken);
  EXPECT_EQ(sp[1].il_offset, 0x10u);
  kel_free(sp);
  // Without the body's size the offset is not judged.
  sp = pdb_seqpoints(&p->md, 8, &n);
  // Row 8 is the "IL offset past the body" case, addressed by its fixed number; a case inserted
  // before it would shift the row.
  EXPECT_EQ(n, 2);
  kel_free(sp);
}

TEST(Pdb, TruncatedBlobsNeverReadTheirNeighbours) {
  // Each cut of a three-point blob is followed in the heap by the next,
  // longer cut, whose bytes would decode as more points; the last one ends
  // the heap. Only complete points may come back.
  const Bytes full{0, 0, 0, 4, 7, 5, 2, 0, 4, 2, 0, 3, 1, 2, 4, 2};
  const size_t complete_at[] = {6, 11, 16};  // blob length after which point k is complete
  PdbSpec s;
  s.doc_names = {{'/', 0}, {'/', 0}, {'/', 0}};  // Document rows 1 to 3
  // Runs from the empty blob to the full one, so method row len + 1 holds the cut of len bytes.
  for (size_t len = 0; len <= full.size(); len++) {
    s.methods.push_back({1, Bytes(full.begin(), full.begin() + len)});
  }
  std::vector<uint32_t> off;
  auto p = make_pdb(s, &off);
  ASSERT_EQ(p->rc, 0);
  for (size_t len = 0; len <= full.size(); len++) {
    size_t want = 0;
    // Counts the points that fit whole: a blob of 12 bytes holds two, and its extra byte must not
    // start a third.
    for (size_t at : complete_at) want += len >= at;
    EXPECT_EQ(points_of(&p->md, (uint32_t)len + 1).size(), want) << "blob of " << len << " bytes";
  }
}

namespace {

// Locals of method at offset as "name:slot:start:end", space-separated.
std::string locals_text(const MdFile *pdb, uint32_t method, int64_t offset) {
  int n = -1;
  PdbLocal *locals = pdb_locals(pdb, method, offset, &n);
  // Unlike pdb_seqpoints, this returns memory even when there are no locals, so it is freed in
  // both cases.
  EXPECT_NE(locals, nullptr);
  std::string got;
  for (int i = 0; i < n; i++) {
    if (i) got += " ";
    got += std::string(locals[i].name) + ":" + std::to_string(locals[i].slot) + ":" +
           std::to_string(locals[i].scope_start) + ":" + std::to_string(locals[i].scope_end);
  }
  kel_free(locals);
  return got;
}

}  // namespace

TEST(Pdb, LocalsOfCoveringScopes) {
  PdbSpec s;
  // A scope's variables run up to the next scope's first one: rows 1 and 2 for the first scope,
  // row 3 for the second, row 4 for the third. The fourth starts at row 9, which does not exist.
  // Ends are start plus length, so the second scope covers 5 to 14.
  s.scopes = {{1, 1, 0, 20}, {1, 3, 5, 10}, {2, 4, 0, 8}, {4, 9, 0, 4}};
  s.locals = {{0, "a"}, {1, "b"}, {2, "c"}, {0, "d"}};
  s.state_machines = {{5, 2}, {7, 3}};
  std::vector<uint32_t> off;
  auto p = make_pdb(s, &off);
  ASSERT_EQ(p->rc, 0);
  struct Case {
    uint32_t method;
    int64_t offset;
    std::string expect;  // name:slot:start:end, space-separated
  };
  // The nested scope is probed at its edges: offsets 5 and 14 include "c", 4 and 15 do not. Locals
  // of the outer scope come before those of the inner one.
  const Case cases[] = {
      {1, -1, "a:0:0:20 b:1:0:20 c:2:5:15"},
      {1, 5, "a:0:0:20 b:1:0:20 c:2:5:15"},
      {1, 14, "a:0:0:20 b:1:0:20 c:2:5:15"},
      {1, 15, "a:0:0:20 b:1:0:20"},
      {1, 4, "a:0:0:20 b:1:0:20"},
      {1, 20, ""},
      {2, 0, "d:0:0:8"},
      {3, -1, ""},
      {4, -1, ""},  // VariableList beyond the LocalVariable table
      {0, -1, ""},
      {5, -1, ""},  // past the last scope's method
  };
  for (const Case &c : cases)
    EXPECT_EQ(locals_text(&p->md, c.method, c.offset), c.expect) << "method " << c.method << " offset " << c.offset;
  EXPECT_EQ(pdb_kickoff_of(&p->md, 5), 2u);
  EXPECT_EQ(pdb_kickoff_of(&p->md, 7), 3u);
  EXPECT_EQ(pdb_kickoff_of(&p->md, 2), 0u);
  // Row 6 falls between the stored keys 5 and 7, so a search must not settle for a neighbour.
  EXPECT_EQ(pdb_kickoff_of(&p->md, 6), 0u);
}

TEST(Pdb, UnsortedTablesGiveWhatAFullScanGives) {
  // The format keeps LocalScope and StateMachineMethod sorted by method; a
  // file that does not must still yield every matching row, in row order.
  PdbSpec s;
  // The scopes of method 2 stand on both sides of method 1's. Variable runs follow the table's row
  // order, not the method: the third scope starts at variable 3 and, being last, runs to the end
  // of that table.
  s.scopes = {{2, 1, 0, 8}, {1, 2, 0, 20}, {2, 3, 4, 2}};
  s.locals = {{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}};
  // The keys come as 7, 5, 6, so a search that relies on order could miss rows that exist.
  s.state_machines = {{7, 3}, {5, 2}, {6, 4}};
  std::vector<uint32_t> off;
  auto p = make_pdb(s, &off);
  ASSERT_EQ(p->rc, 0);
  EXPECT_EQ(locals_text(&p->md, 2, -1), "a:0:0:8 c:2:4:6 d:3:4:6");
  EXPECT_EQ(locals_text(&p->md, 2, 5), "a:0:0:8 c:2:4:6 d:3:4:6");
  // The third scope covers offsets 4 and 5, so 7 is left to the first scope alone.
  EXPECT_EQ(locals_text(&p->md, 2, 7), "a:0:0:8");
  EXPECT_EQ(locals_text(&p->md, 1, -1), "b:1:0:20");
  EXPECT_EQ(locals_text(&p->md, 3, -1), "");
  EXPECT_EQ(pdb_kickoff_of(&p->md, 5), 2u);
  EXPECT_EQ(pdb_kickoff_of(&p->md, 6), 4u);
  EXPECT_EQ(pdb_kickoff_of(&p->md, 7), 3u);
  EXPECT_EQ(pdb_kickoff_of(&p->md, 8), 0u);
}

// ---------------------------------------------------------------------------
// Assembly images.

TEST(Pe, Pe32AndPe32PlusFindTheSameMetadata) {
  const Bytes md = small_metadata();
  // The two forms differ in the magic number and in where the data directories begin, 96 or 112
  // bytes into the optional header, while the section content is the same.
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    OpenMd pe;
    ASSERT_EQ(md_open_pe(pe.fresh(), write_temp(plus ? "plus.dll" : "pe32.dll", pe_image(plus, md, {})).c_str()), 0);
    EXPECT_EQ(pe.tables[MD_MODULE].rows, 1u);
    EXPECT_STREQ(md_str(&pe, md_get(&pe, MD_MODULE, 1, 1)), "Mod");
    // Without debug entries there is neither an embedded PDB nor a path, and the path must be an
    // empty text instead of null.
    EXPECT_EQ(pe.embedded_pdb_offset, 0u);
    EXPECT_STREQ(pe.pdb_path, "");
  }
}

namespace {

// The entry is "RSDS", 16 bytes of GUID, 4 bytes of age and the path with its zero. The resize
// fills the 20 bytes in the middle with 0x11, the value that a test later expects in the GUID.
Bytes codeview(const std::string &path) {
  Bytes b{'R', 'S', 'D', 'S'};
  b.resize(24, 0x11);
  b.insert(b.end(), path.begin(), path.end());
  b.push_back(0);
  return b;
}

// The entry is "MPDB", the inflated size and raw deflate data. The size is a parameter so that a
// test can declare one that does not match.
Bytes embedded(const Bytes &pdb, uint32_t declared) {
  Bytes b{'M', 'P', 'D', 'B'};
  put(b, declared, 4);
  append(b, raw_deflate(pdb));
  return b;
}

// Callers pass pe.fresh() as an argument, so the previous image is closed before a file of the
// same name is written again here.
int open_pe_bytes(MdFile *pe, const char *name, const Bytes &image) {
  return md_open_pe(pe, write_temp(name, image).c_str());
}

}  // namespace

TEST(Pe, MalformedImagesFailWithTheirCodes) {
  const Bytes good = pe_image(false, small_metadata(), {{2, codeview("/x/a.pdb")}});
  PeOffsets at{};
  // Built again from the same input just for the offsets; the layout is identical, so they hold
  // for good too.
  pe_image(false, small_metadata(), {{2, codeview("/x/a.pdb")}}, &at);
  struct Case {
    const char *what;
    std::function<void(Bytes &)> mutate;
    int rc;
  };
  // -2 stands for bad or truncated PE headers, -3 for a missing or unmapped CLI header, -4 for
  // metadata in no section, -5 for a malformed root and -6 for data past the file's end. To reach
  // -6 for the CLI header, the section's virtual size is raised first, so that the address maps to
  // a section but lies behind the file. Damage to debug information leaves the result at 0, since
  // the assembly can be read without symbols.
  const Case cases[] = {
      {"intact", [](Bytes &) {}, 0},
      {"255 bytes", [](Bytes &b) { b.resize(255); }, -2},
      {"no MZ", [](Bytes &b) { b[1] = 'X'; }, -2},
      {"e_lfanew outside the file", [](Bytes &b) { poke(b, 60, 0xFFFFFF00, 4); }, -2},
      {"section table outside the file", [&](Bytes &b) { poke(b, at.nsections, 0xFFFF, 2); }, -2},
      {"optional header size past the end", [](Bytes &b) { poke(b, PE_NT + 20, 0xFFFF, 2); }, -2},
      {"no CLI header", [&](Bytes &b) { poke(b, at.cli_dir, 0, 4); }, -3},
      {"CLI header in no section", [&](Bytes &b) { poke(b, at.cli_dir, 0x90000, 4); }, -3},
      {"CLI header past the end of the file",
       [&](Bytes &b) { poke(b, at.sections + 8, 0x100000, 4); poke(b, at.cli_dir, PE_TEXT_RVA + 0x80000, 4); }, -6},
      {"metadata RVA in no section", [&](Bytes &b) { poke(b, at.cli_header + 8, 0x90000, 4); }, -4},
      {"metadata block past the end of the file", [&](Bytes &b) { poke(b, at.cli_header + 12, 0x7FFFFFFF, 4); }, -6},
      {"metadata root malformed", [&](Bytes &b) { poke(b, at.cli_header + 8, PE_TEXT_RVA + 4, 4); }, -5},
      {"debug directory past the end of the file",
       [&](Bytes &b) { poke(b, at.debug_dir + 4, 0x7FFFFFF0, 4); }, 0},
      {"CodeView data past the end of the file",
       [&](Bytes &b) { poke(b, at.cli_header + 72 + 24, 0x7FFFFFF0, 4); }, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Works on a copy, so the damage of one case does not reach the next.
    Bytes b = good;
    c.mutate(b);
    OpenMd pe;
    EXPECT_EQ(open_pe_bytes(pe.fresh(), "bad.dll", b), c.rc);
  }
  OpenMd pe;
  EXPECT_EQ(md_open_pe(pe.fresh(), (testing::TempDir() + "/md_unit_missing.dll").c_str()), -1);
}

TEST(Pe, DebugDirectoryEntries) {
  // Two Document rows of four cells each. The assembly's own metadata has none, so the row count
  // tells later which block was opened.
  const Bytes pdb_md = md_root({{"#~", md_tilde(0, {{MD_DOCUMENT, 2}}, u16s({0, 0, 0, 0, 0, 0, 0, 0}))}});
  const Bytes md = small_metadata();
  // As long as the file has it, multi-byte characters whole.
  std::string long_path = "/" + std::string(1500, 'p') + "/\xC3\xA9t\xC3\xA9/" + std::string(600, 'q') + ".pdb";
  OpenMd pe, pdb;

  // The first portable CodeView entry names the symbol file; one of another
  // kind (minor version not "PM") is passed over.
  DebugEntry native{2, codeview("/native.pdb"), 0x0100, 0};
  // Leaves the versions at -1, for which the builder writes the portable ones, and has its own
  // stamp so that the entry chosen can be recognised.
  DebugEntry first{2, codeview("/first.pdb"), -1, -1, 0x1234};
  ASSERT_EQ(open_pe_bytes(pe.fresh(), "both.dll",
                          pe_image(true, md, {native, {17, embedded(pdb_md, (uint32_t)pdb_md.size())},
                                              {16, Bytes(8)}, first, {2, codeview("/second.pdb")}})),
            0);
  // The native entry comes earlier and "/second.pdb" later, so this shows both that the kind is
  // checked and that the first match wins.
  EXPECT_STREQ(pe.pdb_path, "/first.pdb");
  EXPECT_EQ(pe.has_codeview, 1);
  EXPECT_EQ(pe.codeview_stamp, 0x1234u);
  EXPECT_EQ(pe.codeview_guid[0], 0x11);
  // The embedded entry is recorded alongside the CodeView one; finding either does not end the
  // search for the other.
  ASSERT_NE(pe.embedded_pdb_offset, 0u);
  ASSERT_EQ(md_open_pdb_embedded(pdb.fresh(), &pe), 0);
  EXPECT_EQ(pdb.tables[MD_DOCUMENT].rows, 2u);
  EXPECT_EQ(pdb.image_size, pdb_md.size());

  ASSERT_EQ(open_pe_bytes(pe.fresh(), "long.dll", pe_image(false, md, {{2, codeview(long_path)}})), 0);
  // The path is over 2000 bytes long, so a reader that cut it to a smaller fixed size would fail
  // here.
  EXPECT_EQ(pe.pdb_path, long_path);
  // A path without its NUL inside the entry is none.
  Bytes open_ended = codeview("/x.pdb");
  open_ended.pop_back();
  ASSERT_EQ(open_pe_bytes(pe.fresh(), "open.dll", pe_image(false, md, {{2, open_ended}})), 0);
  EXPECT_STREQ(pe.pdb_path, "");
  // The entry is dropped as a whole: without a usable path its GUID and stamp do not count either.
  EXPECT_EQ(pe.has_codeview, 0);

  struct Case {
    const char *what;
    Bytes entry;
    int rc;
  };
  Bytes corrupt = embedded(pdb_md, (uint32_t)pdb_md.size());
  // Byte 8 follows the signature and the size, so it is the first byte of the deflate data.
  corrupt[8] = 0xFF;  // reserved block type
  // -2 is an entry without a valid header, -4 data that does not inflate to the declared size, and
  // -5 data that inflates but is no metadata.
  const Case cases[] = {
      {"declared size too small", embedded(pdb_md, (uint32_t)pdb_md.size() - 1), -4},
      {"corrupt deflate data", corrupt, -4},
      {"no MPDB signature", [&] { Bytes e = embedded(pdb_md, 100); e[0] = 'X'; return e; }(), -2},
      {"entry shorter than 8 bytes", Bytes{'M', 'P', 'D', 'B', 1}, -2},
      {"inflated image is no metadata", embedded(Bytes(64, 7), 64), -5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The assembly itself opens in these cases; a bad embedded PDB is reported when it is asked
    // for.
    ASSERT_EQ(open_pe_bytes(pe.fresh(), "emb.dll", pe_image(false, md, {{17, c.entry}})), 0);
    EXPECT_EQ(md_open_pdb_embedded(pdb.fresh(), &pe), c.rc);
  }
  // Versions the format does not define are refused, as the .NET reader does.
  const struct {
    // Minor must be exactly 0x0100, while major may be 0x0100 or, as 0x0101 shows, higher. The
    // pair 0, 0 reaches the file as written, because the builder puts in its defaults for negative
    // values alone.
    int major, minor, rc;
  } versions[] = {{0x0100, 0x0100, 0}, {0x0101, 0x0100, 0}, {0x00FF, 0x0100, -7}, {0x0100, 0x0101, -7}, {0, 0, -7}};
  for (const auto &v : versions) {
    SCOPED_TRACE(v.major * 0x10000 + v.minor);
    DebugEntry e{17, embedded(pdb_md, (uint32_t)pdb_md.size()), v.major, v.minor};
    ASSERT_EQ(open_pe_bytes(pe.fresh(), "ver.dll", pe_image(false, md, {e})), 0);
    EXPECT_EQ(md_open_pdb_embedded(pdb.fresh(), &pe), v.rc);
  }

  ASSERT_EQ(open_pe_bytes(pe.fresh(), "none.dll", pe_image(false, md, {})), 0);
  // -1 says that the assembly has no embedded entry, which differs from having a bad one.
  EXPECT_EQ(md_open_pdb_embedded(pdb.fresh(), &pe), -1);
  // An entry that claims more bytes than the file holds.
  ASSERT_EQ(open_pe_bytes(pe.fresh(), "emb.dll", pe_image(false, md, {{17, embedded(pdb_md, 50)}})), 0);
  // The size is changed in the opened struct because the builder writes true sizes into the file.
  pe.embedded_pdb_size = 0x7FFFFFFF;
  EXPECT_EQ(md_open_pdb_embedded(pdb.fresh(), &pe), -2);
}
