// evalcmds.cpp - the commands that govern running code in the target:
// "set eval on|off", "set eval-timeout MS", "set display-timeout MS" and
// "set var EXPR".
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "eval/eval.h"
#include "render/render.h"
#include "support/support.h"

// Each handler skips leading blanks, checks its argument, then passes the setting on and echoes it
// in the reply. Bad input gets a usage line and leaves the setting as it was. Assignment instead
// hands its whole text to the print path.
static const char *skip_blanks(const char *s) {
  while (*s == ' ' || *s == '\t') s++;
  return s;
}

void cmd_set_eval(const char *arg, Buf *out) {
  arg = skip_blanks(arg);
  if (strcmp(arg, "on") == 0 || strcmp(arg, "off") == 0) {
    // The second letter tells the two accepted words apart: 'n' in "on", 'f' in "off".
    fe_set_enabled(arg[1] == 'n');
    buf_printf(out, "  Function evaluation %s\n", arg);
  } else {
    buf_cat(out, "  usage: set eval on|off\n");
  }
}

void cmd_set_eval_timeout(const char *arg, Buf *out) {
  arg = skip_blanks(arg);
  int ms = 0;
  if (!read_int(arg, &ms) || ms <= 0 || ms > 3600000) {
    buf_cat(out, "  usage: set eval-timeout MS (1 to 3600000)\n");
    return;
  }
  fe_set_timeout_ms(ms);
  buf_printf(out, "  Evaluation timeout %d ms\n", ms);
}

void cmd_set_display_timeout(const char *arg, Buf *out) {
  arg = skip_blanks(arg);
  const char *usage = "  usage: set display-timeout MS|unlimited (0 to 3600000)\n";
  const char *word = "unlimited";
  size_t n = strlen(word);
  // Blanks may follow the word, but "unlimitedx" falls through to read_int, which refuses it.
  if (strncmp(arg, word, n) == 0 && !*skip_blanks(arg + n)) {
    display_set_timeout_ms(0);
    buf_cat(out, "  Display text time per reply unlimited\n");
    return;
  }
  int ms = 0;
  // Unlike the evaluation timeout, 0 is accepted here and means no limit.
  if (!read_int(arg, &ms) || ms < 0 || ms > 3600000) {
    buf_cat(out, usage);
    return;
  }
  display_set_timeout_ms(ms);
  if (ms == 0)
    buf_cat(out, "  Display text time per reply unlimited\n");
  else
    buf_printf(out, "  Display text time per reply %d ms\n", ms);
}

void cmd_set_var(const char *arg, Buf *out) {
  // Names resolve in the frame chosen with "up", "down" or "frame".
  buf_cat(out, tv_print(arg, cli_frame()));
  buf_cat(out, "\n");
}
