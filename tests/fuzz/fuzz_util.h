// fuzz_util.h - helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "metadata/metadata.h"
#include "support/support.h"
#include "tests/fuzz/fuzz.h"

// Rows walked per table at most, so that one input stays fast.
inline constexpr uint32_t FUZZ_MAX_ROWS = 2048;

// Writes data to an anonymous in-memory file; path gets a name that opens it.
// Returns the descriptor (close it) or -1.
int fuzz_memfile(const uint8_t *data, size_t size, char *path, size_t cap);
// True when [p, p + len) lies inside md's image.
bool fuzz_in_image(const MdFile *md, const void *p, uint64_t len);
// Aborts unless s is a terminated string inside md's image (or empty).
void fuzz_check_str(const MdFile *md, const char *s);
// Walks documents, sequence points, locals and kick-offs of method rows
// 0..methods+1 of pdb (one past each end, to probe the bounds).
void fuzz_walk_pdb(const MdFile *pdb, uint32_t methods);
