// fuzz_util.cpp - pieces shared by the fuzz targets.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_util.h"

int fuzz_memfile(const uint8_t *data, size_t size, char *path, size_t cap) {
  // An anonymous in-memory file: the readers open by path, and the fuzzer
  // must not touch the disk on every input.
  int fd = memfd_create("tavrin-fuzz", MFD_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += (size_t)n;
  }
  snprintf(path, cap, "/proc/self/fd/%d", fd);
  return fd;
}

bool fuzz_in_image(const MdFile *md, const void *p, uint64_t len) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  return b >= md->image && len <= md->image_size && b - md->image <= (ptrdiff_t)(md->image_size - len);
}

void fuzz_check_str(const MdFile *md, const char *s) {
  FUZZ_CHECK(s != nullptr);
  if (*s == 0) return;  // "" may be a literal outside the image
  size_t n = strnlen(s, md->image_size + 1);
  // The string and its terminator lie inside the image (which keeps one zero
  // byte after image_size, hence the + 1).
  FUZZ_CHECK(fuzz_in_image(md, s, 0));
  FUZZ_CHECK((uint64_t)((const uint8_t *)s - md->image) + n <= md->image_size);
}

void fuzz_walk_pdb(const MdFile *pdb, uint32_t methods) {
  char doc[1024];
  uint32_t docs = pdb->tables[MD_DOCUMENT].rows;
  for (uint32_t r = 0; r <= docs + 1 && r < FUZZ_MAX_ROWS; r++) {
    pdb_doc_name(pdb, r, doc, sizeof doc);
    FUZZ_CHECK(memchr(doc, 0, sizeof doc) != nullptr);
  }
  for (uint32_t row = 0; row <= methods + 1 && row < FUZZ_MAX_ROWS; row++) {
    int n = -1;
    SeqPoint *points = pdb_seqpoints(pdb, row, &n);
    FUZZ_CHECK(n >= 0);
    FUZZ_CHECK((n == 0) == (points == nullptr));
    int64_t first_il = n > 0 ? points[0].il_offset : 1;
    for (int i = 0; i < n; i++) {
      if (i > 0) FUZZ_CHECK(points[i].il_offset >= points[i - 1].il_offset);
      if (points[i].hidden) FUZZ_CHECK(points[i].start_line == SEQ_HIDDEN_LINE);
    }
    kel_free(points);
    // All scopes, then the scopes at a few offsets.
    const int64_t offsets[] = {-1, 0, first_il, 0x7fffffff};
    for (int64_t il : offsets) {
      int nl = -1;
      PdbLocal *locals = pdb_locals(pdb, row, il, &nl);
      FUZZ_CHECK(nl >= 0);
      for (int i = 0; i < nl; i++) {
        fuzz_check_str(pdb, locals[i].name);
        if (il >= 0) FUZZ_CHECK(locals[i].scope_start <= il && il < locals[i].scope_end);
      }
      kel_free(locals);
    }
    (void)pdb_kickoff_of(pdb, row);
  }
}
