/*
 * Checks the table of tracked COM references: what com_track and com_qi put in it, and how
 * com_release_tracked empties it. The tests hand over FakeUnknown objects, whose Release logs the
 * object's id in the shared g_release_order, so the order and number of releases can be read back
 * after a sweep.
 */
#include "support/support.h"

#include "support/cordebug.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr GUID kOffered = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kRefused = {0x99999999, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

std::vector<int> g_release_order;

// Counts its references; answers QueryInterface only for kOffered.
struct FakeUnknown : IUnknown {
  int id = 0;
  int refs = 1;
  int releases = 0;
  HRESULT QueryInterface(const GUID &riid, void **ppv) override {
    if (!(riid == kOffered)) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    refs++;
    *ppv = this;
    return S_OK;
  }
  ULONG AddRef() override { return ULONG(++refs); }
  // Nothing is deleted at zero, so tests can keep objects on the stack or in a vector and read the
  // counters after a sweep.
  ULONG Release() override {
    releases++;
    g_release_order.push_back(id);
    return ULONG(--refs);
  }
};

class ComTracking : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sweep goes first because it may itself log releases, which the clear then drops.
    com_release_tracked();
    g_release_order.clear();
  }
};

TEST_F(ComTracking, NullAndEmptySweeps) {
  com_track(nullptr);
  EXPECT_EQ(com_tracked_count(), 0u);
  com_release_tracked();
  com_release_tracked();
  EXPECT_EQ(com_tracked_count(), 0u);
  EXPECT_TRUE(g_release_order.empty());
  EXPECT_EQ(com_qi(nullptr, kOffered), nullptr);
  EXPECT_EQ(com_tracked_count(), 0u);
}

TEST_F(ComTracking, GrowsAndReleasesEachEntryOnceInOrder) {
  // One more than 256, so the last com_track must double the capacity to 512. The check at i ==
  // 255 needs a table that has not grown past 256 earlier in the process.
  std::vector<FakeUnknown> objs(257);
  for (int i = 0; i < 257; i++) {
    objs[i].id = i;
    com_track(&objs[i]);
    if (i == 255) {
      EXPECT_EQ(com_tracked_capacity(), 256u);
    }
  }
  EXPECT_EQ(com_tracked_count(), 257u);
  EXPECT_EQ(com_tracked_capacity(), 512u);
  com_release_tracked();
  EXPECT_EQ(com_tracked_count(), 0u);
  ASSERT_EQ(g_release_order.size(), 257u);
  for (int i = 0; i < 257; i++) {
    EXPECT_EQ(g_release_order[i], i);
    EXPECT_EQ(objs[i].releases, 1);
  }
  com_release_tracked();
  EXPECT_EQ(g_release_order.size(), 257u);
  EXPECT_EQ(com_tracked_capacity(), 512u);  // never shrunk
}

TEST_F(ComTracking, SamePointerTrackedTwiceIsReleasedTwice) {
  FakeUnknown o;
  // Gives each of the two entries a reference to drop: refs goes from 2 to 0.
  o.AddRef();
  com_track(&o);
  com_track(&o);
  com_release_tracked();
  EXPECT_EQ(o.releases, 2);
  EXPECT_EQ(o.refs, 0);
}

TEST_F(ComTracking, QueryInterfaceTracksOnlySuccess) {
  FakeUnknown o;
  EXPECT_EQ(com_qi(&o, kRefused), nullptr);
  EXPECT_EQ(com_tracked_count(), 0u);
  EXPECT_EQ(o.refs, 1);

  EXPECT_EQ(com_qi(&o, kOffered), &o);
  EXPECT_EQ(com_tracked_count(), 1u);
  EXPECT_EQ(o.refs, 2);
  com_release_tracked();
  EXPECT_EQ(o.refs, 1);  // the caller's own reference is untouched
}

}  // namespace
