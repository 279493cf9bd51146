// threads.cpp - the debugger's numbers for the target's threads (1, 2, ...
// in the order they were first seen, as gdb numbers them) and their names.
#include <cstring>
#include <mutex>

#include "render/render.h"
#include "runtime/runtime.h"
#include "support/support.h"

static std::mutex g_thmu;
static uint32_t *g_thread_ids;  // system id of thread number i + 1
static int g_nthreads;
static int g_thread_cap;

int thread_number(uint32_t os_id) {
  std::lock_guard<std::mutex> lock(g_thmu);
  for (int i = 0; i < g_nthreads; i++)
    if (g_thread_ids[i] == os_id) return i + 1;
  if (g_nthreads == g_thread_cap) {
    int cap = g_thread_cap ? g_thread_cap * 2 : 16;
    auto *grown = (uint32_t *)kel_realloc(g_thread_ids, (size_t)cap * sizeof(uint32_t));
    if (!grown) return 0;
    g_thread_ids = grown;
    g_thread_cap = cap;
  }
  g_thread_ids[g_nthreads++] = os_id;
  return g_nthreads;
}

void thread_name(ICorDebugThread *t, char *out, size_t cap) {
  if (!cap) return;
  out[0] = 0;
  ICorDebugValue *object = nullptr;
  if (!t || t->GetObject(&object) < 0 || !object) return;
  com_track(object);
  ICorDebugValue *name = deref(field_by_name(deref(object, nullptr), "_name"), nullptr);
  auto *s = name ? (ICorDebugStringValue *)com_qi(name, IID_ICorDebugStringValue) : nullptr;
  if (!s) return;
  Buf text{};
  buf_init(&text);
  fmt_string(s, &text, 0);
  snprintf(out, cap, "%s", text.data);
  buf_free(&text);
}
