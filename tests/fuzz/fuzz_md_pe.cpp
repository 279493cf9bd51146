// fuzz_md_pe.cpp - an assembly image through md_open_pe, then every name a
// stop banner or backtrace would read, and the embedded symbols when the
// image carries them, walked as tavrin-pdb walks them.
#include <unistd.h>

#include "tests/fuzz/fuzz_util.h"

static constexpr uint32_t METHOD_NAME = 3, TYPE_NAME = 1, FIELD_NAME = 1;

static void walk_names(const MdFile *pe) {
  char name[512];
  uint32_t types = pe->tables[MD_TYPEDEF].rows;
  for (uint32_t t = 0; t <= types + 1 && t < FUZZ_MAX_ROWS; t++) {
    int len = md_type_name(pe, t, name, sizeof name);
    FUZZ_CHECK(len >= 0 && (size_t)len >= strlen(name));
    len = md_type_short(pe, t, name, sizeof name);
    FUZZ_CHECK(len >= 0 && (size_t)len >= strlen(name));
    fuzz_check_str(pe, md_str(pe, md_get(pe, MD_TYPEDEF, t, TYPE_NAME)));
    (void)enclosing(pe, t);
    uint32_t end = 0;
    uint32_t first = md_field_range(pe, t, &end);
    for (uint32_t f = first; f < end && f - first < 64; f++)
      fuzz_check_str(pe, md_str(pe, md_get(pe, MD_FIELD, f, FIELD_NAME)));
  }
  uint32_t methods = pe->tables[MD_METHODDEF].rows;
  for (uint32_t m = 0; m <= methods + 1 && m < FUZZ_MAX_ROWS; m++) {
    uint32_t owner = md_type_of_method(pe, m);
    FUZZ_CHECK(owner <= types);
    fuzz_check_str(pe, md_str(pe, md_get(pe, MD_METHODDEF, m, METHOD_NAME)));
  }
  // Every blob the tables can name, plus the indexes at and past the end.
  for (uint64_t i = 0; i < pe->blob_size + 2 && i < FUZZ_MAX_ROWS; i++) {
    uint32_t len = 0;
    const uint8_t *b = md_blob(pe, (uint32_t)i, &len);
    if (len) FUZZ_CHECK(b >= pe->blob && b + len <= pe->blob + pe->blob_size);
  }
}

int fuzz_md_pe(const uint8_t *data, size_t size) {
  char path[64];
  int fd = fuzz_memfile(data, size, path, sizeof path);
  if (fd < 0) return 0;
  MdFile pe, pdb;
  int rc = md_open_pe(&pe, path);
  close(fd);
  FUZZ_CHECK(rc <= 0 && rc >= -6);
  if (rc == 0) {
    // The CodeView path is "" or a NUL-terminated text inside the image.
    FUZZ_CHECK(pe.pdb_path && (!*pe.pdb_path || ((const uint8_t *)pe.pdb_path >= pe.image &&
                                                  (const uint8_t *)pe.pdb_path < pe.image + pe.image_size &&
                                                  memchr(pe.pdb_path, 0, (size_t)(pe.image + pe.image_size - (const uint8_t *)pe.pdb_path)))));
    walk_names(&pe);
    rc = md_open_pdb_embedded(&pdb, &pe);
    FUZZ_CHECK(rc <= 0 && rc >= -7);
    if (rc == 0) fuzz_walk_pdb(&pdb, pe.tables[MD_METHODDEF].rows);
    md_close(&pdb);
  }
  // Opened images live for the whole run in the debugger; here they go.
  md_close(&pe);
  return 0;
}
