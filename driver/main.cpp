// tavrin: a line-oriented source-level debugger for .NET programs.
#include <unistd.h>

#include <cstdio>

#include <cstring>

#include "dap/dap.h"
#include "driver/driver.h"
#include "runtime/runtime.h"
#include "support/support.h"

int main(int argc, char **argv) {
  // The editor front end takes the session whole; it runs line commands
  // (the debug console's "-exec") through the line front end's dispatcher.
  if (argc == 2 && strcmp(argv[1], "--dap") == 0) return dap_main(tv_cli_exec, cli_motion);
  if (argc == 3 && strcmp(argv[1], "--dap-terminal") == 0) return dap_terminal_relay(argv[2]);
  for (int i = 1; i < argc; i++) tv_cli_arg(argv[i]);
  tv_claim_commands();
  interrupt_start();
  tv_say(tv_cli_start());
  if (tv_cli_alive()) tv_say(tv_cli_after_start());
  const char *reply = nullptr;  // said with the prompt that follows it
  while (tv_cli_alive()) {
    char *line = tv_prompt(reply, "(pellux) ");
    reply = tv_cli_exec(tv_at_terminal() ? cli_repeat(line) : line);
    kel_free(line);
  }
  if (reply) tv_say(reply);
  // A launched target that is still there ends with us, and its runtime
  // files go (they would outlive a target that never reached its runtime).
  int status = tv_cli_status();
  if (tv_leave() != 0) {
    fprintf(stdout, "error: %s\n", tv_error());
    if (status == 0) status = 1;
  }
  // Leave without running exit handlers: the runtime's debugging library
  // still has threads of its own in this process.
  fflush(stdout);
  _exit(status);
}
