// The history file of the line editor: $XDG_STATE_HOME/tavrin/history
// (~/.local/state/tavrin/history).
//
// The file is ours or it is not used: its directory is made 0700 and must
// be a directory of ours, the file is opened without following a link and
// without blocking (a FIFO planted there would hang the start), and must be
// a regular file of ours. It is read through the descriptor opened so, and
// written to a temporary file in the same directory that is renamed over
// it, so that a link put there later is replaced, never written through.
// Anything else turns the history off for the session, with one line.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "support/support.h"

static std::string history_path(void) {
  const char *state = getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/tavrin/history";
  const char *home = getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/state/tavrin/history";
  return "";
}

static bool refuse(const std::string &path, const char *why) {
  fprintf(stderr, "tavrin: history off for this session: %s %s\n", esc(path.c_str()), why);
  return false;
}

// The directories above the file are made as needed (0700); the last one
// holds the temporary files, so it must be ours and closed to others.
static bool history_dir_ok(const std::string &path) {
  for (size_t i = 1; i < path.size(); i++) {
    if (path[i] != '/') continue;
    std::string dir = path.substr(0, i);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return refuse(dir, strerror(errno));
  }
  std::string dir = path.substr(0, path.rfind('/'));
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return refuse(dir, strerror(errno));
  if (!S_ISDIR(st.st_mode)) return refuse(dir, "is not a directory");
  if (st.st_uid != geteuid()) return refuse(dir, "belongs to another user");
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) return refuse(dir, "is open to other users");
  return true;
}

// The file as opened: the path (empty when the history is off), and the
// descriptor it is loaded through.
struct HistoryFile {
  std::string path;
  std::string load_from;
  int fd = -1;
};
static HistoryFile g_file;

bool history_open(void) {
  HistoryFile *h = &g_file;
  h->path = history_path();
  h->load_from.clear();
  if (h->path.empty() || !history_dir_ok(h->path)) {
    h->path.clear();
    return false;
  }
  int fd = open(h->path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return true;  // the first session: nothing to load
  if (fd < 0) {
    bool link = errno == ELOOP;
    refuse(h->path, link ? "is a symbolic link" : strerror(errno));
    h->path.clear();
    return false;
  }
  struct stat st;
  const char *why = fstat(fd, &st) != 0     ? strerror(errno)
                    : !S_ISREG(st.st_mode)  ? "is not a regular file"
                    : st.st_uid != geteuid() ? "belongs to another user"
                                             : nullptr;
  if (why) {
    close(fd);
    refuse(h->path, why);
    h->path.clear();
    return false;
  }
  // Loaded through this very descriptor: the name may be replaced meanwhile.
  h->fd = fd;
  h->load_from = "/proc/self/fd/" + std::to_string(fd);
  return true;
}

const char *history_load_path(void) { return g_file.load_from.c_str(); }

void history_loaded(void) {
  HistoryFile *h = &g_file;
  if (h->fd >= 0) close(h->fd);
  h->fd = -1;
  h->load_from.clear();
}

bool history_save(bool (*write_to)(FILE *f, void *arg), void *arg) {
  const HistoryFile *h = &g_file;
  if (h->path.empty()) return false;
  std::string tmp = h->path + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);  // 0600
  if (fd < 0) return false;
  FILE *f = fdopen(fd, "w");
  if (!f) {
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  bool ok = write_to(f, arg);
  ok = fflush(f) == 0 && ok;
  ok = fclose(f) == 0 && ok;
  if (!ok || rename(tmp.c_str(), h->path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}
