// The breakpoint table without any loaded module: everything stays pending.
#include <gtest/gtest.h>

#include <string>

#include "modules/modules.h"
#include "support/support.h"
#include "tests/modules/fake_cordebug.h"

namespace {

// Drives the tv_bp_* calls and reads the results back from the globals g_bps, g_nbps, g_mods and
// g_nmods. The table is shared by all tests in the process, so the fixture empties it before and
// after each one. Numbers passed to the calls count from 1 while g_bps is indexed from 0, so
// breakpoint 2 is g_bps[1]. Two tests attach locations by hand through bp_add_location, which lets
// them check growth, moving and release without resolving a source line.
class BpTable : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    while (g_nbps > 0) tv_bp_delete(g_nbps);
  }
};

TEST_F(BpTable, AddWithoutModulesIsPending) {
  // The pending texts below depend on an empty module registry, so the test stops here if modules
  // are still registered.
  ASSERT_EQ(g_nmods, 0);
  EXPECT_EQ(tv_bp_add("Program.cs", 12, nullptr), 1);
  EXPECT_EQ(tv_bp_add("src/App.cs", 3, "x > 3"), 2);
  EXPECT_EQ(g_bps[0].nlocs, 0);
  EXPECT_STREQ(tv_bp_describe(1), "Program.cs:12 (pending: no loaded module has Program.cs)");
  EXPECT_STREQ(tv_bp_describe(2), "src/App.cs:3 (pending: no loaded module has src/App.cs)");
  EXPECT_STREQ(g_bps[1].cond, "x > 3");
}

TEST_F(BpTable, DescribeBadNumberIsEmpty) {
  tv_bp_add("a.cs", 1, nullptr);
  EXPECT_STREQ(tv_bp_describe(0), "");
  EXPECT_STREQ(tv_bp_describe(2), "");
  EXPECT_STREQ(tv_bp_describe(-1), "");
}

TEST_F(BpTable, InfoListsConditionsAndHits) {
  EXPECT_STREQ(tv_bp_info(), "  (no breakpoints)\n");
  tv_bp_add("Program.cs", 5, nullptr);
  tv_bp_add("Lib/Calc.cs", 17, "n == 2");
  g_bps[1].hits = 3;
  EXPECT_STREQ(tv_bp_info(),
               "  1. Program.cs:5  (pending: no loaded module has Program.cs)  (hit 0)\n"
               "  2. Lib/Calc.cs:17  if n == 2  (pending: no loaded module has Lib/Calc.cs)  (hit 3)\n");
}

TEST_F(BpTable, DeleteMovesLaterNumbersDown) {
  tv_bp_add("a.cs", 1, nullptr);
  tv_bp_add("b.cs", 2, nullptr);
  tv_bp_add("c.cs", 3, nullptr);
  // c.cs moves from number 3 to 2, so 3 is now out of range and deleting it returns -1.
  EXPECT_EQ(tv_bp_delete(2), 0);
  EXPECT_EQ(g_nbps, 2);
  EXPECT_STREQ(tv_bp_describe(2), "c.cs:3 (pending: no loaded module has c.cs)");
  EXPECT_EQ(tv_bp_delete(3), -1);
  EXPECT_EQ(tv_bp_delete(0), -1);
  EXPECT_EQ(tv_bp_delete(1), 0);
  EXPECT_STREQ(tv_bp_info(), "  1. c.cs:3  (pending: no loaded module has c.cs)  (hit 0)\n");
}

TEST_F(BpTable, ConditionSetClearCutAndBadNumber) {
  tv_bp_add("a.cs", 1, nullptr);
  EXPECT_EQ(tv_bp_condition(1, "i > 2"), 0);
  EXPECT_STREQ(g_bps[0].cond, "i > 2");
  EXPECT_EQ(tv_bp_condition(1, nullptr), 0);
  EXPECT_STREQ(g_bps[0].cond, "");
  std::string longer(300, 'c');
  // Cutting 300 characters to 255 is not reported as a failure: the call still returns 0.
  EXPECT_EQ(tv_bp_condition(1, longer.c_str()), 0);
  EXPECT_EQ(std::string(g_bps[0].cond), std::string(255, 'c'));
  EXPECT_EQ(tv_bp_condition(2, "x"), -1);
  EXPECT_EQ(tv_bp_condition(0, "x"), -1);
  // A condition given at creation is cut the same way.
  EXPECT_EQ(tv_bp_add("b.cs", 2, longer.c_str()), 2);
  EXPECT_EQ(strlen(g_bps[1].cond), 255u);
}

TEST_F(BpTable, LongFileNameIsCut) {
  std::string file(2000, 'f');
  tv_bp_add(file.c_str(), 4, nullptr);
  EXPECT_EQ(strlen(g_bps[0].file), 1023u);
}

TEST_F(BpTable, LocationsGrowAndMoveWithTheirBreakpoint) {
  ASSERT_EQ(tv_bp_add("a.cs", 1, nullptr), 1);
  ASSERT_EQ(tv_bp_add("b.cs", 2, nullptr), 2);
  // No runtime objects: locations without a planted breakpoint.
  for (uint32_t i = 0; i < 100; i++) {
    // The token ranges do not overlap (0x06000001 to 0x06000064 here, 0x06000100 to 0x06000163
    // below), so the check after the delete can tell b.cs's locations from leftovers of a.cs.
    ASSERT_TRUE(bp_add_location(&g_bps[0], BpLocation{nullptr, 0x06000001u + i, i, 1, nullptr}));
    ASSERT_TRUE(bp_add_location(&g_bps[1], BpLocation{nullptr, 0x06000100u + i, 2 * i, 2, nullptr}));
  }
  EXPECT_EQ(g_bps[0].nlocs, 100);
  EXPECT_STREQ(tv_bp_describe(1), "a.cs:1");
  ASSERT_EQ(tv_bp_delete(1), 0);
  ASSERT_EQ(g_nbps, 1);
  ASSERT_EQ(g_bps[0].nlocs, 100);
  for (uint32_t i = 0; i < 100; i++) {
    EXPECT_EQ(g_bps[0].locs[i].token, 0x06000100u + i);
    EXPECT_EQ(g_bps[0].locs[i].il_offset, 2 * i);
  }
  // The vacated slot must not keep a pointer to the array that g_bps[0] now holds, or two slots
  // would share it.
  EXPECT_EQ(g_bps[1].nlocs, 0);
  EXPECT_EQ(g_bps[1].locs, nullptr);
}

// An unloaded (collectible) module takes its locations along and leaves the
// registry; the locations of other modules and the breakpoints stay.
TEST_F(BpTable, UnloadReleasesTheModulesLocations) {
  Module gone{}, kept{};
  // Later checks count from this index, so they hold whether or not modules were registered
  // before.
  int before = g_nmods;
  {
    std::lock_guard<std::mutex> lock(g_modmu);
    ASSERT_TRUE(mod_register(&gone));
    ASSERT_TRUE(mod_register(&kept));
  }
  ASSERT_EQ(tv_bp_add("a.cs", 1, nullptr), 1);
  ASSERT_EQ(tv_bp_add("a.cs", 1, nullptr), 2);
  FakeBp in_gone, in_kept;
  in_gone.refs = 2;  // shared by both breakpoints
  ASSERT_TRUE(bp_add_location(&g_bps[0], BpLocation{&gone, 0x06000001u, 0, 1, &in_gone}));
  ASSERT_TRUE(bp_add_location(&g_bps[0], BpLocation{&kept, 0x06000001u, 0, 1, &in_kept}));
  ASSERT_TRUE(bp_add_location(&g_bps[1], BpLocation{&gone, 0x06000001u, 0, 1, &in_gone}));
  {
    std::lock_guard<std::mutex> lock(g_modmu);
    mod_unload(&gone);
    mod_unload(nullptr);  // a module never registered
  }
  // Two locations in gone held this fake, so its count falls from 2 to 0.
  EXPECT_EQ(in_gone.refs, 0);
  EXPECT_EQ(in_kept.refs, 1);
  ASSERT_EQ(g_bps[0].nlocs, 1);
  EXPECT_EQ(g_bps[0].locs[0].module, &kept);
  EXPECT_EQ(g_bps[1].nlocs, 0);
  EXPECT_STREQ(tv_bp_describe(2), "a.cs:1 (pending: no loaded module has a.cs)");
  ASSERT_EQ(g_nmods, before + 1);
  EXPECT_EQ(g_mods[before], &kept);
  std::lock_guard<std::mutex> lock(g_modmu);
  // TearDown deletes the breakpoints after in_kept has gone out of scope; with nlocs at 0 the
  // delete finds no location to release.
  g_bps[0].nlocs = 0;  // the fakes live on this stack
  g_nmods = before;
}

TEST_F(BpTable, TableHolds256) {
  // Each add returns the new breakpoint's number, which equals the count so far.
  for (int i = 1; i <= MAX_BPS; i++) ASSERT_EQ(tv_bp_add("a.cs", i, nullptr), i);
  EXPECT_EQ(tv_bp_add("a.cs", 999, nullptr), -1);
  EXPECT_EQ(g_nbps, MAX_BPS);
  EXPECT_EQ(g_bps[MAX_BPS - 1].line, MAX_BPS);
}

}  // namespace
