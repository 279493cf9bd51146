// "help" and "help CMD": one line per command from the command table, or the
// usage, summary, details and aliases of one.
#include <cstring>

#include "driver/driver.h"
#include "support/support.h"

static void names_of(const Command &c, Buf *out) {
  buf_cat(out, c.name);
  for (int k = 0; k < MAX_ALIASES && c.aliases[k]; k++) buf_printf(out, ", %s", c.aliases[k]);
}

static void summary_line(const Command &c, Buf *out) {
  Buf names{};
  buf_init(&names);
  names_of(c, &names);
  buf_printf(out, "  %-24s %s\n", names.data, c.summary);
  buf_free(&names);
}

static bool names_command(const Command &c, const char *word) {
  if (strcmp(c.name, word) == 0) return true;
  for (int k = 0; k < MAX_ALIASES && c.aliases[k]; k++)
    if (strcmp(c.aliases[k], word) == 0) return true;
  return false;
}

void cmd_help(const char *arg, Buf *out) {
  while (*arg == ' ') arg++;
  if (!*arg) {
    for (int i = 0; i < g_ncommands; i++) summary_line(g_commands[i], out);
    buf_cat(out, "  Type \"help CMD\" for more on one command.\n");
    return;
  }
  for (int i = 0; i < g_ncommands; i++) {
    const Command &c = g_commands[i];
    if (!names_command(c, arg)) continue;
    buf_printf(out, "  %s\n  %s\n", c.usage, c.summary);
    if (c.details) buf_cat(out, c.details);
    if (c.aliases[0]) {
      buf_cat(out, "  Also: ");
      for (int k = 0; k < MAX_ALIASES && c.aliases[k]; k++)
        buf_printf(out, "%s%s", k ? ", " : "", c.aliases[k]);
      buf_cat(out, "\n");
    }
    return;
  }
  // A first word shared by several commands ("info") lists them all.
  size_t n = strlen(arg);
  bool any = false;
  for (int i = 0; i < g_ncommands; i++) {
    const Command &c = g_commands[i];
    if (strncmp(c.name, arg, n) == 0 && c.name[n] == ' ') {
      summary_line(c, out);
      any = true;
    }
  }
  if (!any) buf_printf(out, "  Unknown command: %s\n", arg);
}
