// fuzz_main.cpp - the outer entry of one fuzz target, chosen by FUZZ_ENTRY.
//
// Built with -fsanitize=fuzzer it is libFuzzer's LLVMFuzzerTestOneInput.
// Built without (TAVRIN_FUZZ_REPLAY), it is a program that feeds each file
// named on its command line, or each file of each directory named, to the
// entry once: the same target replays a corpus under any compiler.
#include "tests/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return FUZZ_ENTRY(data, size); }

#if defined(TAVRIN_FUZZ_REPLAY)
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

static std::vector<uint8_t> read_all(const char *path) {
  std::vector<uint8_t> bytes;
  FILE *f = fopen(path, "rb");
  if (!f) return bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  return bytes;
}

static int replay(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    fprintf(stderr, "%s: cannot read\n", path.c_str());
    return 1;
  }
  if (S_ISDIR(st.st_mode)) {
    DIR *d = opendir(path.c_str());
    if (!d) return 1;
    int failed = 0;
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') failed |= replay(path + "/" + e->d_name);
    closedir(d);
    return failed;
  }
  std::vector<uint8_t> bytes = read_all(path.c_str());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return 0;
}

int main(int argc, char **argv) {
  int failed = 0;
  for (int i = 1; i < argc; i++) failed |= replay(argv[i]);
  return failed;
}
#endif
