// com.cpp - the list of runtime interface references obtained while the
// target is stopped, released together just before it runs again.
//
// No lock: the stop protocol hands the list between the callback thread
// and the command thread, never to both at once.
#include "support/support.h"

#include "support/cordebug.h"

static IUnknown **g_tracked;
static uint64_t g_ntracked;
static uint64_t g_captracked;

void com_track(void *unk) {
  if (!unk) return;
  if (g_ntracked == g_captracked) {
    uint64_t cap = g_captracked ? g_captracked * 2 : 256;
    auto *grown = static_cast<IUnknown **>(kel_realloc(g_tracked, cap * sizeof *g_tracked));
    // Out of memory: the caller still uses the pointer, so its reference
    // is kept for good rather than released early.
    if (!grown) return;
    g_tracked = grown;
    g_captracked = cap;
  }
  g_tracked[g_ntracked++] = static_cast<IUnknown *>(unk);
}

void com_release_tracked(void) {
  for (uint64_t i = 0; i < g_ntracked; i++) g_tracked[i]->Release();
  g_ntracked = 0;
}

void *com_qi(void *unk, const GUID &iid) {
  if (!unk) return nullptr;
  void *out = nullptr;
  HRESULT hr = static_cast<IUnknown *>(unk)->QueryInterface(iid, &out);
  if (hr < 0 || !out) return nullptr;
  com_track(out);
  return out;
}

uint64_t com_tracked_count(void) { return g_ntracked; }

uint64_t com_tracked_capacity(void) { return g_captracked; }
