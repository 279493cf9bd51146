// unsupported.cpp - the runtime shim's other exports, which a debugger that
// launches its target does not need; each reports E_NOTIMPL and clears its
// out-parameters.

#include "shim/shim.h"

SHIM_EXPORT HRESULT GetStartupNotificationEvent(DWORD, void **outEvent) {
    if (outEvent)
        *outEvent = nullptr;
    return SHIM_E_NOTIMPL;
}

SHIM_EXPORT HRESULT EnumerateCLRs(DWORD, void ***outHandles, char16_t ***outStrings, DWORD *outCount) {
    if (outHandles)
        *outHandles = nullptr;
    if (outStrings)
        *outStrings = nullptr;
    if (outCount)
        *outCount = 0;
    return SHIM_E_NOTIMPL;
}

SHIM_EXPORT HRESULT CloseCLREnumeration(void **, char16_t **, DWORD) { return SHIM_E_NOTIMPL; }

SHIM_EXPORT HRESULT CreateVersionStringFromModule(DWORD, const char16_t *, char16_t *, DWORD, DWORD *outLength) {
    if (outLength)
        *outLength = 0;
    return SHIM_E_NOTIMPL;
}

SHIM_EXPORT HRESULT CreateDebuggingInterfaceFromVersion(const char16_t *, IUnknown **outCordb) {
    if (outCordb)
        *outCordb = nullptr;
    return SHIM_E_NOTIMPL;
}

SHIM_EXPORT HRESULT CreateDebuggingInterfaceFromVersionEx(int, const char16_t *, IUnknown **outCordb) {
    if (outCordb)
        *outCordb = nullptr;
    return SHIM_E_NOTIMPL;
}

SHIM_EXPORT HRESULT CreateDebuggingInterfaceFromVersion2(int, const char16_t *, const char16_t *,
                                                         IUnknown **outCordb) {
    if (outCordb)
        *outCordb = nullptr;
    return SHIM_E_NOTIMPL;
}

SHIM_EXPORT HRESULT CreateDebuggingInterfaceFromVersion3(int, const char16_t *, const char16_t *, void *,
                                                         IUnknown **outCordb) {
    if (outCordb)
        *outCordb = nullptr;
    return SHIM_E_NOTIMPL;
}

SHIM_EXPORT HRESULT CLRCreateInstance(const void *, const void *, void **outInterface) {
    if (outInterface)
        *outInterface = nullptr;
    return SHIM_E_NOTIMPL;
}
