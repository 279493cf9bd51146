// fuzz.h - the entry of each fuzz target, callable from the libFuzzer
// driver (fuzz_main.cpp) and from the regression replay (tests/fuzz_regress).
//
// Each entry takes any bytes, returns 0, and aborts when a property of the
// reader under test does not hold, so that the fuzzer reports it as a crash
// in addition to what the sanitizers catch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int fuzz_md_pe(const uint8_t *data, size_t size);     // assembly image: tables, names, embedded symbols
int fuzz_md_pdb(const uint8_t *data, size_t size);    // Portable PDB file: documents, sequence points, locals
int fuzz_eval(const uint8_t *data, size_t size);      // one expression, evaluated with no frame selected
int fuzz_cli(const uint8_t *data, size_t size);       // breakpoint specifications and non-running commands
int fuzz_cmdline(const uint8_t *data, size_t size);   // UTF-16 command line split by the shim
int fuzz_argv(const uint8_t *data, size_t size);      // argument vector joined, then split by the shim

// Names of the targets, matching the entries above and the folders of
// tests/fuzz/corpus/ and tests/fuzz/regress/.
struct FuzzTarget {
  const char *name;
  int (*entry)(const uint8_t *data, size_t size);
};
inline constexpr FuzzTarget FUZZ_TARGETS[] = {
    {"md_pe", fuzz_md_pe}, {"md_pdb", fuzz_md_pdb}, {"eval", fuzz_eval},
    {"cli", fuzz_cli},     {"cmdline", fuzz_cmdline}, {"argv", fuzz_argv},
};

// Aborts with a message naming the property when cond is false.
#define FUZZ_CHECK(cond)                                                        \
  do {                                                                          \
    if (!(cond)) fuzz_fail(__FILE__, __LINE__, #cond);                          \
  } while (0)
[[noreturn]] inline void fuzz_fail(const char *file, int line, const char *what) {
  fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  abort();
}
