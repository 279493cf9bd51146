// Where a recorded source path is looked for through a mapping: normalised,
// and never outside the mapping's directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "modules/modules.h"
#include "support/support.h"

namespace {

void put(const std::string &path) {
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  fputs("class C {}\n", f);
  fclose(f);
}

// work/mapped/app/Program.cs is inside the mapping; work/secret/Program.cs,
// beside the mapped directory, is not.
struct Tree {
  std::string work, mapped;
  Tree() {
    char tmpl[] = "/tmp/tavrin-srcmap-XXXXXX";
    work = mkdtemp(tmpl);
    mapped = work + "/mapped";
    mkdir(mapped.c_str(), 0700);
    mkdir((mapped + "/app").c_str(), 0700);
    mkdir((work + "/secret").c_str(), 0700);
    put(mapped + "/app/Program.cs");
    put(work + "/secret/Program.cs");
  }
  ~Tree() {
    unlink((mapped + "/app/Program.cs").c_str());
    unlink((work + "/secret/Program.cs").c_str());
    rmdir((mapped + "/app").c_str());
    rmdir(mapped.c_str());
    rmdir((work + "/secret").c_str());
    rmdir(work.c_str());
  }
};

struct FindCase {
  const char *recorded;
  const char *found;  // under the mapped directory, or null for none
};

constexpr FindCase kFinds[] = {
    {"/_/app/Program.cs", "app/Program.cs"},
    {"/_/app/./x/../Program.cs", "app/Program.cs"},
    {"/_//app\\Program.cs", "app/Program.cs"},
    {"/_/../secret/Program.cs", nullptr},
    {"/_/app/../../secret/Program.cs", nullptr},
    {"/_/app/..\\..\\secret/Program.cs", nullptr},
    {"/_/..", nullptr},
};

TEST(SourceFind, MappedPathsStayInsideTheMapping) {
  Tree t;
  src_map_add("/_/", (t.mapped + "/").c_str());
  Buf found{};
  buf_init(&found);
  for (const FindCase &c : kFinds) {
    bool ok = src_find(c.recorded, &found, nullptr, nullptr);
    if (c.found) {
      EXPECT_TRUE(ok) << c.recorded;
      EXPECT_EQ(std::string(found.data), t.mapped + "/" + c.found) << c.recorded;
    } else {
      EXPECT_FALSE(ok) << c.recorded << " found " << found.data;
    }
  }
  buf_free(&found);
}

// Without a mapping, "/_/" stands for a source root or a folder above it;
// ".." may not climb from there either.
TEST(SourceFind, RootsAreNotLeftEither) {
  Tree t;
  src_root_add((t.work + "/mapped").c_str());
  Buf found{};
  buf_init(&found);
  EXPECT_FALSE(src_find("/_1/../secret/Program.cs", &found, nullptr, nullptr)) << found.data;
  EXPECT_TRUE(src_find("/_1/app/Program.cs", &found, nullptr, nullptr));
  buf_free(&found);
}

}  // namespace
