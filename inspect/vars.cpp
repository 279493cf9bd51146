// vars.cpp - the variables of a captured frame: this, parameters and the
// locals in scope, with state-machine and closure fields shown under their
// source names; and the "locals" reply.

#include <cstdio>
#include <cstring>

#include "inspect/inspect.h"
#include "render/render.h"

// MethodDef columns: RVA, ImplFlags, Flags, Name, Signature, ParamList.
static constexpr uint32_t METHOD_FLAGS_COL = 2;
static constexpr uint32_t METHOD_PARAMLIST_COL = 5;
// Param columns: Flags, Sequence, Name.
static constexpr uint32_t PARAM_SEQUENCE_COL = 1;
static constexpr uint32_t PARAM_NAME_COL = 2;
static constexpr uint32_t METHOD_STATIC = 0x10;

namespace {

// Appends one variable; a growing walk makes room, a fixed one refuses
// past its capacity (false).
bool put_var(VarWalk *walk, const char *name, size_t name_len, ICorDebugValue *value) {
  if (walk->count >= walk->cap) {
    if (!walk->grows) return false;
    int cap = walk->cap ? walk->cap * 2 : 32;
    auto *grown = (FrameVar *)kel_realloc(walk->vars, sizeof(FrameVar) * (size_t)cap);
    if (!grown) return false;
    walk->vars = grown;
    walk->cap = cap;
  }
  FrameVar &v = walk->vars[walk->count++];
  if (name_len > sizeof v.name - 1) name_len = sizeof v.name - 1;
  memcpy(v.name, name, name_len);
  v.name[name_len] = 0;
  v.value = value;
  v.tuple_names = nullptr;
  v.tuple_names_len = 0;
  return true;
}

// Name of argument j from the method's Param rows, or "arg%u".
void param_name(const MdFile *pe, uint32_t row, uint32_t j, bool is_static, char *out, size_t cap) {
  uint32_t first = md_get(pe, MD_METHODDEF, row, METHOD_PARAMLIST_COL);
  uint32_t end = row < pe->tables[MD_METHODDEF].rows ? md_get(pe, MD_METHODDEF, row + 1, METHOD_PARAMLIST_COL)
                                                     : pe->tables[MD_PARAM].rows + 1;
  uint32_t sequence = is_static ? j + 1 : j;
  for (uint32_t p = first; p >= 1 && p < end; p++) {
    if (md_get(pe, MD_PARAM, p, PARAM_SEQUENCE_COL) != sequence) continue;
    const char *name = md_str(pe, md_get(pe, MD_PARAM, p, PARAM_NAME_COL));
    if (name[0]) {
      snprintf(out, cap, "%s", name);
      return;
    }
    break;
  }
  snprintf(out, cap, "arg%u", j);
}

// Whether argument j has a name of its own in the method's Param rows.
bool param_named(const MdFile *pe, uint32_t row, uint32_t j, bool is_static) {
  char name[96];
  param_name(pe, row, j, is_static, name, sizeof name);
  char fallback[16];
  snprintf(fallback, sizeof fallback, "arg%u", j);
  if (strcmp(name, fallback) != 0) return true;
  // "argN" may also be the parameter's own name: look for its row.
  uint32_t first = md_get(pe, MD_METHODDEF, row, METHOD_PARAMLIST_COL);
  uint32_t end = row < pe->tables[MD_METHODDEF].rows ? md_get(pe, MD_METHODDEF, row + 1, METHOD_PARAMLIST_COL)
                                                     : pe->tables[MD_PARAM].rows + 1;
  for (uint32_t p = first; p >= 1 && p < end; p++)
    if (md_get(pe, MD_PARAM, p, PARAM_SEQUENCE_COL) == (is_static ? j + 1 : j))
      return md_str(pe, md_get(pe, MD_PARAM, p, PARAM_NAME_COL))[0] != 0;
  return false;
}

// A later entry of the same name hides an earlier one; survivors keep their order.
int unique_names(FrameVar *vars, int count) {
  int kept = 0;
  for (int i = 0; i < count; i++) {
    bool hidden = false;
    for (int k = i + 1; k < count && !hidden; k++) hidden = strcmp(vars[i].name, vars[k].name) == 0;
    if (!hidden) vars[kept++] = vars[i];
  }
  return kept;
}

}  // namespace

static void walk_fields(ICorDebugValue *v, VarWalk *walk);

// While a state machine's own fields are walked: the scopes of its hoisted
// locals by slot and the IL offset of its MoveNext frame.
static const PdbScope *g_hoisted;
static int g_nhoisted;
static uint32_t g_hoisted_at;

// A hoisted local ("<total>5__2") or closure ("<>8__1") of a block the frame
// is not in: its field exists from the start, but the block's variables are
// not in scope. The number after "__" is the slot plus one.
static bool hoisted_out_of_scope(const char *name) {
  const char *close = strchr(name, '>');
  if (!g_hoisted || !close || (close[1] != '5' && close[1] != '8') || strncmp(close + 2, "__", 2) != 0) return false;
  long slot = 0;
  const char *p = close + 4;
  if (*p < '1' || *p > '9') return false;
  while (*p >= '0' && *p <= '9' && slot < 1000000) slot = slot * 10 + (*p++ - '0');
  if (*p || slot > g_nhoisted) return false;
  const PdbScope &scope = g_hoisted[slot - 1];
  // An empty range says nothing of the variable's scope.
  if (scope.start == scope.end) return false;
  return g_hoisted_at < scope.start || g_hoisted_at >= scope.end;
}

int var_field_cb(void *state, const char *name, ICorDebugValue *value) {
  auto *walk = (VarWalk *)state;
  if (walk->count >= walk->cap && !walk->grows) return 1;
  if (!value) return 0;
  // A closure hoisted into a state machine ("<>8__1") or the parent closure of
  // a nested one ("CS$<>8__locals1"): its captured variables are the user's.
  static int closure_depth;
  if (closure_depth == 0 && hoisted_out_of_scope(name)) return 0;
  if ((strncmp(name, "<>8__", 5) == 0 || strncmp(name, "CS$<>8__locals", 14) == 0) &&
      closure_depth < 8) {
    closure_depth++;
    walk_fields(value, walk);
    closure_depth--;
    return 0;
  }
  if (strncmp(name, "<>", 2) == 0) {
    // The closure's or state machine's reference to the instance; the state,
    // builder, awaiters and temporaries are compiler bookkeeping.
    if (strncmp(name, "<>4__this", 9) == 0 && !put_var(walk, "this", 4, value)) return 1;
    return 0;
  }
  if (name[0] == '<') {
    // Hoisted locals and captured parameters: "<total>5__2" is total.
    const char *close = strchr(name, '>');
    if (!close || close - name > 90) return 0;
    return put_var(walk, name + 1, (size_t)(close - name - 1), value) ? 0 : 1;
  }
  return put_var(walk, name, strlen(name), value) ? 0 : 1;
}

// Appends the instance fields of the object v leads to, as variables.
static void walk_fields(ICorDebugValue *v, VarWalk *walk) {
  int is_null = 0;
  ICorDebugValue *obj = deref(v, &is_null);
  if (!obj || is_null) return;
  each_field(obj, var_field_cb, walk);
}

int fields_as_vars(ICorDebugValue *v, FrameVar *vars, int cap, int count) {
  VarWalk walk{vars, count, cap, false};
  walk_fields(v, &walk);
  return walk.count;
}

// The frame's variables into walk, before names are made unique.
static void collect_vars(const FrameInfo *f, VarWalk *walk) {
  f = frames_sync(f);
  if (!f || !f->module || !f->il_frame || !mod_pe(f->module)) return;
  Module *m = f->module;
  ICorDebugILFrame *il = f->il_frame;
  uint32_t row = f->method_token & 0x00FFFFFFu;
  bool symbols = mod_pdb(m);

  // Inside a state machine's MoveNext the variables are the machine's fields.
  if (symbols && pdb_kickoff_of(&m->pdb, row)) {
    ICorDebugValue *machine = nullptr;
    if (il->GetArgument(0, &machine) >= 0 && machine) {
      com_track(machine);
      int nscopes = 0;
      PdbScope *scopes = pdb_hoisted_scopes(&m->pdb, row, &nscopes);
      g_hoisted = scopes;
      g_nhoisted = nscopes;
      g_hoisted_at = f->il_offset;
      walk_fields(machine, walk);
      g_hoisted = nullptr;
      g_nhoisted = 0;
      kel_free(scopes);
      return;
    }
  }

  bool is_static = (md_get(&m->pe, MD_METHODDEF, row, METHOD_FLAGS_COL) & METHOD_STATIC) != 0;
  ULONG nargs = 0;
  ICorDebugValueEnum *args = nullptr;
  if (il->EnumerateArguments(&args) >= 0 && args) {
    com_track(args);
    if (args->GetCount(&nargs) < 0) nargs = 0;
  }
  for (uint32_t j = 0; j < nargs; j++) {
    ICorDebugValue *value = nullptr;
    if (il->GetArgument(j, &value) < 0 || !value) continue;
    com_track(value);
    char name[96];
    if (!is_static && j == 0) snprintf(name, sizeof name, "this");
    else param_name(&m->pe, row, j, is_static, name, sizeof name);
    if (!put_var(walk, name, strlen(name), value)) return;
  }

  if (symbols) {
    int nlocals = 0;
    PdbLocal *locals = pdb_locals(&m->pdb, row, f->il_offset, &nlocals);
    for (int k = 0; k < nlocals && (walk->grows || walk->count < walk->cap); k++) {
      const char *name = locals[k].name ? locals[k].name : "";
      // Generated temporaries have no source name.
      if (!name[0] || name[0] == '<') continue;
      ICorDebugValue *value = nullptr;
      if (il->GetLocalVariable(locals[k].slot, &value) < 0 || !value) continue;
      com_track(value);
      // A lambda's captured locals live in a closure object.
      if (strncmp(name, "CS$<>8__locals", 14) == 0) walk_fields(value, walk);
      else if (!put_var(walk, name, strlen(name), value)) break;
      else
        walk->vars[walk->count - 1].tuple_names =
            pdb_tuple_names(&m->pdb, locals[k].row, &walk->vars[walk->count - 1].tuple_names_len);
    }
    kel_free(locals);
  }
}

// ---------------------------------------------------------------------------
// The variables read in this stop. A function evaluation lets the process
// run, after which the frame's interfaces are gone and the first stack walk
// costs milliseconds; yet a call that returned cannot have changed what a
// local or parameter holds, save a value type it ran on. So the lists read
// of a frame record are kept for the stop, their class instances held
// through strong handles before the first call (a collection may move them
// during it), and a later read takes them from here: without a walk when
// every value outlives the call, else from the frame again.

namespace {

enum VarsKind { VARS_KEPT_ALL, VARS_KEPT_ARGS };

struct KeptVars {
  uint64_t generation;  // frames_generation() when read; 0: unused
  int record;
  VarsKind kind;
  FrameVar *vars;       // kel_alloc'ed; values tracked (handles: on the stop's held list)
  int count;
  uint64_t calls;       // fe_count() when read
  uint64_t held_epoch;  // view_held_epoch() when held; 0: not held
  bool steady;          // once held, every value outlives a call
};

constexpr int KEPT_CAP = 8;
// Strings longer than this are not held through handles (see kept_hold).
constexpr uint32_t LONG_STRING_UNITS = 1u << 16;
KeptVars g_kept[KEPT_CAP];
int g_kept_next;  // the entry to reuse next

void kept_drop(KeptVars *k) {
  kel_free(k->vars);
  *k = KeptVars{};
}

// Whether v outlives a call as it is: a null reference, or a primitive
// (neither can a call change in a frame that it returns to).
bool outlives_call(ICorDebugValue *v) {
  CorElementType elt = ELEMENT_TYPE_END;
  if (FAILED(v->GetType(&elt))) return false;
  if (elt >= ELEMENT_TYPE_BOOLEAN && elt <= ELEMENT_TYPE_R8) return true;
  if (elt == ELEMENT_TYPE_I || elt == ELEMENT_TYPE_U) return true;
  auto *ref = static_cast<ICorDebugReferenceValue *>(com_qi(v, IID_ICorDebugReferenceValue));
  BOOL is_null = FALSE;
  return ref && SUCCEEDED(ref->IsNull(&is_null)) && is_null;
}

// Holds the class instances of k through handles; records whether the rest
// outlives a call.
void kept_hold(KeptVars *k) {
  k->steady = true;
  for (int i = 0; i < k->count; i++) {
    ICorDebugValue *v = k->vars[i].value;
    if (outlives_call(v)) continue;
    // A handle to a string makes the runtime copy the whole string first
    // (hundreds of megabytes for a long one): a long one is read again instead.
    int64_t length = 0;
    CORDB_ADDRESS units = 0;
    if (string_at(v, &length, &units) && length > int64_t(LONG_STRING_UNITS)) {
      k->steady = false;
      continue;
    }
    ICorDebugValue *held = static_cast<ICorDebugReferenceValue *>(com_qi(v, IID_ICorDebugReferenceValue))
                               ? view_hold(v) : nullptr;
    if (held && held != v && com_qi(held, IID_ICorDebugHandleValue)) k->vars[i].value = held;
    else k->steady = false;  // a value type, or no handle to be had
  }
  k->held_epoch = view_held_epoch();
}

KeptVars *kept_find(const FrameInfo *f, VarsKind kind) {
  ptrdiff_t record = f - g_frames;
  if (record < 0 || record >= g_nframes) return nullptr;
  uint64_t generation = frames_generation();
  for (KeptVars &k : g_kept) {
    if (k.generation != generation || k.record != record || k.kind != kind) continue;
    if (k.calls == fe_count()) return &k;
    if (k.held_epoch && k.held_epoch == view_held_epoch() && k.steady) return &k;
    kept_drop(&k);  // a call ran since, and it may have changed a value type
    return nullptr;
  }
  return nullptr;
}

void kept_store(const FrameInfo *f, VarsKind kind, const FrameVar *vars, int count) {
  ptrdiff_t record = f - g_frames;
  if (record < 0 || record >= g_nframes) return;
  auto *copy = count > 0 ? (FrameVar *)kel_malloc(sizeof(FrameVar) * (size_t)count) : nullptr;
  if (count > 0 && !copy) return;
  KeptVars &k = g_kept[g_kept_next];
  g_kept_next = (g_kept_next + 1) % KEPT_CAP;
  kept_drop(&k);
  if (count > 0) memcpy(copy, vars, sizeof(FrameVar) * (size_t)count);
  k = KeptVars{frames_generation(), int(record), kind, copy, count, fe_count(), 0, false};
}

// A copy of the kept list (kel_free by the caller); null with *count 0 when empty.
FrameVar *kept_copy(const KeptVars *k, int *count) {
  *count = k->count;
  if (k->count == 0) return nullptr;
  auto *out = (FrameVar *)kel_malloc(sizeof(FrameVar) * (size_t)k->count);
  if (!out) {
    *count = 0;
    return nullptr;
  }
  memcpy(out, k->vars, sizeof(FrameVar) * (size_t)k->count);
  return out;
}

}  // namespace

void frames_before_call(void) {
  uint64_t generation = frames_generation();
  for (KeptVars &k : g_kept) {
    if (k.generation != generation) {
      if (k.generation) kept_drop(&k);
      continue;
    }
    // Read since the last call, or held in an earlier stop's list: hold now.
    if (k.calls == fe_count() && k.held_epoch != view_held_epoch()) kept_hold(&k);
  }
}

void frame_vars_forget(void) {
  for (KeptVars &k : g_kept) kept_drop(&k);
}

bool frame_var_is_held(ICorDebugValue *v) {
  if (!v) return false;
  for (const KeptVars &k : g_kept)
    for (int i = 0; i < k.count; i++)
      if (k.vars[i].value == v && k.held_epoch) return true;
  return false;
}

int frame_vars(const FrameInfo *f, FrameVar *vars, int cap) {
  VarWalk walk{vars, 0, cap, false};
  collect_vars(f, &walk);
  return unique_names(vars, walk.count);
}

FrameVar *frame_vars_all(const FrameInfo *f, int *count) {
  if (const KeptVars *k = kept_find(f, VARS_KEPT_ALL)) return kept_copy(k, count);
  VarWalk walk{nullptr, 0, 0, true};
  collect_vars(f, &walk);
  *count = unique_names(walk.vars, walk.count);
  kept_store(f, VARS_KEPT_ALL, walk.vars, *count);
  return walk.vars;
}

static FrameVar *read_args(const FrameInfo *f, int *count);

FrameVar *frame_args(const FrameInfo *f, int *count) {
  if (const KeptVars *k = kept_find(f, VARS_KEPT_ARGS)) return kept_copy(k, count);
  FrameVar *vars = read_args(f, count);
  kept_store(f, VARS_KEPT_ARGS, vars, *count);
  return vars;
}

static FrameVar *read_args(const FrameInfo *f, int *count) {
  VarWalk walk{nullptr, 0, 0, true};
  *count = 0;
  f = frames_sync(f);
  if (!f || !f->module || !f->il_frame || !mod_pe(f->module)) return nullptr;
  Module *m = f->module;
  const MdFile *pe = &m->pe;
  uint32_t row = f->method_token & 0x00FFFFFFu;
  uint32_t kickoff = mod_pdb(m) ? pdb_kickoff_of(&m->pdb, row) : 0;
  if (kickoff) {
    // A state machine keeps its method's parameters as fields of their names.
    ICorDebugValue *machine = nullptr;
    int is_null = 0;
    if (f->il_frame->GetArgument(0, &machine) < 0 || !machine) return nullptr;
    com_track(machine);
    ICorDebugValue *obj = deref(machine, &is_null);
    uint32_t first = md_get(pe, MD_METHODDEF, kickoff, METHOD_PARAMLIST_COL);
    uint32_t end = kickoff < pe->tables[MD_METHODDEF].rows
                       ? md_get(pe, MD_METHODDEF, kickoff + 1, METHOD_PARAMLIST_COL)
                       : pe->tables[MD_PARAM].rows + 1;
    for (uint32_t p = first; obj && p >= 1 && p < end; p++) {
      if (md_get(pe, MD_PARAM, p, PARAM_SEQUENCE_COL) == 0) continue;  // the return value's row
      const char *name = md_str(pe, md_get(pe, MD_PARAM, p, PARAM_NAME_COL));
      ICorDebugValue *value = name[0] ? field_by_name(obj, name) : nullptr;
      if (value && !put_var(&walk, name, strlen(name), value)) break;
    }
    *count = walk.count;
    return walk.vars;
  }
  bool is_static = (md_get(pe, MD_METHODDEF, row, METHOD_FLAGS_COL) & METHOD_STATIC) != 0;
  ULONG nargs = 0;
  ICorDebugValueEnum *args = nullptr;
  if (f->il_frame->EnumerateArguments(&args) >= 0 && args) {
    com_track(args);
    if (args->GetCount(&nargs) < 0) nargs = 0;
  }
  for (uint32_t j = is_static ? 0 : 1; j < nargs; j++) {
    char name[96];
    param_name(pe, row, j, is_static, name, sizeof name);
    // A parameter without a name is the compiler's (a local function's closure).
    if (strncmp(name, "arg", 3) == 0 && !param_named(pe, row, j, is_static)) continue;
    ICorDebugValue *value = nullptr;
    if (f->il_frame->GetArgument(j, &value) < 0 || !value) continue;
    com_track(value);
    if (!put_var(&walk, name, strlen(name), value)) break;
  }
  *count = walk.count;
  return walk.vars;
}

// The variables of the selected frame that `which` asks for: the
// parameters (frame_args), the rest but this, or all.
static FrameVar *vars_of(int32_t which, int frame, int *count) {
  *count = 0;
  if (!frames_valid(frame)) return nullptr;
  const FrameInfo *f = &g_frames[frame];
  if (which == VARS_ARGS) return frame_args(f, count);
  FrameVar *vars = frame_vars_all(f, count);
  if (which == (VARS_ARGS | VARS_LOCALS) || !vars) return vars;
  int nargs = 0;
  FrameVar *args = frame_args(f, &nargs);
  int kept = 0;
  for (int i = 0; i < *count; i++) {
    bool is_arg = strcmp(vars[i].name, "this") == 0;
    for (int k = 0; k < nargs && !is_arg; k++) is_arg = strcmp(vars[i].name, args[k].name) == 0;
    if (!is_arg) vars[kept++] = vars[i];
  }
  kel_free(args);
  *count = kept;
  return vars;
}

static const char *vars_reply(int32_t which, int frame) {
  reply_begin();
  int count = 0;
  FrameVar *vars = vars_of(which, frame, &count);
  if (count == 0) {
    kel_free(vars);
    buf_cat(&g_out, which == VARS_ARGS ? "  (no arguments)\n" : "  (no locals in scope)\n");
    return g_out.data;
  }
  // Values are formatted apart so that nothing the formatter does with the
  // reply buffer can disturb the lines already written.
  Buf text;
  buf_init(&text);
  uint64_t calls = fe_count();
  for (int i = 0; i < count; i++) {
    buf_reset(&text);
    if (fe_count() != calls) {
      // A display text ran code: the values still to show are read again
      // (held across it, or from the frame), in the same order.
      int again = 0;
      FrameVar *fresh = vars_of(which, frame, &again);
      if (again == count) {
        kel_free(vars);
        vars = fresh;
      } else {
        kel_free(fresh);
      }
      calls = fe_count();
    }
    fmt_value_named(vars[i].value, 1, vars[i].tuple_names, vars[i].tuple_names_len, &text);
    buf_printf(&g_out, "  %s = %s\n", esc(vars[i].name), text.data);
  }
  buf_free(&text);
  kel_free(vars);
  return g_out.data;
}

const char *tv_locals(int frame) { return vars_reply(VARS_ARGS | VARS_LOCALS, frame); }
const char *tv_frame_vars_of(int32_t which, int frame) { return vars_reply(which, frame); }
