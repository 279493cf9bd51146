// shim.h - libdbgshim.so, our replacement of the runtime's debugging shim.
//
// The exports are the shim's published C entry points (Linux, System V ABI):
// launch a process suspended, resume it, and call back once the runtime in a
// process has started, with an un-initialized ICorDebug made by the runtime's
// own libmscordbi.so. The debugger dlopens this library by path and looks the
// entry points up by name, exactly as it would with the runtime's shim.
//
// The library calls only libc, libdl, pthread and the runtime's libraries;
// nothing of tavrin's own code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

typedef int32_t HRESULT;
typedef uint32_t DWORD;
typedef int32_t BOOL;
struct IUnknown;

// Called once on a thread of the shim: (cordb or null, parameter, S_OK or the failure).
typedef void (*PSTARTUP_CALLBACK)(IUnknown *cordb, void *parameter, HRESULT hr);

// Starts the program of commandLine (first token), suspended before exec when
// suspend is true; environment is a UTF-8 "NAME=value\0...\0\0" block or null
// (inherit); currentDirectory null keeps ours. Gives the pid and a resume
// handle (release it with CloseResumeHandle).
SHIM_EXPORT HRESULT CreateProcessForLaunch(char16_t *commandLine, BOOL suspend, void *environment,
                                           const char16_t *currentDirectory, DWORD *outProcessId,
                                           void **outResumeHandle);
// Lets a suspended process run; a second resume fails with ERROR_INVALID_HANDLE.
SHIM_EXPORT HRESULT ResumeProcess(void *resumeHandle);
// Frees the handle; a process still suspended behind it exits without running.
SHIM_EXPORT HRESULT CloseResumeHandle(void *resumeHandle);

// Calls callback once the runtime in processId has started (register before
// resuming a suspended launch). The token goes to UnregisterForRuntimeStartup.
SHIM_EXPORT HRESULT RegisterForRuntimeStartup(DWORD processId, PSTARTUP_CALLBACK callback, void *parameter,
                                              void **outUnregisterToken);
SHIM_EXPORT HRESULT RegisterForRuntimeStartupEx(DWORD processId, const char16_t *applicationGroupId,
                                                PSTARTUP_CALLBACK callback, void *parameter,
                                                void **outUnregisterToken);
SHIM_EXPORT HRESULT RegisterForRuntimeStartup3(DWORD processId, const char16_t *applicationGroupId,
                                               void *libraryProvider, PSTARTUP_CALLBACK callback,
                                               void *parameter, void **outUnregisterToken);
// Cancels a registration (null allowed); waits for the callback unless called from it. Always S_OK.
SHIM_EXPORT HRESULT UnregisterForRuntimeStartup(void *unregisterToken);

// Attach: the runtimes loaded in a running process (at most one on Linux;
// free the arrays with CloseCLREnumeration), the version string naming one of
// them, and the ICorDebug of the runtime a version string names.
SHIM_EXPORT HRESULT EnumerateCLRs(DWORD processId, void ***outHandles, char16_t ***outStrings, DWORD *outCount);
SHIM_EXPORT HRESULT CloseCLREnumeration(void **handles, char16_t **strings, DWORD count);
SHIM_EXPORT HRESULT CreateVersionStringFromModule(DWORD processId, const char16_t *moduleName, char16_t *buffer,
                                                  DWORD bufferLength, DWORD *outLength);
SHIM_EXPORT HRESULT CreateDebuggingInterfaceFromVersion(const char16_t *version, IUnknown **outCordb);
SHIM_EXPORT HRESULT CreateDebuggingInterfaceFromVersionEx(int debuggerVersion, const char16_t *version,
                                                          IUnknown **outCordb);
SHIM_EXPORT HRESULT CreateDebuggingInterfaceFromVersion2(int debuggerVersion, const char16_t *version,
                                                         const char16_t *applicationGroupId, IUnknown **outCordb);
SHIM_EXPORT HRESULT CreateDebuggingInterfaceFromVersion3(int debuggerVersion, const char16_t *version,
                                                         const char16_t *applicationGroupId, void *libraryProvider,
                                                         IUnknown **outCordb);

// Further exports of the runtime's shim, not supported here: each returns E_NOTIMPL.
SHIM_EXPORT HRESULT GetStartupNotificationEvent(DWORD processId, void **outEvent);
SHIM_EXPORT HRESULT CLRCreateInstance(const void *clsid, const void *riid, void **outInterface);

// ---------------------------------------------------------------------------
// Internal to the library (hidden), declared here for the unit tests.

inline constexpr HRESULT SHIM_S_OK = 0;
inline constexpr HRESULT SHIM_E_NOTIMPL = (HRESULT)0x80004001;
inline constexpr HRESULT SHIM_E_INVALIDARG = (HRESULT)0x80070057;
inline constexpr HRESULT SHIM_E_OUTOFMEMORY = (HRESULT)0x8007000E;
inline constexpr HRESULT CORDBG_E_PROCESS_TERMINATED = (HRESULT)0x80131301;
inline constexpr HRESULT CORDBG_E_INCOMPATIBLE_PROTOCOL = (HRESULT)0x8013134B;
inline constexpr HRESULT CORDBG_E_DEBUG_COMPONENT_MISSING = (HRESULT)0x80131C3C;

// Win32 error codes the shim reports through shim_hr_win32.
enum : uint32_t {
    WIN32_FILE_NOT_FOUND = 2, WIN32_ACCESS_DENIED = 5, WIN32_INVALID_HANDLE = 6, WIN32_INVALID_ACCESS = 12,
    WIN32_OUTOFMEMORY = 14, WIN32_INVALID_PARAMETER = 87, WIN32_TOO_MANY_SEMAPHORES = 100,
    WIN32_INVALID_NAME = 123, WIN32_MOD_NOT_FOUND = 126, WIN32_ALREADY_EXISTS = 183,
    WIN32_DLL_INIT_FAILED = 1114, WIN32_NOT_FOUND = 1168, WIN32_INTERNAL_ERROR = 1359,
};

// HRESULT_FROM_WIN32.
constexpr HRESULT shim_hr_win32(uint32_t err) {
    return err == 0 ? 0 : (HRESULT)(0x80070000u | (err & 0xFFFFu));
}

// A command line split into the program and its arguments (rules in cmdline.cpp).
struct ShimCommandLine {
    std::string program;            // first token, unquoted, UTF-8 (not yet looked up)
    std::vector<std::string> args;  // the arguments after it (argv[1..]), UTF-8
};

// Splits the UTF-16 text line[0..len) (it ends earlier at a NUL unit). Never
// reads outside that range; any input is accepted.
ShimCommandLine shim_split_command_line(const char16_t *line, size_t len);

// UTF-8 of line[0..len) (ends earlier at a NUL unit); a lone U+DC80..U+DCFF
// becomes the byte 0x80..0xFF, any other lone surrogate U+FFFD.
std::string shim_utf8(const char16_t *line, size_t len);

// Debugger interface version the runtime's shim asks for on Linux.
inline constexpr int SHIM_CORDEBUG_VERSION_2_0 = 3;

// The runtime module loaded in a process: its libcoreclr.so and load base.
struct ShimRuntime {
    std::string path;
    uint64_t base = 0;
};
// The runtime in the text of a /proc/<pid>/maps file; false when none.
bool shim_parse_runtime(const std::string &maps, ShimRuntime *rt);
// The runtime loaded in pid; *maps_readable tells whether its maps could be read.
bool shim_find_runtime(DWORD pid, ShimRuntime *rt, bool *maps_readable);
// The not yet initialised ICorDebug of that runtime, from the libmscordbi.so beside it.
HRESULT shim_create_cordb_for(int version, DWORD pid, const ShimRuntime &rt, IUnknown **out);
// The same for the runtime found in pid, at the version the startup path uses.
HRESULT shim_create_cordb(DWORD pid, IUnknown **out);
// Pid and runtime base of a version string; false when it is malformed.
bool shim_parse_version_string(const char16_t *version, DWORD *pid, uint64_t *base);

// Whole contents of a (small, /proc) file into *out; false when it cannot be opened.
bool shim_read_file(const char *path, std::string *out);

// The directory the runtime of pid makes its transport FIFOs in: its TMPDIR
// (ours when its environment cannot be read; /tmp/ when unset or empty),
// with a '/' at the end.
std::string shim_temp_dir_of(uint32_t pid);
// Makes our TMPDIR that of pid: libmscordbi.so looks for the FIFOs in the
// temporary directory of the process that loads it, reading the environment
// once as it is initialised, so this runs before it is loaded.
void shim_adopt_temp_dir(uint32_t pid);

// Whether a task whose /proc stat gives state and whose /proc syscall file
// holds text[0..len) has settled: it sleeps (state S) in a system call, and
// not in a futex wait for a lock. 1 settled, 0 not (running, on its way in
// or out of the kernel, waiting for a lock), -1 when the text is malformed.
int shim_parse_task_settled(char state, const char *text, size_t len);
// 1 when every task of pid has settled, 0 when one has not, -1 when that
// cannot be read (no such process, or its syscall files are not ours to read).
int shim_process_settled(uint32_t pid);

// Start-time key of a process (field 22 of /proc/<pid>/stat), or 0 when unreadable.
uint64_t shim_process_key(uint32_t pid);
// The same key parsed from the text of a stat line; 0 when malformed.
uint64_t shim_parse_stat_key(const char *text, size_t len, char *state);
