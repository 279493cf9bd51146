// tavrin-docs: writes the man page or a shell completion script, from the
// same tables as help and --help. The build runs it; it is not installed.
//
// usage: tavrin-docs man|bash|zsh OUTPUT
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "support/support.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: tavrin-docs man|bash|zsh OUTPUT\n");
    return 2;
  }
  Buf text{};
  buf_init(&text);
  if (strcmp(argv[1], "man") == 0) docs_man(&text);
  else if (strcmp(argv[1], "bash") == 0) docs_bash(&text);
  else if (strcmp(argv[1], "zsh") == 0) docs_zsh(&text);
  else {
    fprintf(stderr, "tavrin-docs: unknown kind '%s'\n", argv[1]);
    return 2;
  }
  FILE *f = fopen(argv[2], "w");
  if (!f || fwrite(text.data, 1, text.len, f) != text.len || fclose(f) != 0) {
    perror(argv[2]);
    return 1;
  }
  buf_free(&text);
  return 0;
}
