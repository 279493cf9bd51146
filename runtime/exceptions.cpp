// exceptions.cpp - what the debugger says and selects when an exception
// stops the target.
#include <cstring>

#include "render/render.h"
#include "runtime/runtime.h"
#include "support/support.h"

static ICorDebugValue *thread_exception(ICorDebugThread *thread) {
  ICorDebugValue *exc = nullptr;
  if (!thread || thread->GetCurrentException(&exc) < 0 || !exc) return nullptr;
  com_track(exc);
  return exc;
}

// When no captured frame has source (an exception rethrown from an async
// method's task), the innermost frame of user code is the one to look at.
static void select_user_frame(void) {
  if (g_ndisp > 0) return;
  for (int i = 0; i < g_nframes; i++)
    if (g_frames[i].module && g_frames[i].module->has_source) {
      g_sel = i;
      return;
    }
}

void exception_describe(ICorDebugThread *thread, const char *prefix, Buf *text) {
  buf_cat(text, prefix);
  fmt_exception(thread, text);
  select_user_frame();
  ThrowSite site;
  if (!exception_throw_site(thread_exception(thread), &site)) return;
  for (int i = 0; i < g_nframes; i++)
    if (g_frames[i].module == site.module && g_frames[i].method_token == site.method_token) return;
  buf_printf(text, "\nthrown at %s() in %s:%d", site.display, base_name(site.file), site.line);
}
