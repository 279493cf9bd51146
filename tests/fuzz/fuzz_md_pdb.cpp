// fuzz_md_pdb.cpp - a Portable PDB file through md_open_pdb_file, then its
// documents, sequence points, locals and kick-offs for every method row.
#include <unistd.h>

#include "tests/fuzz/fuzz_util.h"

int fuzz_md_pdb(const uint8_t *data, size_t size) {
  char path[64];
  int fd = fuzz_memfile(data, size, path, sizeof path);
  if (fd < 0) return 0;
  MdFile pdb;
  int rc = md_open_pdb_file(&pdb, path);
  close(fd);
  FUZZ_CHECK(rc == 0 || rc == -1 || rc == -2);
  if (rc == 0) {
    // A symbol file has one MethodDebugInformation row per method.
    fuzz_walk_pdb(&pdb, pdb.tables[MD_METHODDEBUGINFO].rows);
    // Strings of the heap, read at every index, must stay inside it.
    for (uint64_t i = 0; i < pdb.strings_size + 2 && i < FUZZ_MAX_ROWS; i++)
      fuzz_check_str(&pdb, md_str(&pdb, (uint32_t)i));
  }
  // Opened or not, the file's copy, its page map and its path go.
  md_close(&pdb);
  return 0;
}
