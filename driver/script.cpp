// "source FILE" and -x FILE: the commands of a file, run as if typed. A
// failing line is reported with the file and line number and the rest still
// runs; blank lines and lines starting with '#' are skipped.
#include <errno.h>

#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "support/support.h"

static constexpr int MAX_SOURCE_DEPTH = 16;
static int g_depth;

void cmd_source(const char *arg, Buf *out) {
  while (*arg == ' ') arg++;
  if (!*arg) {
    buf_cat(out, "  source: expected a file name\n");
    cli_error();
    return;
  }
  if (g_depth >= MAX_SOURCE_DEPTH) {
    buf_printf(out, "  source: %s: scripts nested too deeply\n", arg);
    cli_error();
    return;
  }
  FILE *f = fopen(arg, "rb");
  if (!f) {
    buf_printf(out, "  source: cannot read %s: %s\n", arg, strerror(errno));
    cli_error();
    return;
  }
  g_depth++;
  Buf line{}, reply{};
  buf_init(&line);
  buf_init(&reply);
  int number = 0;
  bool more = true;
  while (more && tv_cli_alive()) {
    buf_reset(&line);
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n') {
      char ch = (char)c;
      buf_catn(&line, &ch, 1);
    }
    more = c != EOF;
    if (c == EOF && line.len == 0) break;
    number++;
    if (line.len > 0 && line.data[line.len - 1] == '\r') line.data[--line.len] = 0;
    const char *text = line.data;
    while (*text == ' ' || *text == '\t') text++;
    if (!*text || *text == '#') continue;
    buf_reset(&reply);
    bool ok = cli_exec_into(line.data, &reply);
    // Each reply is shown as its command ends: a script may run the program.
    if (ok) {
      tv_say(reply.data);
    } else {
      const char *first = reply.data;
      while (*first == ' ') first++;
      Buf where{};
      buf_init(&where);
      buf_printf(&where, "%s:%d: %s", arg, number, first);
      if (where.len > 0 && where.data[where.len - 1] != '\n') buf_cat(&where, "\n");
      tv_say(where.data);
      buf_free(&where);
    }
  }
  buf_free(&line);
  buf_free(&reply);
  fclose(f);
  g_depth--;
  cli_clear_error();  // the script ran; its own failures were reported line by line
}
