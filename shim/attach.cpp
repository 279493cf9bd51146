// attach.cpp - the shim's attach path: list the runtimes loaded in a running
// process, name one by a version string, and build that runtime's ICorDebug.
//
// A version string is "%08x;%08x;%p": the DBI version we speak, the pid and
// the runtime module's load base, so that the interface is made for exactly
// the runtime instance that was enumerated.

#include "shim/shim.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <signal.h>

namespace {

constexpr uint32_t VERSION_STRING_DBI = 4;
constexpr uint32_t WIN32_INSUFFICIENT_BUFFER = 122;
// The HRESULT form of Win32 error 5, access denied.
constexpr HRESULT SHIM_E_ACCESSDENIED = (HRESULT)0x80070005;

// Signal 0 delivers nothing and only checks the target. EPERM still means the pid exists, but
// belongs to a process we may not signal.
bool process_exists(DWORD pid) { return kill((pid_t)pid, 0) == 0 || errno == EPERM; }

// Turns a UTF-8 path into UTF-16. Valid UTF-8 comes back unchanged through shim_utf8, which the
// path comparison in CreateVersionStringFromModule relies on. A stray continuation byte, or a
// sequence cut off by the end of the string, is passed on as one unit per byte.
std::u16string utf16(const std::string &s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        uint32_t cp = c;
        int n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (n > 1 && i + (size_t)n <= s.size()) {
            // The mask keeps the lead byte's payload bits, and each following byte adds six. For
            // E2 82 AC, n is 3 and the mask 0x0F, so cp goes 0x2, 0x82, 0x20AC.
            cp = c & (0x7F >> n);
            for (int k = 1; k < n; k++)
                cp = (cp << 6) | ((unsigned char)s[i + (size_t)k] & 0x3F);
        } else {
            n = 1;
        }
        i += (size_t)n;
        if (cp >= 0x10000) {
            // Above U+FFFF a surrogate pair is needed: U+1F600 leaves 0xF600, whose top bits 0x3D
            // give D83D and low ten bits 0x200 give DE00.
            out += (char16_t)(0xD800 + ((cp - 0x10000) >> 10));
            out += (char16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += (char16_t)cp;
        }
    }
    return out;
}

// The runtime loaded in pid, or why there is none to be had.
HRESULT runtime_of(DWORD pid, ShimRuntime *rt, HRESULT when_gone) {
    bool readable = false;
    if (shim_find_runtime(pid, rt, &readable))
        return SHIM_S_OK;
    // The process could be inspected, so the missing runtime is a definite answer and not a matter
    // of access.
    if (readable)
        return shim_hr_win32(WIN32_MOD_NOT_FOUND);
    // Callers choose the code for a vanished process: a bad argument when making a version string,
    // a terminated process when using one.
    return process_exists(pid) ? SHIM_E_ACCESSDENIED : when_gone;
}

size_t u16len(const char16_t *s) { return std::char_traits<char16_t>::length(s); }

}  // namespace

bool shim_parse_version_string(const char16_t *version, DWORD *pid, uint64_t *base) {
    if (!version)
        return false;
    std::string text = shim_utf8(version, u16len(version));
    unsigned dbi = 0, p = 0;
    unsigned long long b = 0;
    int used = 0;
    // %n records how much was consumed and is not counted in the 3, so text after the base is
    // rejected. %llx accepts the 0x prefix that glibc's %p writes:
    // "00000004;000004d2;0x7f0000000000" gives pid 1234 with used at 32.
    if (sscanf(text.c_str(), "%8x;%8x;%llx%n", &dbi, &p, &b, &used) != 3 || (size_t)used != text.size())
        return false;
    *pid = p;
    *base = b;
    // Both outputs are already written here, even when a zero pid or base makes the result false.
    return p != 0 && b != 0;
}

// One block: the handle array, the string pointers, then the strings.
SHIM_EXPORT HRESULT EnumerateCLRs(DWORD processId, void ***outHandles, char16_t ***outStrings, DWORD *outCount) {
    if (!outHandles || !outStrings || !outCount)
        return SHIM_E_INVALIDARG;
    *outHandles = nullptr;
    *outStrings = nullptr;
    *outCount = 0;
    ShimRuntime rt;
    bool readable = false;
    if (!shim_find_runtime(processId, &rt, &readable)) {
        // A readable process without a runtime is a success with count 0 and null arrays, which
        // CloseCLREnumeration accepts.
        if (readable)
            return SHIM_S_OK;
        return process_exists(processId) ? SHIM_E_ACCESSDENIED : SHIM_E_INVALIDARG;
    }
    std::u16string path = utf16(rt.path);
    // Room for one handle, one string pointer and the path with its terminator: with 8-byte
    // pointers, a path of 10 units takes 16 + 22 = 38 bytes.
    size_t bytes = 2 * sizeof(void *) + (path.size() + 1) * sizeof(char16_t);
    auto *block = (unsigned char *)calloc(1, bytes);
    if (!block)
        return SHIM_E_OUTOFMEMORY;
    auto **handles = (void **)block;
    auto **strings = (char16_t **)(block + sizeof(void *));
    auto *text = (char16_t *)(block + 2 * sizeof(void *));
    memcpy(text, path.c_str(), (path.size() + 1) * sizeof(char16_t));
    handles[0] = nullptr;  // no startup event to hand out on Linux
    strings[0] = text;
    *outHandles = handles;
    *outStrings = strings;
    *outCount = 1;
    return SHIM_S_OK;
}

SHIM_EXPORT HRESULT CloseCLREnumeration(void **handles, char16_t **strings, DWORD count) {
    if (count == 0)
        return SHIM_S_OK;
    // EnumerateCLRs puts the string pointers directly behind the handles, so any other distance
    // means the arrays or the count do not belong together.
    if (!handles || !strings || (unsigned char *)strings != (unsigned char *)handles + count * sizeof(void *))
        return SHIM_E_INVALIDARG;
    // The handle array starts the block, so this one free also ends the life of the string
    // pointers and the path text.
    free(handles);
    return SHIM_S_OK;
}

// Meant to be called twice if the size is unknown: a null buffer with length 0 yields the needed
// length, then a buffer of that size gets the string.
SHIM_EXPORT HRESULT CreateVersionStringFromModule(DWORD processId, const char16_t *moduleName, char16_t *buffer,
                                                  DWORD bufferLength, DWORD *outLength) {
    if (outLength)
        *outLength = 0;
    if (!moduleName || (!buffer && bufferLength > 0))
        return SHIM_E_INVALIDARG;
    ShimRuntime rt;
    HRESULT hr = runtime_of(processId, &rt, SHIM_E_INVALIDARG);
    if (hr < 0)
        return hr;
    if (shim_utf8(moduleName, u16len(moduleName)) != rt.path)
        return shim_hr_win32(WIN32_MOD_NOT_FOUND);
    char text[64];
    int n = snprintf(text, sizeof text, "%08x;%08x;%p", (unsigned)VERSION_STRING_DBI, (unsigned)processId,
                     (void *)(uintptr_t)rt.base);
    DWORD need = (DWORD)n + 1;
    // Set before the buffer is looked at, so a caller whose buffer is too short still learns the
    // size, in UTF-16 units including the terminator.
    if (outLength)
        *outLength = need;
    if (!buffer)
        return SHIM_S_OK;
    if (bufferLength < need)
        return shim_hr_win32(WIN32_INSUFFICIENT_BUFFER);
    // The text is plain ASCII, so widening each char is enough; i <= n copies the terminator too.
    for (int i = 0; i <= n; i++)
        buffer[i] = (char16_t)(unsigned char)text[i];
    return SHIM_S_OK;
}

SHIM_EXPORT HRESULT CreateDebuggingInterfaceFromVersionEx(int debuggerVersion, const char16_t *version,
                                                          IUnknown **outCordb) {
    if (!outCordb)
        return SHIM_E_INVALIDARG;
    *outCordb = nullptr;
    DWORD pid = 0;
    uint64_t base = 0;
    if (!shim_parse_version_string(version, &pid, &base))
        return SHIM_E_INVALIDARG;
    // The string may be old, so the runtime is looked up afresh and its base compared with the one
    // named.
    ShimRuntime rt;
    HRESULT hr = runtime_of(pid, &rt, CORDBG_E_PROCESS_TERMINATED);
    if (hr < 0)
        return hr;
    // The runtime named is no longer the one loaded there (the pid was reused).
    if (rt.base != base)
        return CORDBG_E_PROCESS_TERMINATED;
    return shim_create_cordb_for(debuggerVersion, pid, rt, outCordb);
}

SHIM_EXPORT HRESULT CreateDebuggingInterfaceFromVersion(const char16_t *version, IUnknown **outCordb) {
    return CreateDebuggingInterfaceFromVersionEx(SHIM_CORDEBUG_VERSION_2_0, version, outCordb);
}

SHIM_EXPORT HRESULT CreateDebuggingInterfaceFromVersion2(int debuggerVersion, const char16_t *version,
                                                         const char16_t *applicationGroupId, IUnknown **outCordb) {
    (void)applicationGroupId;  // only used by the runtime on Apple systems
    return CreateDebuggingInterfaceFromVersionEx(debuggerVersion, version, outCordb);
}

SHIM_EXPORT HRESULT CreateDebuggingInterfaceFromVersion3(int debuggerVersion, const char16_t *version,
                                                         const char16_t *applicationGroupId, void *libraryProvider,
                                                         IUnknown **outCordb) {
    (void)libraryProvider;  // the DBI always comes from beside the target's runtime
    return CreateDebuggingInterfaceFromVersion2(debuggerVersion, version, applicationGroupId, outCordb);
}
