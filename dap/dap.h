// dap.h - the editor front end: tavrin as a Debug Adapter Protocol server
// on standard input and output (`tavrin --dap`).
//
// It sits beside driver/ on the same lower layers: it reads the records of
// runtime/, inspect/, eval/, render/ and modules/ (stops, frames, variables
// with their parts, breakpoints) and writes them as JSON; it never reads the
// line front end's reply texts except to pass on a line command's reply
// ("-exec" in the debug console), which it runs through the function it is
// handed.
#pragma once

#include <cstddef>
#include <string>

// Runs one command of the line front end; returns its reply text.
typedef const char *(*DapLineCommand)(const char *line);
// How a line of the line front end moves the target (MOVES_* of runtime.h,
// the RUN_* mode in *run_mode), read from its command table.
typedef int (*DapLineMotion)(const char *line, int *run_mode);

// Serves one debugging session on standard input and output; returns the
// process's exit status (0 after a disconnect or the end of the input).
int dap_main(DapLineCommand line_command, DapLineMotion line_motion);

// `tavrin --dap-terminal SOCKET`, run by the client in a terminal: hands
// the terminal (standard input, output, error) to the debugger listening
// at SOCKET for the program it launches, and waits until it is done.
int dap_terminal_relay(const char *socket_path);

// --- framing (protocol.cpp), public for the tests ------------------------------

inline constexpr size_t DAP_MAX_MESSAGE = 16u << 20;  // larger bodies are skipped unread

enum : int { DAP_FRAME_OK = 0, DAP_FRAME_END, DAP_FRAME_BAD_HEADER, DAP_FRAME_TOO_BIG };

// Reads "Content-Length: N\r\n...\r\n\r\n" and N bytes of body from a descriptor.
struct DapReader {
  int fd;
  std::string pending;  // bytes read past the last frame
  size_t skipped;       // the length of the last body that was too big
};

// Reads the next frame into *body. DAP_FRAME_END at the end of the input
// (also inside a frame), DAP_FRAME_BAD_HEADER for a header block without a
// valid Content-Length (the stream cannot be followed after it), and
// DAP_FRAME_TOO_BIG when the body is over limit (it is read and dropped, and
// the next frame can be read).
int dap_read_frame(DapReader *r, std::string *body, size_t limit);

// The frame that carries body.
std::string dap_frame(const std::string &body);

// Appends the UTF-8 text in bytes[0..len) that ends in complete sequences to
// out and returns how many trailing bytes start a sequence that is still
// incomplete (to be read again with the next chunk).
size_t dap_utf8_complete(const char *bytes, size_t len, std::string *out);

// Nesting of arrays and objects deeper than this is refused before parsing:
// the JSON library copies, prints and frees values recursively.
inline constexpr int DAP_MAX_NESTING = 64;
// Whether the JSON text nests its arrays and objects at most max deep
// (brackets inside strings do not count).
bool dap_nesting_ok(const std::string &text, int max);
