// fuzz_cli.cpp - breakpoint specifications and the command table, with no
// target: each input line goes through split_spec, add_spec and
// tv_cli_exec. Commands that resume the target are skipped, since there is
// nothing to resume.
#include <string>

#include "driver/driver.h"
#include "modules/modules.h"
#include "tests/fuzz/fuzz_util.h"

static constexpr const char *RUN_COMMANDS[] = {"continue", "c", "next", "n", "step", "s", "finish"};
static constexpr size_t MAX_LINES = 64;

// Commands that would resume the target, or read a file the input names.
static constexpr const char *SKIPPED_WORDS[] = {"until", "u", "advance", "source"};

static bool is_run_command(const char *line) {
  for (const char *r : RUN_COMMANDS)
    if (strcmp(line, r) == 0) return true;
  for (const char *w : SKIPPED_WORDS)
    if (strncmp(line, w, strlen(w)) == 0 && (line[strlen(w)] == ' ' || !line[strlen(w)])) return true;
  return false;
}

static void check_split(const char *line) {
  char *copy = xdup(line);
  if (!copy) return;
  const char *at = strstr(line, " if ");
  char *cond = reinterpret_cast<char *>(1);
  char *cut = split_spec(copy, &cond);
  if (!at) {
    FUZZ_CHECK(cut == nullptr && cond == nullptr);
  } else {
    FUZZ_CHECK(cut == copy + (at - line) && *cut == 0);
    FUZZ_CHECK(cond == cut + 4 && strcmp(cond, at + 4) == 0);
  }
  kel_free(copy);
}

static void check_add(const char *line) {
  Buf reply;
  buf_init(&reply);
  int before = g_nbps;
  int n = add_spec(line, "break", &reply);
  const char *at = strstr(line, " if ");
  size_t spec_len = at ? (size_t)(at - line) : strlen(line);
  std::string spec(line, spec_len);
  // Blanks after the place are not part of it.
  while (!spec.empty() && (spec.back() == ' ' || spec.back() == '\t')) spec.pop_back();
  bool has_colon = spec.find(':') != std::string::npos;
  if (!has_colon && method_name_valid(spec.c_str())) {
    // A method name: a pending breakpoint on it, unless the table is full.
    FUZZ_CHECK(n > 0 ? n == before + 1 && strcmp(g_bps[n - 1].method, spec.c_str()) == 0
                     : n == -1 && before == MAX_BPS);
  } else if (!has_colon && spec.size() >= sizeof(Breakpoint::method)) {
    FUZZ_CHECK(n == -1 && strcmp(reply.data, "break: method name too long\n") == 0);
    FUZZ_CHECK(g_nbps == before);
  } else if (!has_colon) {
    FUZZ_CHECK(n == -1 && strcmp(reply.data, "break: expected file:line\n") == 0);
    FUZZ_CHECK(g_nbps == before);
  } else if (n > 0) {
    // A new breakpoint takes the next number and keeps its condition.
    FUZZ_CHECK(n == before + 1 && g_nbps == n);
    // (cut to the field's size, as every text field is).
    const char *cond = at ? at + 4 : "";
    FUZZ_CHECK(strncmp(g_bps[n - 1].cond, cond, sizeof g_bps[0].cond - 1) == 0);
    FUZZ_CHECK(tv_bp_describe(n) != nullptr);
  } else {
    FUZZ_CHECK(g_nbps == before);
  }
  buf_free(&reply);
}

int fuzz_cli(const uint8_t *data, size_t size) {
  // Each input starts from an empty breakpoint table.
  while (g_nbps > 0) FUZZ_CHECK(tv_bp_delete(g_nbps) == 0);

  char *text = static_cast<char *>(kel_malloc(size + 1));
  if (!text) return 0;
  memcpy(text, data, size);
  char *line = text;
  for (size_t count = 0; line && count < MAX_LINES; count++) {
    char *newline = strchr(line, '\n');
    if (newline) *newline = 0;
    check_split(line);
    check_add(line);
    if (!is_run_command(line)) {
      const char *reply = tv_cli_exec(line);
      FUZZ_CHECK(reply != nullptr);
    }
    FUZZ_CHECK(g_nbps >= 0 && g_nbps <= MAX_BPS);
    for (int i = 0; i < g_nbps; i++) FUZZ_CHECK(g_bps[i].nlocs == 0);  // no modules to bind to
    line = newline ? newline + 1 : nullptr;
  }
  FUZZ_CHECK(tv_bp_info() != nullptr);
  kel_free(text);
  return 0;
}
