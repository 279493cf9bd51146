// The man page and the bash and zsh completions, written from the option
// table (the rows of --help) and the command table (the rows of help), so
// that the three never tell different stories. The build writes them with
// tavrin-docs (docs_main.cpp).
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "support/support.h"

namespace {

// Text as roff reads it literally: backslashes and minus signs escaped, and
// no line that starts with a control character.
std::string roff(const char *text) {
  std::string out;
  // True at the start and after a newline, the only places where a dot or quote would be read as a
  // request: ".NET" becomes "\&.NET", while "a.b" stays as it is.
  bool line_start = true;
  for (const char *p = text; *p; p++) {
    if (line_start && (*p == '.' || *p == '\'')) out += "\\&";
    if (*p == '\\') out += "\\e";
    else if (*p == '-') out += "\\-";
    else out += *p;
    line_start = *p == '\n';
  }
  return out;
}

// A command's details as flowing text: help wraps them at 80 columns, the
// page wraps them itself; a line after one that ends a sentence starts a
// line of its own when it is not indented further (a new item of a list).
void man_details(const char *details, Buf *out) {
  // Starts true so that the first line of the details breaks away from the summary man_command has
  // just written.
  bool sentence_ended = true;
  for (const char *p = details; p && *p;) {
    const char *end = strchr(p, '\n');
    std::string line(p, end ? (size_t)(end - p) : strlen(p));
    size_t lead = line.find_first_not_of(' ');
    // A blank line writes nothing and leaves sentence_ended as the line before it set it.
    if (lead != std::string::npos) {
      // After "Forms:", a line indented by two gets a break and one indented by four flows on;
      // after a line without a final dot or colon neither breaks.
      if (sentence_ended && lead <= 2) buf_cat(out, ".br\n");
      // roff breaks the line at leading blanks, so they have to go for the text to flow.
      line = line.substr(lead);
      buf_printf(out, "%s\n", roff(line.c_str()).c_str());
      sentence_ended = line.back() == '.' || line.back() == ':';
    }
    // The last line may lack a newline; p then moves to the terminating zero and the loop ends.
    p = end ? end + 1 : p + strlen(p);
  }
}

void man_command(const Command &c, Buf *out) {
  // .TP takes the next line as the tag, so the usage must follow it directly; the summary and
  // details become the indented body.
  buf_printf(out, ".TP\n.B %s\n", roff(c.usage).c_str());
  buf_printf(out, "%s\n", roff(c.summary).c_str());
  man_details(c.details, out);
  if (c.aliases[0]) {
    buf_cat(out, ".br\nAlso:");
    // The alias list ends at a null or at MAX_ALIASES, whichever comes first. The comma is written
    // before each alias but the first, so b and br give "Also: b, br."
    for (int k = 0; k < MAX_ALIASES && c.aliases[k]; k++) buf_printf(out, "%s \\fB%s\\fR", k ? "," : "", roff(c.aliases[k]).c_str());
    buf_cat(out, ".\n");
  }
}

// What the value of an option completes to in a shell.
enum ValueKind { VALUE_NONE, VALUE_FILE, VALUE_DIR, VALUE_PID };

// The result indexes kinds in docs_bash and actions in docs_zsh, so the order of the enum and both
// arrays must change together. PID is compared as a prefix, which lets a value such as "PID|NAME"
// count as one.
ValueKind value_kind(const CliOption &o) {
  if (!o.value) return VALUE_NONE;
  if (strcmp(o.value, "FILE") == 0 || strcmp(o.value, "PATH") == 0) return VALUE_FILE;
  if (strcmp(o.value, "DIR") == 0) return VALUE_DIR;
  if (strncmp(o.value, "PID", 3) == 0) return VALUE_PID;
  return VALUE_NONE;
}

// Text inside a zsh option description: no brackets, colons or quotes of its own.
std::string zsh_text(const char *text) {
  std::string out;
  for (const char *p = text; *p; p++) {
    // Brackets delimit the description and colons separate the fields of a spec. The specs stand
    // in single quotes, so a quote is written as close, escaped quote, reopen.
    if (*p == '[') out += '(';
    else if (*p == ']') out += ')';
    else if (*p == ':') out += "\\:";
    else if (*p == '\'') out += "'\\''";
    else out += *p;
  }
  return out;
}

}  // namespace

void docs_man(Buf *out) {
  // The fixed text here is already in roff form and is written as it stands; only text from the
  // tables goes through roff().
  buf_cat(out,
          ".\\\" Written by the build from tavrin's option and command tables.\n"
          ".TH TAVRIN 1 \"\" \"tavrin " TAVRIN_VERSION "\" \"User Commands\"\n"
          ".SH NAME\n"
          "tavrin \\- a source\\-level debugger for .NET programs\n"
          ".SH SYNOPSIS\n"
          ".B tavrin\n[\\fIoptions\\fR] \\fB\\-\\-\\fR \\fIprogram\\fR [\\fIargs\\fR ...]\n.br\n"
          ".B tavrin\n[\\fIoptions\\fR] \\fB\\-\\-project\\fR \\fIpath\\fR [\\fB\\-\\-test\\fR \\fIname\\fR]\n.br\n"
          ".B tavrin\n\\fB\\-\\-attach\\fR \\fIpid\\fR|\\fIname\\fR\n.br\n"
          ".B tavrin\n\\fB\\-\\-dap\\fR\n"
          ".SH DESCRIPTION\n"
          "tavrin launches a .NET program, builds and launches a C# project, or runs one\n"
          "xunit.v3 test under the runtime's debugging services, runs it to its first stop\n"
          "and then serves commands at the prompt \\(lq(pellux) \\(rq: breakpoints, stepping,\n"
          "the call stack, variables and C# expressions. At a terminal lines are edited,\n"
          "kept in a history and completed with Tab. With \\fB\\-\\-dap\\fR it serves the\n"
          "Debug Adapter Protocol to an editor instead.\n"
          ".PP\n"
          "Commands may be abbreviated by their aliases; an empty line at a terminal\n"
          "repeats the last step or listing. Lines piped to tavrin run one by one, each\n"
          "to its reply, before the end of input ends the session.\n"
          ".SH OPTIONS\n");
  for (int i = 0; i < g_noptions; i++) {
    const CliOption &o = g_options[i];
    buf_cat(out, ".TP\n.B ");
    // .B makes the whole line bold, so the comma between the two spellings switches to roman and
    // back: "\-h\fR, \fB\-\-help".
    if (o.alias) buf_printf(out, "%s\\fR, \\fB", roff(o.alias).c_str());
    buf_cat(out, roff(o.name).c_str());
    if (o.value) buf_printf(out, " \\fI%s\\fR", roff(o.value).c_str());
    buf_printf(out, "\n%s\n", roff(o.help).c_str());
  }
  buf_cat(out, ".SH COMMANDS\n");
  // The page follows the groups, not the command table: a command in no group does not appear, and
  // a name without a row is passed over.
  for (int g = 0; g < g_ngroups; g++) {
    buf_printf(out, ".SS %s\n", g_command_groups[g].title);
    for (int k = 0; k < MAX_GROUP_COMMANDS && g_command_groups[g].commands[k]; k++)
      if (const Command *c = cli_command_named(g_command_groups[g].commands[k])) man_command(*c, out);
  }
  buf_cat(out,
          ".SH ENVIRONMENT\n"
          ".TP\n.B TAVRIN_SHIM\nthe debugging shim library to load instead of the one installed with tavrin\n"
          ".TP\n.B XDG_STATE_HOME\nwhere the command history is kept (default \\fI~/.local/state\\fR)\n"
          ".TP\n.B XDG_CACHE_HOME\nwhere a downloaded shim is cached (default \\fI~/.cache\\fR)\n"
          ".SH FILES\n"
          ".TP\n.I $XDG_STATE_HOME/tavrin/history\nthe lines typed at a terminal, mode 0600\n"
          ".TP\n.I <prefix>/lib/tavrin/libdbgshim.so\nthe debugging shim installed with tavrin\n"
          ".SH EXAMPLES\n"
          ".nf\n"
          "tavrin \\-\\-break Program.cs:12 \\-\\- dotnet bin/Debug/net10.0/app.dll\n"
          "tavrin \\-\\-project . \\-\\-run\\-to Program.cs:5\n"
          "printf 'bt\\enlocals\\en' | tavrin \\-\\-break Program.cs:5 \\-\\- dotnet app.dll\n"
          ".fi\n");
}

void docs_bash(Buf *out) {
  // The scan for "--" stops before the word at the cursor, so a "--" still being typed is
  // completed as an option. The word right after it completes to commands, later ones to files.
  buf_cat(out,
          "# bash completion for tavrin, written by the build from its option table.\n"
          "_tavrin() {\n"
          "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} i\n"
          "  # After \"--\" come the program and its arguments.\n"
          "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
          "    if [[ ${COMP_WORDS[i]} == -- ]]; then\n"
          "      if ((COMP_CWORD == i + 1)); then COMPREPLY=($(compgen -c -- \"$cur\"))\n"
          "      else COMPREPLY=($(compgen -f -- \"$cur\")); fi\n"
          "      return\n"
          "    fi\n"
          "  done\n"
          "  case $prev in\n");
  // Indexed by ValueKind; the null for VALUE_NONE is not read, since that kind writes its own arm
  // below.
  const char *kinds[] = {nullptr, "compgen -f -- \"$cur\"", "compgen -d -- \"$cur\"",
                         "compgen -W \"$(ls /proc 2>/dev/null | grep '^[0-9]')\" -- \"$cur\""};
  for (int kind = VALUE_NONE; kind <= VALUE_PID; kind++) {
    std::string names;
    for (int i = 0; i < g_noptions; i++) {
      const CliOption &o = g_options[i];
      // value_kind also gives VALUE_NONE for an option without a value; without the first test,
      // nothing would be offered after such an option.
      if (!o.value || value_kind(o) != kind) continue;
      names += names.empty() ? "" : "|";
      names += o.name;
      if (o.alias) names += std::string("|") + o.alias;
    }
    // An arm with an empty pattern would be a syntax error in the script.
    if (names.empty()) continue;
    // Returning here keeps the option names below from being offered where a free-form value is
    // expected.
    if (kind == VALUE_NONE) buf_printf(out, "    %s) return ;;\n", names.c_str());
    else buf_printf(out, "    %s) COMPREPLY=($(%s)); return ;;\n", names.c_str(), kinds[kind]);
  }
  buf_cat(out, "  esac\n  COMPREPLY=($(compgen -W \"");
  for (int i = 0; i < g_noptions; i++) {
    buf_printf(out, "%s%s", i ? " " : "", g_options[i].name);
    if (g_options[i].alias) buf_printf(out, " %s", g_options[i].alias);
  }
  buf_cat(out, " --\" -- \"$cur\"))\n}\ncomplete -F _tavrin tavrin\n");
}

void docs_zsh(Buf *out) {
  buf_cat(out, "#compdef tavrin\n# zsh completion for tavrin, written by the build from its option table.\n"
               "_arguments -s \\\n");
  // Indexed by ValueKind. The single blank tells _arguments that a value is required but has no
  // matches to offer.
  static const char *const actions[] = {" ", "_files", "_files -/", "_pids"};
  for (int i = 0; i < g_noptions; i++) {
    const CliOption &o = g_options[i];
    // The star that lets zsh offer an option again hangs on this word in the help text, so
    // rewording a row can change its completion.
    bool repeatable = strstr(o.help, "repeatable") != nullptr;
    std::string help = zsh_text(o.help);
    // A value FILE gives ":FILE:_files"; an option without a value adds nothing, so zsh expects no
    // word after it.
    std::string value = o.value ? ":" + zsh_text(o.value) + ":" + actions[value_kind(o)] : "";
    // An alias that is no option ("ps" for --list) is left to the bash script.
    if (o.alias && o.alias[0] == '-')
      buf_printf(out, "  '(%s %s)'{%s,%s}'[%s]%s' \\\n", o.alias, o.name, o.alias, o.name, help.c_str(),
                 value.c_str());
    else
      buf_printf(out, "  '%s%s[%s]%s' \\\n", repeatable ? "*" : "", o.name, help.c_str(), value.c_str());
  }
  // The double colon makes _normal see just the remaining words, as a command line of their own.
  // This line has no trailing backslash because it ends the _arguments call.
  buf_cat(out, "  '*::program and its arguments:_normal'\n");
}
