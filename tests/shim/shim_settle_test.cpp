// The startup callback waits for the target to settle: whether a task has
// settled (from its /proc stat state and syscall text), whether a live
// process has, and the callback of a registration held back while a thread
// of a target that has posted is still on its way, within a bound.

#include "shim/shim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct TaskCase {
    char state;
    std::string syscall;  // a /proc/<pid>/task/<tid>/syscall line
    int settled;
};

std::string futex_line(unsigned op) {
    char text[160];
    snprintf(text, sizeof text, "%d 0x55d0c0de0 0x%x 0x2 0x0 0x0 0x0 0x7ffc0000 0x7f00beef\n", (int)SYS_futex, op);
    return text;
}

TEST(ShimSettle, TableOfTasks) {
    const TaskCase cases[] = {
        // Condition waits (pthread_cond_wait, sem_wait): FUTEX_WAIT_BITSET with or without the flags.
        {'S', futex_line(0x189), 1},
        {'S', futex_line(0x109), 1},
        {'S', futex_line(0x89), 1},
        // A mutex's wait is FUTEX_WAIT, private or shared; priority-inheriting locks.
        {'S', futex_line(0x80), 0},
        {'S', futex_line(0x0), 0},
        {'S', futex_line(0x86), 0},
        {'S', futex_line(0x8d), 0},
        // Asleep in another call: poll, read, an open of a FIFO.
        {'S', "7 0x7f0000ee28 0x1 0xffffffff 0x0 0x0 0x0 0x7f0000ede0 0x7f0000a98f\n", 1},
        {'S', "0 0xb 0x7f0000edf0 0x30 0x0 0x0 0x0 0x7f0000ebe0 0x7f0000a0c\n", 1},
        // Running, woken but not yet back, blocked outside a call, in the disk, stopped.
        {'R', "running\n", 0},
        {'R', "0 0xb 0x7f0000edf0 0x30 0x0 0x0 0x0 0x7f0000ebe0 0x7f0000a0c\n", 0},
        {'S', "-1 0x7f0000ebe0 0x7f0000a0c\n", 0},
        {'D', "0 0xb 0x7f0000edf0 0x30 0x0 0x0 0x0 0x7f0000ebe0 0x7f0000a0c\n", 0},
        {'T', futex_line(0x189), 0},
        // Malformed.
        {'S', "", -1},
        {'S', "futex\n", -1},
        {'S', std::to_string(SYS_futex) + "\n", -1},
    };
    for (const TaskCase &c : cases)
        EXPECT_EQ(shim_parse_task_settled(c.state, c.syscall.data(), c.syscall.size()), c.settled)
            << c.state << " " << c.syscall;
    // Nothing is read past the length given.
    std::string line = futex_line(0x189);
    EXPECT_EQ(shim_parse_task_settled('S', line.data(), 3), -1);
}

double now_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// Waits (bounded) until pid's settled state is wanted.
bool settles_to(pid_t pid, int wanted) {
    for (double end = now_ms() + 5000; now_ms() < end; usleep(2000))
        if (shim_process_settled((uint32_t)pid) == wanted)
            return true;
    return false;
}

pthread_mutex_t g_held = PTHREAD_MUTEX_INITIALIZER;

void *lock_held(void *) {
    pthread_mutex_lock(&g_held);
    return nullptr;
}

void *spin(void *) {
    for (;;) {
    }
    return nullptr;
}

// A child asleep in pause(), with a second thread doing what is asked.
pid_t child_with(void *(*thread)(void *)) {
    pid_t pid = fork();
    if (pid == 0) {
        pthread_mutex_lock(&g_held);
        pthread_t t;
        if (thread)
            pthread_create(&t, nullptr, thread, nullptr);
        for (;;)
            pause();
    }
    return pid;
}

void end_child(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(ShimSettle, LiveProcesses) {
    pid_t asleep = child_with(nullptr);
    pid_t locked = child_with(lock_held);
    pid_t busy = child_with(spin);
    ASSERT_GT(asleep, 0);
    ASSERT_GT(locked, 0);
    ASSERT_GT(busy, 0);
    EXPECT_TRUE(settles_to(asleep, 1));
    // The locked one has its main thread asleep; its other thread waits for the lock for good.
    EXPECT_TRUE(settles_to(locked, 0));
    usleep(100 * 1000);
    EXPECT_EQ(shim_process_settled((uint32_t)locked), 0);
    EXPECT_TRUE(settles_to(busy, 0));
    usleep(100 * 1000);
    EXPECT_EQ(shim_process_settled((uint32_t)busy), 0);
    end_child(asleep);
    end_child(locked);
    end_child(busy);
    EXPECT_EQ(shim_process_settled((uint32_t)asleep), -1);
    EXPECT_EQ(shim_process_settled(0x7ffffff0u), -1);
}

// A stand-in for a runtime's start: it waits for the word to go, starts a
// thread that does what it is asked, posts the startup semaphore and waits
// for the continue one; the thread writes to the report pipe the moment
// (CLOCK_MONOTONIC, ms) it goes to sleep, if it ever does.
struct FakeRuntime {
    pid_t pid = -1;
    int go = -1;      // write end: registered, start
    int report = -1;  // read end: when the thread fell asleep
};

int g_report_fd = -1;
long g_busy_ms;

void *busy_then_asleep(void *) {
    double end = now_ms() + (double)g_busy_ms;
    while (now_ms() < end) {
    }
    double at = now_ms();
    (void)!write(g_report_fd, &at, sizeof at);
    for (;;)
        pause();
    return nullptr;
}

FakeRuntime start_fake_runtime(void *(*thread)(void *), long busy_ms) {
    int go[2], report[2];
    FakeRuntime f;
    if (pipe(go) != 0 || pipe(report) != 0)
        return f;
    f.pid = fork();
    if (f.pid == 0) {
        close(go[1]);
        close(report[0]);
        char byte;
        if (read(go[0], &byte, 1) != 1)
            _exit(1);
        uint64_t key = shim_process_key((uint32_t)getpid());
        char st[64], co[64];
        snprintf(st, sizeof st, "/clrst%08x%016llx", (unsigned)getpid(), (unsigned long long)key);
        snprintf(co, sizeof co, "/clrco%08x%016llx", (unsigned)getpid(), (unsigned long long)key);
        sem_t *startup = sem_open(st, 0);
        sem_t *cont = sem_open(co, 0);
        if (startup == SEM_FAILED || cont == SEM_FAILED)
            _exit(2);
        g_report_fd = report[1];
        g_busy_ms = busy_ms;
        pthread_mutex_lock(&g_held);
        pthread_t t;
        pthread_create(&t, nullptr, thread, nullptr);
        sem_post(startup);
        while (sem_wait(cont) != 0) {
        }
        _exit(0);
    }
    close(go[0]);
    close(report[1]);
    f.go = go[1];
    f.report = report[0];
    return f;
}

struct CallbackSeen {
    std::atomic<bool> called{false};
    std::atomic<double> at{0};
};

// The stand-in has no runtime to hand over: the callback reports that failure.
void note_callback(IUnknown *, void *parameter, HRESULT) {
    auto *seen = (CallbackSeen *)parameter;
    seen->at.store(now_ms());
    seen->called.store(true);
}

// Registers for the stand-in, lets it go, and waits (bounded) for the callback.
void run_registration(FakeRuntime &f, CallbackSeen *seen, int *status) {
    void *token = nullptr;
    ASSERT_EQ(RegisterForRuntimeStartup((DWORD)f.pid, note_callback, seen, &token), SHIM_S_OK);
    ASSERT_EQ(write(f.go, "g", 1), 1);
    for (double end = now_ms() + 10000; !seen->called.load() && now_ms() < end;)
        usleep(1000);
    EXPECT_TRUE(seen->called.load());
    // The continue comes after the callback: the stand-in ends.
    ASSERT_EQ(waitpid(f.pid, status, 0), f.pid);
    EXPECT_EQ(UnregisterForRuntimeStartup(token), SHIM_S_OK);
    close(f.go);
}

TEST(ShimSettle, TheCallbackWaitsForAThreadStillOnItsWay) {
    FakeRuntime f = start_fake_runtime(busy_then_asleep, 400);
    ASSERT_GT(f.pid, 0);
    CallbackSeen seen;
    int status = -1;
    run_registration(f, &seen, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    double asleep_at = 0;
    ASSERT_EQ(read(f.report, &asleep_at, sizeof asleep_at), (ssize_t)sizeof asleep_at)
        << "the target was let go before its thread fell asleep";
    close(f.report);
    EXPECT_GE(seen.at.load(), asleep_at);
}

TEST(ShimSettle, ATargetThatNeverSettlesIsCalledBackAfterTheBound) {
    // Its thread waits for the lock its main thread holds, for good.
    FakeRuntime f = start_fake_runtime(lock_held, 0);
    ASSERT_GT(f.pid, 0);
    CallbackSeen seen;
    int status = -1;
    double start = now_ms();
    run_registration(f, &seen, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GE(seen.at.load() - start, 2500.0);
    close(f.report);
}

}  // namespace
