// frames.cpp - capture of the stopped thread's managed frames with display
// names and source positions, and the current exception of a stop.

#include <cstdio>
#include <cstring>

#include "inspect/inspect.h"
#include "render/render.h"

StopRecord g_stop;
FrameInfo g_frames[MAX_FRAMES];
int g_nframes;
int g_sel;
int g_disp[MAX_FRAMES];
int g_ndisp;

// MethodDef columns: RVA, ImplFlags, Flags, Name, Signature, ParamList.
static constexpr uint32_t METHOD_NAME_COL = 3;

const char *base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

int method_display(Module *m, uint32_t method_row, char *out, size_t size) {
  if (!out || size == 0) return 0;
  // A state machine's MoveNext is shown as the async or iterator method the
  // user wrote; lambdas keep their generated names.
  if (mod_pdb(m)) {
    uint32_t kickoff = pdb_kickoff_of(&m->pdb, method_row);
    if (kickoff) method_row = kickoff;
  }
  char type_text[512] = "";
  md_type_short(&m->pe, md_type_of_method(&m->pe, method_row), type_text, sizeof type_text);
  const char *name = md_str(&m->pe, md_get(&m->pe, MD_METHODDEF, method_row, METHOD_NAME_COL));
  // Top-level statements compile into "<Main>$".
  if (strcmp(name, "<Main>$") == 0) name = "Main";
  snprintf(out, size, "%s.%s", type_text, name);
  return (int)strlen(out);
}

const SeqPoint *frame_point_for(Module *m, uint32_t method_row, uint32_t il_offset, int *hidden) {
  return source_point_of(m, method_row, il_offset, hidden);
}

int frame_line_for(Module *m, uint32_t method_row, uint32_t il_offset, int *hidden, const char **file) {
  const SeqPoint *sp = frame_point_for(m, method_row, il_offset, hidden);
  if (!sp) return 0;
  if (file && sp->document >= 1 && sp->document <= (uint32_t)m->ndocs) *file = m->docs[sp->document];
  return sp->start_line;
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
    method_display(f->module, row, f->display, sizeof f->display);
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
  } else {
    snprintf(f->display, sizeof f->display, "<unknown>");
  }
  return true;
}

int frames_build(ICorDebugThread *t) {
  g_nframes = 0;
  g_ndisp = 0;
  g_sel = 0;
  if (!t) return 0;
  ICorDebugChainEnum *chains = nullptr;
  if (t->EnumerateChains(&chains) < 0 || !chains) return 0;
  com_track(chains);

  for (;;) {
    ICorDebugChain *chain = nullptr;
    ULONG fetched = 0;
    if (chains->Next(1, &chain, &fetched) < 0 || fetched == 0 || !chain) break;
    com_track(chain);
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
      if (!il) continue;
      // Past the capacity the enumeration still runs to its end.
      if (g_nframes >= MAX_FRAMES) continue;
      if (!capture_frame(frame, il)) continue;
      if (g_frames[g_nframes].file[0]) g_disp[g_ndisp++] = g_nframes;
      g_nframes++;
    }
  }
  if (g_ndisp > 0) g_sel = g_disp[0];
  return g_nframes;
}

void frames_refresh(void) {
  int sel = g_sel;
  frames_build(g_stop.thread);
  if (sel >= 0 && sel < g_nframes) g_sel = sel;
}

ICorDebugValue *tv_current_exception(void) {
  if (g_stop.kind != STOP_EXCEPTION || !g_stop.thread) return nullptr;
  ICorDebugValue *v = nullptr;
  if (g_stop.thread->GetCurrentException(&v) < 0 || !v) return nullptr;
  com_track(v);
  return v;
}
