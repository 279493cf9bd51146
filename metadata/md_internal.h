// md_internal.h - helpers shared by the .cpp files of metadata/ only.
#pragma once

#include <cstdint>

#include "metadata/metadata.h"

// A byte range of an image; every read goes through rd() against one.
struct Span {
  const uint8_t *p;
  uint64_t size;
};

// Little-endian value of width 0..4 bytes at off; 0 and *ok = false when the
// read would leave s (ok is never set back to true).
inline uint32_t rd(Span s, uint64_t off, unsigned width, bool *ok) {
  if (width > 4 || off > s.size || s.size - off < width) {
    *ok = false;
    return 0;
  }
  const uint8_t *b = s.p + off;
  switch (width) {
    case 1: return b[0];
    case 2: return (uint32_t)b[0] | (uint32_t)b[1] << 8;
    case 3: return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16;
    case 4: return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    default: return 0;
  }
}
uint64_t rd64(Span s, uint64_t off, bool *ok);
// The part [off, off + size) of s; *ok = false when it does not fit.
Span sub(Span s, uint64_t off, uint64_t size, bool *ok);
// Makes [offset, offset + size) of an image opened from a file readable:
// copied in from the file when it is still the one opened (a whole image
// always is). False when the range lies outside the image or could not be
// read; the bytes then read as zero.
bool md_want(const MdFile *md, uint64_t offset, uint64_t size);
inline constexpr uint64_t MD_PAGE = 4096;  // the unit MdFile.pages counts
// The same for size bytes at p inside md's image.
inline bool md_want_at(const MdFile *md, const void *p, uint64_t size) {
  if (!md->pages) return true;
  return md_want(md, (uint64_t)((const uint8_t *)p - md->image), size);
}
// Opens path as an image of its size with nothing copied in yet (md->open_fd
// set); -1 when it is no regular file. md_open_done closes the descriptor.
int md_open_image(MdFile *md, const char *path);
void md_open_done(MdFile *md);

// Tables whose rows are looked up by column 0. The format requires them
// sorted by it; each is checked once, on first use (MdFile.sorted), so that lookups
// binary-search the ones that are, and scan every row of the ones that are not.
inline constexpr uint32_t MD_KEYED_TABLES[] = {MD_NESTEDCLASS, MD_LOCALSCOPE, MD_STATEMACHINEMETHOD,
                                               MD_CUSTOMDEBUGINFO};

// Column 0 of row (1-based) of table; 0 outside the table.
uint32_t md_key(const MdFile *md, uint32_t table, uint32_t row);
// Where a search for rows whose column 0 equals key starts: in a sorted
// table the first row whose key is not below it, else row 1. Callers walk
// on from there and, in a sorted table, stop at the first key above theirs.
uint32_t md_key_start(const MdFile *md, uint32_t table, uint32_t key);
