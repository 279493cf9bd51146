// Reading ahead the program's own assemblies: the records a load takes are
// what it would have read itself, each is taken once, and only assemblies
// with a symbol file beside them are read.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "modules/modules.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

// A folder of copies of the Lines fixture: Lib00..Lib(n-1) with their
// symbol files, and NoSymbols.dll without one.
fs::path program_folder(const std::string &name, int n) {
  fs::path dir = fs::path(LINES_DIR).parent_path() / ("scratch-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path pdb = fs::path(LINES_DLL).replace_extension(".pdb");
  for (int i = 0; i < n; i++) {
    std::string lib = "Lib" + std::to_string(100 + i).substr(1);
    fs::copy_file(LINES_DLL, dir / (lib + ".dll"));
    fs::copy_file(pdb, dir / (lib + ".pdb"));
  }
  fs::copy_file(LINES_DLL, dir / "NoSymbols.dll");
  return dir;
}

Module *fresh(const fs::path &path) {
  auto *m = (Module *)xcalloc(1, sizeof(Module));
  snprintf(m->path, sizeof m->path, "%s", path.c_str());
  return m;
}

TEST(Prefetch, LoadsTakeWhatTheyWouldHaveRead) {
  ASSERT_TRUE(fs::exists(LINES_DLL)) << "fixture not built: " << LINES_DLL;
  fs::path dir = program_folder("prefetch", 2);
  mod_prefetch_start(dir.c_str());
  Module *ahead = mod_prefetched((dir / "Lib01.dll").c_str());
  ASSERT_NE(ahead, nullptr);
  EXPECT_EQ(ahead->symbols, 1);
  // The user-code decision is left to the load, which makes it as for any record.
  EXPECT_EQ(ahead->pdb_state, 0);
  Module *own = fresh(dir / "Lib01.dll");
  ASSERT_EQ(mod_pdb(own), 1);
  EXPECT_EQ(mod_pdb(ahead), 1);
  EXPECT_EQ(ahead->has_source, own->has_source);
  EXPECT_EQ(ahead->nmethods, own->nmethods);
  ASSERT_EQ(ahead->ndocs, own->ndocs);
  for (int d = 1; d <= own->ndocs; d++) EXPECT_STREQ(ahead->docs[d], own->docs[d]);
  int count = 0;
  EXPECT_NE(mod_seqpoints(ahead, 1, &count), nullptr);
  EXPECT_GT(count, 0);
  // A breakpoint's line index, grouped ahead or not, is the same.
  const DocLines *la = mod_doc_lines(ahead, 1), *lo = mod_doc_lines(own, 1);
  ASSERT_TRUE(la && lo);
  ASSERT_EQ(la->npoints, lo->npoints);
  ASSERT_GT(lo->npoints, 0);
  for (int i = 0; i < lo->npoints; i++) {
    EXPECT_EQ(la->points[i].start_line, lo->points[i].start_line);
    EXPECT_EQ(la->points[i].method_row, lo->points[i].method_row);
    EXPECT_EQ(la->points[i].il_offset, lo->points[i].il_offset);
  }

  // Each record is taken once; nothing else of the folder (or outside it) is there.
  EXPECT_EQ(mod_prefetched((dir / "Lib01.dll").c_str()), nullptr);
  EXPECT_EQ(mod_prefetched((dir / "NoSymbols.dll").c_str()), nullptr);
  EXPECT_EQ(mod_prefetched((dir / "Lib01.pdb").c_str()), nullptr);
  EXPECT_EQ(mod_prefetched(LINES_DLL), nullptr);
  // Lib00 stays untaken: the end frees it (LeakSanitizer would say otherwise).
  mod_prefetch_end();
  EXPECT_EQ(mod_prefetched((dir / "Lib00.dll").c_str()), nullptr);

  // A symbol file rewritten after it was read ahead is reported at its next check.
  mod_prefetch_start(dir.c_str());
  Module *m = mod_prefetched((dir / "Lib00.dll").c_str());
  ASSERT_NE(m, nullptr);
  fs::last_write_time(dir / "Lib00.pdb", fs::last_write_time(dir / "Lib00.pdb") + std::chrono::seconds(5));
  EXPECT_EQ(mod_changed_once(m), MOD_CHANGED_SYMBOLS);
  mod_prefetch_end();
}

// Loads that come while the thread reads (here in the opposite order) each
// get their record, read by the thread or by the load itself.
TEST(Prefetch, LoadsRacingTheThreadGetEveryRecord) {
  ASSERT_TRUE(fs::exists(LINES_DLL)) << "fixture not built: " << LINES_DLL;
  const int n = 40;
  fs::path dir = program_folder("prefetch-race", n);
  mod_prefetch_start(dir.c_str());
  for (int i = n - 1; i >= 0; i--) {
    std::string lib = "Lib" + std::to_string(100 + i).substr(1) + ".dll";
    Module *m = mod_prefetched((dir / lib).c_str());
    ASSERT_NE(m, nullptr) << lib;
    EXPECT_EQ(m->symbols, 1) << lib;
    EXPECT_STREQ(m->path, (dir / lib).c_str());
  }
  mod_prefetch_end();
}

}  // namespace
