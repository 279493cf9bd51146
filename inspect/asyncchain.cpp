// asyncchain.cpp - who awaits an async method: from the task of its state
// machine to the state machine of the method awaiting that task, and so on
// up the chain, read from the objects' fields without running code.
//
// A method resumed after an await runs on whatever thread the continuation
// was posted to; the methods that await it are not on any stack. The
// backtrace shows them after the frames that are, one line each.
#include <cstdio>
#include <cstring>

#include "inspect/inspect.h"
#include "render/render.h"

// MethodDef column Name and TypeDef column MethodList.
static constexpr uint32_t METHOD_NAME_COL = 3;
static constexpr uint32_t TYPEDEF_METHODLIST_COL = 5;

// Awaiting methods followed at most: a chain can only be as long as the
// program's own nesting of awaits, so this cuts only a cycle or garbage.
static constexpr int MAX_AWAITERS = 64;

struct RawField {
  const char *name;
  ICorDebugValue *found;
};

ICorDebugValue *raw_field(ICorDebugValue *o, const char *name) {
  if (!o) return nullptr;
  RawField want = {name, nullptr};
  each_field(o, [](void *state, const char *n, ICorDebugValue *v) {
    auto *w = (RawField *)state;
    if (strcmp(n, w->name) != 0) return 0;
    w->found = v;
    return 1;
  }, &want);
  return want.found;
}

ICorDebugValue *awaiting_machine(ICorDebugValue *machine, int *awaited) {
  *awaited = 1;
  ICorDebugValue *builder = raw_field(deref(machine, nullptr), "<>t__builder");
  // AsyncVoidMethodBuilder has no task: nobody can await an async void method.
  ICorDebugValue *task = builder ? field_by_name(builder, "m_task") : nullptr;
  if (!task) return nullptr;
  ICorDebugValue *next = deref(field_by_name(deref(task, nullptr), "m_continuationObject"), nullptr);
  if (!next) *awaited = 0;
  // The box itself, a continuation holding the box's action, or the action
  // (what an awaiter of the program's own registered).
  for (int hops = 0; next && hops < 3; hops++) {
    ICorDebugValue *sm = field_by_name(next, "StateMachine");
    if (sm) return sm;
    ICorDebugValue *action = deref(field_by_name(next, "m_action"), nullptr);
    ICorDebugValue *target = action ? field_by_name(action, "_target") : field_by_name(next, "_target");
    next = deref(target, nullptr);
  }
  return nullptr;
}

// MethodDef row named name among the methods of TypeDef type_row, or 0.
uint32_t method_of_type(const MdFile *md, uint32_t type_row, const char *name) {
  uint32_t first = md_get(md, MD_TYPEDEF, type_row, TYPEDEF_METHODLIST_COL);
  uint32_t rows = md->tables[MD_METHODDEF].rows;
  uint32_t end = type_row < md->tables[MD_TYPEDEF].rows ? md_get(md, MD_TYPEDEF, type_row + 1, TYPEDEF_METHODLIST_COL)
                                                        : rows + 1;
  if (end > rows + 1) end = rows + 1;
  for (uint32_t r = first; r >= 1 && r < end; r++)
    if (strcmp(md_str(md, md_get(md, MD_METHODDEF, r, METHOD_NAME_COL)), name) == 0) return r;
  return 0;
}

// Where the state machine machine waits: its method's name and the line of
// the await it is suspended at; false when it is no machine of user code.
bool async_machine_place(ICorDebugValue *machine, AwaitingMethod *out) {
  ICorDebugValue *obj = deref(machine, nullptr);
  auto *ov = obj ? (ICorDebugObjectValue *)com_qi(obj, IID_ICorDebugObjectValue) : nullptr;
  ICorDebugClass *cls = nullptr;
  if (!ov || ov->GetClass(&cls) < 0 || !cls) return false;
  com_track(cls);
  ClassInfo ci;
  if (!class_info(cls, &ci) || !ci.module || !mod_pe(ci.module)) return false;
  uint32_t row = method_of_type(&ci.module->pe, ci.type_row, "MoveNext");
  if (!row) return false;
  memset(out, 0, sizeof *out);
  out->machine = machine;
  obj->GetAddress(&out->identity);
  method_display(ci.module, row, out->display, sizeof out->display);
  // The state is the number of the await the method is suspended at; the
  // symbols list the awaits' resume offsets in the same order.
  int32_t state = -1;
  ICorDebugValue *sv = raw_field(obj, "<>1__state");
  auto *gv = sv ? (ICorDebugGenericValue *)com_qi(sv, IID_ICorDebugGenericValue) : nullptr;
  if (gv) gv->GetValue(&state);
  out->state = state;
  uint32_t resumes[64];
  int n = mod_pdb(ci.module) ? pdb_async_resumes(&ci.module->pdb, row, resumes, 64) : 0;
  if (state >= 0 && state < n) {
    const char *file = nullptr;
    int hidden = 0;
    out->line = frame_line_for(ci.module, row, resumes[state], &hidden, &file);
    if (out->line && file) snprintf(out->file, sizeof out->file, "%s", file);
  }
  return true;
}

int async_awaiters(ICorDebugValue *machine, AwaitingMethod *out, int cap) {
  int n = 0;
  for (int hops = 0; machine && n < cap && hops < MAX_AWAITERS; hops++) {
    int awaited = 1;
    ICorDebugValue *next = awaiting_machine(machine, &awaited);
    if (!next || !async_machine_place(next, &out[n])) break;
    n++;
    machine = next;
  }
  return n;
}

// Whether record i is an async method's MoveNext that external code called:
// resumed after an await rather than called by the method awaiting it.
static bool resumed_machine(int i) {
  const FrameInfo &f = g_frames[i];
  if (!f.file[0] || !f.module || !mod_pdb(f.module) || !pdb_kickoff_of(&f.module->pdb, f.method_token & 0xFFFFFF))
    return false;
  return i + 1 >= g_nframes || !g_frames[i + 1].file[0];
}

// The chain of the async method resumed at record i; how many.
static int chain_of(int i, AwaitingMethod *chain, int cap) {
  const FrameInfo *f = frames_sync(&g_frames[i]);
  ICorDebugValue *self = nullptr;
  if (!f || !f->il_frame || f->il_frame->GetArgument(0, &self) < 0 || !self) return 0;
  com_track(self);
  return async_awaiters(self, chain, cap);
}

int async_resumed_frame(void) {
  for (int i = g_nframes - 1; i >= 0; i--)
    if (resumed_machine(i)) return i;
  return -1;
}

int async_chain(AwaitingMethod *chain, int cap) {
  // The outermost resumed method that something still awaits: one that has
  // just completed (its continuation running inline above it) has no chain
  // left, while the method it resumed has.
  int n = 0;
  for (int i = g_nframes - 1; i >= 0 && n == 0; i--)
    if (resumed_machine(i)) n = chain_of(i, chain, cap);
  return n;
}

void async_chain_text(Buf *b) {
  AwaitingMethod chain[MAX_AWAITERS];
  int n = async_chain(chain, MAX_AWAITERS);
  for (int i = 0; i < n; i++) {
    if (chain[i].file[0])
      buf_printf(b, "  awaited by %s() at %s:%d\n", esc(chain[i].display), esc(chain[i].file), chain[i].line);
    else
      buf_printf(b, "  awaited by %s()\n", esc(chain[i].display));
  }
}
