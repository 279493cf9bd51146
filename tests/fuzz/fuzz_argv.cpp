// fuzz_argv.cpp - the launch command line, joined by the debugger and split
// by the shim, must give back exactly the argument vector. The input is the
// vector: arguments separated by NUL bytes (the one byte no argument holds).
#include "runtime/runtime.h"
#include "shim/shim.h"
#include "support/support.h"
#include "tests/fuzz/fuzz.h"

#include <string>
#include <vector>

int fuzz_argv(const uint8_t *data, size_t size) {
  std::vector<std::string> args;
  if (size > 0) {
    args.emplace_back();
    for (size_t i = 0; i < size; i++) {
      if (data[i] == 0) args.emplace_back();
      else args.back() += (char)data[i];
    }
  }
  std::vector<const char *> argv = {"/usr/bin/dotnet"};
  for (const std::string &a : args) argv.push_back(a.c_str());

  char *line = launch_command_line((int)argv.size(), argv.data());
  FUZZ_CHECK(line != nullptr);
  WCHAR *wide = utf8_to_utf16(line);
  kel_free(line);
  FUZZ_CHECK(wide != nullptr);
  size_t n = 0;
  while (wide[n]) n++;
  ShimCommandLine split = shim_split_command_line((const char16_t *)wide, n);
  kel_free(wide);
  FUZZ_CHECK(split.program == argv[0]);
  FUZZ_CHECK(split.args == args);
  return 0;
}
