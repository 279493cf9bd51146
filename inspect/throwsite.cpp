// throwsite.cpp - where an exception was thrown, from the call stack the
// exception object captured while it unwound. Once an async method's task
// holds the exception, the frames that threw it are gone from the thread;
// the captured stack still names them.
#include <cstdio>
#include <cstring>

#include "inspect/inspect.h"

// IL offset of native address ip inside the jitted code of function token
// in m; false when the code or its map cannot be read.
static bool il_of_native(Module *m, uint32_t token, CORDB_ADDRESS ip, uint32_t *il) {
  ICorDebugFunction *fn = nullptr;
  if (!m->com || m->com->GetFunctionFromToken(token, &fn) < 0 || !fn) return false;
  com_track(fn);
  ICorDebugCode *code = nullptr;
  if (fn->GetNativeCode(&code) < 0 || !code) return false;
  com_track(code);
  CORDB_ADDRESS start = 0;
  ULONG32 count = 0;
  if (code->GetAddress(&start) < 0 || ip <= start) return false;
  if (code->GetILToNativeMapping(0, &count, nullptr) < 0 || count == 0) return false;
  auto *map = (COR_DEBUG_IL_TO_NATIVE_MAP *)xcalloc(count, sizeof(COR_DEBUG_IL_TO_NATIVE_MAP));
  if (!map) return false;
  ULONG32 got = 0;
  bool found = false;
  // The address is where the call returns (or the throw helper's): the
  // instruction before it belongs to the statement that threw.
  uint64_t off = ip - start - 1;
  if (code->GetILToNativeMapping(count, &got, map) >= 0) {
    uint32_t best_start = 0;
    for (ULONG32 i = 0; i < got && i < count; i++) {
      if (map[i].ilOffset >= 0xFFFFFFFDu) continue;  // prolog, epilog, no mapping
      if (off < map[i].nativeStartOffset || off >= map[i].nativeEndOffset) continue;
      // Entries nest; the narrowest one is the statement.
      if (!found || map[i].nativeStartOffset >= best_start) {
        best_start = map[i].nativeStartOffset;
        *il = map[i].ilOffset;
        found = true;
      }
    }
  }
  kel_free(map);
  return found;
}

int exception_throw_site(ICorDebugValue *exc, ThrowSite *site) {
  memset(site, 0, sizeof *site);
  if (!exc) return 0;
  ICorDebugValue *obj = exc;
  auto *ref = (ICorDebugReferenceValue *)com_qi(exc, IID_ICorDebugReferenceValue);
  if (ref) {
    obj = nullptr;
    if (ref->Dereference(&obj) < 0 || !obj) return 0;
    com_track(obj);
  }
  auto *eo = (ICorDebugExceptionObjectValue *)com_qi(obj, IID_ICorDebugExceptionObjectValue);
  ICorDebugExceptionObjectCallStackEnum *frames = nullptr;
  if (!eo || eo->EnumerateExceptionCallStack(&frames) < 0 || !frames) return 0;
  com_track(frames);
  for (;;) {
    CorDebugExceptionObjectStackFrame f{};
    ULONG got = 0;
    if (frames->Next(1, &f, &got) < 0 || got == 0) break;
    if (f.pModule) com_track(f.pModule);
    Module *m = f.pModule ? mod_by_com(f.pModule) : nullptr;
    if (!m || !m->has_source || !mod_pe(m)) continue;
    uint32_t il = 0;
    if (!il_of_native(m, f.methodDef, f.ip, &il)) continue;
    const char *file = nullptr;
    int line = frame_line_for(m, f.methodDef & 0xFFFFFF, il, nullptr, &file);
    if (line <= 0 || !file) continue;
    site->module = m;
    site->method_token = f.methodDef;
    site->il_offset = il;
    site->line = line;
    site->file = file;
    method_display(m, f.methodDef & 0xFFFFFF, site->display, sizeof site->display);
    return 1;
  }
  return 0;
}
