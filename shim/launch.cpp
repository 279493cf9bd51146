// launch.cpp - CreateProcessForLaunch, ResumeProcess, CloseResumeHandle.
//
// A suspended launch is a fork whose child blocks reading one byte from a
// pipe before it execs: its pid and start time (the keys of the runtime's
// startup handshake) are fixed at fork, so the debugger can register for
// the runtime's startup before the program's first instruction runs.

#include "shim/shim.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr unsigned char WAKEUP_BYTE = 0x2A;

// The resume handle: the write end of the child's wake-up pipe, -1 once
// used or for a launch that was not suspended.
struct ResumeHandle {
    int fd;
    pid_t pid;
};

bool executable_file(const std::string &path, uint32_t *err) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *err = WIN32_FILE_NOT_FOUND;
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *err = WIN32_ACCESS_DENIED;
        return false;
    }
    if (access(path.c_str(), X_OK) != 0) {
        *err = WIN32_FILE_NOT_FOUND;
        return false;
    }
    return true;
}

// Looks the program up: a name with a '/' as given, else ./name, else the
// debugger's PATH.
bool find_program(const std::string &name, std::string *path) {
    if (name.empty())
        return false;
    if (name.find('/') != std::string::npos) {
        *path = name;
        return access(name.c_str(), F_OK) == 0;
    }
    std::string here = "./" + name;
    if (access(here.c_str(), R_OK) == 0) {
        *path = here;
        return true;
    }
    const char *env_path = getenv("PATH");
    if (!env_path)
        return false;
    std::string dirs = env_path;
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        if (end > start) {
            std::string candidate = dirs.substr(start, end - start);
            if (candidate.back() != '/')
                candidate += '/';
            candidate += name;
            if (access(candidate.c_str(), F_OK) == 0) {
                *path = candidate;
                return true;
            }
        }
        start = end + 1;
    }
    return false;
}

// A relative program path is made absolute here, because the child changes
// to the working directory before it execs.
std::string absolute_path(const std::string &path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return path;
    std::string abs = cwd;
    if (abs.back() != '/')
        abs += '/';
    abs += path.compare(0, 2, "./") == 0 ? path.substr(2) : path;
    return abs;
}

size_t utf16_length(const char16_t *s) {
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void child_main(pid_t parent, int wake_fd, int max_fd, const char *cwd, const char *exe,
                             char *const *argv, char *const *envp) {
    // A target stopped by a debugger that dies would stay stopped for good:
    // the runtime takes the closed pipe for a lost connection, not a detach.
    // So the target dies with the thread that launched it. The check after
    // prctl closes the window in which the parent died before it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (wake_fd >= 0) {
        unsigned char byte = 0;
        ssize_t got;
        do {
            got = read(wake_fd, &byte, 1);
        } while (got < 0 && errno == EINTR);
        if (got != 1 || byte != WAKEUP_BYTE)
            _exit(1);
    }
    // Only the standard descriptors are the target's; the debugger's others
    // (its moved-aside input, pipes to other children) must not leak.
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
        for (int fd = 3; fd < max_fd; fd++)
            close(fd);
    }
    if (cwd)
        (void)chdir(cwd);
    execve(exe, argv, envp);
    _exit(1);
}

HRESULT launch_failed(DWORD *pid, void **handle, HRESULT hr) {
    if (pid)
        *pid = 0;
    if (handle)
        *handle = nullptr;
    return hr;
}

}  // namespace

SHIM_EXPORT HRESULT CreateProcessForLaunch(char16_t *commandLine, BOOL suspend, void *environment,
                                           const char16_t *currentDirectory, DWORD *outProcessId,
                                           void **outResumeHandle) {
    if (!commandLine || !outProcessId || !outResumeHandle)
        return launch_failed(outProcessId, outResumeHandle, SHIM_E_INVALIDARG);

    ShimCommandLine cl = shim_split_command_line(commandLine, utf16_length(commandLine));
    std::string resolved;
    if (!find_program(cl.program, &resolved))
        return launch_failed(outProcessId, outResumeHandle, shim_hr_win32(WIN32_FILE_NOT_FOUND));
    uint32_t err = 0;
    if (!executable_file(resolved, &err))
        return launch_failed(outProcessId, outResumeHandle, shim_hr_win32(err));
    std::string exe = absolute_path(resolved);

    std::vector<char *> argv;
    argv.push_back(resolved.data());
    for (std::string &a : cl.args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<char *> envp;
    if (environment) {
        for (char *e = (char *)environment; *e; e += strlen(e) + 1)
            envp.push_back(e);
        envp.push_back(nullptr);
    }

    std::string cwd;
    if (currentDirectory)
        cwd = shim_utf8(currentDirectory, utf16_length(currentDirectory));

    auto *handle = (ResumeHandle *)calloc(1, sizeof(ResumeHandle));
    if (!handle)
        return launch_failed(outProcessId, outResumeHandle, SHIM_E_OUTOFMEMORY);
    handle->fd = -1;

    // Close-on-exec on both ends: children the debugger starts later must
    // not hold the write end, or closing the handle would not release ours.
    int wake[2] = {-1, -1};
    if (suspend && pipe2(wake, O_CLOEXEC) != 0) {
        free(handle);
        return launch_failed(outProcessId, outResumeHandle, shim_hr_win32(WIN32_INTERNAL_ERROR));
    }

    struct rlimit lim;
    int max_fd = 65536;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < 65536)
        max_fd = (int)lim.rlim_cur;

    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        if (wake[1] >= 0)
            close(wake[1]);
        child_main(parent, wake[0], max_fd, currentDirectory ? cwd.c_str() : nullptr, exe.c_str(), argv.data(),
                   environment ? envp.data() : environ);
    }
    if (wake[0] >= 0)
        close(wake[0]);
    if (pid < 0) {
        if (wake[1] >= 0)
            close(wake[1]);
        free(handle);
        return launch_failed(outProcessId, outResumeHandle, shim_hr_win32(WIN32_INTERNAL_ERROR));
    }
    handle->fd = wake[1];
    handle->pid = pid;
    *outProcessId = (DWORD)pid;
    *outResumeHandle = handle;
    return SHIM_S_OK;
}

SHIM_EXPORT HRESULT ResumeProcess(void *resumeHandle) {
    auto *handle = (ResumeHandle *)resumeHandle;
    if (!handle || handle->fd < 0)
        return shim_hr_win32(WIN32_INVALID_HANDLE);

    // A child that died before its resume turns the write into SIGPIPE; keep
    // it off this thread and swallow it, rather than ignoring it process-wide
    // (an ignored SIGPIPE would be inherited by every later child).
    sigset_t pipe_set, old_mask, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;

    unsigned char byte = WAKEUP_BYTE;
    ssize_t put;
    do {
        put = write(handle->fd, &byte, 1);
    } while ((put < 0 && errno == EINTR) || put == 0);
    int write_errno = put < 0 ? errno : 0;

    if (write_errno == EPIPE && !was_pending) {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

    if (put == 1) {
        // The byte is in the pipe; the child reads it whether or not the
        // write end stays open.
        close(handle->fd);
        handle->fd = -1;
        return SHIM_S_OK;
    }
    return shim_hr_win32(write_errno == EPIPE ? WIN32_INVALID_HANDLE : WIN32_INTERNAL_ERROR);
}

SHIM_EXPORT HRESULT CloseResumeHandle(void *resumeHandle) {
    auto *handle = (ResumeHandle *)resumeHandle;
    if (!handle)
        return shim_hr_win32(WIN32_INVALID_HANDLE);
    // Closing an unused write end makes the child's read return 0, so a
    // process that was never resumed exits instead of waiting for us forever.
    if (handle->fd >= 0)
        close(handle->fd);
    free(handle);
    return SHIM_S_OK;
}
