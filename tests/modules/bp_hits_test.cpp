// Hit conditions and stable breakpoint ids.
#include <gtest/gtest.h>

#include "modules/modules.h"

namespace {

// Runs a table of condition texts through bp_parse_hits and asks bp_hit_stops about hits 1 to 6,
// then follows breakpoint ids through adds and deletes in the global table. The first test needs
// just a local Breakpoint, while the second works on g_bps and g_nbps and therefore empties that
// table at its start and its end.
struct HitCase {
  const char *text;
  bool valid;
  // Which of the hits 1..6 stop.
  bool stops[6];
};

constexpr HitCase HIT_CASES[] = {
    {"", true, {1, 1, 1, 1, 1, 1}},
    {"3", true, {0, 0, 1, 0, 0, 0}},
    {" == 2 ", true, {0, 1, 0, 0, 0, 0}},
    {">4", true, {0, 0, 0, 0, 1, 1}},
    {">=4", true, {0, 0, 0, 1, 1, 1}},
    {"<2", true, {1, 0, 0, 0, 0, 0}},
    {"<=2", true, {1, 1, 0, 0, 0, 0}},
    {"%3", true, {0, 0, 1, 0, 0, 1}},
    {"%0", false, {}},
    {"x", false, {}},
    {">", false, {}},
    {"3 4", false, {}},
    {"-1", false, {}},
    {"99999999999999999999", false, {}},
};

TEST(BpHits, ConditionsDecideWhichHitsStop) {
  for (const HitCase &c : HIT_CASES) {
    Breakpoint bp{};
    int rc = bp_parse_hits(c.text, &bp.hit_op, &bp.hit_n);
    ASSERT_EQ(rc == 0, c.valid) << c.text;
    if (!c.valid) continue;
    // Hits count from 1, so column h - 1 belongs to hit h: "%3" stops at 3 and 6.
    for (int h = 1; h <= 6; h++) {
      bp.hits = h;
      EXPECT_EQ(bp_hit_stops(&bp), c.stops[h - 1]) << "'" << c.text << "' at hit " << h;
    }
  }
}

TEST(BpHits, IdsStayWhileNumbersMove) {
  while (g_nbps > 0) tv_bp_delete(g_nbps);
  tv_bp_add("a.cs", 1, nullptr);
  tv_bp_add("b.cs", 2, nullptr);
  int32_t second = g_bps[1].id;
  EXPECT_NE(g_bps[0].id, second);
  EXPECT_EQ(bp_number_of_id(second), 2);
  tv_bp_delete(1);
  EXPECT_EQ(bp_number_of_id(second), 1);
  // c.cs takes the slot b.cs left when it moved down, yet must not get b.cs's id.
  tv_bp_add("c.cs", 3, nullptr);
  EXPECT_NE(g_bps[1].id, second);
  EXPECT_EQ(bp_number_of_id(-5), -1);
  EXPECT_EQ(tv_bp_hits(1, "%2"), 0);
  EXPECT_EQ(g_bps[0].hit_op, BP_HITS_MOD);
  // A text that does not parse leaves the earlier condition in force.
  EXPECT_EQ(tv_bp_hits(1, "nonsense"), -1);
  EXPECT_EQ(g_bps[0].hit_op, BP_HITS_MOD);
  EXPECT_EQ(tv_bp_hits(9, ""), -1);
  EXPECT_EQ(tv_bp_log(2, "x is {x}"), 0);
  EXPECT_STREQ(g_bps[1].log, "x is {x}");
  while (g_nbps > 0) tv_bp_delete(g_nbps);
}

}  // namespace
