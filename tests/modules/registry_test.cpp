// The registry and breakpoint resolution against the built Lines program
// (tests/e2e/programs/Lines), with stand-ins for the runtime's objects.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fake_cordebug.h"
#include "modules/modules.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

// Reads the built Lines assembly and its symbol file into Module records and checks how symbols
// are found, how a source line becomes planted breakpoints, and how rewritten files and
// Just-My-Code marks are reported. A record starts zeroed in new_module, gets its symbols from
// mod_pdb and enters g_mods through mod_register, called with g_modmu held; from then on tv_bp_add
// can plant in it. The runtime side is played by FakeModule objects that share the fixture's
// world. Breakpoints and the module count are global, so TearDown resets both.
Module *new_module(const std::string &path, ICorDebugModule *com = nullptr, uint64_t base = 0) {
  auto *m = (Module *)xcalloc(1, sizeof(Module));
  snprintf(m->path, sizeof m->path, "%s", path.c_str());
  m->com = com;
  m->base = base;
  return m;
}

// A scratch directory under the build tree, emptied per test.
fs::path scratch(const std::string &name) {
  // The directory lies beside the fixture folder rather than in it, so a test can move LINES_DIR
  // away and keep its scratch copies.
  fs::path dir = fs::path(LINES_DIR).parent_path() / ("scratch-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    // Planting through com creates functions in world, so the pointer must be set before any
    // breakpoint resolves.
    com.world = &world;
    ASSERT_TRUE(fs::exists(LINES_DLL)) << "fixture not built: " << LINES_DLL;
  }
  void TearDown() override {
    while (g_nbps > 0) tv_bp_delete(g_nbps);
    // Without this the next test would find modules whose com pointers lead to fakes that ended
    // with this one.
    g_nmods = 0;
  }
  // Outlive TearDown, which gives the planted breakpoints back.
  FakeWorld world;
  FakeModule com;
};

TEST_F(Registry, SiblingSymbolsMakeUserCode) {
  Module *m = new_module(LINES_DLL);
  ASSERT_EQ(mod_pdb(m), 1);
  // The assembly's CodeView entry says which symbol file is its own.
  EXPECT_EQ(m->pe_state, 1);
  EXPECT_EQ(m->symsrc.kind, SYMBOLS_FILE);
  EXPECT_EQ(m->has_source, 1);
  EXPECT_EQ(m->nmethods, 8u);
  // Method rows in the symbol file match the assembly's MethodDef rows, which is why row k can
  // stand for token 0x06000000 | k.
  EXPECT_EQ(m->nmethods, m->pe.tables[MD_METHODDEF].rows);
  ASSERT_GE(m->ndocs, 1);
  // Document rows count from 1, so slot 0 stays null and loops over docs run from 1 to ndocs.
  EXPECT_EQ(m->docs[0], nullptr);
  EXPECT_EQ(path_score("Program.cs", m->docs[1]), 1);
  EXPECT_EQ(mod_pdb(m), 1);
}

TEST_F(Registry, WithoutSiblingTheCodeViewPathIsUsed) {
  fs::path dir = scratch("codeview");
  fs::copy_file(LINES_DLL, dir / "Lines.dll");
  Module *m = new_module((dir / "Lines.dll").string());
  ASSERT_EQ(mod_pe(m), 1);
  // The path was recorded by the build. If that output has since moved, the test stops here and
  // prints the path instead of failing less clearly at mod_pdb.
  ASSERT_TRUE(fs::exists(m->pe.pdb_path)) << m->pe.pdb_path;
  EXPECT_EQ(mod_pdb(m), 1);
}

// The fixture's symbol file with one byte of its id changed: another build's.
std::string foreign_pdb(const uint8_t *guid) {
  std::ifstream in(fs::path(LINES_DLL).replace_extension(".pdb"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Finds the id by the 16 bytes the assembly's CodeView entry holds. Flipping one bit leaves the
  // rest of the file intact, so it can be refused for its id alone. Should the id not be found,
  // the bytes come back unchanged and the caller's check of the refused path fails.
  size_t at = bytes.find(std::string((const char *)guid, 16));
  if (at != std::string::npos) bytes[at] ^= 1;
  return bytes;
}

TEST_F(Registry, OnlyTheAssemblysOwnSymbolFileIsUsed) {
  Module *probe = new_module(LINES_DLL);
  ASSERT_EQ(mod_pe(probe), 1);
  ASSERT_EQ(probe->pe.has_codeview, 1);
  const std::string codeview = probe->pe.pdb_path;
  const struct {
    const char *what;
    std::string sibling;
  } cases[] = {{"malformed", "not a symbol file"}, {"another build's", foreign_pdb(probe->pe.codeview_guid)}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dir = scratch("foreign");
    fs::copy_file(LINES_DLL, dir / "Lines.dll");
    std::ofstream(dir / "Lines.pdb", std::ios::binary) << c.sibling;
    // The one at the CodeView path is the assembly's own.
    Module *m = new_module((dir / "Lines.dll").string());
    ASSERT_EQ(mod_pdb(m), 1);
    EXPECT_EQ(m->symsrc.kind, SYMBOLS_FILE);
    EXPECT_STREQ(m->symsrc.path, codeview.c_str());
    // The refused sibling is remembered even though another file then supplied the symbols.
    EXPECT_STREQ(m->symsrc.refused, (dir / "Lines.pdb").c_str());
    // Without it the module has no symbols, and says which file it refused.
    fs::path obj = fs::path(codeview).parent_path(), away = obj.string() + ".away";
    // Moves the folder with the real symbol file away, so that the CodeView path leads nowhere.
    // Nothing else may use the fixture's build output until it is back.
    fs::rename(obj, away);
    Module *none = new_module((dir / "Lines.dll").string());
    int result = mod_pdb(none);
    // The folder returns before the checks, so a failed one cannot leave later tests without it.
    fs::rename(away, obj);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(none->symsrc.kind, SYMBOLS_NONE);
    EXPECT_STREQ(none->symsrc.refused, (dir / "Lines.pdb").c_str());
  }
}

TEST_F(Registry, FrameworkPathsWithoutSiblingAreNotOpened) {
  for (const char *sub : {"packs/Microsoft.NETCore.App.Ref", "shared/Microsoft.NETCore.App"}) {
    fs::path dir = scratch("framework") / sub;
    fs::create_directories(dir);
    fs::copy_file(LINES_DLL, dir / "Lines.dll");
    Module *m = new_module((dir / "Lines.dll").string());
    EXPECT_EQ(mod_pdb(m), 0) << sub;
    // A state of 0 shows that the assembly was not even tried: a successful read gives 1 and a
    // failed one -1.
    EXPECT_EQ(m->pe_state, 0) << sub;
  }
}

TEST_F(Registry, SymbolsWithoutSourcesAreNotUserCode) {
  fs::path dir = scratch("nosource");
  fs::copy_file(LINES_DLL, dir / "Lines.dll");
  fs::copy_file(fs::path(LINES_DLL).replace_extension(".pdb"), dir / "Lines.pdb");
  // Every document (the program and the build's generated files) lives in
  // the fixture folder; moving it away leaves the symbols without sources.
  fs::path away = fs::path(LINES_DIR).string() + ".away";
  fs::rename(LINES_DIR, away);
  Module *m = new_module((dir / "Lines.dll").string());
  int result = mod_pdb(m);
  // As with the symbol folder, the sources are put back before anything is checked.
  fs::rename(away, LINES_DIR);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(m->has_source, 0);
  // Starts at a nonzero value, so the 0 expected below must have been written by the call.
  int count = 7;
  EXPECT_EQ(mod_seqpoints(m, 1, &count), nullptr);
  EXPECT_EQ(count, 0);
}

TEST_F(Registry, MissingAssembly) {
  Module *m = new_module("/nonexistent/App.dll");
  EXPECT_EQ(mod_pe(m), 0);
  EXPECT_EQ(mod_pdb(m), 0);
  EXPECT_EQ(m->pe_state, -1);
}

TEST_F(Registry, SequencePointsAreCachedPerMethod) {
  Module *m = new_module(LINES_DLL);
  ASSERT_EQ(mod_pdb(m), 1);
  uint32_t n = m->nmethods;
  int count = 5;
  // Valid rows run from 1 to nmethods; 0 and n + 1 are the nearest values outside, and both must
  // give null and a count of 0.
  EXPECT_EQ(mod_seqpoints(m, 0, &count), nullptr);
  EXPECT_EQ(count, 0);
  count = 5;
  EXPECT_EQ(mod_seqpoints(m, n + 1, &count), nullptr);
  EXPECT_EQ(count, 0);
  uint32_t with_points = 0;
  // A method may have no points, so the search takes the first row that has some; 0 afterwards
  // means that none was found.
  for (uint32_t k = 1; k <= n && !with_points; k++) {
    int c = 0;
    if (mod_seqpoints(m, k, &c) && c > 0) with_points = k;
  }
  ASSERT_NE(with_points, 0u);
  int first = 0, second = 0;
  const SeqPoint *a = mod_seqpoints(m, with_points, &first);
  const SeqPoint *b = mod_seqpoints(m, with_points, &second);
  // The same address, not merely equal content, shows that the second call returned the stored
  // array.
  EXPECT_EQ(a, b);
  EXPECT_EQ(first, second);
}

TEST_F(Registry, LookupByInterfaceOrBase) {
  FakeModule one, other, unknown;
  one.world = other.world = unknown.world = &world;
  // other is a different object from the registered one but reports the same base, so it can be
  // matched by address alone. unknown shares neither and must not be found.
  one.base = other.base = 0x7000;
  unknown.base = 0x9000;
  Module *m = new_module(LINES_DLL, &one, 0x7000);
  {
    std::lock_guard<std::mutex> lock(g_modmu);
    mod_register(m);
  }
  EXPECT_EQ(mod_by_com(&one), m);
  EXPECT_EQ(mod_by_com(&other), m);
  EXPECT_EQ(mod_by_com(&unknown), nullptr);
  EXPECT_EQ(mod_by_com(nullptr), nullptr);
}

TEST_F(Registry, RegistryGrowsWithTheModules) {
  std::lock_guard<std::mutex> lock(g_modmu);
  // Static storage is zeroed and keeps 2000 records off the stack.
  static Module mods[2000];
  for (Module &m : mods) ASSERT_TRUE(mod_register(&m));
  EXPECT_EQ(g_nmods, 2000);
  // Growing the registry must preserve both the earlier entries and their order.
  for (int i = 0; i < 2000; i++) ASSERT_EQ(g_mods[i], &mods[i]) << i;
}

// Document scores of m for file, as resolution computes them.
std::vector<int> scores_for(Module *m, const char *file, int *best) {
  // One slot more than there are documents, so that a document row is used directly as index. A
  // best of 0 means that no document matched.
  std::vector<int> scores((size_t)m->ndocs + 1, 0);
  *best = 0;
  for (int d = 1; d <= m->ndocs; d++) {
    scores[(size_t)d] = path_score(file, m->docs[d]);
    if (scores[(size_t)d] > *best) *best = scores[(size_t)d];
  }
  return scores;
}

TEST_F(Registry, LineChoice) {
  Module *m = new_module(LINES_DLL);
  ASSERT_EQ(mod_pdb(m), 1);
  int best = 0;
  std::vector<int> scores = scores_for(m, "Program.cs", &best);
  ASSERT_EQ(best, 1);
  struct {
    // A statement that spans the requested line wins at once, so 8 gives 6. Otherwise the nearest
    // later start is used, as 4 gives 6, and -1 means that there is none.
    int requested, used;
  } const cases[] = {
      {3, 3},    // a statement
      {4, 6},    // blank line: the next line with code
      {5, 6},    // comment
      {7, 6},    // inside a statement over lines 6 to 8
      {8, 6},
      {9, 9},    // a statement with a lambda on it
      {14, 16},  // blank line before a local function: its opening brace
      {1, 3},
      {42, -1},  // after the last code
  };
  for (const auto &c : cases) EXPECT_EQ(bp_choose_line(m, scores.data(), best, c.requested), c.used) << c.requested;
}

TEST_F(Registry, PointsOfUnknownDocumentsMatchNothing) {
  Module *m = new_module(LINES_DLL);
  ASSERT_EQ(mod_pdb(m), 1);
  int best = 0;
  std::vector<int> scores = scores_for(m, "Program.cs", &best);
  // A malformed symbol file naming a document row beyond the table.
  static SeqPoint stray[] = {{0, 50, 1, 50, 10, 99, 0}, {2, 60, 1, 60, 10, 0, 0}};
  uint32_t k = 1;
  // Replaces the cached points of method 1; setting seq_loaded makes them count as already
  // decoded, so they are not read from the file.
  m->seqpoints[k] = stray;
  m->nseqpoints[k] = 2;
  m->seq_loaded[k] = 1;
  EXPECT_EQ(bp_choose_line(m, scores.data(), best, 45), -1);
}

TEST_F(Registry, ResolvePlantsOnePerMethodWithCodeOnTheLine) {
  Module *m = new_module(LINES_DLL, &com);
  ASSERT_EQ(mod_pdb(m), 1);
  {
    std::lock_guard<std::mutex> lock(g_modmu);
    mod_register(m);
  }
  // The statement and the lambda body both start on line 9.
  ASSERT_EQ(tv_bp_add("Program.cs", 9, nullptr), 1);
  const Breakpoint &bp = g_bps[0];
  ASSERT_EQ(bp.nlocs, 2);
  EXPECT_NE(bp.locs[0].token, bp.locs[1].token);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(bp.locs[i].module, m);
    EXPECT_EQ(bp.locs[i].line, 9);
    // The top byte of a metadata token names its table, and 0x06 is MethodDef.
    EXPECT_EQ(bp.locs[i].token >> 24, 0x06u);
    // The cast holds because breakpoints planted through com are created by
    // FakeCode::CreateBreakpoint.
    auto *rt = static_cast<FakeBp *>(bp.locs[i].bp);
    EXPECT_EQ(rt->active, 1);
    EXPECT_EQ(rt->token, bp.locs[i].token);
    EXPECT_EQ(rt->offset, bp.locs[i].il_offset);
  }
  // Functions and code objects serve only the planting, so their references must all be back by
  // now, while each location keeps its breakpoint.
  EXPECT_EQ(world.outstanding(), 0);
  EXPECT_STREQ(tv_bp_describe(1), "Program.cs:9");

  // A blank line is described by the line used.
  ASSERT_EQ(tv_bp_add("lines/PROGRAM.CS", 4, nullptr), 2);
  // The file appears as the user typed it, but the line is the one chosen: 4 becomes 6.
  EXPECT_STREQ(tv_bp_describe(2), "lines/PROGRAM.CS:6");
  ASSERT_EQ(tv_bp_add("Program.cs", 42, nullptr), 3);
  // A known file without code at or after the line gets a different reason from a file that no
  // module has, as the next case shows.
  EXPECT_STREQ(tv_bp_describe(3), "Program.cs:42 (pending: no code at or after line 42 in Program.cs)");
  ASSERT_EQ(tv_bp_add("Other.cs", 9, nullptr), 4);
  EXPECT_STREQ(tv_bp_describe(4), "Other.cs:9 (pending: no loaded module has Other.cs)");
}

TEST_F(Registry, BreakpointsOnOneLineShareTheRuntimeBreakpoint) {
  Module *m = new_module(LINES_DLL, &com);
  ASSERT_EQ(mod_pdb(m), 1);
  {
    std::lock_guard<std::mutex> lock(g_modmu);
    mod_register(m);
  }
  ASSERT_EQ(tv_bp_add("Program.cs", 17, nullptr), 1);
  ASSERT_EQ(tv_bp_add("Program.cs", 17, "a > 0"), 2);
  ASSERT_EQ(g_bps[0].nlocs, 1);
  ASSERT_EQ(g_bps[1].nlocs, 1);
  // Two breakpoints led to a single creation: the second one reuses the first one's runtime object
  // and adds its own reference, which makes refs 2.
  ASSERT_EQ(world.bps.size(), 1u);
  FakeBp *rt = world.bps[0].get();
  EXPECT_EQ(g_bps[1].locs[0].bp, rt);
  EXPECT_EQ(rt->refs, 2);

  ASSERT_EQ(tv_bp_delete(1), 0);
  EXPECT_EQ(rt->refs, 1);
  // The other breakpoint still needs the runtime object, so the first delete must not switch it
  // off.
  EXPECT_EQ(rt->active, 1);
  EXPECT_STREQ(g_bps[0].cond, "a > 0");
  // Number 1 is now the breakpoint with the condition, which moved down. Deleting it drops the
  // last reference, and rt can still be read because world owns it.
  ASSERT_EQ(tv_bp_delete(1), 0);
  EXPECT_EQ(rt->refs, 0);
  EXPECT_EQ(rt->active, 0);
}

TEST_F(Registry, RefusedFunctionGetsNoLocation) {
  Module *m = new_module(LINES_DLL, &com);
  ASSERT_EQ(mod_pdb(m), 1);
  {
    std::lock_guard<std::mutex> lock(g_modmu);
    mod_register(m);
  }
  for (uint32_t k = 1; k <= m->nmethods; k++) world.refused_tokens.insert(0x06000000u | k);
  ASSERT_EQ(tv_bp_add("Program.cs", 17, nullptr), 1);
  EXPECT_EQ(g_bps[0].nlocs, 0);
  // The line has code but nothing could be planted, so neither of the two usual reasons follows
  // the word pending.
  EXPECT_STREQ(tv_bp_describe(1), "Program.cs:17 (pending)");
}

TEST_F(Registry, PendingBreakpointResolvesWhenItsModuleLoads) {
  ASSERT_EQ(tv_bp_add("Lines/Program.cs", 32, nullptr), 1);
  EXPECT_STREQ(tv_bp_describe(1), "Lines/Program.cs:32 (pending: no loaded module has Lines/Program.cs)");
  Module *m = new_module(LINES_DLL, &com);
  {
    // What the load handler does for a new module.
    std::lock_guard<std::mutex> lock(g_modmu);
    mod_register(m);
    ASSERT_EQ(mod_pdb(m), 1);
    // Has to follow mod_pdb, since resolving needs the module's documents and line points. Only
    // the new module is tried.
    for (int b = 0; b < g_nbps; b++) bp_resolve(&g_bps[b], m);
  }
  ASSERT_EQ(g_bps[0].nlocs, 1);
  EXPECT_STREQ(tv_bp_describe(1), "Lines/Program.cs:32");
  EXPECT_EQ(world.outstanding(), 0);
}

// The line the first design chose by walking every point of the module:
// the reference the per-document index must agree with.
int32_t choose_by_every_point(Module *m, const std::vector<int> &scores, int best, int32_t line) {
  // Larger than any distance in these tests, so the first usable point always replaces it. The
  // 64-bit type keeps the subtraction below from overflowing.
  int64_t best_distance = int64_t(1) << 30;
  int32_t chosen = -1;
  for (uint32_t k = 1; k <= m->nmethods; k++) {
    int count = 0;
    const SeqPoint *sps = mod_seqpoints(m, k, &count);
    for (int i = 0; i < count; i++) {
      const SeqPoint &sp = sps[i];
      if (sp.hidden || sp.document < 1 || sp.document > (uint32_t)m->ndocs || scores[sp.document] != best) continue;
      int64_t distance;
      if (sp.start_line <= line && line <= sp.end_line) distance = 0;
      else if (sp.start_line > line) distance = (int64_t)sp.start_line - line;
      else continue;
      if (distance < best_distance || (distance == best_distance && sp.start_line > chosen)) {
        best_distance = distance;
        chosen = sp.start_line;
      }
    }
  }
  return chosen;
}

TEST_F(Registry, LineIndexAgreesWithEveryPoint) {
  Module *m = new_module(LINES_DLL);
  ASSERT_EQ(mod_pdb(m), 1);
  int best = 0;
  std::vector<int> scores = scores_for(m, "Program.cs", &best);
  // The range goes beyond the program at both ends, so lines before the first code and lines with
  // no answer are compared as well.
  for (int32_t line = -1; line <= 60; line++)
    EXPECT_EQ(bp_choose_line(m, scores.data(), best, line), choose_by_every_point(m, scores, best, line)) << line;
}

TEST_F(Registry, ResolutionDecodesOnlyTheDocumentsMethods) {
  Module *m = new_module(LINES_DLL, &com);
  ASSERT_EQ(mod_pdb(m), 1);
  {
    std::lock_guard<std::mutex> lock(g_modmu);
    mod_register(m);
  }
  // Adds up the per-method flags, giving the number of methods whose points have been decoded so
  // far.
  auto decoded = [&] {
    int n = 0;
    for (uint32_t k = 1; k <= m->nmethods; k++) n += m->seq_loaded[k];
    return n;
  };
  // A generated file of the build: a document without methods.
  ASSERT_EQ(tv_bp_add("Lines.GlobalUsings.g.cs", 1, nullptr), 1);
  EXPECT_EQ(g_bps[0].nlocs, 0);
  // Reading the symbols decodes no points by itself, and a document without methods gives no cause
  // to, so the sum is still 0.
  EXPECT_EQ(decoded(), 0);
  ASSERT_EQ(tv_bp_add("Program.cs", 9, nullptr), 2);
  EXPECT_EQ(g_bps[1].nlocs, 2);
  int program_methods = decoded();
  EXPECT_GT(program_methods, 0);
  // The index is built once: a second breakpoint in the file decodes nothing more.
  ASSERT_EQ(tv_bp_add("Program.cs", 17, nullptr), 3);
  EXPECT_EQ(decoded(), program_methods);
  EXPECT_EQ(m->doc_lines[1].built, 1);
}

// The checksum the build recorded tells the program's own source from an
// edited copy, a copy cut short and an empty file.
TEST_F(Registry, SourceChecksumTellsTheBuiltTextFromAnother) {
  Module *m = new_module(LINES_DLL);
  ASSERT_EQ(mod_pdb(m), 1);
  uint32_t doc = 0;
  for (int d = 1; d <= m->ndocs && !doc; d++)
    if (path_score("Program.cs", m->docs[d]) > 0) doc = (uint32_t)d;
  ASSERT_NE(doc, 0u);
  const uint8_t *hash = nullptr;
  uint32_t len = 0;
  // Without a recorded checksum the comparisons below would have nothing to go by, so the test
  // stops here.
  ASSERT_NE(pdb_doc_hash(&m->pdb, doc, &hash, &len), 0) << "the build records no checksum";
  std::string own = fs::path(LINES_DIR) / "Program.cs";
  EXPECT_TRUE(src_same_as_document(own.c_str(), m, doc));

  std::ifstream in(own, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(text.size(), 10u);
  fs::path dir = scratch("checksum");
  // The edited copy keeps its length and differs in one middle byte: an x becomes y and anything
  // else becomes x, so it differs whatever stood there. The short copy lacks just the last byte.
  struct Copy {
    const char *name;
    std::string text;
  } copies[] = {
      {"edited", std::string(text).replace(text.size() / 2, 1, text[text.size() / 2] == 'x' ? "y" : "x")},
      {"cut short", text.substr(0, text.size() - 1)},
      {"empty", ""},
  };
  for (const Copy &c : copies) {
    fs::path file = dir / "Program.cs";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_FALSE(src_same_as_document(file.c_str(), m, doc)) << c.name;
  }
  // The built text in another folder must match again, which shows that content decides and not
  // the path.
  std::ofstream(dir / "Program.cs", std::ios::binary | std::ios::trunc) << text;
  EXPECT_TRUE(src_same_as_document((dir / "Program.cs").c_str(), m, doc));
}

// A rebuild under the running program: each rewritten file of a module is
// said once, the assembly's before its symbols'.
TEST_F(Registry, RewrittenFilesAreSaidOnceEach) {
  fs::path dir = scratch("rewritten");
  fs::copy_file(LINES_DLL, dir / "Lines.dll");
  fs::copy_file(fs::path(LINES_DLL).replace_extension(".pdb"), dir / "Lines.pdb");
  Module *m = new_module((dir / "Lines.dll").string());
  ASSERT_EQ(mod_pdb(m), 1);
  // Nothing has changed since the files were read, so the first check must stay silent.
  EXPECT_EQ(mod_changed_once(m), 0);
  auto touch = [](const fs::path &file) {
    // Moves the time by whole seconds, so the change shows even where file times are coarse.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  };
  touch(dir / "Lines.pdb");
  EXPECT_EQ(mod_changed_once(m), MOD_CHANGED_SYMBOLS);
  EXPECT_EQ(mod_changed_once(m), 0);
  // An assembly that has disappeared is reported like a rewritten one, and likewise just once.
  fs::remove(dir / "Lines.dll");
  EXPECT_EQ(mod_changed_once(m), MOD_CHANGED_ASSEMBLY);
  EXPECT_EQ(mod_changed_once(m), 0);
  // What was read stays in use.
  EXPECT_EQ(m->has_source, 1);
  EXPECT_GE(m->ndocs, 1);
}

TEST_F(Registry, JustMyCodeIsSetOnlyOnceSteppingBegins) {
  FakeModule user, framework, later;
  user.world = framework.world = later.world = &world;
  Module *mu = new_module(LINES_DLL, &user, 0x1000);
  Module *mf = new_module("/usr/share/dotnet/shared/Microsoft.NETCore.App/System.Runtime.dll", &framework, 0x2000);
  {
    std::lock_guard<std::mutex> lock(g_modmu);
    for (Module *m : {mu, mf}) {
      mod_register(m);
      mod_pdb(m);
      // Marking comes after mod_pdb, which settles whether the module has sources. Before stepping
      // begins it must not reach the runtime, as the empty lists below show.
      mod_jmc_mark(m);  // what the load handler does
    }
  }
  EXPECT_TRUE(user.module2.jmc_calls.empty());
  EXPECT_TRUE(framework.module2.jmc_calls.empty());
  mod_jmc_begin();
  // A repeated start must add nothing: the list still holds a single TRUE.
  mod_jmc_begin();
  EXPECT_EQ(user.module2.jmc_calls, std::vector<BOOL>{TRUE});
  EXPECT_TRUE(framework.module2.jmc_calls.empty());
  // A user module loading after that is marked at its load, once.
  Module *ml = new_module(LINES_DLL, &later, 0x3000);
  {
    std::lock_guard<std::mutex> lock(g_modmu);
    mod_register(ml);
    mod_pdb(ml);
    mod_jmc_mark(ml);
    // The second mark of the same module must not call the runtime again.
    mod_jmc_mark(ml);
  }
  EXPECT_EQ(later.module2.jmc_calls, std::vector<BOOL>{TRUE});
  com_release_tracked();
}

}  // namespace
