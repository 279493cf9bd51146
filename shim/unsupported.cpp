// unsupported.cpp - the runtime shim's other exports, which a debugger that
// launches or attaches to its target does not need; each reports E_NOTIMPL
// and clears its out-parameters.

#include "shim/shim.h"

SHIM_EXPORT HRESULT GetStartupNotificationEvent(DWORD, void **outEvent) {
    if (outEvent)
        *outEvent = nullptr;
    return SHIM_E_NOTIMPL;
}

SHIM_EXPORT HRESULT CLRCreateInstance(const void *, const void *, void **outInterface) {
    if (outInterface)
        *outInterface = nullptr;
    return SHIM_E_NOTIMPL;
}
