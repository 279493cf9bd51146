// prefetch.cpp - the program's own assemblies and their symbol files read
// ahead of their load events, on a thread of its own while the runtime starts.
//
// The target waits at each module's load until the handler has read the
// assembly's headers and the symbol file's metadata and document paths
// (about 0.15 ms a module, most of it in reads and the page faults of fresh
// copies): 30 ms of waiting for a program of 200 assemblies. Binding a
// breakpoint there then groups the module's methods by document (2 ms for
// 20,000 methods). The thread does both for each assembly of the program's
// folder that has a symbol file beside it, in the folder's order, while the
// runtime is still starting. Only each module's own files are read there;
// what is shared (source lookups, breakpoints) stays with the load. A load
// takes its record when it is ready, waits while it is being read, and reads
// it itself when the thread has not come to it yet.

#include <dirent.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "modules/modules.h"
#include "support/support.h"

namespace {

constexpr int MAX_AHEAD = 256;

enum : uint8_t { AHEAD_WAITING, AHEAD_READING, AHEAD_READY, AHEAD_GONE };

struct Ahead {
  Module *m;      // path set; the rest once read
  uint8_t state;  // AHEAD_*; a record is the caller's from mod_prefetched on
};

std::mutex g_mu;
std::condition_variable g_cv;
Ahead *g_ahead;
int g_nahead;
bool g_stop;
bool g_reading;  // the thread is on its way (detached: a session may end while it reads)

void free_record(Module *m) {
  if (!m) return;
  md_close(&m->pe);
  md_close(&m->pdb);
  if (m->docs)
    for (int d = 0; d <= m->ndocs; d++) kel_free(m->docs[d]);
  kel_free(m->docs);
  kel_free(m->doc_files);
  kel_free(m->doc_state);
  kel_free(m->doc_lines);
  kel_free(m->seqpoints);
  kel_free(m->nseqpoints);
  kel_free(m->seq_loaded);
  kel_free(m);
}

bool ends_with(const char *s, size_t n, const char *tail) {
  size_t t = strlen(tail);
  return n > t && strcmp(s + n - t, tail) == 0;
}

// The assemblies of dir with a NAME.pdb beside them, as unread records.
int list_assemblies(const char *dir, Ahead *out) {
  DIR *d = opendir(dir);
  if (!d) return 0;
  int n = 0;
  Buf path;
  buf_init(&path);
  while (struct dirent *e = readdir(d)) {
    if (n == MAX_AHEAD) break;
    size_t len = strlen(e->d_name);
    if (!ends_with(e->d_name, len, ".dll") && !ends_with(e->d_name, len, ".exe")) continue;
    buf_reset(&path);
    buf_printf(&path, "%s/%.*s.pdb", dir, (int)(len - 4), e->d_name);
    struct stat st;
    if (stat(path.data, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto *m = (Module *)xcalloc(1, sizeof(Module));
    if (!m) break;
    if (snprintf(m->path, sizeof m->path, "%s/%s", dir, e->d_name) >= (int)sizeof m->path) {
      kel_free(m);
      continue;
    }
    out[n++] = Ahead{m, AHEAD_WAITING};
  }
  buf_free(&path);
  closedir(d);
  return n;
}

void read_ahead(void) {
  for (int i = 0;; i++) {
    Module *m;
    {
      std::lock_guard<std::mutex> lock(g_mu);
      if (g_stop || i >= g_nahead) {
        g_reading = false;
        g_cv.notify_all();
        return;
      }
      if (g_ahead[i].state != AHEAD_WAITING) continue;
      g_ahead[i].state = AHEAD_READING;
      m = g_ahead[i].m;
    }
    bool read = mod_read_symbols(m);
    if (read) mod_group_methods(m);
    {
      std::lock_guard<std::mutex> lock(g_mu);
      if (!read) {
        free_record(m);
        g_ahead[i].m = nullptr;
      }
      g_ahead[i].state = read ? AHEAD_READY : AHEAD_GONE;
    }
    g_cv.notify_all();
  }
}

}  // namespace

void mod_prefetch_start(const char *dir) {
  mod_prefetch_end();
  if (!dir || !*dir) return;
  auto *list = (Ahead *)xcalloc(MAX_AHEAD, sizeof(Ahead));
  if (!list) return;
  int n = list_assemblies(dir, list);
  if (n == 0) {
    kel_free(list);
    return;
  }
  std::lock_guard<std::mutex> lock(g_mu);
  g_ahead = list;
  g_nahead = n;
  g_stop = false;
  g_reading = true;
  std::thread(read_ahead).detach();
}

Module *mod_prefetched(const char *path) {
  std::unique_lock<std::mutex> lock(g_mu);
  for (int i = 0; i < g_nahead; i++) {
    Ahead &a = g_ahead[i];
    if (a.state == AHEAD_GONE || strcmp(a.m->path, path) != 0) continue;
    if (a.state == AHEAD_WAITING) {
      // Not read yet: the load reads it now rather than wait its turn.
      Module *m = a.m;
      a.m = nullptr;
      a.state = AHEAD_GONE;
      lock.unlock();
      if (mod_read_symbols(m)) return m;
      free_record(m);
      return nullptr;
    }
    g_cv.wait(lock, [&a] { return a.state != AHEAD_READING; });
    Module *m = a.state == AHEAD_READY ? a.m : nullptr;
    a.m = nullptr;
    a.state = AHEAD_GONE;
    return m;
  }
  return nullptr;
}

void mod_prefetch_end(void) {
  std::unique_lock<std::mutex> lock(g_mu);
  g_stop = true;
  g_cv.wait(lock, [] { return !g_reading; });
  for (int i = 0; i < g_nahead; i++)
    if (g_ahead[i].state != AHEAD_GONE) free_record(g_ahead[i].m);
  kel_free(g_ahead);
  g_ahead = nullptr;
  g_nahead = 0;
}
