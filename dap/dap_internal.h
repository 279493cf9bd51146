// dap_internal.h - what the files of dap/ share among themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "project/project.h"

using json = nlohmann::json;

struct Module;
struct ICorDebugValue;

// --- protocol.cpp ------------------------------------------------------------------

void dap_set_output(int fd);                     // the descriptor messages are written to
void dap_close_output(void);                     // closes it: nothing more is sent
int64_t dap_send(json message);                  // adds seq and writes one frame (any thread); the seq
void dap_event(const char *event, json body);    // an event (body null: none)
void dap_reply(const json &request, json body);  // a success response
void dap_fail(const json &request, const std::string &message);  // an error response
void dap_console(const std::string &text, const char *category);  // an output event

// Typed reads of request arguments; nothing here throws.
enum : int { ARG_OK = 0, ARG_MISSING, ARG_WRONG };
int arg_string(const json &args, const char *key, std::string *out);
int arg_int(const json &args, const char *key, int64_t *out);
int arg_bool(const json &args, const char *key, bool *out);
int arg_value(const json &args, const char *key, const json **out);  // any non-null value
// "missing argument 'key' (what)" or "argument 'key' must be what".
std::string arg_problem(int status, const char *key, const char *what);

// --- session.cpp ---------------------------------------------------------------------

bool dap_target_running(void);   // resumed by us and not yet reported stopped
bool dap_target_started(void);   // launched (and not yet finished)
uint32_t dap_stopped_thread(void);  // system id of the stopped thread, 0 when none
// A line of the line front end from the debug console: false when it resumed
// the target (answered as a run request), else true with its reply.
bool session_line_command(const json &req, const std::string &line, std::string *reply);

// The selected assembly of the launch (for lines before it is loaded), "" when none.
const std::string &dap_plan_assembly(void);

// --- client.cpp: what the client said of itself at initialize -------------------

struct ClientCaps {
  bool lines_from_1 = true;
  bool columns_from_1 = true;
  bool run_in_terminal = false;   // serves the runInTerminal request
  bool invalidated = false;       // understands the invalidated event
  bool shell_args = false;
};
void client_note(const json &initialize_args);
const ClientCaps &client_caps(void);
// Cancelling: the main thread says which request it serves (0: none); the
// input thread notes each cancel request as it arrives (input thread).
void cancel_serving(int64_t seq);
void cancel_note(const json &cancel_request);
bool cancel_requested(int64_t seq);  // the request with that seq was cancelled
void req_cancel(const json &req, const json &args);
// A value of the target was changed (setVariable, setExpression): clients
// that understand it are told to read their variables again.
void values_changed(void);
// The value format a request asks for (format.hex), for the time it is served.
void format_begin(const json &args);
void format_end(void);
// The whole text of a value for the clipboard: a string in full, however
// long; other values as shown.
std::string clipboard_text(ICorDebugValue *value, const std::string &shown);

// --- sources.cpp: modules, source files, breakpoint lines ------------------------

json module_record(const Module *m);  // the Module of the protocol, under the id its events gave it
void req_modules(const json &req, const json &args);
void req_loaded_sources(const json &req, const json &args);
void req_breakpoint_locations(const json &req, const json &args);

// --- completions.cpp -----------------------------------------------------------------

void req_completions(const json &req, const json &args);

// --- values.cpp: threads, frames, variables, evaluation at a stop ---------------

// Whether the program is stopped (else an error response went out).
bool values_stopped(const json &req);
// The frame a request without a frameId acts in: the stopped thread's, at
// the frame its stop shows (captured now); -1 when there is none.
int values_default_frame(void);
// The frame index of args' optional frameId (-1 when absent); false after an
// error response for a bad or stale id.
bool values_frame_arg(const json &req, const json &args, int *index);
void values_reset(void);  // forgets every frame id and variables reference (at a resume)
void req_threads(const json &req, const json &args);
void req_stack_trace(const json &req, const json &args);
void req_scopes(const json &req, const json &args);
void req_variables(const json &req, const json &args);
void req_evaluate(const json &req, const json &args);
void req_exception_info(const json &req, const json &args);
void req_source(const json &req, const json &args);
void req_set_variable(const json &req, const json &args);
void req_set_expression(const json &req, const json &args);
// From the runtime's thread notices: true when the client is to be told
// (a thread not known yet started, a known one exited).
bool threads_note(uint32_t id, bool started);
// At a stop: reads every thread's managed name, and tells the client of the
// threads it has not been told of (stopped among them).
void threads_refresh(uint32_t stopped);
// Set by the session: frames without source are shown "subtle" (just my code).
void values_just_my_code(bool on);

// --- terminal.cpp: a program in the client's terminal ---------------------------

// Has the client run the relay in a terminal (kind "integratedTerminal" or
// "externalTerminal") and takes the terminal's three descriptors from it;
// "" or the message.
std::string terminal_open(const std::string &kind, const std::string &title, const std::string &cwd, int fds[3]);
void terminal_answer(const json &response);  // the client's response to runInTerminal (input thread)
void terminal_close(void);                   // the program has ended: the relay may go

// --- launch.cpp --------------------------------------------------------------------------

// A launch plan (project.h) with what the editor's request adds to it.
struct DapPlan : LaunchPlan {
  std::string program_line;     // for messages
  bool stop_at_entry = false;
  bool just_my_code = true;
};
// Reads the arguments of launch into plan (building a project when asked);
// "" on success, else the message for the error response.
std::string launch_plan(const json &args, DapPlan *plan);
// Starts the target with its output piped into output events, or with
// stdio (input, output, error) as its own when given; "" or the message.
std::string launch_start(const LaunchPlan &plan, const int *stdio = nullptr);
// Waits (a bounded time) until the target's output pipes have been drained.
void launch_drain_output(void);
