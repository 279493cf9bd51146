// startup.cpp - RegisterForRuntimeStartup and the runtime's startup handshake.
//
// The runtime, early in its start, opens two named semaphores keyed by its
// pid and start time: it posts "/clrst<pid><key>" and then waits on
// "/clrco<pid><key>" until the debugger posts it. The debugger creates both
// before the target runs; a worker thread waits for the post, builds the
// ICorDebug of the target's own runtime (libmscordbi.so beside the target's
// libcoreclr.so), hands it to the caller's callback, and only then posts the
// continue semaphore, so the debugger can attach while the runtime waits.
// Between the post and the callback it waits for the target to settle (see
// wait_until_settled).

#include "shim/shim.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How often the wait for the runtime looks whether the target still lives.
constexpr long POLL_NS = 50 * 1000 * 1000;
// The runtime's shim gives its worker this long when unregistering.
constexpr int UNREGISTER_WAIT_S = 60;
// How long a target that has posted may take to settle, and how often we look.
constexpr long SETTLE_LIMIT_MS = 3000;
constexpr long SETTLE_POLL_NS = 1000 * 1000;

struct Registration {
    DWORD pid;
    uint64_t key;
    PSTARTUP_CALLBACK callback;
    void *parameter;
    char startup_name[64];
    char continue_name[64];
    sem_t *startup_sem;
    sem_t *continue_sem;
    std::atomic<pthread_t> worker;  // set by the worker itself before anything else
    std::atomic<bool> canceled;
    std::atomic<bool> names_removed;  // so a name re-created by a later registration survives
    std::atomic<int> refs;  // the caller's token and the worker
    bool up_at_register;  // the runtime's FIFO existed once our names did
    pthread_mutex_t mu;
    pthread_cond_t cv;
    bool finished;  // under mu
};

struct ErrnoMap {
    int err;
    uint32_t win32;
};
constexpr ErrnoMap SEM_ERRORS[] = {
    {ENOENT, WIN32_NOT_FOUND},      {EACCES, WIN32_INVALID_ACCESS},     {EINVAL, WIN32_INVALID_NAME},
    {ENAMETOOLONG, WIN32_INVALID_NAME}, {ENOMEM, WIN32_OUTOFMEMORY},    {EEXIST, WIN32_ALREADY_EXISTS},
    {ENOSPC, WIN32_TOO_MANY_SEMAPHORES},
};

HRESULT sem_error(int err) {
    for (const ErrnoMap &m : SEM_ERRORS)
        if (m.err == err)
            return shim_hr_win32(m.win32);
    return shim_hr_win32(WIN32_INVALID_PARAMETER);
}

void remove_names(Registration *r) {
    if (r->names_removed.exchange(true))
        return;
    sem_unlink(r->startup_name);
    sem_unlink(r->continue_name);
}

void release(Registration *r) {
    if (r->refs.fetch_sub(1) != 1)
        return;
    sem_close(r->startup_sem);
    sem_close(r->continue_sem);
    remove_names(r);
    pthread_mutex_destroy(&r->mu);
    pthread_cond_destroy(&r->cv);
    r->~Registration();
    free(r);
}

// The target is gone when its stat is unreadable, it is a zombie, or the
// pid now belongs to a process with another start time.
bool target_gone(const Registration *r) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%u/stat", (unsigned)r->pid);
    std::string text;
    if (!shim_read_file(path, &text))
        return true;
    char state = 0;
    uint64_t key = shim_parse_stat_key(text.data(), text.size(), &state);
    if (state == 'Z' || state == 'X' || state == 0)
        return true;
    return r->key != 0 && key != r->key;
}

// The runtime's transport FIFO, in the target's temporary directory, exists
// once the runtime is up (attach case).
bool runtime_already_up(const Registration *r) {
    std::string dir = shim_temp_dir_of(r->pid);
    char name[96];
    snprintf(name, sizeof name, "clr-debug-pipe-%d-%llu-in", (int)r->pid, (unsigned long long)r->key);
    std::string path = dir + name;
    if (path.size() >= 260)
        return false;
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Waits for the runtime's post on the startup semaphore. Returns 1 when it
// came, 0 when canceled, -1 when the target ended first.
int wait_for_runtime(Registration *r) {
    for (;;) {
        if (r->canceled.load())
            return 0;
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += POLL_NS;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000L;
        }
        if (sem_timedwait(r->startup_sem, &until) == 0)
            return r->canceled.load() ? 0 : 1;
        if (errno == EINTR)
            continue;
        if (errno != ETIMEDOUT)
            return -1;
        if (target_gone(r))
            return -1;
    }
}

// The runtime posts right after starting its debugger thread, which may
// not have run yet. That thread's first act is to publish its id in the
// runtime's debugger control block; the debugging library, as it attaches,
// reads that block and writes it back whole several times, so an id
// published in between is overwritten with the 0 it read. The runtime then
// takes its debugger thread for absent: its main thread, holding the thread
// store lock, serves the debugger's requests itself, and the real debugger
// thread, woken by the first request, waits for that lock for good. So the
// callback (and with it the attach) waits until every thread of the target
// sleeps, none of them on a lock: the debugger thread then sits in its loop,
// its id published, and nothing of the runtime's start is still on its way
// while the main thread waits for our continue. The wait is bounded, and
// skipped where the target's tasks cannot be read: such a target is
// attached to as it would be without it.
void wait_until_settled(Registration *r) {
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (r->canceled.load() || shim_process_settled(r->pid) != 0)
            return;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long waited_ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited_ms >= SETTLE_LIMIT_MS)
            return;
        struct timespec pause = {0, SETTLE_POLL_NS};
        nanosleep(&pause, nullptr);
    }
}

void *worker_main(void *arg) {
    auto *r = (Registration *)arg;
    r->worker.store(pthread_self());
    int state = r->up_at_register ? 1 : wait_for_runtime(r);
    // A runtime that was up before we registered is not waiting for us.
    if (state == 1 && !r->up_at_register)
        wait_until_settled(r);
    if (state == 1) {
        IUnknown *cordb = nullptr;
        HRESULT hr = shim_create_cordb(r->pid, &cordb);
        if (hr >= 0 && !cordb)
            hr = (HRESULT)0x80004005;  // E_FAIL: the callee is promised an object with S_OK
        if (!r->canceled.load())
            r->callback(hr < 0 ? nullptr : cordb, r->parameter, hr < 0 ? hr : SHIM_S_OK);
    } else if (state < 0 && !r->canceled.load()) {
        r->callback(nullptr, r->parameter, CORDBG_E_PROCESS_TERMINATED);
    }
    // The runtime goes on only after the callback has returned.
    sem_post(r->continue_sem);
    // A runtime that posted has both names open already, and one that never
    // started will not look for them any more: they leave /dev/shm now, even
    // if the debugger never unregisters.
    remove_names(r);

    pthread_mutex_lock(&r->mu);
    r->finished = true;
    pthread_cond_broadcast(&r->cv);
    pthread_mutex_unlock(&r->mu);
    release(r);
    return nullptr;
}

}  // namespace

SHIM_EXPORT HRESULT RegisterForRuntimeStartup3(DWORD processId, const char16_t *applicationGroupId,
                                               void *libraryProvider, PSTARTUP_CALLBACK callback,
                                               void *parameter, void **outUnregisterToken) {
    (void)applicationGroupId;  // only used by the runtime on Apple systems
    (void)libraryProvider;     // the DBI always comes from beside the target's runtime
    if (!callback || !outUnregisterToken)
        return SHIM_E_INVALIDARG;
    *outUnregisterToken = nullptr;

    auto *r = (Registration *)calloc(1, sizeof(Registration));
    if (!r)
        return SHIM_E_OUTOFMEMORY;
    new (r) Registration();
    r->pid = processId;
    r->key = shim_process_key(processId);
    r->callback = callback;
    r->parameter = parameter;
    snprintf(r->startup_name, sizeof r->startup_name, "/clrst%08x%016llx", (unsigned)processId,
             (unsigned long long)r->key);
    snprintf(r->continue_name, sizeof r->continue_name, "/clrco%08x%016llx", (unsigned)processId,
             (unsigned long long)r->key);

    // Continue first: the runtime opens startup, then continue, and must
    // find continue whenever it finds startup.
    HRESULT hr = SHIM_S_OK;
    r->continue_sem = sem_open(r->continue_name, O_CREAT | O_EXCL, 0700, 0);
    if (r->continue_sem == SEM_FAILED) {
        hr = sem_error(errno);
    } else {
        r->startup_sem = sem_open(r->startup_name, O_CREAT | O_EXCL, 0700, 0);
        if (r->startup_sem == SEM_FAILED) {
            hr = sem_error(errno);
            sem_close(r->continue_sem);
            sem_unlink(r->continue_name);
        }
    }
    if (hr < 0) {
        r->~Registration();
        free(r);
        return hr;
    }

    // The runtime makes its transport FIFOs just before it looks for our
    // semaphores, so whether it is up is decided here and not by the worker:
    // a worker that starts late would find the FIFO of a runtime that has not
    // posted yet, and an attach then races the runtime's own start (the
    // attach hangs, or the debugging library crashes). A target launched
    // suspended has no FIFO yet, so its worker always waits for the post.
    r->up_at_register = runtime_already_up(r);
    pthread_mutex_init(&r->mu, nullptr);
    pthread_cond_init(&r->cv, nullptr);
    r->refs.store(2);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, worker_main, r);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        r->refs.store(1);
        release(r);
        return shim_hr_win32(WIN32_OUTOFMEMORY);
    }
    *outUnregisterToken = r;
    return SHIM_S_OK;
}

SHIM_EXPORT HRESULT RegisterForRuntimeStartupEx(DWORD processId, const char16_t *applicationGroupId,
                                                PSTARTUP_CALLBACK callback, void *parameter,
                                                void **outUnregisterToken) {
    return RegisterForRuntimeStartup3(processId, applicationGroupId, nullptr, callback, parameter,
                                      outUnregisterToken);
}

SHIM_EXPORT HRESULT RegisterForRuntimeStartup(DWORD processId, PSTARTUP_CALLBACK callback, void *parameter,
                                              void **outUnregisterToken) {
    return RegisterForRuntimeStartup3(processId, nullptr, nullptr, callback, parameter, outUnregisterToken);
}

SHIM_EXPORT HRESULT UnregisterForRuntimeStartup(void *unregisterToken) {
    auto *r = (Registration *)unregisterToken;
    if (!r)
        return SHIM_S_OK;
    r->canceled.store(true);
    // Wake both sides: a runtime waiting to continue, and our worker.
    sem_post(r->continue_sem);
    sem_post(r->startup_sem);
    if (!pthread_equal(pthread_self(), r->worker.load())) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += UNREGISTER_WAIT_S;
        pthread_mutex_lock(&r->mu);
        while (!r->finished)
            if (pthread_cond_timedwait(&r->cv, &r->mu, &until) == ETIMEDOUT)
                break;
        pthread_mutex_unlock(&r->mu);
    }
    release(r);
    return SHIM_S_OK;
}
