// Stepping by source line: a runtime stepper over the IL range of the current
// line, and, inside an async state machine, breakpoints on the method's
// remaining lines so that a step across an await stops in the same method.
#include "metadata/metadata.h"
#include "modules/modules.h"
#include "runtime/runtime.h"
#include "support/support.h"

ICorDebugStepper *g_stepper;
int32_t g_step_mode;
int32_t g_step_budget;
AsyncArm g_async;

static uint32_t method_row(const FrameInfo *f) { return f->method_token & 0xFFFFFF; }

static ICorDebugCode *frame_il_code(const FrameInfo *f) {
  ICorDebugFunction *fn = nullptr;
  if (!f->frame || f->frame->GetFunction(&fn) < 0 || !fn) return nullptr;
  com_track(fn);
  ICorDebugCode *code = nullptr;
  if (fn->GetILCode(&code) < 0 || !code) return nullptr;
  com_track(code);
  return code;
}

// Index of the last point at or before ip, or -1; *next is the first point
// after it that is neither hidden nor on the same line.
static int line_points(const SeqPoint *p, int n, uint32_t ip, int *next) {
  int k = -1;
  for (int i = 0; i < n; i++)
    if (p[i].il_offset <= ip) k = i;
  *next = n;
  if (k < 0) return -1;
  int line = p[k].hidden ? -1 : p[k].start_line;
  int j = k + 1;
  while (j < n && (p[j].hidden || p[j].start_line == line)) j++;
  *next = j;
  return k;
}

static const SeqPoint *frame_points(const FrameInfo *f, int *n) {
  *n = 0;
  if (!f->module) return nullptr;
  return mod_seqpoints(f->module, method_row(f), n);
}

void current_line_range(const FrameInfo *f, uint32_t *start, uint32_t *end) {
  int n = 0, j = 0;
  const SeqPoint *p = frame_points(f, &n);
  int k = p ? line_points(p, n, f->il_offset, &j) : -1;
  if (k < 0) {
    *start = f->il_offset;
    *end = f->il_offset + 1;
    return;
  }
  *start = p[k].il_offset;
  if (j < n) {
    *end = p[j].il_offset;
    return;
  }
  ULONG32 size = 0;
  ICorDebugCode *code = frame_il_code(f);
  if (code) code->GetSize(&size);
  *end = size ? size : p[k].il_offset + 1;
}

void setup_stepper_range(void) {
  g_stepper = nullptr;
  if (g_nframes <= 0) return;
  const FrameInfo *f = &g_frames[0];
  mod_jmc_begin();
  ICorDebugStepper *st = nullptr;
  if (!f->frame || f->frame->CreateStepper(&st) < 0 || !st) return;
  st->SetInterceptMask(INTERCEPT_NONE);
  st->SetUnmappedStopMask(UNMAPPED_STOP_NONE);
  auto *st2 = (ICorDebugStepper2 *)com_qi(st, IID_ICorDebugStepper2);
  if (st2) st2->SetJMC(TRUE);
  HRESULT hr;
  if (g_step_mode == RUN_FINISH) {
    hr = st->StepOut();
  } else {
    COR_DEBUG_STEP_RANGE range;
    current_line_range(f, &range.startOffset, &range.endOffset);
    st->SetRangeIL(TRUE);
    hr = st->StepRange(g_step_mode == RUN_STEP ? TRUE : FALSE, &range, 1);
  }
  if (hr < 0) {
    st->Release();
    return;
  }
  g_stepper = st;
}

void deactivate_stepper(void) {
  if (!g_stepper) return;
  g_stepper->Deactivate();
  g_stepper->Release();
  g_stepper = nullptr;
}

void async_arm(const FrameInfo *f) {
  if (!f->module || !mod_pdb(f->module)) return;
  if (!pdb_kickoff_of(&f->module->pdb, method_row(f))) return;
  int n = 0, j = 0;
  const SeqPoint *p = frame_points(f, &n);
  if (!p || line_points(p, n, f->il_offset, &j) < 0) return;
  ICorDebugCode *code = frame_il_code(f);
  if (!code) return;
  g_async.module = f->module;
  g_async.method_token = f->method_token;
  for (; j < n && g_async.count < MAX_ASYNC_BPS; j++) {
    if (p[j].hidden) continue;
    ICorDebugFunctionBreakpoint *bp = nullptr;
    if (code->CreateBreakpoint(p[j].il_offset, &bp) < 0 || !bp) continue;
    bp->Activate(TRUE);
    g_async.entries[g_async.count++] = {p[j].il_offset, bp};
  }
}

void async_clear(void) {
  for (int i = 0; i < g_async.count; i++) {
    ICorDebugFunctionBreakpoint *bp = g_async.entries[i].bp;
    if (!bp) continue;
    bp->Activate(FALSE);
    bp->Release();
    g_async.entries[i].bp = nullptr;
  }
  g_async.count = 0;
}
