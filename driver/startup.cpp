// Start-up of a line session: the saved command-line arguments, the checks
// between options, --help, --version and --list, the --break and --run-to
// breakpoints, the start (a launch or an attach) to the first stop, and the
// -x scripts after it.
#include <cstring>

#include "driver/driver.h"
#include "project/project.h"
#include "runtime/runtime.h"
#include "support/support.h"

static constexpr int MAX_SAVED_ARGS = 256;

static const char *g_cargs[MAX_SAVED_ARGS];
static int g_ncargs;
static CliOptions g_opt;
static Buf g_start_out;  // the startup reply, then the scripts' replies

static const char *const EXIT_STATUS_HELP =
    "exit status: 0, or with --batch the program's own exit code when it ran to its end\n"
    "  (128+N when signal N ended it); 1 when tavrin itself fails; 2 for a bad option\n";

static const char *const USAGE =
    "usage: tavrin [--break file:line]... [--run-to file:line] [--cwd dir] "
    "(--project path [--test name] | -- program [args...])\n";

const char *tv_cli_arg(const char *s) {
  if (g_ncargs >= MAX_SAVED_ARGS) return s;
  char *copy = xdup(s);
  if (!copy) return s;
  g_cargs[g_ncargs++] = copy;
  return copy;
}

// Ends the program after this reply with the given exit status.
static const char *finish_status(int status) {
  cli_end_with(status);
  return g_start_out.data;
}

static void show_version(Buf *out) {
  buf_cat(out, "tavrin " TAVRIN_VERSION "\n");
  char *list = run_capture("dotnet --list-runtimes 2>/dev/null");
  const char *best = nullptr;
  size_t best_len = 0;
  for (char *line = list; line && *line;) {
    char *end = strchr(line, '\n');
    size_t len = end ? (size_t)(end - line) : strlen(line);
    if (strncmp(line, "Microsoft.NETCore.App ", 22) == 0) {
      best = line;
      best_len = len;
    }
    line = end ? end + 1 : line + len;
  }
  if (best) buf_printf(out, "runtime: %.*s\n", (int)best_len, best);
  else buf_cat(out, "runtime: none found (is dotnet on PATH?)\n");
  kel_free(list);
}

const char *tv_cli_start(void) {
  Buf *out = &g_start_out;
  buf_reset(out);
  int i = options_parse(g_cargs, g_ncargs, &g_opt, out);
  if (i < 0) {
    buf_cat(out, USAGE);
    return finish_status(2);
  }
  // main() serves --dap when it is the only argument.
  if (g_opt.dap) {
    buf_cat(out, "tavrin: --dap takes no other options\n");
    buf_cat(out, USAGE);
    return finish_status(2);
  }
  if (g_opt.help) {
    buf_cat(out, USAGE);
    options_help(out);
    buf_cat(out, EXIT_STATUS_HELP);
    return finish_status(0);
  }
  if (g_opt.version) {
    show_version(out);
    return finish_status(0);
  }
  if (g_opt.list) {
    attach_list(out);
    return finish_status(0);
  }
  if (g_opt.batch) tv_set_batch();
  int temp_bp = 0;  // the --run-to breakpoint, gone after the first stop
  for (int k = 0; k < g_opt.nbreaks; k++) {
    int n = add_spec(g_opt.breaks[k], g_opt.run_to[k] ? "--run-to" : "--break", out);
    if (g_opt.run_to[k]) temp_bp = n;
  }
  if (g_opt.attach && (g_opt.dashes || g_opt.project)) {
    buf_cat(out, "error: --attach debugs a running program; it takes no program or project to start\n");
    buf_cat(out, USAGE);
    return finish_status(2);
  }
  if (g_opt.attach) {
    sources_start(nullptr);
    int started = attach_start(g_opt.attach, out);
    if (started < 0) cli_fail();
    else if (started > 0) cli_end();
    return out->data;
  }
  if (g_opt.list_tests && !g_opt.project) {
    buf_cat(out, "error: --list-tests lists the tests of a --project\n");
    buf_cat(out, USAGE);
    return finish_status(2);
  }
  if (!g_opt.dashes && !g_opt.project) {
    buf_cat(out, USAGE);
    return finish_status(0);
  }
  LaunchEnd end = launch_to_first_stop(&g_opt, g_cargs + i, g_ncargs - i, out);
  if (end == LAUNCH_FAILED) return finish_status(1);
  if (end == LAUNCH_FINISHED) return finish_status(tv_cli_status());  // --batch: the program's code
  if (temp_bp > 0) tv_bp_delete(temp_bp);
  buf_cat(out, tv_stop_banner(cli_frame()));
  return out->data;
}

const char *tv_cli_after_start(void) {
  Buf *out = &g_start_out;
  buf_reset(out);
  for (int k = 0; k < g_opt.nscripts && tv_cli_alive(); k++) cmd_source(g_opt.scripts[k], out);
  // A batch session with scripts ends after them, as its input.
  if (g_opt.batch && g_opt.nscripts > 0 && tv_cli_alive()) {
    if (tv_leave() != 0) {
      buf_printf(out, "error: %s\n", tv_error());
      cli_fail();
    } else {
      cli_end();
    }
  }
  return out->data;
}
