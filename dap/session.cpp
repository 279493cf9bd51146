// session.cpp - one DAP session: the input thread, the request table, the
// life cycle (initialize, launch, configurationDone, disconnect), breakpoints
// and run control.
//
// Threads: the input thread reads frames and queues them; the main thread
// serves the queue and owns commands (it resumes the target, settles each
// stop and runs every evaluation); a waiter thread waits for the next stop
// to be recorded and queues it like a request; the runtime's callback thread
// reports modules, threads, bound breakpoints and tracepoint messages through
// the note hook; two threads forward the target's output. Every message goes
// out through the one writer of protocol.cpp.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "dap/dap.h"
#include "dap/dap_internal.h"
#include "inspect/inspect.h"
#include "modules/modules.h"
#include "project/project.h"
#include "render/render.h"
#include "runtime/runtime.h"
#include "support/support.h"

namespace {

// --- the queue the main thread serves ---------------------------------------------

enum ItemKind { ITEM_MESSAGE, ITEM_STOP, ITEM_END };
struct Item {
  ItemKind kind;
  json message;   // ITEM_MESSAGE
  int stop = 0;   // ITEM_STOP: the stop kind
};

std::mutex g_qmu;
std::condition_variable g_qcv;
std::deque<Item> g_queue;

void push(Item item) {
  std::lock_guard<std::mutex> lock(g_qmu);
  g_queue.push_back(std::move(item));
  g_qcv.notify_one();
}

Item pop(void) {
  std::unique_lock<std::mutex> lock(g_qmu);
  g_qcv.wait(lock, [] { return !g_queue.empty(); });
  Item item = std::move(g_queue.front());
  g_queue.pop_front();
  return item;
}

void input_thread(int fd) {
  DapReader reader{fd, "", 0};
  std::string body;
  for (;;) {
    int rc = dap_read_frame(&reader, &body, DAP_MAX_MESSAGE);
    if (rc == DAP_FRAME_END || rc == DAP_FRAME_BAD_HEADER) {
      if (rc == DAP_FRAME_BAD_HEADER) {
        fprintf(stderr, "tavrin: malformed message header; ending the session\n");
        dap_console("tavrin: malformed message header (no valid Content-Length); ending the session\n",
                    "important");
      }
      push(Item{ITEM_END, json(), 0});
      return;
    }
    if (rc == DAP_FRAME_TOO_BIG) {
      dap_console("tavrin: ignored a message of " + std::to_string(reader.skipped) + " bytes (the limit is " +
                      std::to_string(DAP_MAX_MESSAGE) + ")\n",
                  "important");
      continue;
    }
    if (!dap_nesting_ok(body, DAP_MAX_NESTING)) {
      dap_console("tavrin: ignored a message nested more than " + std::to_string(DAP_MAX_NESTING) + " deep\n",
                  "important");
      continue;
    }
    json message = json::parse(body, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
      dap_console("tavrin: ignored a message that is not a JSON object\n", "important");
      continue;
    }
    // The client's answer to our request for a terminal is awaited while a
    // request is being served.
    std::string type, command;
    arg_string(message, "type", &type);
    arg_string(message, "command", &command);
    if (type == "response" && command == "runInTerminal") {
      terminal_answer(message);
      continue;
    }
    // A cancel acts at once on the request being served (it waits behind it).
    if (type == "request" && command == "cancel")
      cancel_note(message);
    push(Item{ITEM_MESSAGE, std::move(message), 0});
  }
}

// --- session state (main thread unless noted) -----------------------------------

DapLineCommand g_line_command;
DapLineMotion g_line_motion;
bool g_initialized;        // initialize answered
bool g_launched;           // launch answered: a plan is ready
bool g_started;            // the target was started
bool g_finished;           // exited (or failed) and reported
bool g_terminating;        // terminate was asked for: the next stop is the exit
std::atomic<bool> g_awaiting_stop;  // resumed by us: a waiter is waiting for the next stop
DapPlan g_plan;
std::string g_console = "internalConsole";  // where the program's input and output are
int32_t g_entry_bp;        // the stopAtEntry breakpoint's id, 0 when none
// The breakpoints of each source as the client last set them (ids).
std::map<std::string, std::vector<int32_t>> g_source_bps;
// The stopped thread's system id.
uint32_t g_stopped_tid;

// Waits on a thread of its own for the next stop of the running target to be
// recorded; the main thread settles it when it comes to it in the queue.
void start_waiter(void) {
  g_awaiting_stop = true;
  std::thread([] { push(Item{ITEM_STOP, json(), tv_wait_recorded()}); }).detach();
}

// Resumes the stopped target with RUN_* here, so that nothing else touches
// the process before it runs; a waiter waits for the stop. thread is the
// one a step acts on (null: the stopped one). False when it was not resumed
// (text in tv_error).
bool run(int mode, ICorDebugThread *thread) {
  values_reset();
  int rc = tv_resume(mode, RunScope{thread, 0});
  if (rc == -1) return false;
  if (rc == STOP_NONE) {
    start_waiter();
  } else {
    g_awaiting_stop = true;
    push(Item{ITEM_STOP, json(), rc});
  }
  return true;
}

json breakpoint_json(const Breakpoint &bp) {
  json b = {{"id", bp.id}, {"verified", bp.nlocs > 0}};
  if (bp.method[0]) {
    // A method's breakpoint is where its first line is, once it is found.
    if (bp.nlocs > 0) b.update({{"line", bp.locs[0].line}, {"source", {{"path", bp_location_file(&bp.locs[0])}}}});
    else b["message"] = "not bound yet: no loaded module has a method of this name";
    return b;
  }
  b.update({{"line", bp.nlocs > 0 ? bp.locs[0].line : bp.line}, {"source", {{"path", bp.file}}}});
  if (bp.nlocs == 0) b["message"] = "not bound yet: no loaded module has code at this line";
  return b;
}

// --- notices from the runtime (callback thread) ------------------------------------

void on_note(const RuntimeNote *n) {
  switch (n->kind) {
    case NOTE_MODULE:
      dap_event("module", {{"reason", "new"}, {"module", module_record(n->module)}});
      break;
    case NOTE_THREAD_STARTED:
    case NOTE_THREAD_EXITED: {
      // Each thread is told of once each way, whoever learnt of it first.
      bool started = n->kind == NOTE_THREAD_STARTED;
      if (threads_note(n->thread_id, started))
        dap_event("thread", {{"reason", started ? "started" : "exited"}, {"threadId", n->thread_id}});
      break;
    }
    case NOTE_BREAKPOINT:
      if (n->breakpoint->id != g_entry_bp)
        dap_event("breakpoint", {{"reason", "changed"}, {"breakpoint", breakpoint_json(*n->breakpoint)}});
      break;
    case NOTE_LOG:
      dap_console(n->text, "console");
      break;
  }
}

// The target's exit status; a target ended by a signal reports 128 plus the
// signal, as shells do.
bool exit_code_known(int *code) {
  bool gone = tv_wait_gone(10000);
  if (tv_exit_code() >= 0) *code = tv_exit_code();
  else if (tv_exit_signal() > 0) *code = 128 + tv_exit_signal();
  else {
    fprintf(stderr, "tavrin: the program's exit status was not seen (%s)\n", gone ? "reaped elsewhere" : "no end seen");
    return false;
  }
  return true;
}

// --- ends -----------------------------------------------------------------------------

// An attached target is let go, a launched one ended.
// A launched program dies with the thread that started it (so that a
// debugger that dies never leaves it stopped for good). After a detach it
// runs on, so tavrin stays, silent and deaf to the signals that end a
// session, until the program ends by itself.
[[noreturn]] void keep_until_exit(int status) {
  signal(SIGTERM, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGINT, SIG_IGN);
  dap_close_output();
  while (!tv_wait_gone(1000)) {
  }
  _exit(status);
}

[[noreturn]] void end_session(int status) {
  if (g_detached && !g_attached) keep_until_exit(status);
  if (g_attached || g_detached) {
    if (!g_detached) tv_detach();
  } else {
    tv_terminate();
  }
  _exit(status);
}

void report_finished(int kind) {
  g_finished = true;
  g_awaiting_stop = false;
  launch_drain_output();
  terminal_close();
  if (kind == STOP_ERROR) {
    dap_console(std::string("error: ") + tv_error() + "\n", "important");
  } else {
    int code = 0;
    if (exit_code_known(&code)) dap_event("exited", {{"exitCode", code}});
  }
  dap_event("terminated", json::object());
}

// --- stops ------------------------------------------------------------------------------

// Waits (a bounded time) for the exit of a target that was told to end
// while it was stopped, and reports it as the runner would.
void await_exit(void) {
  g_awaiting_stop = true;
  std::thread([] {
    for (int i = 0; i < 1000 && !g_exited; i++) usleep(5000);
    push(Item{ITEM_STOP, json(), STOP_FINISHED});
  }).detach();
}

void report_stop(int kind) {
  // Conditions left to this thread are decided here; when they let the
  // target go on, it runs again and the next stop is waited for.
  if (kind != STOP_FINISHED && kind != STOP_ERROR && !g_terminating) {
    kind = tv_settle(kind);
    if (kind == STOP_NONE) {
      start_waiter();
      return;
    }
  }
  g_awaiting_stop = false;
  if (kind == STOP_FINISHED || kind == STOP_ERROR) {
    report_finished(kind);
    return;
  }
  // A stop that came in while the target was being ended is no stop.
  if (g_terminating) {
    await_exit();
    return;
  }
  g_stopped_tid = g_stop.thread_id ? g_stop.thread_id : g_pid;
  threads_refresh(g_stopped_tid);

  json body = {{"threadId", g_stopped_tid}, {"allThreadsStopped", true}};
  const char *reason = "pause";
  if (kind == STOP_STEP) reason = "step";
  if (kind == STOP_EXCEPTION) {
    reason = "exception";
    Buf text{};
    buf_init(&text);
    buf_printf(&text, "%s: %s", stop_catch_words(g_stop.catch_kind),
               g_stop.exception_type[0] ? g_stop.exception_type : "exception");
    if (g_stop.has_message > 0) {
      buf_cat(&text, ": ");
      stop_message_utf8(&g_stop, &text);
    }
    body["description"] = std::string(text.data, text.len);
    body["text"] = g_stop.exception_type;
    buf_free(&text);
  }
  if (kind == STOP_BREAKPOINT) {
    reason = "breakpoint";
    json ids = json::array();
    bool entry = false;
    for (int i = 0; i < g_stop.nhit_ids; i++) {
      if (g_stop.hit_ids[i] == g_entry_bp) entry = true;
      else ids.push_back(g_stop.hit_ids[i]);
    }
    if (entry && ids.empty()) reason = "entry";
    else body["hitBreakpointIds"] = ids;
  }
  // The entry breakpoint serves once, whatever the first stop was.
  if (g_entry_bp) {
    int n = bp_number_of_id(g_entry_bp);
    if (n > 0) tv_bp_delete(n);
    g_entry_bp = 0;
  }
  body["reason"] = reason;
  dap_event("stopped", body);
}

// --- requests ----------------------------------------------------------------------------

// The exception filters an editor shows, as catchpoints of the runtime layer.
struct ExceptionFilter {
  const char *id;
  int32_t kind;
  const char *label;
  const char *description;
  bool on_by_default;
};
constexpr ExceptionFilter EXCEPTION_FILTERS[] = {
    {"thrown", CATCH_THROW, "All Exceptions", "Stop where an exception is thrown in user code", false},
    {"userUnhandled", CATCH_USER_UNHANDLED, "User-Unhandled Exceptions",
     "Stop where an exception leaves user code for a handler in library code", false},
    {"unhandled", CATCH_UNHANDLED, "Uncaught Exceptions", "Stop where nothing handles an exception", true},
};

json exception_filters(void) {
  json list = json::array();
  for (const ExceptionFilter &f : EXCEPTION_FILTERS)
    list.push_back({{"filter", f.id}, {"label", f.label}, {"description", f.description}, {"default", f.on_by_default},
                    {"supportsCondition", true},
                    {"conditionDescription", "an expression on $exception, e.g. $exception.Message == \"x\""}});
  return list;
}

const ExceptionFilter *exception_filter(const std::string &id) {
  for (const ExceptionFilter &f : EXCEPTION_FILTERS)
    if (id == f.id) return &f;
  return nullptr;
}

json capabilities(void) {
  return {
      {"supportsConfigurationDoneRequest", true},
      {"supportsConditionalBreakpoints", true},
      {"supportsHitConditionalBreakpoints", true},
      {"supportsLogPoints", true},
      {"supportsEvaluateForHovers", true},
      {"supportsTerminateRequest", true},
      {"supportTerminateDebuggee", true},
      {"supportsExceptionInfoRequest", true},
      {"supportsDelayedStackTraceLoading", true},
      {"supportsFunctionBreakpoints", true},
      {"supportsSetVariable", true},
      {"supportsSetExpression", true},
      {"supportsStepBack", false},
      {"supportsRestartRequest", false},
      {"supportsModulesRequest", true},
      {"supportsLoadedSourcesRequest", true},
      {"supportsBreakpointLocationsRequest", true},
      {"supportsCompletionsRequest", true},
      {"completionTriggerCharacters", json::array({"."})},
      {"supportsCancelRequest", true},
      {"supportsClipboardContext", true},
      {"supportsValueFormattingOptions", true},
      {"exceptionBreakpointFilters", exception_filters()},
      {"supportsExceptionFilterOptions", true},
  };
}

void req_initialize(const json &req, const json &args) {
  if (g_initialized) {
    dap_fail(req, "the session is already initialized");
    return;
  }
  if (!args.is_object() && !args.is_null()) {
    dap_fail(req, "arguments of initialize must be an object");
    return;
  }
  g_initialized = true;
  client_note(args);
  dap_reply(req, capabilities());
}

void req_launch(const json &req, const json &args) {
  if (g_launched) {
    dap_fail(req, "a program has already been launched in this session");
    return;
  }
  if (!args.is_object()) {
    dap_fail(req, "launch needs its arguments (program or project)");
    return;
  }
  std::string problem = launch_plan(args, &g_plan);
  if (!problem.empty()) {
    dap_fail(req, problem);
    return;
  }
  int has_console = arg_string(args, "console", &g_console);
  if (has_console == ARG_WRONG || (has_console == ARG_OK && g_console != "internalConsole" &&
                                   g_console != "integratedTerminal" && g_console != "externalTerminal")) {
    dap_fail(req, "argument 'console' must be internalConsole, integratedTerminal or externalTerminal");
    g_console = "internalConsole";
    return;
  }
  values_just_my_code(g_plan.just_my_code);
  g_launched = true;
  dap_reply(req, json());
  // Breakpoints may come now; the target starts at configurationDone.
  dap_event("initialized", json());
}

void req_attach(const json &req, const json &args) {
  if (g_launched) {
    dap_fail(req, "a program has already been launched in this session");
    return;
  }
  int64_t pid = 0;
  int has_pid = arg_int(args, "processId", &pid);
  // Process pickers of some editors hand the id over as text.
  std::string pid_text;
  if (has_pid == ARG_WRONG && arg_string(args, "processId", &pid_text) == ARG_OK && !pid_text.empty() &&
      pid_text.size() < 11 && pid_text.find_first_not_of("0123456789") == std::string::npos) {
    pid = std::stoll(pid_text);
    has_pid = ARG_OK;
  }
  if (has_pid != ARG_OK || pid <= 0 || pid > INT32_MAX) {
    dap_fail(req, has_pid == ARG_MISSING ? "missing argument 'processId' (the process to attach to)"
                                         : "argument 'processId' must be a process id");
    return;
  }
  if (arg_bool(args, "justMyCode", &g_plan.just_my_code) == ARG_WRONG) {
    dap_fail(req, arg_problem(ARG_WRONG, "justMyCode", "true or false"));
    return;
  }
  const char *shim = find_shim();
  if (!shim) {
    dap_fail(req, SHIM_MISSING);
    return;
  }
  if (tv_init(shim) != 0 || tv_attach((uint32_t)pid) != 0) {
    dap_fail(req, std::string("cannot attach to process ") + std::to_string(pid) + ": " + tv_error());
    return;
  }
  // The attach ends in a stop once the runtime has told of what is loaded;
  // breakpoints set next bind at once, and configurationDone lets it run.
  int kind = tv_wait();
  if (kind == STOP_FINISHED || kind == STOP_ERROR) {
    dap_fail(req, kind == STOP_ERROR ? std::string("cannot attach: ") + tv_error() : "the process has ended");
    return;
  }
  values_just_my_code(g_plan.just_my_code);
  g_launched = g_started = true;
  g_plan.program_line = "process " + std::to_string(pid);
  dap_reply(req, json());
  dap_event("process", {{"name", g_plan.program_line}, {"systemProcessId", pid}, {"isLocalProcess", true},
                        {"startMethod", "attach"}});
  dap_event("initialized", json());
}

void req_configuration_done(const json &req, const json &) {
  if (!g_launched) {
    dap_fail(req, "configurationDone before launch");
    return;
  }
  if (g_attached && !g_awaiting_stop && !g_finished) {
    if (!run(RUN_CONTINUE, nullptr)) {
      dap_fail(req, tv_error());
      return;
    }
    dap_reply(req, json());
    return;
  }
  if (g_started) {
    dap_fail(req, "the program has already been started");
    return;
  }
  g_started = true;
  if (g_plan.stop_at_entry) {
    const char *file = nullptr;
    int line = 0;
    int n = mod_entry_line(g_plan.assembly.c_str(), &file, &line) ? tv_bp_add(file, line, nullptr) : -1;
    if (n > 0) g_entry_bp = g_bps[n - 1].id;
    else dap_console("tavrin: the program's entry point has no source line; not stopping at entry\n", "console");
  }
  std::string problem;
  int stdio[3] = {-1, -1, -1};
  bool terminal = g_console != "internalConsole";
  if (terminal && !client_caps().run_in_terminal) {
    dap_console("tavrin: the client cannot run a terminal; the program's output comes here and its input is empty\n",
                "console");
    terminal = false;
  }
  // Standard input from a file, as --stdin gives it (a terminal of the client's own takes its place).
  if (!terminal && !g_plan.stdin_path.empty()) {
    int fd = open(g_plan.stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      dap_fail(req, "cannot open " + g_plan.stdin_path + ": " + strerror(errno));
      g_finished = true;
      dap_event("terminated", json::object());
      return;
    }
    tv_launch_input(fd);
  }
  if (terminal) problem = terminal_open(g_console, g_plan.program_line, g_plan.cwd, stdio);
  if (problem.empty()) problem = launch_start(g_plan, terminal ? stdio : nullptr);
  if (!problem.empty()) {
    dap_fail(req, "cannot start " + g_plan.program_line + ": " + problem);
    g_finished = true;
    dap_event("terminated", json::object());
    return;
  }
  dap_reply(req, json());
  dap_event("process", {{"name", g_plan.program_line}, {"systemProcessId", g_pid}, {"isLocalProcess", true},
                        {"startMethod", "launch"}});
  start_waiter();
}

// Runs fn with the target stopped: a running target is held for the moment.
template <typename F> void with_target_stopped(F fn) {
  bool held = g_awaiting_stop && tv_hold() == 1;
  fn();
  if (held) tv_release();
}

void req_set_breakpoints(const json &req, const json &args) {
  const json *source = nullptr;
  std::string path;
  if (arg_value(args, "source", &source) != ARG_OK || !source->is_object()) {
    dap_fail(req, arg_problem(source ? ARG_WRONG : ARG_MISSING, "source", "an object with a path"));
    return;
  }
  int has_path = arg_string(*source, "path", &path);
  if (has_path != ARG_OK || path.empty()) {
    dap_fail(req, has_path == ARG_WRONG ? "source.path must be a string"
                                        : "source has no path (sources by reference are not supported)");
    return;
  }
  struct Wanted { int64_t line; std::string cond, hits, log; };
  std::vector<Wanted> wanted;
  const json *list = nullptr;
  if (arg_value(args, "breakpoints", &list) == ARG_OK) {
    if (!list->is_array()) {
      dap_fail(req, arg_problem(ARG_WRONG, "breakpoints", "an array"));
      return;
    }
    for (const json &b : *list) {
      Wanted w{};
      int has_line = arg_int(b, "line", &w.line);
      if (!b.is_object() || has_line != ARG_OK || w.line < 1 || w.line > INT32_MAX) {
        dap_fail(req, "each breakpoint needs a line number of 1 or more");
        return;
      }
      if (arg_string(b, "condition", &w.cond) == ARG_WRONG || arg_string(b, "hitCondition", &w.hits) == ARG_WRONG ||
          arg_string(b, "logMessage", &w.log) == ARG_WRONG) {
        dap_fail(req, "condition, hitCondition and logMessage must be strings");
        return;
      }
      wanted.push_back(w);
    }
  } else if (arg_value(args, "lines", &list) == ARG_OK) {
    if (!list->is_array()) {
      dap_fail(req, arg_problem(ARG_WRONG, "lines", "an array of line numbers"));
      return;
    }
    for (const json &l : *list) {
      if (!l.is_number_integer() || l.get<int64_t>() < 1 || l.get<int64_t>() > INT32_MAX) {
        dap_fail(req, "lines must be line numbers of 1 or more");
        return;
      }
      wanted.push_back(Wanted{l.get<int64_t>(), "", "", ""});
    }
  }

  json result = json::array();
  with_target_stopped([&] {
    for (int32_t id : g_source_bps[path]) {
      int n = bp_number_of_id(id);
      if (n > 0) tv_bp_delete(n);
    }
    std::vector<int32_t> ids;
    for (const Wanted &w : wanted) {
      int32_t op;
      int64_t count;
      if (bp_parse_hits(w.hits.c_str(), &op, &count) != 0) {
        result.push_back({{"verified", false}, {"line", w.line}, {"message", "invalid hit condition '" + w.hits +
                                                                                  "' (use N, ==N, >N, >=N, <N, <=N or %N)"}});
        continue;
      }
      int n = tv_bp_add(path.c_str(), (int)w.line, w.cond.empty() ? nullptr : w.cond.c_str());
      if (n < 0) {
        result.push_back({{"verified", false}, {"line", w.line}, {"message", "the breakpoint table is full"}});
        continue;
      }
      tv_bp_hits(n, w.hits.c_str());
      tv_bp_log(n, w.log.c_str());
      ids.push_back(g_bps[n - 1].id);
      result.push_back(breakpoint_json(g_bps[n - 1]));
    }
    g_source_bps[path] = ids;
    if (ids.empty()) g_source_bps.erase(path);
  });
  dap_reply(req, {{"breakpoints", result}});
}

// The function breakpoints as the client last set them (ids).
std::vector<int32_t> g_function_bps;

void req_set_function_breakpoints(const json &req, const json &args) {
  const json *list = nullptr;
  if (arg_value(args, "breakpoints", &list) != ARG_OK || !list->is_array()) {
    dap_fail(req, arg_problem(list ? ARG_WRONG : ARG_MISSING, "breakpoints", "an array"));
    return;
  }
  struct Wanted { std::string name, cond, hits; };
  std::vector<Wanted> wanted;
  for (const json &b : *list) {
    Wanted w;
    if (!b.is_object() || arg_string(b, "name", &w.name) != ARG_OK) {
      dap_fail(req, "each function breakpoint needs a name");
      return;
    }
    if (arg_string(b, "condition", &w.cond) == ARG_WRONG || arg_string(b, "hitCondition", &w.hits) == ARG_WRONG) {
      dap_fail(req, "condition and hitCondition must be strings");
      return;
    }
    wanted.push_back(w);
  }
  json result = json::array();
  with_target_stopped([&] {
    for (int32_t id : g_function_bps) {
      int n = bp_number_of_id(id);
      if (n > 0) tv_bp_delete(n);
    }
    g_function_bps.clear();
    for (const Wanted &w : wanted) {
      int32_t op;
      int64_t count;
      const char *problem = !method_name_valid(w.name.c_str())                ? "not a method name (Type.Method or Method)"
                            : bp_parse_hits(w.hits.c_str(), &op, &count) != 0 ? "invalid hit condition"
                                                                                : nullptr;
      int n = problem ? -1 : tv_bp_add_method(w.name.c_str(), w.cond.empty() ? nullptr : w.cond.c_str());
      if (!problem && n < 0) problem = "the breakpoint table is full";
      if (problem) {
        result.push_back({{"verified", false}, {"message", std::string(problem) + ": '" + w.name + "'"}});
        continue;
      }
      tv_bp_hits(n, w.hits.c_str());
      g_function_bps.push_back(g_bps[n - 1].id);
      result.push_back(breakpoint_json(g_bps[n - 1]));
    }
  });
  dap_reply(req, {{"breakpoints", result}});
}

void req_set_exception_breakpoints(const json &req, const json &args) {
  struct Wanted { const ExceptionFilter *filter; std::string condition; };
  std::vector<Wanted> wanted;
  const json *filters = nullptr, *options = nullptr;
  if (arg_value(args, "filters", &filters) == ARG_OK) {
    if (!filters->is_array()) {
      dap_fail(req, arg_problem(ARG_WRONG, "filters", "an array of filter names"));
      return;
    }
    for (const json &f : *filters) {
      if (!f.is_string()) {
        dap_fail(req, "exception filters are named by strings (thrown, userUnhandled or unhandled)");
        return;
      }
      const ExceptionFilter *known = exception_filter(f.get_ref<const std::string &>());
      if (!known) {
        dap_fail(req, "unknown exception filter \"" + f.get_ref<const std::string &>() +
                          "\" (thrown, userUnhandled or unhandled)");
        return;
      }
      wanted.push_back({known, ""});
    }
  } else if (arg_value(args, "filterOptions", &options) != ARG_OK) {
    dap_fail(req, "missing argument 'filters' (an array of filter names)");
    return;
  }
  if (arg_value(args, "filterOptions", &options) == ARG_OK) {
    if (!options->is_array()) {
      dap_fail(req, arg_problem(ARG_WRONG, "filterOptions", "an array"));
      return;
    }
    for (const json &o : *options) {
      std::string id, condition;
      if (arg_string(o, "filterId", &id) != ARG_OK || arg_string(o, "condition", &condition) == ARG_WRONG) {
        dap_fail(req, "each filter option needs a filterId, and its condition must be a string");
        return;
      }
      const ExceptionFilter *known = exception_filter(id);
      if (!known) {
        dap_fail(req, "unknown exception filter \"" + id + "\" (thrown, userUnhandled or unhandled)");
        return;
      }
      wanted.push_back({known, condition});
    }
  }
  // The editor's filters are the whole set, so the catchpoints are replaced.
  tv_catch_clear();
  json result = json::array();
  for (const Wanted &w : wanted) {
    Catchpoint c{};
    c.kind = w.filter->kind;
    snprintf(c.cond, sizeof c.cond, "%s", w.condition.c_str());
    bool added = tv_catch_add(&c) > 0;
    json b = {{"verified", added}};
    if (!added) b["message"] = "out of memory";
    result.push_back(b);
  }
  dap_reply(req, {{"breakpoints", result}});
}

bool require_stopped(const json &req) {
  if (!g_started || g_finished) {
    dap_fail(req, "the program is not running");
    return false;
  }
  if (g_awaiting_stop) {
    dap_fail(req, "the program is running; pause it first");
    return false;
  }
  return true;
}

// Resumes with RUN_* on thread (null: the stopped one) and answers req.
void resume(const json &req, int mode, ICorDebugThread *thread, json body) {
  if (!require_stopped(req)) return;
  uint32_t tid = g_stopped_tid;
  if (thread) {
    DWORD id = 0;
    if (thread->GetID(&id) >= 0) tid = id;
  }
  if (!run(mode, thread)) {
    dap_fail(req, tv_error());
    return;
  }
  dap_reply(req, std::move(body));
  dap_event("continued", {{"threadId", tid}, {"allThreadsContinued", true}});
}

// A step names the thread it acts on; one that is not a thread of this stop is refused.
void step(const json &req, const json &args, int mode) {
  int64_t id = 0;
  int has = arg_int(args, "threadId", &id);
  if (has != ARG_OK) {
    dap_fail(req, arg_problem(has, "threadId", "a thread id"));
    return;
  }
  if (!require_stopped(req)) return;
  ICorDebugThread *thread = id > 0 && id <= UINT32_MAX ? tv_thread_by_id((uint32_t)id) : nullptr;
  if (!thread) {
    dap_fail(req, "no thread " + std::to_string(id) + " at this stop");
    return;
  }
  resume(req, mode, thread, json());
}

void req_continue(const json &req, const json &) { resume(req, RUN_CONTINUE, nullptr, {{"allThreadsContinued", true}}); }
void req_next(const json &req, const json &args) { step(req, args, RUN_NEXT); }
void req_step_in(const json &req, const json &args) { step(req, args, RUN_STEP); }
void req_step_out(const json &req, const json &args) { step(req, args, RUN_FINISH); }

void req_pause(const json &req, const json &) {
  if (!g_started || g_finished) {
    dap_fail(req, "the program is not running");
    return;
  }
  if (g_awaiting_stop && tv_pause() != 0) {
    dap_fail(req, std::string("cannot pause: ") + tv_error());
    return;
  }
  dap_reply(req, json());
}

void req_disconnect(const json &req, const json &args) {
  bool terminate = !g_attached;
  if (arg_bool(args, "terminateDebuggee", &terminate) == ARG_WRONG) {
    dap_fail(req, arg_problem(ARG_WRONG, "terminateDebuggee", "true or false"));
    return;
  }
  // Without terminating, a launched program is let go as an attached one
  // is: it runs on to its own end.
  if (g_started && !g_finished && !g_detached && !terminate && tv_detach() != 0) {
    dap_fail(req, std::string("cannot detach: ") + tv_error());
    return;
  }
  if (terminate) tv_kill();
  dap_reply(req, json());
  end_session(0);
}

void req_terminate(const json &req, const json &) {
  if (!g_started || g_finished) {
    dap_reply(req, json());
    if (!g_finished) {
      g_finished = true;
      dap_event("terminated", json::object());
    }
    return;
  }
  g_terminating = true;
  tv_kill();
  dap_reply(req, json());
  // Stopped, nobody waits for the exit event; running, the runner reports it.
  if (!g_awaiting_stop) await_exit();
}

}  // namespace

// Runs a line of the line front end for the debug console; false when the
// line resumes the target and has been answered as a run request.
bool session_line_command(const json &req, const std::string &line, std::string *reply) {
  // The line front end's table says how the line moves the target: a run
  // goes through the run requests, so that its stop is reported; a line that
  // moves the target any other way is not run from here.
  int mode = 0;
  int moves = g_line_motion ? g_line_motion(line.c_str(), &mode) : MOVES_NOTHING;
  if (moves == MOVES_RUN) {
    resume(req, mode, nullptr, {{"result", ""}, {"variablesReference", 0}});
    return false;
  }
  if (moves != MOVES_NOTHING) {
    *reply = "'" + line.substr(0, line.find(' ')) + "' is not available from the debug console";
    return true;
  }
  *reply = g_line_command ? g_line_command(line.c_str()) : "";
  return true;
}

bool dap_target_running(void) { return g_awaiting_stop; }
const std::string &dap_plan_assembly(void) { return g_plan.assembly; }
bool dap_target_started(void) { return g_started && !g_finished; }
uint32_t dap_stopped_thread(void) { return g_awaiting_stop ? 0 : g_stopped_tid; }

namespace {

enum Needs { ANY = 0, INIT = 1 };
struct Request {
  const char *command;
  void (*handle)(const json &req, const json &args);
  Needs needs;
};

constexpr Request REQUESTS[] = {
    {"initialize", req_initialize, ANY},
    {"launch", req_launch, INIT},
    {"attach", req_attach, INIT},
    {"configurationDone", req_configuration_done, INIT},
    {"setBreakpoints", req_set_breakpoints, INIT},
    {"setFunctionBreakpoints", req_set_function_breakpoints, INIT},
    {"setExceptionBreakpoints", req_set_exception_breakpoints, INIT},
    {"threads", req_threads, INIT},
    {"stackTrace", req_stack_trace, INIT},
    {"scopes", req_scopes, INIT},
    {"variables", req_variables, INIT},
    {"evaluate", req_evaluate, INIT},
    {"exceptionInfo", req_exception_info, INIT},
    {"source", req_source, INIT},
    {"setVariable", req_set_variable, INIT},
    {"setExpression", req_set_expression, INIT},
    {"continue", req_continue, INIT},
    {"next", req_next, INIT},
    {"stepIn", req_step_in, INIT},
    {"stepOut", req_step_out, INIT},
    {"pause", req_pause, INIT},
    {"disconnect", req_disconnect, ANY},
    {"terminate", req_terminate, INIT},
    {"modules", req_modules, INIT},
    {"loadedSources", req_loaded_sources, INIT},
    {"breakpointLocations", req_breakpoint_locations, INIT},
    {"completions", req_completions, INIT},
    {"cancel", req_cancel, INIT},
};

void serve(const json &message) {
  std::string type, command;
  if (arg_string(message, "type", &type) != ARG_OK || type != "request") return;  // responses and events are not ours to answer
  // A response must name its request by a seq of 1 or more; a request
  // without one cannot be answered, so it is reported instead.
  int64_t seq = 0;
  if (arg_int(message, "seq", &seq) != ARG_OK || seq < 1 || seq > INT32_MAX) {
    dap_console("tavrin: ignored a request without a valid seq (a positive integer)\n", "important");
    return;
  }
  int has_command = arg_string(message, "command", &command);
  if (has_command != ARG_OK) {
    dap_fail(message, "a request needs a command");
    return;
  }
  static const json no_args = json::object();
  auto args = message.find("arguments");
  const json &arguments = args == message.end() ? no_args : *args;
  for (const Request &r : REQUESTS) {
    if (command != r.command) continue;
    if (r.needs == INIT && !g_initialized) {
      dap_fail(message, "'" + command + "' before initialize");
      return;
    }
    if (!arguments.is_object() && !arguments.is_null()) {
      dap_fail(message, "the arguments of '" + command + "' must be an object");
      return;
    }
    cancel_serving(seq);
    if (cancel_requested(seq) && command != "cancel") {
      dap_fail(message, "cancelled before it was served");
    } else if (fe_stop_hung() && command != "disconnect" && command != "terminate" && command != "cancel") {
      // A Stop of the program that has not returned holds the debugging
      // library's locks: a request that reads the target would wait for good.
      dap_fail(message, "the program did not stop after an evaluation that could not be aborted (terminate or disconnect ends it)");
    } else {
      // One request is one reply: the budget of calls for display texts starts afresh.
      reply_begin();
      format_begin(arguments);
      r.handle(message, arguments.is_null() ? no_args : arguments);
      format_end();
      // A call of the request ended the program: the session ends as at its end.
      if (fe_take_exited() && !g_finished) report_finished(STOP_FINISHED);
    }
    cancel_serving(0);
    return;
  }
  dap_fail(message, "unknown request '" + command + "'");
}

}  // namespace

int dap_main(DapLineCommand line_command, DapLineMotion line_motion) {
  g_line_command = line_command;
  g_line_motion = line_motion;
  // This thread serves every request: it owns commands and evaluation.
  tv_claim_commands();
  // The protocol owns our standard output; anything else written there would
  // corrupt it, so stray output goes to standard error instead.
  int channel = dup(1);
  if (channel < 0) return 1;
  dup2(2, 1);
  dap_set_output(channel);
  stdin_move_aside();
  tv_set_note_hook(on_note);
  std::thread(input_thread, g_in_fd).detach();
  for (;;) {
    Item item = pop();
    if (item.kind == ITEM_END) end_session(0);
    if (item.kind == ITEM_STOP) report_stop(item.stop);
    else serve(item.message);
  }
}
