// protocol.cpp - DAP framing: Content-Length headers in, frames out, the
// writer shared by every thread that reports something, and the typed
// readers of request arguments.
#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dap/dap.h"
#include "dap/dap_internal.h"

namespace {

constexpr size_t MAX_HEADER = 8192;

// Index just past the blank line that ends the header block, or npos.
size_t header_end(const std::string &s) {
  size_t at = s.find("\r\n\r\n");
  return at == std::string::npos ? at : at + 4;
}

bool read_more(DapReader *r) {
  char chunk[65536];
  for (;;) {
    ssize_t n = read(r->fd, chunk, sizeof chunk);
    if (n > 0) {
      r->pending.append(chunk, (size_t)n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// The value of Content-Length in a header block (headers are matched without
// regard to case), or -1 when it is missing or not a plain decimal number.
long long content_length(const std::string &headers) {
  long long length = -1;
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t eol = headers.find("\r\n", pos);
    if (eol == std::string::npos) eol = headers.size();
    std::string line = headers.substr(pos, eol - pos);
    pos = eol + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (strncasecmp(line.c_str(), "Content-Length", colon) != 0 || colon != 14) continue;
    const char *p = line.c_str() + colon + 1;
    while (*p == ' ' || *p == '\t') p++;
    if (*p < '0' || *p > '9') return -1;
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
      if (v > (1LL << 40)) return -1;
      v = v * 10 + (*p++ - '0');
    }
    while (*p == ' ' || *p == '\t') p++;
    if (*p) return -1;
    length = v;
  }
  return length;
}

std::mutex g_write_mu;
int g_write_fd = 1;
int64_t g_seq;

}  // namespace

int dap_read_frame(DapReader *r, std::string *body, size_t limit) {
  body->clear();
  size_t end;
  while ((end = header_end(r->pending)) == std::string::npos) {
    if (r->pending.size() > MAX_HEADER) return DAP_FRAME_BAD_HEADER;
    if (!read_more(r)) return r->pending.empty() ? DAP_FRAME_END : DAP_FRAME_BAD_HEADER;
  }
  long long length = content_length(r->pending.substr(0, end - 4));
  if (length < 0) return DAP_FRAME_BAD_HEADER;
  r->pending.erase(0, end);
  if ((size_t)length > limit) {
    // Dropped as it arrives, so a huge body never sits in memory.
    size_t left = (size_t)length;
    while (left > 0) {
      if (r->pending.empty() && !read_more(r)) return DAP_FRAME_END;
      size_t take = left < r->pending.size() ? left : r->pending.size();
      r->pending.erase(0, take);
      left -= take;
    }
    r->skipped = (size_t)length;
    return DAP_FRAME_TOO_BIG;
  }
  while (r->pending.size() < (size_t)length)
    if (!read_more(r)) return DAP_FRAME_END;
  body->assign(r->pending, 0, (size_t)length);
  r->pending.erase(0, (size_t)length);
  return DAP_FRAME_OK;
}

std::string dap_frame(const std::string &body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

size_t dap_utf8_complete(const char *bytes, size_t len, std::string *out) {
  // Only the last three bytes can begin a sequence that is cut off.
  size_t keep = 0;
  for (size_t back = 1; back <= 3 && back <= len; back++) {
    unsigned char c = (unsigned char)bytes[len - back];
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (need > back) keep = back;
    break;
  }
  out->append(bytes, len - keep);
  return keep;
}

bool dap_nesting_ok(const std::string &text, int max) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') i++;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max) return false;
    } else if (c == ']' || c == '}') {
      depth--;
    }
  }
  return true;
}

// --- writing ---------------------------------------------------------------------

void dap_set_output(int fd) { g_write_fd = fd; }

void dap_close_output(void) {
  std::lock_guard<std::mutex> lock(g_write_mu);
  if (g_write_fd >= 0) close(g_write_fd);
  g_write_fd = -1;
}

int64_t dap_send(json message) {
  std::lock_guard<std::mutex> lock(g_write_mu);
  int64_t seq = ++g_seq;
  message["seq"] = seq;
  // Text from the target need not be valid UTF-8; bad bytes become U+FFFD
  // rather than failing the message.
  std::string text = dap_frame(message.dump(-1, ' ', false, json::error_handler_t::replace));
  const char *p = text.data();
  size_t left = text.size();
  while (left > 0) {
    if (g_write_fd < 0) return seq;  // the session has ended
    ssize_t n = write(g_write_fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return seq;  // the client is gone; the reader will see the end
    p += n;
    left -= (size_t)n;
  }
  return seq;
}

void dap_event(const char *event, json body) {
  json m = {{"type", "event"}, {"event", event}};
  if (!body.is_null()) m["body"] = std::move(body);
  dap_send(std::move(m));
}

static json response_to(const json &request, bool success) {
  // The session answers only requests whose seq is a positive integer (also
  // when written as 3.0).
  int64_t seq = 1;
  arg_int(request, "seq", &seq);
  json m = {{"type", "response"}, {"success", success}, {"request_seq", seq}, {"command", ""}};
  auto command = request.find("command");
  if (command != request.end() && command->is_string()) m["command"] = *command;
  return m;
}

void dap_reply(const json &request, json body) {
  json m = response_to(request, true);
  if (!body.is_null()) m["body"] = std::move(body);
  dap_send(std::move(m));
}

void dap_fail(const json &request, const std::string &message) {
  json m = response_to(request, false);
  // A cancelled request says so in the word the protocol gives; the text says how.
  m["message"] = cancel_requested(m["request_seq"].get<int64_t>()) ? "cancelled" : message;
  m["body"] = {{"error", {{"id", 1}, {"format", message}, {"showUser", false}}}};
  dap_send(std::move(m));
}

void dap_console(const std::string &text, const char *category) {
  dap_event("output", {{"category", category}, {"output", text}});
}

// --- arguments -------------------------------------------------------------------

static int arg_find(const json &args, const char *key, const json **out) {
  *out = nullptr;
  if (!args.is_object()) return ARG_MISSING;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return ARG_MISSING;
  *out = &*it;
  return ARG_OK;
}

int arg_string(const json &args, const char *key, std::string *out) {
  const json *v;
  if (arg_find(args, key, &v) == ARG_MISSING) return ARG_MISSING;
  if (!v->is_string()) return ARG_WRONG;
  *out = v->get_ref<const std::string &>();
  return ARG_OK;
}

int arg_int(const json &args, const char *key, int64_t *out) {
  const json *v;
  if (arg_find(args, key, &v) == ARG_MISSING) return ARG_MISSING;
  if (v->is_number_integer()) {
    *out = v->get<int64_t>();
    return ARG_OK;
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (d == (double)(int64_t)d && d > -9e15 && d < 9e15) {
      *out = (int64_t)d;
      return ARG_OK;
    }
  }
  return ARG_WRONG;
}

int arg_bool(const json &args, const char *key, bool *out) {
  const json *v;
  if (arg_find(args, key, &v) == ARG_MISSING) return ARG_MISSING;
  if (!v->is_boolean()) return ARG_WRONG;
  *out = v->get<bool>();
  return ARG_OK;
}

int arg_value(const json &args, const char *key, const json **out) { return arg_find(args, key, out); }

std::string arg_problem(int status, const char *key, const char *what) {
  if (status == ARG_MISSING) return std::string("missing argument '") + key + "' (" + what + ")";
  return std::string("argument '") + key + "' must be " + what;
}
