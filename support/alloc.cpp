// alloc.cpp - the program's allocator: 23 size classes carved from 2 MiB
// anonymous mappings, a page-rounded mapping of its own for anything larger,
// and zero-filled blocks throughout.
#include "support/support.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(TAVRIN_SANITIZE)
#include <malloc.h>
#endif

namespace {

// Every block starts with this header; the caller gets the address after it.
struct BlockHeader {
  uint64_t req_size;
  uint64_t size_class;
};
static_assert(sizeof(BlockHeader) == 16);

constexpr uint64_t kHeader = sizeof(BlockHeader);
constexpr uint64_t kOwnMapping = 0xFFFFFFFF;
constexpr uint64_t kChunkSize = 2u << 20;
constexpr uint64_t kLargest = 65536;

// Header sizes included: powers of two from 32 to 65536 and, between two of
// them, 1.5 times the smaller.
constexpr uint32_t kel_sc_size[KEL_SC_COUNT] = {
    32,   48,   64,   96,    128,   192,   256,   384,   512,   768,   1024,  1536,
    2048, 3072, 4096, 6144,  8192,  12288, 16384, 24576, 32768, 49152, 65536};

BlockHeader *kel_sc_free[KEL_SC_COUNT];
uint8_t *kel_sc_bump;
uint8_t *kel_sc_bump_end;
std::atomic<int> kel_alloc_lock_v{0};

uint64_t kel_round_pages(uint64_t n) { return (n + 4095) & ~uint64_t{4095}; }

void *kel_mmap(uint64_t length) {
  void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void kel_munmap(void *address, uint64_t length) { munmap(address, length); }

void kel_zero(void *address, uint64_t count) { memset(address, 0, count); }

void kel_alloc_lock() {
  while (kel_alloc_lock_v.exchange(1, std::memory_order_acquire) != 0) {
    while (kel_alloc_lock_v.load(std::memory_order_relaxed) != 0) {
    }
  }
}

void kel_alloc_unlock() { kel_alloc_lock_v.store(0, std::memory_order_release); }

BlockHeader *header_of(void *p) { return static_cast<BlockHeader *>(p) - 1; }

// A fresh mapping is zero, so only the header needs writing.
void *own_mapping(uint64_t size) {
  if (size > UINT64_MAX - kHeader - 4095) return nullptr;
  auto *h = static_cast<BlockHeader *>(kel_mmap(kel_round_pages(size + kHeader)));
  if (!h) return nullptr;
  h->req_size = size;
  h->size_class = kOwnMapping;
  return h + 1;
}

}  // namespace

void *kel_sc_malloc(size_t size) {
  if (size > kLargest - kHeader) return own_mapping(size);
  uint64_t total = size + kHeader;
  uint32_t cls = 0;
  while (kel_sc_size[cls] < total) cls++;
  uint64_t class_size = kel_sc_size[cls];

  BlockHeader *h;
  kel_alloc_lock();
  if (kel_sc_free[cls]) {
    h = kel_sc_free[cls];
    kel_sc_free[cls] = *reinterpret_cast<BlockHeader **>(h + 1);
    kel_alloc_unlock();
    kel_zero(h + 1, class_size - kHeader);
  } else {
    if (!kel_sc_bump || uint64_t(kel_sc_bump_end - kel_sc_bump) < class_size) {
      auto *chunk = static_cast<uint8_t *>(kel_mmap(kChunkSize));
      if (!chunk) {
        kel_alloc_unlock();
        return own_mapping(size);
      }
      kel_sc_bump = chunk;
      kel_sc_bump_end = chunk + kChunkSize;
    }
    h = reinterpret_cast<BlockHeader *>(kel_sc_bump);
    kel_sc_bump += class_size;
    kel_alloc_unlock();
  }
  h->req_size = size;
  h->size_class = cls;
  return h + 1;
}

void kel_sc_dealloc(void *p) {
  if (!p) return;
  BlockHeader *h = header_of(p);
  if (h->size_class == kOwnMapping) {
    kel_munmap(h, kel_round_pages(h->req_size + kHeader));
    return;
  }
  kel_alloc_lock();
  *reinterpret_cast<BlockHeader **>(h + 1) = kel_sc_free[h->size_class];
  kel_sc_free[h->size_class] = h;
  kel_alloc_unlock();
}

void *kel_sc_realloc(void *p, size_t size) {
  if (!p) return kel_sc_malloc(size);
  BlockHeader *h = header_of(p);
  if (h->size_class == kOwnMapping || kel_sc_size[h->size_class] - kHeader < size) {
    void *q = kel_sc_malloc(size);
    if (!q) return nullptr;
    memcpy(q, p, h->req_size < size ? h->req_size : size);
    kel_sc_dealloc(p);
    return q;
  }
  // A block shrunk earlier may still hold old bytes beyond its size.
  if (size > h->req_size) kel_zero(static_cast<uint8_t *>(p) + h->req_size, size - h->req_size);
  h->req_size = size;
  return p;
}

uint32_t kel_sc_class_of(const void *p) {
  return uint32_t(static_cast<const BlockHeader *>(p)[-1].size_class);
}

uint32_t kel_sc_class_size(uint32_t cls) { return cls < KEL_SC_COUNT ? kel_sc_size[cls] : 0; }

#if defined(TAVRIN_SANITIZE)

// Sanitizer build: the system allocator serves the program, so that
// overruns of its buffers are caught; blocks stay zero-filled.
void *kel_malloc(size_t size) { return calloc(1, size ? size : 1); }

void kel_free(void *p) { free(p); }

void *kel_realloc(void *p, size_t size) {
  if (!p) return kel_malloc(size);
  size_t old = malloc_usable_size(p);
  void *q = realloc(p, size ? size : 1);
  if (q && size > old) memset(static_cast<uint8_t *>(q) + old, 0, size - old);
  return q;
}

#else

void *kel_malloc(size_t size) { return kel_sc_malloc(size); }

void kel_free(void *p) { kel_sc_dealloc(p); }

void *kel_realloc(void *p, size_t size) { return kel_sc_realloc(p, size); }

#endif

char *xdup(const char *s) {
  if (!s) return nullptr;
  size_t n = strlen(s);
  auto *copy = static_cast<char *>(kel_malloc(n + 1));
  if (copy) memcpy(copy, s, n);  // the block is zeroed, so the NUL is there
  return copy;
}

void *xcalloc(size_t count, size_t size) {
  if (size && count > SIZE_MAX / size) return nullptr;
  return kel_malloc(count * size);
}
