// The one reader of the numbers typed after a command: frame and breakpoint
// numbers, counts, line numbers and timeouts.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "driver/driver.h"
#include "support/support.h"

bool read_int(const char *s, int *out) {
  while (*s == ' ' || *s == '\t') s++;
  // strtol would take blanks after a sign ("- 1") and a "0x" as 0 followed by a word.
  const char *digits = s + (*s == '+' || *s == '-');
  if (*digits < '0' || *digits > '9') return false;
  char *end = nullptr;
  errno = 0;
  long v = strtol(s, &end, 10);
  while (*end == ' ' || *end == '\t') end++;
  if (*end || errno == ERANGE || v > INT_MAX || v < INT_MIN) return false;
  *out = (int)v;
  return true;
}

bool cli_number(const char *s, const char *command, const char *what, int *out, Buf *reply) {
  if (read_int(s, out)) return true;
  while (*s == ' ' || *s == '\t') s++;
  buf_printf(reply, "  %s: expected %s, got '%s'\n", command, what, s);
  cli_error();
  return false;
}
