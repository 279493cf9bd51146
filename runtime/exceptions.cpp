// exceptions.cpp - what the debugger says and selects when an exception
// stops the target.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "modules/modules.h"
#include "render/render.h"
#include "runtime/runtime.h"
#include "runtime/runtime_internal.h"
#include "support/support.h"

static ICorDebugValue *thread_exception(ICorDebugThread *thread) {
  ICorDebugValue *exc = nullptr;
  if (!thread || thread->GetCurrentException(&exc) < 0 || !exc) return nullptr;
  com_track(exc);
  return exc;
}

// When no captured frame has source (an exception rethrown from an async
// method's task), the innermost frame of user code is the one to look at.
static void select_user_frame(StopRecord *s) {
  if (g_ndisp > 0) return;
  for (int i = 0; i < g_nframes; i++)
    if (g_frames[i].module && g_frames[i].module->has_source) {
      s->frame = i;
      return;
    }
}

void exception_describe(ICorDebugThread *thread, int32_t catch_kind, StopRecord *s) {
  s->catch_kind = catch_kind;
  s->has_thrown_at = 0;
  ICorDebugValue *exc = thread_exception(thread);
  s->has_message = exc ? exception_parts(exc, s->exception_type, sizeof s->exception_type, s->message,
                                         STOP_MESSAGE_UNITS, &s->message_units, &s->message_length)
                       : -1;
  if (s->has_message < 0) s->exception_type[0] = 0;
  select_user_frame(s);
  ThrowSite site;
  if (!exception_throw_site(exc, &site)) return;
  for (int i = 0; i < g_nframes; i++)
    if (g_frames[i].module == site.module && g_frames[i].method_token == site.method_token) return;
  s->thrown_at = site;
  s->has_thrown_at = 1;
}

// --- exception breakpoints ------------------------------------------------------

static std::mutex g_catchmu;
static Catchpoint *g_catches;
static int g_ncatches;
static int g_catch_cap;
static int g_next_catch = 2;
// Catchpoint 1, "catch unhandled", is there from the start.
static bool g_catch_ready;

// Exceptions already stopped at, by weak handle: a rethrow of one (throw;,
// or an await handing it on) is the same exception and does not stop again.
static constexpr int SEEN_EXCEPTIONS = 8;
static ICorDebugHandleValue *g_seen[SEEN_EXCEPTIONS];
static int g_seen_next;

static void catches_init(void) {
  if (g_catch_ready) return;
  g_catch_ready = true;
  Catchpoint c{};
  c.number = 1;
  c.kind = CATCH_UNHANDLED;
  g_catches = (Catchpoint *)xcalloc(4, sizeof(Catchpoint));
  if (!g_catches) return;
  g_catch_cap = 4;
  g_catches[g_ncatches++] = c;
}

int tv_catch_add(const Catchpoint *c) {
  std::lock_guard<std::mutex> lock(g_catchmu);
  catches_init();
  if (g_ncatches == g_catch_cap) {
    int cap = g_catch_cap ? g_catch_cap * 2 : 4;
    auto *grown = (Catchpoint *)kel_realloc(g_catches, (size_t)cap * sizeof(Catchpoint));
    if (!grown) return -1;
    g_catches = grown;
    g_catch_cap = cap;
  }
  Catchpoint *slot = &g_catches[g_ncatches++];
  *slot = *c;
  slot->number = g_next_catch++;
  slot->hits = 0;
  return slot->number;
}

int tv_catch_delete(int number) {
  std::lock_guard<std::mutex> lock(g_catchmu);
  catches_init();
  for (int i = 0; i < g_ncatches; i++) {
    if (g_catches[i].number != number) continue;
    memmove(&g_catches[i], &g_catches[i + 1], (size_t)(g_ncatches - i - 1) * sizeof(Catchpoint));
    g_ncatches--;
    return 0;
  }
  return -1;
}

void tv_catch_clear(void) {
  std::lock_guard<std::mutex> lock(g_catchmu);
  catches_init();
  g_ncatches = 0;
}

int tv_catch_list(Catchpoint *out, int cap) {
  std::lock_guard<std::mutex> lock(g_catchmu);
  catches_init();
  int n = 0;
  for (; n < g_ncatches && n < cap; n++) out[n] = g_catches[n];
  return g_ncatches;
}

int catch_type_lookup(const char *name, char *full, size_t cap) {
  if (cap) full[0] = 0;
  // As C# code would name it (full names, System's types by their own), then
  // any loaded type whose simple name it is, when only one has it.
  TypeLoc loc;
  if (mod_find_type(name, nullptr, &loc) && loc.module && mod_pe(loc.module)) {
    md_type_name(&loc.module->pe, loc.type_row, full, cap);
    return 1;
  }
  bool dotted = strchr(name, '.') != nullptr;
  int found = 0;
  std::lock_guard<std::mutex> lock(g_modmu);
  for (int i = 0; i < g_nmods; i++) {
    Module *m = g_mods[i];
    if (!m || !mod_pe(m)) continue;
    uint32_t rows = m->pe.tables[MD_TYPEDEF].rows;
    for (uint32_t r = 1; r <= rows; r++) {
      // TypeDef columns: Flags, Name, Namespace.
      const char *simple = md_str(&m->pe, md_get(&m->pe, MD_TYPEDEF, r, 1));
      if (!dotted && strcmp(simple, name) != 0) continue;
      char text[512];
      md_type_name(&m->pe, r, text, sizeof text);
      if (dotted && strcmp(text, name) != 0) continue;
      if (found && strcmp(text, full) == 0) continue;
      if (found) return 2;
      snprintf(full, cap, "%s", text);
      found = 1;
    }
  }
  return found;
}

// The full names of the exception's class and its bases, innermost first.
static int exception_type_chain(ICorDebugValue *exc, char names[][512], int cap) {
  int n = 0;
  ICorDebugType *t = exact_type(exc);
  while (t && n < cap) {
    ICorDebugClass *c = nullptr;
    if (t->GetClass(&c) < 0 || !c) break;
    com_track(c);
    ClassInfo ci;
    if (!class_info(c, &ci)) break;
    md_type_name(&ci.module->pe, ci.type_row, names[n], sizeof names[0]);
    n++;
    ICorDebugType *base = nullptr;
    if (t->GetBase(&base) < 0 || !base) break;
    com_track(base);
    t = base;
  }
  return n;
}

static bool name_matches(const char *want, const char *full) {
  if (strcmp(want, full) == 0) return true;
  if (strchr(want, '.')) return false;
  const char *dot = strrchr(full, '.');
  return dot && strcmp(dot + 1, want) == 0;
}

static bool types_match(const Catchpoint *c, char chain[][512], int nchain) {
  if (c->ntypes == 0) return true;
  for (int i = 0; i < c->ntypes; i++)
    for (int k = 0; k < nchain; k++)
      if (name_matches(c->types[i], chain[k])) return true;
  return false;
}

static CORDB_ADDRESS object_address(ICorDebugValue *v) {
  CORDB_ADDRESS a = 0;
  auto *ref = v ? (ICorDebugReferenceValue *)com_qi(v, IID_ICorDebugReferenceValue) : nullptr;
  if (ref && ref->GetValue(&a) < 0) a = 0;
  return a;
}

static bool seen_before(ICorDebugValue *exc) {
  CORDB_ADDRESS at = object_address(exc);
  if (!at) return false;
  for (ICorDebugHandleValue *h : g_seen) {
    CORDB_ADDRESS a = 0;
    if (h && h->GetValue(&a) >= 0 && a == at) return true;
  }
  return false;
}

static void remember(ICorDebugValue *exc) {
  int is_null = 0;
  ICorDebugValue *obj = deref(exc, &is_null);
  auto *heap = obj ? (ICorDebugHeapValue2 *)com_qi(obj, IID_ICorDebugHeapValue2) : nullptr;
  ICorDebugHandleValue *h = nullptr;
  if (!heap || heap->CreateHandle(HANDLE_WEAK_TRACK_RESURRECTION, &h) < 0 || !h) return;
  ICorDebugHandleValue *old = g_seen[g_seen_next];
  if (old) {
    old->Dispose();
    old->Release();
  }
  g_seen[g_seen_next] = h;
  g_seen_next = (g_seen_next + 1) % SEEN_EXCEPTIONS;
}

static bool is_user(const FrameInfo *f) { return f->module && f->module->has_source; }

// Index of the captured frame that is frame (same stack range), or -1.
static int frame_index(ICorDebugFrame *frame) {
  CORDB_ADDRESS start = 0, end = 0;
  if (!frame || frame->GetStackRange(&start, &end) < 0) return -1;
  for (int i = 0; i < g_nframes; i++) {
    CORDB_ADDRESS s = 0, e = 0;
    if (g_frames[i].frame && g_frames[i].frame->GetStackRange(&s, &e) >= 0 && s == start && e == end)
      return i;
  }
  return -1;
}

// The catch an async method's MoveNext wraps around its body, which hands
// the exception to the method's task.
// The compiler does not always record it; a catch of the state machine that
// starts on a hidden line is the generated one (the user's start on theirs).
static bool is_task_catch(const FrameInfo *f, uint32_t il_offset) {
  if (!f->module || !mod_pdb(f->module)) return false;
  uint32_t row = f->method_token & 0xFFFFFF;
  if (!pdb_kickoff_of(&f->module->pdb, row)) return false;
  uint32_t handler = 0;
  if (pdb_async_catch(&f->module->pdb, row, &handler)) return handler == il_offset;
  int hidden = 0;
  frame_line_for(f->module, row, il_offset, &hidden, nullptr);
  return hidden != 0;
}

// Whether a stop of catchpoint c holds for the exception: type and condition.
// A condition that must run code in the target is left for the command
// thread, in the queue breakpoint conditions use (conditions.cpp).
static bool catch_holds(Catchpoint *c, char chain[][512], int nchain, int32_t kind = 0, int at = -1) {
  if (!types_match(c, chain, nchain)) return false;
  int holds = cond_check(c->cond, kind && later_room());
  if (holds == COND_LATER) later_add_catch(c->number, kind, at);
  if (holds != COND_TRUE) return false;
  c->hits++;
  return true;
}

bool exception_later_pending(void) { return later_count() > 0; }

bool exception_later_stop(void) {
  std::lock_guard<std::mutex> lock(g_catchmu);
  int n = later_count();
  Deferred later[MAX_DEFERRED];
  if (n > MAX_DEFERRED) n = MAX_DEFERRED;
  // Deciding runs code in the target, which may stop again: a copy.
  for (int k = 0; k < n; k++) later[k] = *later_entry(k);
  later_clear();
  for (int k = 0; k < n; k++) {
    Catchpoint *c = nullptr;
    for (int i = 0; i < g_ncatches; i++)
      if (g_catches[i].number == later[k].id) c = &g_catches[i];
    if (!c || !cond_true(c->cond)) continue;
    c->hits++;
    ICorDebugValue *exc = thread_exception(g_stop.thread);
    if (exc) remember(exc);
    g_stop.frame = frames_first_shown();
    if (later[k].at >= 0 && later[k].at < g_nframes) g_stop.frame = later[k].at;
    exception_describe(g_stop.thread, later[k].kind, &g_stop);
    return true;
  }
  return false;
}

int exception_event(ICorDebugThread *thread, ICorDebugFrame *frame, uint32_t il_offset, int type,
                    StopRecord *stop) {
  std::lock_guard<std::mutex> lock(g_catchmu);
  catches_init();
  bool wanted = false;
  for (int i = 0; i < g_ncatches; i++)
    wanted |= type == DEBUG_EXCEPTION_UNHANDLED ? g_catches[i].kind == CATCH_UNHANDLED
                                                : g_catches[i].kind != CATCH_UNHANDLED;
  if (!wanted) return 0;
  frames_build(thread);
  g_exc_thread = thread;
  later_clear();
  ICorDebugValue *exc = thread_exception(thread);
  char chain[16][512];
  int nchain = exc ? exception_type_chain(exc, chain, 16) : 0;
  int32_t stops = 0;  // the CATCH_* that stops
  int at = -1;  // frame to select, -1 for the innermost with source
  if (type == DEBUG_EXCEPTION_UNHANDLED) {
    for (int i = 0; i < g_ncatches && !stops; i++)
      if (g_catches[i].kind == CATCH_UNHANDLED && catch_holds(&g_catches[i], chain, nchain))
        stops = CATCH_UNHANDLED;
  } else if (exc && !seen_before(exc)) {
    // Thrown: in user code at once; from library code once the search for a
    // handler has passed a user frame (the innermost one is shown).
    bool thrown_in_user = g_nframes > 0 && is_user(&g_frames[0]);
    int handler = type == DEBUG_EXCEPTION_CATCH_HANDLER_FOUND ? frame_index(frame) : -1;
    int first_user = -1;
    for (int i = 0; i < g_nframes && (handler < 0 || i <= handler); i++)
      if (is_user(&g_frames[i])) {
        first_user = i;
        break;
      }
    for (int i = 0; i < g_ncatches && !stops; i++) {
      Catchpoint *c = &g_catches[i];
      if (c->kind == CATCH_THROW) {
        bool now = type == DEBUG_EXCEPTION_FIRST_CHANCE ? c->all || thrown_in_user
                                                        : !c->all && !thrown_in_user && handler >= 0 &&
                                                              first_user >= 0;
        int shown = type == DEBUG_EXCEPTION_FIRST_CHANCE ? -1 : first_user;
        if (now && catch_holds(c, chain, nchain, CATCH_THROW, shown)) {
          stops = CATCH_THROW;
          at = shown;
        }
      } else if (c->kind == CATCH_USER_UNHANDLED && handler >= 0 && first_user >= 0) {
        // Leaving user code: the handler is library code, or the catch of an
        // async method that hands the exception to a task no user code awaits.
        const FrameInfo *h = &g_frames[handler];
        bool leaves = is_user(h) ? is_task_catch(h, il_offset) && !awaited_by_user(h)
                                 : first_user < handler;
        if (leaves && catch_holds(c, chain, nchain, CATCH_USER_UNHANDLED, first_user)) {
          stops = CATCH_USER_UNHANDLED;
          at = first_user;
        }
      }
    }
    if (stops) remember(exc);
  }
  g_exc_thread = nullptr;
  // A catchpoint that holds now decides; else the first one left for later
  // makes the stop until the command thread has decided.
  if (stops) later_clear();
  if (!stops && later_count() > 0) {
    stops = later_entry(0)->kind;
    at = later_entry(0)->at;
  }
  if (!stops) return 0;
  if (at >= 0 && !g_frames[at].file[0]) at = -1;
  stop->frame = at >= 0 ? at : frames_first_shown();
  exception_describe(thread, stops, stop);
  return 1;
}
