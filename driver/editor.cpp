// Line editing at a terminal (libedit): the prompt, emacs keys, reverse
// search, Tab completion (complete.cpp) and a history kept across sessions in
// $XDG_STATE_HOME/tavrin/history (~/.local/state/tavrin/history), 0600,
// opened and written as history.cpp says. A history file that is not ours
// turns the history off with one line; editing works without it.
//
// Characters are read through our own function so that an interrupt at the
// prompt (Ctrl-C, seen by the SIGINT watcher) can end the line being typed:
// it arrives on a pipe and is handed to libedit as a key bound to "discard".
//
// libedit (and the terminal libraries it brings) is loaded when a session at
// a terminal opens the editor, after the target has been launched: a session
// whose input is no terminal never loads it.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <histedit.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/support.h"

#ifndef TAVRIN_LIBEDIT
#define TAVRIN_LIBEDIT "libedit.so.2"
#endif

// The functions of libedit we call, found in the library once loaded.
struct EditLib {
  decltype(&el_init) init;
  decltype(&el_set) set;
  decltype(&el_gets) gets;
  decltype(&el_line) line;
  decltype(&el_deletestr) deletestr;
  decltype(&el_insertstr) insertstr;
  decltype(&::history_init) hist_init;
  decltype(&::history) hist;
};
static EditLib g_lib;

template <typename F> static bool edit_bind(void *lib, const char *name, F *fn) {
  *fn = reinterpret_cast<F>(dlsym(lib, name));
  return *fn != nullptr;
}

static bool load_libedit(void) {
  void *lib = dlopen(TAVRIN_LIBEDIT, RTLD_NOW | RTLD_LOCAL);
  EditLib &e = g_lib;
  return lib && edit_bind(lib, "el_init", &e.init) && edit_bind(lib, "el_set", &e.set) && edit_bind(lib, "el_gets", &e.gets) &&
         edit_bind(lib, "el_line", &e.line) && edit_bind(lib, "el_deletestr", &e.deletestr) &&
         edit_bind(lib, "el_insertstr", &e.insertstr) && edit_bind(lib, "history_init", &e.hist_init) &&
         edit_bind(lib, "history", &e.hist);
}

static EditLine *g_el;
static History *g_hist;
static HistEvent g_ev;
static FILE *g_el_in;
static int g_in = -1;
static int g_wake[2] = {-1, -1};
static const char *g_prompt_text = "";
static bool g_discarded;
static bool g_hist_on;  // the history file is used

// Tab: the word before the cursor completed as far as its choices agree; a
// second Tab with nothing more to add lists them.
static std::string g_listed_for;  // the line a Tab last found ambiguous

static void list_choices(const std::vector<std::string> &choices) {
  size_t width = 0;
  for (const std::string &c : choices) width = std::max(width, c.size());
  int columns = std::max(1, (int)(80 / (width + 2)));
  std::string text = "\n";
  for (size_t i = 0; i < choices.size(); i++) {
    text += choices[i];
    bool last = (int)(i % columns) == columns - 1 || i + 1 == choices.size();
    text += last ? "\n" : std::string(width + 2 - choices[i].size(), ' ');
  }
  tv_say(text.c_str());
}

static unsigned char complete_word(EditLine *el, int) {
  const LineInfo *li = g_lib.line(el);
  std::string line(li->buffer, (size_t)(li->lastchar - li->buffer));
  size_t cursor = (size_t)(li->cursor - li->buffer);
  Completion c;
  complete_line(line.c_str(), cursor, &c);
  if (c.choices.empty()) return CC_REFRESH_BEEP;
  std::string common = c.choices[0];
  for (const std::string &s : c.choices) {
    size_t k = 0;
    while (k < common.size() && k < s.size() && common[k] == s[k]) k++;
    common.resize(k);
  }
  std::string typed = line.substr(c.start, cursor - c.start);
  if (c.whole) common += ' ';
  if (common != typed && common.size() >= typed.size()) {
    g_lib.deletestr(el, (int)typed.size());
    g_lib.insertstr(el, common.c_str());
    // Still ambiguous: the next Tab lists the choices.
    g_listed_for.clear();
    if (c.choices.size() > 1)
      g_listed_for = line.substr(0, c.start) + common + line.substr(cursor) + '\0' +
                     std::to_string(c.start + common.size());
    return c.choices.size() > 1 ? CC_REFRESH_BEEP : CC_REFRESH;
  }
  std::string state = line + '\0' + std::to_string(cursor);
  if (g_listed_for != state) {
    g_listed_for = state;
    return CC_REFRESH_BEEP;
  }
  list_choices(c.choices);
  return CC_REDISPLAY;
}

static constexpr wchar_t DISCARD_KEY = 0x03;  // never arrives as a character: the terminal turns it into SIGINT

static char *prompt_of(EditLine *) { return (char *)g_prompt_text; }

static unsigned char discard_line(EditLine *, int) {
  g_discarded = true;
  fputs("^C\n", stdout);
  fflush(stdout);
  return CC_NEWLINE;
}

// One character from the terminal, UTF-8 decoded, or the discard key when an
// interrupt came. 1, 0 at end of input, -1 on error.
static int read_char(EditLine *, wchar_t *out) {
  mbstate_t state{};
  for (;;) {
    struct pollfd fds[2] = {{g_in, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (fds[1].revents & POLLIN) {
      char drain[16];
      (void)!read(g_wake[0], drain, sizeof drain);
      *out = DISCARD_KEY;
      return 1;
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char byte;
    ssize_t got = read(g_in, &byte, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return got == 0 ? 0 : -1;
    wchar_t wc;
    size_t r = mbrtowc(&wc, &byte, 1, &state);
    if (r == (size_t)-2) continue;
    if (r == (size_t)-1) {
      state = mbstate_t{};
      wc = (unsigned char)byte;
    }
    // Only Tabs in a row list the choices.
    if (wc != '\t') g_listed_for.clear();
    *out = wc;
    return 1;
  }
}

static void wake_editor(void) {
  char byte = 1;
  if (g_wake[1] >= 0) (void)!write(g_wake[1], &byte, 1);
}

static bool save_history_to(FILE *f, void *) { return g_lib.hist(g_hist, &g_ev, H_SAVE_FP, f) >= 0; }

bool editor_open(int fd) {
  if (g_el) return true;
  static bool loaded = load_libedit();
  if (!loaded) return false;
  setlocale(LC_CTYPE, "");
  g_el_in = fdopen(dup(fd), "r");
  if (!g_el_in) return false;
  g_el = g_lib.init("tavrin", g_el_in, stdout, stderr);
  if (!g_el) return false;
  if (pipe2(g_wake, O_CLOEXEC) != 0) return false;
  fcntl(g_wake[0], F_SETFL, O_NONBLOCK);
  fcntl(g_wake[1], F_SETFL, O_NONBLOCK);
  // Keys are read through a description of our own, without blocking: the
  // terminal drops what was typed when Ctrl-C comes, so a key that poll saw
  // may be gone by the read, and a blocking read would sit past the
  // interrupt until the next key.
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  int own = open(self, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  g_in = own >= 0 ? own : fd;
  g_lib.set(g_el, EL_EDITOR, "emacs");
  g_lib.set(g_el, EL_SIGNAL, 0);
  g_lib.set(g_el, EL_PROMPT, prompt_of);
  g_lib.set(g_el, EL_GETCFN, read_char);
  g_lib.set(g_el, EL_ADDFN, "tavrin-discard", "drop the line being typed", discard_line);
  g_lib.set(g_el, EL_BIND, "^C", "tavrin-discard", nullptr);
  // Ctrl-W as in shells and readline: the word before the cursor.
  g_lib.set(g_el, EL_BIND, "^W", "ed-delete-prev-word", nullptr);
  g_lib.set(g_el, EL_BIND, "^R", "em-inc-search-prev", nullptr);
  g_lib.set(g_el, EL_ADDFN, "tavrin-complete", "complete the word before the cursor", complete_word);
  g_lib.set(g_el, EL_BIND, "^I", "tavrin-complete", nullptr);
  g_hist = g_lib.hist_init();
  if (g_hist) {
    g_lib.hist(g_hist, &g_ev, H_SETSIZE, 1000);
    g_lib.hist(g_hist, &g_ev, H_SETUNIQUE, 1);
    g_lib.set(g_el, EL_HIST, g_lib.hist, g_hist);
    g_hist_on = history_open();
    if (g_hist_on && *history_load_path()) g_lib.hist(g_hist, &g_ev, H_LOAD, history_load_path());
    history_loaded();
  }
  interrupt_at_prompt(wake_editor);
  return true;
}

char *editor_read(const char *prompt) {
  g_prompt_text = prompt;
  for (;;) {
    // An interrupt that came while no line was being read is not for this one.
    char drain[16];
    while (read(g_wake[0], drain, sizeof drain) > 0) {}
    g_discarded = false;
    int count = 0;
    errno = 0;
    const char *text = g_lib.gets(g_el, &count);
    // A dropped line is never the end of input, even when libedit hands back
    // nothing: Ctrl-C just as the prompt appears comes before libedit has
    // the terminal, so the terminal flushes what was typed and the line is
    // empty.
    if (g_discarded) continue;
    // Setting up the terminal waits for output to drain, which a signal
    // interrupts: that is no end of input either.
    if (!text && errno == EINTR) continue;
    if (!text || count <= 0) return nullptr;
    std::string line(text, (size_t)count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (g_hist && !line.empty()) {
      g_lib.hist(g_hist, &g_ev, H_ENTER, line.c_str());
      if (g_hist_on) history_save(save_history_to, nullptr);
    }
    return xdup(line.c_str());
  }
}
