// Tests on assemblies and PDBs built by dotnet from the C# fixtures.
// Lines are found by their "MARK:<name>" tags in the fixture source.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "metadata/metadata.h"
#include "support/support.h"

namespace {

// Reads assemblies and portable PDBs built from the C# fixtures and compares the decoded names,
// sequence points, scopes and state machine links with the fixture source. Expected lines are
// looked up by their marks, so most source edits need no change here. A method row found in the
// assembly serves directly as the row in the PDB, because the two files number methods alike. The
// later tests flip bytes in a symbol image, or change files on disk while they are open, and check
// what the decoder still returns.
const std::string kDir = FIXTURE_DIR;

// The configuration and target framework are part of the path: "Fixture" gives kDir +
// "/Fixture/bin/Debug/net10.0/Fixture.dll". Building the fixtures for another framework needs a
// change here too.
std::string assembly(const std::string &project) {
  return kDir + "/" + project + "/bin/Debug/net10.0/" + project + ".dll";
}

// The mark has to end its line: the position of "MARK:" plus 5 plus the mark's length must equal
// the line's length. So "inner" does not match a longer mark that starts with it, and a blank
// after the mark would hide it. Counting starts at 1, as sequence point lines do.
int mark_line(const std::string &mark) {
  std::ifstream in(kDir + "/src/Program.cs");
  std::string line;
  for (int n = 1; std::getline(in, line); n++)
    if (line.find("MARK:" + mark) != std::string::npos &&
        line.find("MARK:" + mark) + 5 + mark.size() == line.size())
      return n;
  ADD_FAILURE() << "no mark " << mark;
  // No decoded point starts on line -1, so point_on_line gives null and the caller's own assertion
  // stops the test.
  return -1;
}

// Keeps an assembly and its symbols together and closes both at the end. Both start zeroed because
// the destructor closes them even when an open failed.
struct Symbols {
  MdFile pe{}, pdb{};
  // Neither 0 nor one of the open calls' error codes, so a step that did not run cannot pass for a
  // success.
  int pe_rc = -99, pdb_rc = -99;
  ~Symbols() {
    md_close(&pe);
    md_close(&pdb);
  }
};

// Opens the project's assembly and its symbols (sibling file, else embedded).
std::unique_ptr<Symbols> open_project(const std::string &project) {
  auto s = std::make_unique<Symbols>();
  std::string path = assembly(project);
  s->pe_rc = md_open_pe(&s->pe, path.c_str());
  // Dropping the four characters of ".dll" turns ".../Fixture.dll" into ".../Fixture.pdb".
  std::string pdb = path.substr(0, path.size() - 4) + ".pdb";
  // Opening with fopen just tests whether the sibling exists. A sibling that exists but does not
  // parse leaves its error in pdb_rc; the embedded copy is not tried then.
  if (FILE *f = fopen(pdb.c_str(), "rb")) {
    fclose(f);
    s->pdb_rc = md_open_pdb_file(&s->pdb, pdb.c_str());
  } else {
    s->pdb_rc = md_open_pdb_embedded(&s->pdb, &s->pe);
  }
  return s;
}

// Gives "Namespace.Type::Method", such as "Fx.Core.Program::Main". A MethodDef row does not name
// its type, so the owner is looked up from the row; column 3 is Name.
std::string method_name(const MdFile *pe, uint32_t row) {
  char type[1024];
  md_type_name(pe, md_type_of_method(pe, row), type, sizeof type);
  return std::string(type) + "::" + md_str(pe, md_get(pe, MD_METHODDEF, row, 3));
}

// Row of the method whose full name is exactly `name`, or whose name contains
// both parts when `contains` is given.
uint32_t find_method(const MdFile *pe, const std::string &name, const std::string &contains = "") {
  // Rows count from 1 up to and including the row count, which leaves 0 free to mean "not found".
  for (uint32_t r = 1; r <= pe->row_counts[MD_METHODDEF]; r++) {
    std::string n = method_name(pe, r);
    // With both parts given, the first row holding them wins, so "<RunAsync>" and "::MoveNext"
    // find the state machine's method without spelling out the rest of its class name.
    if (contains.empty() ? n == name : (n.find(name) != std::string::npos && n.find(contains) != std::string::npos))
      return r;
  }
  ADD_FAILURE() << "no method " << name << " " << contains;
  return 0;
}

// Nested types are asked for as md_type_name writes them, with dots between the levels.
uint32_t find_type(const MdFile *pe, const std::string &full) {
  char buf[1024];
  for (uint32_t r = 1; r <= pe->row_counts[MD_TYPEDEF]; r++) {
    md_type_name(pe, r, buf, sizeof buf);
    if (full == buf) return r;
  }
  ADD_FAILURE() << "no type " << full;
  return 0;
}

// Copies the decoder's array and frees it here, so that callers own a plain vector. A method
// without points yields null and 0, which makes an empty vector.
std::vector<SeqPoint> points(const MdFile *pdb, uint32_t row) {
  int n = 0;
  SeqPoint *sp = pdb_seqpoints(pdb, row, &n);
  std::vector<SeqPoint> v(sp, sp + n);
  kel_free(sp);
  return v;
}

std::string doc(const MdFile *pdb, uint32_t row) {
  char buf[1024];
  pdb_doc_name(pdb, row, buf, sizeof buf);
  return buf;
}

// The size test comes first because the subtraction after it would wrap around for a text shorter
// than the tail.
bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Finds the first visible point that starts on the line. The result points into v, so v must be a
// named vector that outlives it and is not reassigned meanwhile.
const SeqPoint *point_on_line(const std::vector<SeqPoint> &v, int line) {
  for (const SeqPoint &sp : v)
    if (!sp.hidden && sp.start_line == line) return &sp;
  return nullptr;
}

// One pair of files is opened before the first test and shared by the whole suite for the life of
// the process, so tests must not modify it. The setup does not check the open results; hence the
// tests begin by asserting pe_rc or pdb_rc.
class Fixture : public testing::Test {
 protected:
  static void SetUpTestSuite() { fx = open_project("Fixture").release(); }
  static Symbols *fx;
};
Symbols *Fixture::fx;

}  // namespace

TEST_F(Fixture, PortablePdbBesideTheAssembly) {
  ASSERT_EQ(fx->pe_rc, 0);
  ASSERT_EQ(fx->pdb_rc, 0);
  // Just the tail is compared, since the directory recorded in the assembly depends on where it
  // was built.
  EXPECT_TRUE(ends_with(fx->pe.pdb_path, "/Fixture.pdb")) << fx->pe.pdb_path;
  EXPECT_EQ(fx->pe.embedded_pdb_offset, 0u);
  // In a PDB this count describes the assembly's table, not rows of its own.
  // MethodDebugInformation having as many rows is what lets the other tests use one row number for
  // both files.
  EXPECT_EQ(fx->pdb.row_counts[MD_METHODDEF], fx->pe.row_counts[MD_METHODDEF]);
  EXPECT_EQ(fx->pdb.tables[MD_METHODDEBUGINFO].rows, fx->pe.row_counts[MD_METHODDEF]);
}

TEST_F(Fixture, NestedAndGenericTypeNames) {
  ASSERT_EQ(fx->pe_rc, 0);
  const MdFile *pe = &fx->pe;
  uint32_t leaf = find_type(pe, "Fx.Core.Outer`1.Inner`1.Leaf");
  uint32_t inner = find_type(pe, "Fx.Core.Outer`1.Inner`1");
  ASSERT_NE(leaf, 0u);
  // The direct parent is expected, not the outermost type.
  EXPECT_EQ(enclosing(pe, leaf), inner);
  char buf[256];
  md_type_short(pe, leaf, buf, sizeof buf);
  // The short name drops the namespace but keeps the enclosing types.
  EXPECT_STREQ(buf, "Outer`1.Inner`1.Leaf");
  uint32_t top = find_type(pe, "TopLevel");
  md_type_short(pe, top, buf, sizeof buf);
  EXPECT_STREQ(buf, "TopLevel");

  // The range is half-open: the first row is returned and the row after the last goes to end. An
  // empty range has first equal to end, as NoFields shows below, so the loop would not run.
  uint32_t end = 0, first = md_field_range(pe, inner, &end);
  std::vector<std::string> fields;
  for (uint32_t f = first; f < end; f++) fields.push_back(md_str(pe, md_get(pe, MD_FIELD, f, 1)));
  EXPECT_EQ(fields, (std::vector<std::string>{"First", "Second", "Third"}));
  first = md_field_range(pe, find_type(pe, "Fx.Core.NoFields"), &end);
  EXPECT_EQ(first, end);
}

TEST_F(Fixture, SequencePointsLandOnTheirLines) {
  ASSERT_EQ(fx->pdb_rc, 0);
  struct Case {
    const char *method, *contains, *mark;
  };
  // An empty second text asks for an exact full name. The others are found by two fragments,
  // because the names of closure and state machine classes have further parts that the test leaves
  // open.
  const Case cases[] = {
      {"Fx.Core.Outer`1.Inner`1.Leaf::Deep", "", "leaf"},
      {"Fx.Core.Program::Main", "", "main"},
      {"TopLevel::Plain", "", "toplevel"},
      {"<MakeAdder>b__", "::", "lambda"},               // the lambda's body in its closure class
      {"<RunAsync>", "::MoveNext", "async-before"},    // async state machine
      {"<RunAsync>", "::MoveNext", "async-after"},
      {"<Count>", "::MoveNext", "yield"},              // iterator
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mark);
    uint32_t row = *c.contains ? find_method(&fx->pe, c.method, c.contains) : find_method(&fx->pe, c.method);
    std::vector<SeqPoint> v = points(&fx->pdb, row);
    const SeqPoint *sp = point_on_line(v, mark_line(c.mark));
    // A failed lookup must stop here, as sp is dereferenced next; the message tells which method
    // was picked.
    ASSERT_NE(sp, nullptr) << method_name(&fx->pe, row);
    EXPECT_TRUE(ends_with(doc(&fx->pdb, sp->document), "/src/Program.cs"));
    EXPECT_GT(sp->end_column, sp->start_column);
    // Offsets must rise strictly over the whole list, hidden points included.
    for (size_t i = 1; i < v.size(); i++) EXPECT_LT(v[i - 1].il_offset, v[i].il_offset);
  }
}

TEST_F(Fixture, HiddenPointsAndSeveralDocuments) {
  ASSERT_EQ(fx->pdb_rc, 0);
  std::vector<SeqPoint> v = points(&fx->pdb, find_method(&fx->pe, "Fx.Core.Program::WithHidden"));
  const SeqPoint *before = point_on_line(v, mark_line("hidden-before"));
  const SeqPoint *after = point_on_line(v, mark_line("hidden-after"));
  ASSERT_TRUE(before && after);
  bool hidden_between = false;
  for (const SeqPoint &sp : v)
    if (sp.hidden && sp.il_offset > before->il_offset && sp.il_offset < after->il_offset) {
      hidden_between = true;
      // A hidden point has no real position: its start line is the marker value and its end line
      // is 0.
      EXPECT_EQ(sp.start_line, SEQ_HIDDEN_LINE);
      EXPECT_EQ(sp.end_line, 0);
    }
  EXPECT_TRUE(hidden_between);

  // Assigning to v invalidates before and after, which point into its old contents; they are not
  // used from here on.
  v = points(&fx->pdb, find_method(&fx->pe, "Fx.Core.Program::TwoDocs"));
  const SeqPoint *first = point_on_line(v, mark_line("twodocs"));
  const SeqPoint *other = point_on_line(v, 100);
  ASSERT_TRUE(first && other);
  EXPECT_NE(first->document, other->document);
  EXPECT_TRUE(ends_with(doc(&fx->pdb, other->document), "/src/Other.txt"));
  EXPECT_EQ(v.back().document, first->document);  // back in Program.cs after "#line default"

  // One partial type, its methods in two documents.
  std::string area = doc(&fx->pdb, points(&fx->pdb, find_method(&fx->pe, "Fx.Core.Shape::Area"))[0].document);
  std::string perimeter =
      doc(&fx->pdb, points(&fx->pdb, find_method(&fx->pe, "Fx.Core.Shape::Perimeter"))[0].document);
  // The source file is taken from each method's first point, because documents are recorded for
  // methods and points, not for types.
  EXPECT_TRUE(ends_with(area, "/src/Shapes.cs"));
  EXPECT_TRUE(ends_with(perimeter, "/src/Shapes.More.cs"));
}

TEST_F(Fixture, KickoffOfStateMachines) {
  ASSERT_EQ(fx->pdb_rc, 0);
  const MdFile *pe = &fx->pe, *pdb = &fx->pdb;
  uint32_t run = find_method(pe, "Fx.Core.Program::RunAsync");
  uint32_t count = find_method(pe, "Fx.Core.Program::Count");
  // The lookup goes from the MoveNext row to the method the user wrote. Asked the other way round,
  // or for a plain method, it gives 0.
  EXPECT_EQ(pdb_kickoff_of(pdb, find_method(pe, "<RunAsync>", "::MoveNext")), run);
  EXPECT_EQ(pdb_kickoff_of(pdb, find_method(pe, "<Count>", "::MoveNext")), count);
  EXPECT_EQ(pdb_kickoff_of(pdb, run), 0u);
  EXPECT_EQ(pdb_kickoff_of(pdb, find_method(pe, "Fx.Core.Program::Main")), 0u);
  // The kick-off method itself has no sequence points: its body is the state machine's.
  EXPECT_TRUE(points(pdb, run).empty());
}

TEST_F(Fixture, AsyncResumeOffsets) {
  ASSERT_EQ(fx->pdb_rc, 0);
  uint32_t move_next = find_method(&fx->pe, "<RunAsync>", "::MoveNext");
  std::vector<SeqPoint> v = points(&fx->pdb, move_next);
  const SeqPoint *before = point_on_line(v, mark_line("async-before"));
  const SeqPoint *after = point_on_line(v, mark_line("async-after"));
  ASSERT_TRUE(before && after);
  uint32_t offsets[4] = {};
  // One await: it resumes after the line before it and ahead of the line after it.
  ASSERT_EQ(pdb_async_resumes(&fx->pdb, move_next, offsets, 4), 1);
  EXPECT_GT(offsets[0], before->il_offset);
  EXPECT_LT(offsets[0], after->il_offset);
  // With room for 0 offsets the result is 0 although the method has one await, so the result
  // counts the offsets stored.
  EXPECT_EQ(pdb_async_resumes(&fx->pdb, move_next, offsets, 0), 0);
  // Iterators and plain methods have no awaits.
  EXPECT_EQ(pdb_async_resumes(&fx->pdb, find_method(&fx->pe, "<Count>", "::MoveNext"), offsets, 4), 0);
  EXPECT_EQ(pdb_async_resumes(&fx->pdb, find_method(&fx->pe, "Fx.Core.Program::Main"), offsets, 4), 0);
}

TEST_F(Fixture, LocalsInNestedScopes) {
  ASSERT_EQ(fx->pdb_rc, 0);
  uint32_t row = find_method(&fx->pe, "Fx.Core.Program::Scopes");
  std::vector<SeqPoint> v = points(&fx->pdb, row);
  const SeqPoint *inner_line = point_on_line(v, mark_line("inner"));
  const SeqPoint *end_line = point_on_line(v, mark_line("scopes-end"));
  ASSERT_TRUE(inner_line && end_line);
  // Returns the names joined by blanks and the IL offset where the scope of "inner" ends, or 0
  // when it is not among them. The second value lets the last check probe the exact boundary.
  auto names = [&](int64_t offset) {
    int n = 0;
    PdbLocal *l = pdb_locals(&fx->pdb, row, offset, &n);
    std::string s;
    for (int i = 0; i < n; i++) s += std::string(s.empty() ? "" : " ") + l[i].name;
    uint32_t inner_end = 0;
    for (int i = 0; i < n; i++)
      if (std::string(l[i].name) == "inner") inner_end = l[i].scope_end;
    kel_free(l);
    return std::make_pair(s, inner_end);
  };
  // Offset -1 asks for the locals of all the method's scopes.
  EXPECT_EQ(names(-1).first, "outer inner");
  auto in = names(inner_line->il_offset);
  EXPECT_EQ(in.first, "outer inner");
  EXPECT_EQ(names(end_line->il_offset).first, "outer");
  EXPECT_EQ(names(in.second).first, "outer");  // a scope's end is outside it
}

TEST(Variants, EmbeddedAndPe32PlusMatchThePortableBuild) {
  auto base = open_project("Fixture");
  ASSERT_EQ(base->pdb_rc, 0);
  for (const char *project : {"FixtureEmbedded", "FixtureX64"}) {
    SCOPED_TRACE(project);
    auto other = open_project(project);
    ASSERT_EQ(other->pe_rc, 0);
    ASSERT_EQ(other->pdb_rc, 0);
    if (std::string(project) == "FixtureEmbedded") {
      // Shows that the assembly carries its symbols; open_project would have preferred a sibling
      // file.
      EXPECT_NE(other->pe.embedded_pdb_offset, 0u);
    }

    // The optional header's magic tells PE32 (0x10B) from PE32+ (0x20B).
    auto magic = [](const MdFile &m) {
      // The little-endian offset at byte 60 leads to the PE signature. The optional header follows
      // 4 signature bytes and 20 bytes of file header, hence nt + 24. The cast keeps a top byte of
      // 0x80 or more from shifting into the sign bit of an int.
      uint32_t nt = m.image[60] | m.image[61] << 8 | m.image[62] << 16 | (uint32_t)m.image[63] << 24;
      return m.image[nt + 24] | m.image[nt + 25] << 8;
    };
    EXPECT_EQ(magic(base->pe), 0x10B);
    EXPECT_EQ(magic(other->pe), std::string(project) == "FixtureX64" ? 0x20B : 0x10B);

    ASSERT_EQ(other->pe.row_counts[MD_METHODDEF], base->pe.row_counts[MD_METHODDEF]);
    for (uint32_t r = 1; r <= base->pe.row_counts[MD_METHODDEF]; r++) {
      ASSERT_EQ(method_name(&other->pe, r), method_name(&base->pe, r));
      std::vector<SeqPoint> a = points(&base->pdb, r), b = points(&other->pdb, r);
      ASSERT_EQ(a.size(), b.size()) << method_name(&base->pe, r);
      for (size_t i = 0; i < a.size(); i++) {
        // Compares the bytes of the fields that precede document. Document row numbers may differ
        // between builds, so those are compared by path on the next line.
        EXPECT_EQ(memcmp(&a[i], &b[i], offsetof(SeqPoint, document)), 0) << method_name(&base->pe, r);
        EXPECT_EQ(doc(&base->pdb, a[i].document), doc(&other->pdb, b[i].document));
      }
    }
  }
}

TEST(Robustness, CorruptedSymbolImagesStayInBounds) {
  // Flip bytes all over an inflated PDB and run every query on every method:
  // no read may leave the image (the sanitizer build checks), and no decoder
  // may produce more points than its blob has bytes.
  auto s = open_project("FixtureEmbedded");
  ASSERT_EQ(s->pdb_rc, 0);
  const uint64_t size = s->pdb.image_size;
  // A fixed seed makes each run damage the same bytes, so a failure can be repeated.
  uint32_t state = 12345;
  for (int round = 0; round < 200; round++) {
    // A new copy of exactly the image's size: damage does not add up over the rounds, and a read
    // past the end leaves the allocation, where a sanitizer sees it.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    memcpy(copy.get(), s->pdb.image, size);
    for (int k = 0; k < 8; k++) {
      state = state * 1103515245 + 12345;
      // The XOR value lies between 1 and 255: a top byte of 254 gives 255, and 255 gives 1. It is
      // not 0, so the flip changes the byte.
      copy[(state >> 8) % size] ^= (uint8_t)(1 + (state >> 24) % 255);
    }
    MdFile md{};
    // Refusing a damaged image is a valid outcome; the queries need one that still parses.
    if (md_parse_metadata(&md, copy.get(), size) != 0) continue;
    char buf[1024];
    for (uint32_t d = 1; d <= md.tables[MD_DOCUMENT].rows; d++) pdb_doc_name(&md, d, buf, sizeof buf);
    // The count comes from the intact assembly, so rows that the damaged PDB no longer has are
    // asked for as well.
    for (uint32_t m = 1; m <= s->pe.row_counts[MD_METHODDEF]; m++) {
      int n = 0;
      SeqPoint *sp = pdb_seqpoints(&md, m, &n);
      uint32_t len = 0;
      md_blob(&md, md_get(&md, MD_METHODDEBUGINFO, m, 1), &len);
      EXPECT_LE((uint32_t)n, len);
      kel_free(sp);
      PdbLocal *l = pdb_locals(&md, m, -1, &n);
      // A name lies inside the string heap, or is the empty text of a missing one.
      for (int i = 0; i < n; i++) EXPECT_TRUE(!l[i].name[0] || strlen(l[i].name) < md.strings_size);
      kel_free(l);
      // The result may be anything after the damage; the call is made for its memory accesses.
      pdb_kickoff_of(&md, m);
    }
  }
}

// What a build or a user may do to a file that tavrin has open.
std::vector<char> file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Truncating keeps the same file on disk, unlike a rename, so a reader that has it open faces the
// new bytes. The temporary stream closes at the end of the statement, so they are written before
// the caller goes on.
void write_file(const std::string &to, const std::vector<char> &b) {
  std::ofstream(to, std::ios::binary | std::ios::trunc).write(b.data(), (std::streamsize)b.size());
}

// apply gets the open file's path, a spare path beside it and the original bytes. A plain function
// pointer suffices because the lambdas capture nothing.
struct Change {
  const char *what;
  void (*apply)(const std::string &path, const std::string &other, const std::vector<char> &bytes);
};

// "unchanged" must stay first: the tests recognise the control case by comparing with the text
// pointer of kChanges[0].
const Change kChanges[] = {
    {"unchanged", [](const std::string &, const std::string &, const std::vector<char> &) {}},
    {"cut short", [](const std::string &p, const std::string &, const std::vector<char> &) {
       ASSERT_EQ(truncate(p.c_str(), 4096), 0);
     }},
    {"rewritten in place, same size",
     [](const std::string &p, const std::string &, const std::vector<char> &b) {
       write_file(p, std::vector<char>(b.size(), 0x7F));
       // The size stays equal, so a clearly different modification time is set to make the change
       // visible even within one clock tick. UTIME_OMIT leaves the access time as it is.
       struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
       ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), later, 0), 0);
     }},
    {"replaced by rename", [](const std::string &p, const std::string &o, const std::vector<char> &b) {
       // The new file holds the same bytes, so what changes is the file behind the path, not its
       // content.
       write_file(o, b);
       ASSERT_EQ(rename(o.c_str(), p.c_str()), 0);
     }},
    {"deleted", [](const std::string &p, const std::string &, const std::vector<char> &) {
       ASSERT_EQ(unlink(p.c_str()), 0);
     }},
};

// An assembly rewritten while it is open: what was read of it stays, the
// parts asked for afterwards read as absent, and the change is reported.
// Large.dll is big enough that most method headers lie on pages the
// opening did not read.
TEST(Rewritten, AChangedAssemblyIsReportedAndNeverRead) {
  std::vector<char> bytes = file_bytes(assembly("Large"));
  ASSERT_GT(bytes.size(), 256u * 1024);
  std::string path = testing::TempDir() + "/md_rewritten.dll", other = path + ".new";
  for (const Change &c : kChanges) {
    SCOPED_TRACE(c.what);
    write_file(path, bytes);
    MdFile pe{};
    ASSERT_EQ(md_open_pe(&pe, path.c_str()), 0);
    uint32_t methods = pe.row_counts[MD_METHODDEF];
    ASSERT_GT(methods, 100u);
    // Reading method 1 now, before the change, is what allows the check below that it keeps its
    // size.
    uint32_t first = md_method_body_size(&pe, 1);  // read before the change
    EXPECT_GT(first, 0u);
    std::string name = method_name(&pe, methods);
    c.apply(path, other, bytes);

    uint32_t absent = 0;
    // Adds 1 for each method whose body size reads as 0.
    for (uint32_t m = 1; m <= methods; m++) absent += md_method_body_size(&pe, m) == 0;
    EXPECT_EQ(md_method_body_size(&pe, 1), first);
    EXPECT_EQ(method_name(&pe, methods), name);  // what was read before the change stays
    if (c.what == kChanges[0].what) {
      EXPECT_EQ(absent, 0u);
      EXPECT_EQ(md_file_changed(&pe), 0);
    } else {
      // The exact number is left open, since it depends on how much was read before the change.
      EXPECT_GT(absent, 0u);
      EXPECT_EQ(md_file_changed(&pe), 1);
    }
    MdFile pdb{};
    md_open_pdb_embedded(&pdb, &pe);  // no embedded copy: nothing to read, no crash
    md_close(&pdb);
    md_close(&pe);
    // Clears the path for the next case; after "deleted" the call just fails, and its result is
    // ignored.
    unlink(path.c_str());
  }
}

// A symbol file rewritten, cut short or deleted while it is open: the
// points read before stay, every method's points afterwards are its own or
// none (never another file's bytes), and the change is reported. Large.pdb
// is many times the piece that the opening reads.
TEST(Rewritten, AChangedSymbolFileIsReportedAndNeverRead) {
  std::string original = assembly("Large");
  original = original.substr(0, original.size() - 4) + ".pdb";
  std::vector<char> bytes = file_bytes(original);
  ASSERT_GT(bytes.size(), 256u * 1024);
  // Opened on the original, which the test leaves alone, to supply the right points while the copy
  // is changed.
  MdFile whole{};
  ASSERT_EQ(md_open_pdb_file(&whole, original.c_str()), 0);
  uint32_t methods = whole.tables[MD_METHODDEBUGINFO].rows;
  ASSERT_GT(methods, 100u);
  uint32_t first = 0;
  // Needs a method that has points; with an empty list the later check that they stay would prove
  // nothing.
  for (uint32_t m = 1; m <= methods && !first; m++)
    if (!points(&whole, m).empty()) first = m;
  ASSERT_NE(first, 0u);
  auto same = [](const std::vector<SeqPoint> &a, const std::vector<SeqPoint> &b) {
    return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
  };

  std::string path = testing::TempDir() + "/md_rewritten.pdb", other = path + ".new";
  for (const Change &c : kChanges) {
    SCOPED_TRACE(c.what);
    write_file(path, bytes);
    MdFile pdb{};
    ASSERT_EQ(md_open_pdb_file(&pdb, path.c_str()), 0);
    std::vector<SeqPoint> before = points(&pdb, first);
    std::string doc_name = doc(&pdb, 1);
    c.apply(path, other, bytes);

    uint32_t own = 0, none = 0;
    for (uint32_t m = 1; m <= methods; m++) {
      std::vector<SeqPoint> got = points(&pdb, m), want = points(&whole, m);
      // A method without points compares equal here, so none counts just those whose points were
      // lost.
      if (same(got, want))
        own++;
      else if (got.empty())
        none++;
      else
        ADD_FAILURE() << "method row " << m << ": points of another file";
    }
    EXPECT_TRUE(same(points(&pdb, first), before));
    EXPECT_EQ(doc(&pdb, 1), doc_name);
    if (c.what == kChanges[0].what) {
      EXPECT_EQ(own, methods);
      EXPECT_EQ(md_file_changed(&pdb), 0);
    } else {
      EXPECT_GT(none, 0u);
      EXPECT_EQ(md_file_changed(&pdb), 1);
    }
    md_close(&pdb);
    unlink(path.c_str());
  }
  md_close(&whole);
}
