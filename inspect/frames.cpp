// frames.cpp - capture of the stopped thread's managed frames with display
// names and source positions, and the current exception of a stop.

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "inspect/inspect.h"
#include "render/render.h"

StopRecord g_stop;
FrameInfo *g_frames;
int g_nframes;
int *g_disp;
int g_ndisp;
int *g_view;
int g_nview;
bool g_just_my_code = true;
// This stop shows every frame, whatever the setting ("bt -all").
static bool g_full_view;
// Records g_frames and g_disp have room for; they grow and are kept for the run.
static int g_frames_cap;

// Frame type arguments read for a name; a deeper nesting of generic types
// shows the parameter names beyond it.
static constexpr int MAX_FRAME_TYPE_ARGS = 32;

int frames_reserve(int n) {
  if (n <= g_frames_cap) return 0;
  int cap = g_frames_cap ? g_frames_cap : 64;
  while (cap < n) cap *= 2;
  auto *frames = (FrameInfo *)kel_realloc(g_frames, sizeof(FrameInfo) * (size_t)cap);
  if (!frames) return -1;
  g_frames = frames;
  auto *disp = (int *)kel_realloc(g_disp, sizeof(int) * (size_t)cap);
  if (!disp) return -1;
  g_disp = disp;
  auto *view = (int *)kel_realloc(g_view, sizeof(int) * (size_t)cap);
  if (!view) return -1;
  g_view = view;
  g_frames_cap = cap;
  return 0;
}

int method_display(Module *m, uint32_t method_row, char *out, size_t size) {
  return frame_csharp_name(nullptr, m, method_row, out, size);
}

// Whether a method's frames have generic arguments, by module and method
// row (module records live for the whole run). Asking the runtime for a
// frame's type parameters costs more than naming the frame; most methods
// have none, and the metadata says so once per method.
static std::mutex g_type_params_mu;
static std::map<std::pair<const Module *, uint32_t>, bool> g_type_params;

static bool frame_has_type_params(Module *m, uint32_t method_row) {
  std::lock_guard<std::mutex> lock(g_type_params_mu);
  auto key = std::make_pair((const Module *)m, method_row);
  auto at = g_type_params.find(key);
  if (at != g_type_params.end()) return at->second;
  bool has = method_has_type_params(m, method_row);
  g_type_params.emplace(key, has);
  return has;
}

// The frame's generic arguments (tracked), those of the type first, then the
// method's; how many, at most MAX_FRAME_TYPE_ARGS.
static int frame_type_args(ICorDebugILFrame *il, Module *m, uint32_t method_row, ICorDebugType **args) {
  int nargs = 0;
  auto *il2 = il && frame_has_type_params(m, method_row) ? (ICorDebugILFrame2 *)com_qi(il, IID_ICorDebugILFrame2)
                                                        : nullptr;
  ICorDebugTypeEnum *params = nullptr;
  if (il2 && il2->EnumerateTypeParameters(&params) >= 0 && params) {
    com_track(params);
    ICorDebugType *t = nullptr;
    ULONG got = 0;
    while (nargs < MAX_FRAME_TYPE_ARGS && params->Next(1, &t, &got) >= 0 && got == 1 && t) {
      com_track(t);
      args[nargs++] = t;
      t = nullptr;
    }
  }
  return nargs;
}

ICorDebugType *frame_type_param(const FrameInfo *f, const char *name) {
  if (!f || !f->module || !mod_pe(f->module)) return nullptr;
  uint32_t row = f->method_token & 0x00FFFFFFu;
  int at = generic_param_index(&f->module->pe, row, name);
  if (at < 0) return nullptr;
  ICorDebugType *args[MAX_FRAME_TYPE_ARGS];
  int nargs = frame_type_args(f->il_frame, f->module, row, args);
  return at < nargs ? args[at] : nullptr;
}

int frame_csharp_name(ICorDebugILFrame *il, Module *m, uint32_t method_row, char *out, size_t size) {
  if (!out || size == 0) return 0;
  ICorDebugType *args[MAX_FRAME_TYPE_ARGS];
  int nargs = frame_type_args(il, m, method_row, args);
  Buf name;
  buf_init(&name);
  method_csharp_name(m, method_row, nargs ? args : nullptr, nargs, &name);
  snprintf(out, size, "%s", name.data);
  buf_free(&name);
  return (int)strlen(out);
}

const SeqPoint *frame_point_for(Module *m, uint32_t method_row, uint32_t il_offset, int *hidden) {
  return source_point_of(m, method_row, il_offset, hidden);
}

int frame_line_for(Module *m, uint32_t method_row, uint32_t il_offset, int *hidden, const char **file) {
  return source_line_of(m, method_row, il_offset, hidden, file);
}

// Fills the record at g_nframes from one IL frame; false when the frame has
// no function or module and the record is to be reused.
static bool capture_frame(ICorDebugFrame *frame, ICorDebugILFrame *il) {
  FrameInfo *f = &g_frames[g_nframes];
  memset(f, 0, sizeof *f);
  f->frame = frame;
  f->il_frame = il;

  ICorDebugFunction *fn = nullptr;
  if (frame->GetFunction(&fn) < 0 || !fn) return false;
  com_track(fn);
  fn->GetToken(&f->method_token);
  ICorDebugModule *com = nullptr;
  if (fn->GetModule(&com) < 0 || !com) return false;
  com_track(com);

  f->module = mod_by_com(com);
  CorDebugMappingResult mapping{};
  il->GetIP(&f->il_offset, &mapping);

  uint32_t row = f->method_token & 0x00FFFFFFu;
  if (f->module && mod_pe(f->module)) {
    if (f->module->has_source) {
      const char *file = nullptr;
      int hidden = 0;
      f->line = frame_line_for(f->module, row, f->il_offset, &hidden, &file);
      f->hidden = hidden;
      if (f->line != 0 && file) {
        snprintf(f->file, sizeof f->file, "%s", file);
        const SeqPoint *sp = frame_point_for(f->module, row, f->il_offset, nullptr);
        f->column = sp ? sp->start_column : 0;
      }
    }
  }
  return true;
}

const char *frame_name(const FrameInfo *f) {
  auto *named = const_cast<FrameInfo *>(f);  // the name is a cache of what the frame says
  if (named->named) return named->name;
  named->named = 1;
  if (f->module && mod_pe(f->module))
    frame_csharp_name(f->il_frame, f->module, f->method_token & 0x00FFFFFFu, named->name, sizeof named->name);
  else
    snprintf(named->name, sizeof named->name, "<unknown>");
  return named->name;
}

// Calls visit(frame, il) for every frame with an IL view of t's stack,
// innermost first (all tracked); false when visit said to stop. The chains
// of a function evaluation still running on the thread (one that could not
// be aborted) lie above the stop's own frames and are not the stop's.
template <typename Visit> static bool walk_il_frames(ICorDebugThread *t, Visit visit) {
  ICorDebugChainEnum *chains = nullptr;
  if (t->EnumerateChains(&chains) < 0 || !chains) return true;
  com_track(chains);
  bool above_stop = true;
  for (;;) {
    ICorDebugChain *chain = nullptr;
    ULONG fetched = 0;
    if (chains->Next(1, &chain, &fetched) < 0 || fetched == 0 || !chain) break;
    com_track(chain);
    CorDebugChainReason reason{};
    if (above_stop && chain->GetReason(&reason) >= 0 && reason == CHAIN_FUNC_EVAL) continue;
    above_stop = false;
    ICorDebugFrameEnum *frames = nullptr;
    if (chain->EnumerateFrames(&frames) < 0 || !frames) continue;
    com_track(frames);
    for (;;) {
      ICorDebugFrame *frame = nullptr;
      ULONG got = 0;
      if (frames->Next(1, &frame, &got) < 0 || got == 0 || !frame) break;
      com_track(frame);
      auto *il = (ICorDebugILFrame *)com_qi(frame, IID_ICorDebugILFrame);
      // Native and runtime-internal frames have no IL view.
      if (il && !visit(frame, il)) return false;
    }
  }
  return true;
}

// The thread the frames were captured from (tracked by whoever passed it).
static ICorDebugThread *g_frames_thread;
static bool g_frames_stale;
// Counts captures of the table, and calls that may have left the stack
// otherwise than it was: what was read of a capture is known by its number.
static uint64_t g_frames_generation = 1;

uint64_t frames_generation(void) { return g_frames_generation; }

static void view_build(void) {
  g_nview = 0;
  bool all = g_full_view || !g_just_my_code;
  for (int i = 0; i < g_nframes; i++)
    if (all || g_frames[i].file[0]) g_view[g_nview++] = i;
}

void frames_full_view(bool all) {
  g_full_view = all;
  view_build();
}

void frames_clear(void) {
  g_frames_generation++;
  g_nframes = 0;
  g_ndisp = 0;
  g_nview = 0;
  g_full_view = false;
}

int frames_build(ICorDebugThread *t) {
  // Values of the last stop are gone, and with them the names given to them.
  fmt_name_tuple(nullptr, nullptr, 0);
  // The full view asked for at this stop holds for its stack, not another thread's.
  if (t != g_frames_thread) g_full_view = false;
  g_frames_thread = t;
  g_frames_stale = false;
  g_frames_generation++;
  g_nframes = 0;
  g_ndisp = 0;
  g_nview = 0;
  if (!t) return 0;
  walk_il_frames(t, [](ICorDebugFrame *frame, ICorDebugILFrame *il) {
    // A stack of any depth is kept whole; only refused memory ends it.
    if (frames_reserve(g_nframes + 1) != 0) return true;
    if (!capture_frame(frame, il)) return true;
    if (g_frames[g_nframes].file[0]) g_disp[g_ndisp++] = g_nframes;
    g_nframes++;
    return true;
  });
  view_build();
  return g_nframes;
}

ICorDebugThread *frames_thread(void) { return g_frames_thread; }

int frames_first_shown(void) { return g_ndisp > 0 ? g_disp[0] : 0; }

int frames_shown_record(int n) { return n >= 0 && n < g_nview ? g_view[n] : -1; }

// Takes the frame interfaces of the same stack afresh into the records
// already captured; false when the stack differs from them.
static bool frames_rebind(ICorDebugThread *t) {
  if (!t) return false;
  int k = 0;
  bool same = walk_il_frames(t, [&k](ICorDebugFrame *frame, ICorDebugILFrame *il) {
    mdMethodDef token = 0;
    if (k >= g_nframes || frame->GetFunctionToken(&token) < 0 || token != g_frames[k].method_token) return false;
    g_frames[k].frame = frame;
    g_frames[k].il_frame = il;
    k++;
    return true;
  });
  return same && k == g_nframes;
}

// The first stack walk after the process ran costs milliseconds (the
// runtime reads the target afresh), so it is done only when a frame's
// interfaces are used again (g_frames_stale). A call that completed returned
// to where it was called from, and the records stay; one that did not may
// have left the thread elsewhere, and what was read of the stack goes.

void frames_refresh(int completed) {
  g_frames_stale = g_nframes > 0;
  if (!completed) g_frames_generation++;
}

const FrameInfo *frames_sync(const FrameInfo *f) {
  if (!g_frames_stale) return f;
  g_frames_stale = false;
  ptrdiff_t at = f ? f - g_frames : -1;
  bool inside = f && at >= 0 && at < g_nframes;
  if (!frames_rebind(g_frames_thread)) frames_build(g_frames_thread);
  if (!inside) return f;
  return at < g_nframes ? &g_frames[at] : nullptr;
}

ICorDebugThread *g_exc_thread;

ICorDebugValue *tv_current_exception(void) {
  ICorDebugThread *t = g_exc_thread;
  if (!t) t = g_stop.thread;  // in a catch block too, while the exception is handled
  if (!t) return nullptr;
  ICorDebugValue *v = nullptr;
  if (t->GetCurrentException(&v) < 0 || !v) return nullptr;
  com_track(v);
  return v;
}
