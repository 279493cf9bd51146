// Replays every seed and every former crash of the fuzz targets through the
// targets' own entries. An entry aborts when one of its properties fails,
// and the sanitizer build catches what the entries cannot see.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "metadata/metadata.h"
#include "support/support.h"
#include "tests/fuzz/fuzz.h"

namespace {

std::vector<std::string> files_in(const std::string &dir) {
  std::vector<std::string> files;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return files;
}

std::vector<uint8_t> read_all(const std::string &path) {
  std::vector<uint8_t> bytes;
  if (FILE *f = fopen(path.c_str(), "rb")) {
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
  }
  return bytes;
}

class FuzzReplay : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzReplay, SeedsAndFormerCrashesPass) {
  const FuzzTarget &t = GetParam();
  std::vector<std::string> seeds = files_in(std::string(FUZZ_DATA_DIR) + "/corpus/" + t.name);
  ASSERT_FALSE(seeds.empty()) << "no seed corpus for " << t.name;
  std::vector<std::string> all = seeds;
  for (const std::string &f : files_in(std::string(FUZZ_DATA_DIR) + "/regress/" + t.name)) all.push_back(f);
  for (const std::string &f : all) {
    std::vector<uint8_t> bytes = read_all(f);
    SCOPED_TRACE(f);
    EXPECT_EQ(t.entry(bytes.data(), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(FUZZ_TARGETS),
                         [](const ::testing::TestParamInfo<FuzzTarget> &i) { return std::string(i.param.name); });

// The metadata seeds must be real files that open, or the fuzzer would
// start from inputs that never reach the table and symbol decoders.
TEST(FuzzSeeds, MetadataSeedsReachTheSymbolDecoders) {
  int assemblies = 0, embedded = 0, pdbs = 0, with_points = 0;
  for (const std::string &f : files_in(std::string(FUZZ_DATA_DIR) + "/corpus/md_pe")) {
    MdFile pe, pdb;
    if (md_open_pe(&pe, f.c_str()) != 0) continue;
    assemblies++;
    if (md_open_pdb_embedded(&pdb, &pe) == 0 && pdb.tables[MD_METHODDEBUGINFO].rows > 0) embedded++;
  }
  for (const std::string &f : files_in(std::string(FUZZ_DATA_DIR) + "/corpus/md_pdb")) {
    MdFile pdb;
    if (md_open_pdb_file(&pdb, f.c_str()) != 0) continue;
    pdbs++;
    for (uint32_t r = 1; r <= pdb.tables[MD_METHODDEBUGINFO].rows; r++) {
      int n = 0;
      SeqPoint *points = pdb_seqpoints(&pdb, r, &n);
      kel_free(points);
      if (n > 0) {
        with_points++;
        break;
      }
    }
  }
  EXPECT_GT(assemblies, 0);
  EXPECT_GT(embedded, 0);
  EXPECT_GT(pdbs, 0);
  EXPECT_GT(with_points, 0);
}

}  // namespace
