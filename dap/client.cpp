// client.cpp - what the client told of itself at initialize (how it counts
// lines and columns, the requests and events it understands), and what it
// asks of every request: to cancel it, to format its values in hex.
#include <mutex>
#include <set>
#include <vector>

#include "dap/dap_internal.h"
#include "render/render.h"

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

// --- cancel ------------------------------------------------------------------------
//
// The main thread serves one request at a time, so a cancel for the request
// being served (a long evaluation) is acted on by the input thread as it
// arrives; one for a request still queued marks it, and it is answered
// "cancelled" when its turn comes.

namespace {

std::mutex g_cancel_mu;
int64_t g_serving;                 // seq of the request being served, 0 between requests
std::set<int64_t> g_cancelled;     // seqs of requests cancelled before or while served

}  // namespace

void cancel_serving(int64_t seq) {
  std::lock_guard<std::mutex> lock(g_cancel_mu);
  if (g_serving && g_cancelled.erase(g_serving)) fe_set_cancelled(0);
  g_serving = seq;
  if (seq && g_cancelled.count(seq)) fe_set_cancelled(1);
  else fe_set_cancelled(0);
}

void cancel_note(const json &request) {
  int64_t id = 0;
  const json *args = nullptr;
  if (arg_value(request, "arguments", &args) != ARG_OK || arg_int(*args, "requestId", &id) != ARG_OK || id < 1) return;
  std::lock_guard<std::mutex> lock(g_cancel_mu);
  g_cancelled.insert(id);
  if (id == g_serving) fe_set_cancelled(1);
}

bool cancel_requested(int64_t seq) {
  std::lock_guard<std::mutex> lock(g_cancel_mu);
  return g_cancelled.count(seq) > 0;
}

void req_cancel(const json &req, const json &args) {
  int64_t id = 0;
  if (arg_int(args, "requestId", &id) == ARG_WRONG || arg_int(args, "progressId", &id) == ARG_WRONG) {
    dap_fail(req, "requestId must be a request's seq");
    return;
  }
  dap_reply(req, json());
}

// --- values changed --------------------------------------------------------------

void values_changed(void) {
  if (g_client.invalidated) dap_event("invalidated", {{"areas", json::array({"variables"})}});
}

// --- value formats ----------------------------------------------------------------

void format_begin(const json &args) {
  const json *format = nullptr;
  bool hex = false;
  if (arg_value(args, "format", &format) == ARG_OK) arg_bool(*format, "hex", &hex);
  fmt_set_hex(hex);
}

void format_end(void) { fmt_set_hex(0); }

std::string clipboard_text(ICorDebugValue *value, const std::string &shown) {
  constexpr uint32_t MAX_UNITS = 16u << 20;
  int is_null = 0;
  ICorDebugValue *d = value ? deref(value, &is_null) : nullptr;
  auto *s = d ? static_cast<ICorDebugStringValue *>(com_qi(d, IID_ICorDebugStringValue)) : nullptr;
  ULONG32 length = 0;
  if (!s || FAILED(s->GetLength(&length)) || length > MAX_UNITS) return shown;
  std::vector<WCHAR> units(size_t(length) + 1);
  ULONG32 got = 0;
  if (FAILED(s->GetString(length + 1, &got, units.data()))) return shown;
  Buf b{};
  buf_init(&b);
  put_u16(&b, units.data(), got < length ? got : length, '"', UINT32_MAX);
  std::string text(b.data, b.len);
  buf_free(&b);
  return text;
}
