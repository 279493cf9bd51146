// Breakpoint places as typed after "break", "tbreak", "until" and --break:
// FILE:LINE or a method name, with an optional " if COND".
#include <cstring>

#include "driver/driver.h"
#include "modules/modules.h"
#include "runtime/runtime.h"
#include "support/support.h"

char *split_spec(char *s, char **cond) {
  char *at = strstr(s, " if ");
  *cond = nullptr;
  if (!at) return nullptr;
  *at = 0;
  *cond = at + 4;
  return at;
}

// A line is a decimal number from 1 up, blanks around it allowed; 0, a
// negative or a word would bind to whatever code some method starts with.
static bool line_number_text(const char *s, int *line) { return read_int(s, line) && *line >= 1; }

int add_spec(const char *spec, const char *label, Buf *reply) {
  char *copy = xdup(spec);
  if (!copy) return -1;
  char *cond = nullptr;
  split_spec(copy, &cond);
  // "break Work.Loop " as completion leaves it.
  for (size_t len = strlen(copy); len > 0 && (copy[len - 1] == ' ' || copy[len - 1] == '\t');) copy[--len] = 0;
  char *colon = strrchr(copy, ':');
  int n = -1, line = 0;
  if (!colon && method_name_valid(copy)) {
    n = tv_bp_add_method(copy, cond);
  } else if (!colon && strlen(copy) >= sizeof(Breakpoint::method)) {
    buf_printf(reply, "%s: method name too long\n", label);
  } else if (!colon) {
    buf_printf(reply, "%s: expected file:line\n", label);
  } else if (!line_number_text(colon + 1, &line)) {
    buf_printf(reply, "%s: invalid line number '%s'\n", label, colon + 1);
  } else {
    *colon = 0;
    n = tv_bp_add(place_unescape(copy).c_str(), line, cond);
  }
  kel_free(copy);
  return n;
}
