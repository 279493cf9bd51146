// "help" and "help CMD": one line per command from the command table under
// the heading of its group, or the usage, summary, details and aliases of
// one. The groups order the man page too.
#include <cstring>

#include "driver/driver.h"
#include "support/support.h"

// Help text is built from the command table at each call, while the groups here fix the headings
// and order of the bare "help" list. A name must match its row exactly, since one that finds no
// row is skipped without a word. A command left out of every group still answers "help CMD" but is
// missing from the list.
const CommandGroup g_command_groups[] = {
    {"Running", {"continue", "next", "step", "finish", "until", "kill", "detach", "quit"}},
    {"Breakpoints", {"break", "tbreak", "condition", "delete", "clear", "disable", "enable", "ignore",
                     "info breakpoints", "catch", "delete catch", "info catch", "watchpoint", "wcondition",
                     "clear watchpoints", "info watchpoints"}},
    {"Stack", {"bt", "frame", "up", "down", "info threads", "thread", "info tasks"}},
    {"Data", {"print", "tree", "whatis", "locals", "info locals", "info args", "set var", "display", "undisplay",
              "info display"}},
    {"Files", {"list", "info modules", "set substitute-path", "show substitute-path", "source"}},
    {"Settings", {"set eval", "set eval-timeout", "set display-timeout", "set just-my-code", "show just-my-code",
                  "help"}},
};
const int g_ngroups = (int)(sizeof g_command_groups / sizeof g_command_groups[0]);

// Matches the full name only, not aliases; the result points into the table, so nobody frees it.
const Command *cli_command_named(const char *name) {
  for (int i = 0; i < g_ncommands; i++)
    if (strcmp(g_commands[i].name, name) == 0) return &g_commands[i];
  return nullptr;
}

static void names_of(const Command &c, Buf *out) {
  buf_cat(out, c.name);
  // The bound matters when all four alias slots are used, as no null then ends the list.
  for (int k = 0; k < MAX_ALIASES && c.aliases[k]; k++) buf_printf(out, ", %s", c.aliases[k]);
}

static void summary_line(const Command &c, Buf *out) {
  // Name and aliases are joined in a scratch buffer first so that the 24-column padding covers
  // them together; a longer text pushes its summary right.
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
    for (int g = 0; g < g_ngroups; g++) {
      buf_printf(out, "%s%s:\n", g ? "\n" : "", g_command_groups[g].title);
      for (int k = 0; k < MAX_GROUP_COMMANDS && g_command_groups[g].commands[k]; k++)
        if (const Command *c = cli_command_named(g_command_groups[g].commands[k])) summary_line(*c, out);
    }
    buf_cat(out, "\n");
    buf_cat(out, "  Type \"help CMD\" for more on one command.\n");
    return;
  }
  // Exact names and aliases are tried before shared first words, so "help delete" explains
  // "delete" and never reaches "delete catch".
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
    // The blank check demands a whole word: "set" lists "set eval" and "set var", while "se"
    // matches nothing. Equal first n characters mean the name is at least n long, so name[n] is at
    // worst its terminator.
    if (strncmp(c.name, arg, n) == 0 && c.name[n] == ' ') {
      summary_line(c, out);
      any = true;
    }
  }
  if (!any) buf_printf(out, "  Unknown command: %s\n", arg);
}
