#include "support/support.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kOwn = 0xFFFFFFFF;

bool all_zero(const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  return std::all_of(b, b + n, [](uint8_t c) { return c == 0; });
}

// A page is still mapped when msync accepts it.
bool mapped(const void *p) {
  auto page = reinterpret_cast<uintptr_t>(p) & ~uintptr_t{4095};
  return msync(reinterpret_cast<void *>(page), 4096, MS_ASYNC) == 0 || errno != ENOMEM;
}

// A block's header takes this much of its class size.
constexpr size_t kHeader = 16;

// Classes grow strictly, and a request lands in the smallest class whose
// block holds it with its header, or in a mapping of its own past the
// largest class; either way it is aligned, zeroed and wholly writable.
TEST(Alloc, RequestsLandInTheSmallestClassThatHoldsThem) {
  for (uint32_t i = 1; i < KEL_SC_COUNT; i++) EXPECT_GT(kel_sc_class_size(i), kel_sc_class_size(i - 1)) << i;
  EXPECT_EQ(kel_sc_class_size(KEL_SC_COUNT), 0u);
  const size_t largest = kel_sc_class_size(KEL_SC_COUNT - 1) - kHeader;
  const size_t sizes[] = {0, 1, 16, 17, 32, 33, 48, 80, 81, 1008, 1009, largest, largest + 1, 1 << 20};
  for (size_t size : sizes) {
    void *p = kel_sc_malloc(size);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
    uint32_t cls = kel_sc_class_of(p);
    if (size > largest) {
      EXPECT_EQ(cls, kOwn) << size;
    } else {
      ASSERT_LT(cls, KEL_SC_COUNT) << size;
      EXPECT_GE(kel_sc_class_size(cls), size + kHeader) << size;
      if (cls > 0) {
        EXPECT_LT(kel_sc_class_size(cls - 1), size + kHeader) << size;
      }
    }
    EXPECT_TRUE(all_zero(p, size)) << size;
    memset(p, 0xAB, size);  // the whole request is writable
    kel_sc_dealloc(p);
  }
}

TEST(Alloc, ZeroSizeBlocksAreDistinct) {
  void *a = kel_sc_malloc(0);
  void *b = kel_sc_malloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  memset(a, 1, 16);  // a 32-byte class block leaves 16 user bytes
  EXPECT_TRUE(all_zero(b, 16));
  kel_sc_dealloc(a);
  kel_sc_dealloc(b);
  kel_sc_dealloc(nullptr);
}

TEST(Alloc, ReusedBlockComesBackZeroed) {
  for (size_t size : {8, 100, 3000, 60000}) {
    auto *p = static_cast<uint8_t *>(kel_sc_malloc(size));
    ASSERT_NE(p, nullptr);
    uint32_t cls = kel_sc_class_of(p);
    size_t user = kel_sc_class_size(cls) - 16;
    memset(p, 0xCD, user);
    kel_sc_dealloc(p);
    auto *q = static_cast<uint8_t *>(kel_sc_malloc(size));
    EXPECT_EQ(q, p) << size;  // the class list hands back the last freed block
    EXPECT_TRUE(all_zero(q, user)) << size;
    kel_sc_dealloc(q);
  }
}

TEST(Alloc, OwnMappingIsUnmappedOnFree) {
  auto *p = static_cast<uint8_t *>(kel_sc_malloc(65521));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(kel_sc_class_of(p), kOwn);
  // 65521 + 16 bytes round up to 69632: the last page is p - 16 + 65536.
  p[65520] = 1;
  EXPECT_TRUE(mapped(p - 16 + 65536));
  kel_sc_dealloc(p);
  EXPECT_FALSE(mapped(p - 16));
}

TEST(Alloc, ReallocInPlaceZeroesRegrownBytes) {
  auto *p = static_cast<uint8_t *>(kel_sc_realloc(nullptr, 100));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(kel_sc_class_of(p), 4u);  // 128-byte class, 112 user bytes
  memset(p, 0x5A, 100);
  EXPECT_EQ(kel_sc_realloc(p, 10), p);
  EXPECT_EQ(kel_sc_realloc(p, 0), p);
  EXPECT_EQ(kel_sc_realloc(p, 112), p);
  EXPECT_TRUE(all_zero(p, 112));
  kel_sc_dealloc(p);

  auto *q = static_cast<uint8_t *>(kel_sc_malloc(50));
  memset(q, 0x77, 50);
  EXPECT_EQ(kel_sc_realloc(q, 20), q);
  EXPECT_EQ(kel_sc_realloc(q, 60), q);
  for (int i = 0; i < 20; i++) EXPECT_EQ(q[i], 0x77);
  EXPECT_TRUE(all_zero(q + 20, 40));
  kel_sc_dealloc(q);
}

TEST(Alloc, ReallocPastTheClassMovesAndKeepsContents) {
  auto *p = static_cast<uint8_t *>(kel_sc_malloc(100));
  for (int i = 0; i < 100; i++) p[i] = uint8_t(i + 1);
  auto *q = static_cast<uint8_t *>(kel_sc_realloc(p, 5000));
  ASSERT_NE(q, nullptr);
  EXPECT_NE(q, p);
  for (int i = 0; i < 100; i++) ASSERT_EQ(q[i], uint8_t(i + 1));
  EXPECT_TRUE(all_zero(q + 100, 4900));

  // Into and out of an own mapping; such a block moves even when shrinking.
  auto *big = static_cast<uint8_t *>(kel_sc_realloc(q, 200000));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(kel_sc_class_of(big), kOwn);
  for (int i = 0; i < 100; i++) ASSERT_EQ(big[i], uint8_t(i + 1));
  EXPECT_TRUE(all_zero(big + 100, 200000 - 100));
  auto *smaller = static_cast<uint8_t *>(kel_sc_realloc(big, 150000));
  EXPECT_NE(smaller, big);
  EXPECT_EQ(kel_sc_class_of(smaller), kOwn);
  auto *small = static_cast<uint8_t *>(kel_sc_realloc(smaller, 40));
  EXPECT_NE(small, smaller);
  EXPECT_EQ(kel_sc_class_of(small), 2u);
  for (int i = 0; i < 40; i++) ASSERT_EQ(small[i], uint8_t(i + 1));
  kel_sc_dealloc(small);
}

TEST(Alloc, ManyThreadsNeverShareABlock) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t, &clashes] {
      std::vector<uint8_t *> held;
      for (int r = 0; r < kRounds; r++) {
        size_t size = size_t((r * 37 + t * 11) % 700);
        auto *p = static_cast<uint8_t *>(kel_sc_malloc(size));
        if (!p) continue;
        // A block handed out twice would show another thread's mark or dirt.
        if (!all_zero(p, size)) clashes++;
        memset(p, t + 1, size);
        held.push_back(p);
        if (held.size() > 16) {
          uint8_t *old = held[r % held.size()];
          held.erase(held.begin() + long(r % held.size()));
          kel_sc_dealloc(old);
        }
      }
      for (uint8_t *p : held) kel_sc_dealloc(p);
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(clashes.load(), 0);
}

TEST(Alloc, PublicEntryPointsAndHelpers) {
  auto *p = static_cast<uint8_t *>(kel_malloc(300));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(all_zero(p, 300));
  memset(p, 9, 300);
  p = static_cast<uint8_t *>(kel_realloc(p, 3000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[299], 9);
  EXPECT_TRUE(all_zero(p + 300, 2700));
  kel_free(p);
  kel_free(nullptr);

  char *s = xdup("tavrin");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "tavrin");
  kel_free(s);
  EXPECT_EQ(xdup(nullptr), nullptr);

  auto *a = static_cast<uint32_t *>(xcalloc(10, sizeof(uint32_t)));
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(all_zero(a, 40));
  kel_free(a);
  EXPECT_EQ(xcalloc(SIZE_MAX / 2, 4), nullptr);
}

}  // namespace
