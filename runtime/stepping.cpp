// Stepping by source line: a runtime stepper over the IL range of the current
// line, and, inside an async state machine, breakpoints on the method's
// remaining lines so that a step across an await stops in the same method.
#include <cstring>
#include <map>
#include <tuple>

#include "metadata/metadata.h"
#include "modules/modules.h"
#include "render/render.h"
#include "runtime/runtime.h"
#include "support/support.h"

ICorDebugStepper *g_stepper;
int32_t g_step_mode;
int32_t g_step_budget;
AsyncArm g_async;
StepOrigin g_origin;
int32_t g_step_from;

// A return value is looked for at call sites this many IL bytes past the
// frame's reported offset at most.
static constexpr uint32_t RETURN_SEARCH_SPAN = 256;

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
  int from = g_step_from >= 0 && g_step_from < g_nframes ? g_step_from : 0;
  g_step_from = 0;
  if (g_nframes <= 0) return;
  const FrameInfo *f = &g_frames[from];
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

// Plants resumption breakpoints on the non-hidden points p[from..n) of the
// method token in m whose IL code is code; object (0 for any) is the state
// machine they stand for.
static void arm_points(Module *m, uint32_t token, ICorDebugCode *code, const SeqPoint *p, int from,
                       int n, CORDB_ADDRESS object, int32_t resume = 0) {
  for (int j = from; j < n && g_async.count < MAX_ASYNC_BPS; j++) {
    if (p[j].hidden) continue;
    ICorDebugFunctionBreakpoint *bp = nullptr;
    if (code->CreateBreakpoint(p[j].il_offset, &bp) < 0 || !bp) continue;
    bp->Activate(TRUE);
    g_async.entries[g_async.count++] = {p[j].il_offset, bp, m, token, object, resume};
  }
}

// Address that identifies the object a reference or an in-place value stands
// for: the referenced object for references (and byrefs), else the value's own.
static CORDB_ADDRESS identity_of(ICorDebugValue *v) {
  if (!v) return 0;
  CORDB_ADDRESS a = 0;
  auto *ref = (ICorDebugReferenceValue *)com_qi(v, IID_ICorDebugReferenceValue);
  if (ref) {
    if (ref->GetValue(&a) < 0) a = 0;
    return a;
  }
  if (v->GetAddress(&a) < 0) a = 0;
  return a;
}

CORDB_ADDRESS frame_this(const FrameInfo *f) {
  if (!f->il_frame) return 0;
  ICorDebugValue *self = nullptr;
  if (f->il_frame->GetArgument(0, &self) < 0 || !self) return 0;
  com_track(self);
  return identity_of(self);
}

static int arm_awaiter(const FrameInfo *f);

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
  arm_points(f->module, f->method_token, code, p, j, n, frame_this(f));
  // A step off the end of the method goes on in the method that awaits it.
  arm_awaiter(f);
}

bool async_hit(const FrameInfo *top, bool *resume) {
  if (!top) return false;
  for (int i = 0; i < g_async.count; i++) {
    const AsyncBreakpoint *e = &g_async.entries[i];
    if (e->module != top->module || e->method_token != top->method_token ||
        e->il_offset != top->il_offset)
      continue;
    // Another instance of the same async method passing by is not the one awaited.
    if (e->object && frame_this(top) != e->object) continue;
    if (resume) *resume = e->resume != 0;
    return true;
  }
  return false;
}

struct AwaiterWalk { ICorDebugValue *result; };

// The awaiter fields are "<>u__N"; the one in use holds the awaited task
// until the resumed method takes it out.
ICorDebugValue *awaited_result(const FrameInfo *f) {
  ICorDebugValue *self = nullptr;
  if (!f->il_frame || f->il_frame->GetArgument(0, &self) < 0 || !self) return nullptr;
  com_track(self);
  AwaiterWalk walk = {nullptr};
  each_field(deref(self, nullptr), [](void *state, const char *name, ICorDebugValue *v) {
    if (strncmp(name, "<>u__", 5) != 0) return 0;
    ICorDebugValue *task = deref(field_by_name(v, "m_task"), nullptr);
    ICorDebugValue *result = task ? field_by_name(task, "m_result") : nullptr;
    if (!result) return 0;
    ((AwaiterWalk *)state)->result = result;
    return 1;
  }, &walk);
  return walk.result;
}

// --- finish ------------------------------------------------------------------

// Plants breakpoints where the awaiting method's MoveNext resumes, for that
// one state machine: 1 when planted, 0 while nothing awaits f's task yet,
// -1 when what waits for it is no async method (or cannot be read).
static int arm_awaiter(const FrameInfo *f) {
  ICorDebugValue *self = nullptr;
  if (!f->il_frame || f->il_frame->GetArgument(0, &self) < 0 || !self) return -1;
  com_track(self);
  int awaited = 1;
  ICorDebugValue *sm = awaiting_machine(self, &awaited);
  if (!awaited) return 0;
  ICorDebugValue *obj = sm ? deref(sm, nullptr) : nullptr;
  auto *ov = obj ? (ICorDebugObjectValue *)com_qi(obj, IID_ICorDebugObjectValue) : nullptr;
  ICorDebugClass *cls = nullptr;
  if (!ov || ov->GetClass(&cls) < 0 || !cls) return -1;
  com_track(cls);
  ClassInfo ci;
  if (!class_info(cls, &ci) || !mod_pdb(ci.module)) return -1;
  uint32_t row = method_of_type(&ci.module->pe, ci.type_row, "MoveNext");
  int n = 0;
  const SeqPoint *p = row ? mod_seqpoints(ci.module, row, &n) : nullptr;
  ICorDebugFunction *fn = nullptr;
  if (!p || ci.module->com->GetFunctionFromToken(0x06000000u | row, &fn) < 0 || !fn) return -1;
  com_track(fn);
  ICorDebugCode *code = nullptr;
  if (fn->GetILCode(&code) < 0 || !code) return -1;
  com_track(code);
  CORDB_ADDRESS object = identity_of(sm);
  int before = g_async.count;
  // The method goes on where its await resumes; without stepping
  // information, at its next source line.
  uint32_t resumes[MAX_ASYNC_BPS];
  int nresumes = pdb_async_resumes(&ci.module->pdb, row, resumes, MAX_ASYNC_BPS);
  if (nresumes > 0) {
    SeqPoint points[MAX_ASYNC_BPS] = {};
    for (int k = 0; k < nresumes; k++) points[k].il_offset = resumes[k];
    arm_points(ci.module, 0x06000000u | row, code, points, 0, nresumes, object, 1);
  } else {
    arm_points(ci.module, 0x06000000u | row, code, p, 0, n, object, 1);
  }
  return g_async.count > before ? 1 : -1;
}

bool awaited_by_user(const FrameInfo *f) {
  ICorDebugValue *self = nullptr;
  if (!f->il_frame || f->il_frame->GetArgument(0, &self) < 0 || !self) return false;
  com_track(self);
  int awaited = 1;
  ICorDebugValue *obj = deref(awaiting_machine(self, &awaited), nullptr);
  auto *ov = obj ? (ICorDebugObjectValue *)com_qi(obj, IID_ICorDebugObjectValue) : nullptr;
  ICorDebugClass *cls = nullptr;
  if (!ov || ov->GetClass(&cls) < 0 || !cls) return false;
  com_track(cls);
  ClassInfo ci;
  return class_info(cls, &ci) && ci.module->has_source;
}

// Finishing an async method resumed after an await: its caller is the
// method awaiting its task; until one awaits it, step out as from any call.
static int finish_resumed(const FrameInfo *f) {
  int armed = arm_awaiter(f);
  return armed > 0 ? 1 : armed == 0 ? 0 : -1;
}

// The frame a run command starts from: the selected one for finish.
static int step_from(void) { return g_step_from >= 0 && g_step_from < g_nframes ? g_step_from : 0; }

int finish_plan(void) {
  if (g_nframes <= 0) return 0;
  int from = step_from();
  const FrameInfo *f = &g_frames[from];
  // Code without source returns wherever the runtime takes it.
  if (!f->file[0]) return 0;
  uint32_t kickoff = mod_pdb(f->module) ? pdb_kickoff_of(&f->module->pdb, method_row(f)) : 0;
  for (int i = from + 1; i < g_nframes; i++) {
    const FrameInfo *c = &g_frames[i];
    // The first run of an async method returns through its kick-off method
    // to the caller like any call.
    if (kickoff && c->module == f->module && (c->method_token & 0xFFFFFF) == kickoff) kickoff = 0;
    if (c->file[0]) return kickoff ? finish_resumed(f) : 0;
  }
  return kickoff ? finish_resumed(f) : -1;
}

void step_origin_record(void) {
  memset(&g_origin, 0, sizeof g_origin);
  if (g_nframes <= 0) return;
  int from = step_from();
  g_origin.depth = g_nframes - from;
  g_origin.module = g_frames[from].module;
  g_origin.method_token = g_frames[from].method_token;
  DWORD id = 0;
  if (g_stop.thread && g_stop.thread->GetID(&id) >= 0) g_origin.thread_id = id;
}

bool step_left_origin(ICorDebugThread *thread) {
  DWORD id = 0;
  if (!thread || thread->GetID(&id) < 0 || id != g_origin.thread_id) return false;
  return g_nframes < g_origin.depth;
}

bool step_origin_is_machine(void) {
  Module *m = g_origin.module;
  return m && mod_pdb(m) && pdb_kickoff_of(&m->pdb, g_origin.method_token & 0xFFFFFF) != 0;
}

bool step_in_origin(ICorDebugThread *thread) {
  DWORD id = 0;
  if (!thread || thread->GetID(&id) < 0 || id != g_origin.thread_id || g_nframes <= 0) return false;
  return g_nframes == g_origin.depth && g_frames[0].module == g_origin.module &&
         g_frames[0].method_token == g_origin.method_token;
}

// Where the call that returned to a frame's offset was found, by module,
// method and that offset: a step out of the same call again (in a loop)
// asks there first. Each question costs ~20 us for an offset that starts an
// instruction. Only the callback thread uses it.
static std::map<std::tuple<const Module *, uint32_t, uint32_t>, uint32_t> g_return_sites;

ICorDebugValue *step_return_value(const FrameInfo *f) {
  if (!f->il_frame) return nullptr;
  auto *f3 = (ICorDebugILFrame3 *)com_qi(f->il_frame, IID_ICorDebugILFrame3);
  if (!f3) return nullptr;
  // The frame's offset is the start of the mapped range that holds the
  // return address; only the call that just returned answers.
  auto site = std::make_tuple((const Module *)f->module, f->method_token, f->il_offset);
  auto known = g_return_sites.find(site);
  ICorDebugValue *v = nullptr;
  if (known != g_return_sites.end() && f3->GetReturnValueForILOffset(known->second, &v) >= 0 && v) {
    com_track(v);
    return v;
  }
  uint32_t start = 0, end = 0;
  current_line_range(f, &start, &end);
  if (end <= f->il_offset || end - f->il_offset > RETURN_SEARCH_SPAN) end = f->il_offset + RETURN_SEARCH_SPAN;
  for (uint32_t off = f->il_offset; off < end; off++) {
    if (known != g_return_sites.end() && off == known->second) continue;
    v = nullptr;
    if (f3->GetReturnValueForILOffset(off, &v) >= 0 && v) {
      com_track(v);
      g_return_sites[site] = off;
      return v;
    }
  }
  return nullptr;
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

bool async_on_stack(void) {
  for (int i = 0; i < g_nframes; i++)
    if (g_frames[i].module == g_async.module && g_frames[i].method_token == g_async.method_token)
      return true;
  return false;
}
