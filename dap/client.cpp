// client.cpp - what the client told of itself at initialize: how it counts
// lines and columns, and the requests it serves for us.
#include "dap/dap_internal.h"

namespace {

ClientCaps g_client;

}  // namespace

void client_note(const json &args) {
  ClientCaps c;
  arg_bool(args, "linesStartAt1", &c.lines_from_1);
  arg_bool(args, "columnsStartAt1", &c.columns_from_1);
  arg_bool(args, "supportsRunInTerminalRequest", &c.run_in_terminal);
  arg_bool(args, "supportsInvalidatedEvent", &c.invalidated);
  arg_bool(args, "supportsArgsCanBeInterpretedByShell", &c.shell_args);
  g_client = c;
}

const ClientCaps &client_caps(void) { return g_client; }
