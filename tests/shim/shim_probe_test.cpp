// Drives libdbgshim.so the way the debugger does (dlopen by path, look-up by
// name) against the real runtime: launch suspended, register for startup,
// resume, attach inside the startup callback and run the target to its exit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs child processes under the shim library and checks what reaches the debugger side and what
// stays behind. A typical test launches a child suspended, registers on_startup with the fixture's
// Session, resumes, closes the resume handle and waits on the session's condition variable.
// on_startup asks the object it receives for ICorDebug, may attach, and stores its results under
// the mutex. Once attached, the runtime calls the hand-built callback tables, which find the
// session through g_session. A suspended child must be registered before it is resumed, or its
// runtime could start unwatched.
typedef int32_t HRESULT;
typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef void (*StartupCallback)(void *cordb, void *parameter, HRESULT hr);
typedef HRESULT (*CreateProcessForLaunchFn)(char16_t *, BOOL, void *, const char16_t *, DWORD *, void **);
typedef HRESULT (*ResumeProcessFn)(void *);
typedef HRESULT (*CloseResumeHandleFn)(void *);
typedef HRESULT (*RegisterFn)(DWORD, StartupCallback, void *, void **);
typedef HRESULT (*UnregisterFn)(void *);

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOINTERFACE = (HRESULT)0x80004002;
// A Win32 error becomes an HRESULT by adding its code to 0x80070000, so error 2 gives 0x80070002
// and error 6 gives 0x80070006.
constexpr HRESULT FILE_NOT_FOUND = (HRESULT)0x80070002;
constexpr HRESULT INVALID_HANDLE = (HRESULT)0x80070006;

struct Guid {
    uint32_t d1;
    uint16_t d2, d3;
    uint8_t d4[8];
    // Comparing raw bytes works because the fields fill 4 + 2 + 2 + 8 = 16 bytes and leave no
    // padding.
    bool operator==(const Guid &o) const { return memcmp(this, &o, sizeof o) == 0; }
};
constexpr Guid IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr Guid IID_ICorDebug = {0x3d6f5f61, 0x7538, 0x11d3, {0x8d, 0x5b, 0x00, 0x10, 0x4b, 0x35, 0xe7, 0xef}};
constexpr Guid IID_ICorDebugManagedCallback = {
    0x3d6f5f60, 0x7538, 0x11d3, {0x8d, 0x5b, 0x00, 0x10, 0x4b, 0x35, 0xe7, 0xef}};
constexpr Guid IID_ICorDebugManagedCallback2 = {
    0x250E5EEA, 0xDB5C, 0x4C76, {0xB6, 0xF3, 0x8C, 0x46, 0xF1, 0x2E, 0x32, 0x03}};

// Slots of the runtime's interfaces used here (IUnknown 0-2, ICorDebug 3-11,
// ICorDebugController::Continue 4).
enum { SLOT_QI = 0, SLOT_RELEASE = 2, SLOT_INITIALIZE = 3, SLOT_SET_HANDLER = 5, SLOT_ATTACH = 8,
       // A slot number is valid for its own interface alone: slot 4 is Continue on a controller
       // but Terminate on ICorDebug.
       SLOT_CONTINUE = 4 };
// The slot counts include the three of IUnknown, which leaves 26 events in the first interface and
// 8 in the second.
constexpr int MC1_SLOTS = 29, MC2_SLOTS = 11, MC1_EXIT_PROCESS = 10;

// A COM object starts with a pointer to its function table, so two dereferences reach entry n. Fn
// must name the object as its first parameter, and the caller passes it explicitly; a wrong type
// or slot is not detected.
template <typename Fn>
Fn slot(void *obj, int n) {
    return (Fn)(*(void ***)obj)[n];
}

struct Shim {
    void *lib = nullptr;
    CreateProcessForLaunchFn create = nullptr;
    ResumeProcessFn resume = nullptr;
    CloseResumeHandleFn close = nullptr;
    RegisterFn reg = nullptr;
    UnregisterFn unreg = nullptr;
};

// If the library does not load, every pointer stays null and SetUp stops the test. The library is
// not closed again, so the function pointers stay valid and later loads get the same copy.
Shim load_shim() {
    Shim s;
    s.lib = dlopen(SHIM_PATH, RTLD_NOW);
    if (!s.lib)
        return s;
    s.create = (CreateProcessForLaunchFn)dlsym(s.lib, "CreateProcessForLaunch");
    s.resume = (ResumeProcessFn)dlsym(s.lib, "ResumeProcess");
    s.close = (CloseResumeHandleFn)dlsym(s.lib, "CloseResumeHandle");
    s.reg = (RegisterFn)dlsym(s.lib, "RegisterForRuntimeStartup");
    s.unreg = (UnregisterFn)dlsym(s.lib, "UnregisterForRuntimeStartup");
    return s;
}

// Widens byte by byte, which equals UTF-16 for ASCII text only; commands and directories passed
// through here must be ASCII.
std::u16string widen(const std::string &s) { return std::u16string(s.begin(), s.end()); }

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Launches cmd suspended with the target's stdout going to out_path.
HRESULT launch(const Shim &shim, const std::string &cmd, const std::string &out_path, DWORD *pid, void **handle,
               const char *cwd = nullptr, const char *env = nullptr) {
    std::u16string line = widen(cmd);
    std::u16string wcwd = cwd ? widen(cwd) : u"";
    // The child inherits descriptor 1, so ours is pointed at the file just for the create call and
    // put back afterwards.
    int saved = dup(1);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Flushed before the switch; otherwise text still buffered by this process could end up in the
    // target's output file.
    fflush(stdout);
    dup2(out, 1);
    close(out);
    // The second argument asks for a suspended child. The line is passed as writable memory, which
    // is why it is a local string and not a literal.
    HRESULT hr = shim.create(line.data(), 1, (void *)env, cwd ? wcwd.c_str() : nullptr, pid, handle);
    dup2(saved, 1);
    close(saved);
    return hr;
}

// Returns the exit code, or 128 plus the signal number as shells do, so SIGKILL gives 137. The
// result is -1 when the child cannot be waited for, for example because it was already reaped.
int wait_exit(DWORD pid) {
    int status = 0;
    if (waitpid((pid_t)pid, &status, 0) != (pid_t)pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Polls 20 times a second. A zombie still answers signal 0, so this turns true only after somebody
// has reaped the process.
bool gone_within(DWORD pid, int seconds) {
    for (int i = 0; i < seconds * 20; i++) {
        if (kill((pid_t)pid, 0) != 0 && errno == ESRCH)
            return true;
        usleep(50000);
    }
    return false;
}

std::string out_file(const char *name) { return std::string(PROBE_WORK_DIR) + "/" + name; }

// What the startup callback and the managed callbacks saw.
struct Session {
    // Guards the result fields and the two flags the tests wait for; events is atomic because
    // cb_continue counts without taking it.
    std::mutex mu;
    std::condition_variable cv;
    bool called = false;
    bool unknown_non_null = false;
    // 1 is neither S_OK nor negative, so a step that was never reached fails a check for success
    // as well as one for failure.
    HRESULT hr = 1;
    HRESULT qi_hr = 1, init_hr = 1, handler_hr = 1, attach_hr = 1;
    bool attach = false;  // go all the way to DebugActiveProcess
    bool exited = false;
    std::atomic<int> events{0};
    // Read by on_startup without the lock, so a test that attaches must set it before registering.
    DWORD pid = 0;
};
// The managed callbacks get no user parameter, so they need a global. SetUp points it at the
// current test's session.
Session *g_session;

// A managed-callback object: every event continues the target, except
// ExitProcess, which ends the session.
struct CallbackObject {
    // Must be the first member, because callers read the table pointer from the object's first
    // word.
    void *const *vtbl;
};
extern CallbackObject g_mc1, g_mc2;

// Hands out the two static objects without counting references, which is enough because they are
// not freed. The second interface is a separate object, since each has its own table.
HRESULT cb_query(void *, const Guid *iid, void **out) {
    if (*iid == IID_IUnknown || *iid == IID_ICorDebugManagedCallback) {
        *out = &g_mc1;
        return S_OK;
    }
    if (*iid == IID_ICorDebugManagedCallback2) {
        *out = &g_mc2;
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}
// Serves as both AddRef and Release; the constant 1 keeps callers from seeing a count of zero.
uint32_t cb_ref(void *) { return 1; }
// Every event's first argument is the controller (an app domain or the process).
HRESULT cb_continue(void *, void *controller) {
    g_session->events++;
    // The target stands still during an event, so without this call it would hang there. One
    // function serves events with different parameter lists because it reads just the first two
    // arguments.
    return slot<HRESULT (*)(void *, BOOL)>(controller, SLOT_CONTINUE)(controller, 0);
}
// Does not continue: the process has ended, and the waiting test is woken instead.
HRESULT cb_exit_process(void *, void *) {
    std::lock_guard<std::mutex> lock(g_session->mu);
    g_session->exited = true;
    g_session->cv.notify_all();
    return S_OK;
}

struct Vtables {
    void *mc1[MC1_SLOTS];
    void *mc2[MC2_SLOTS];
    Vtables() {
        for (void **t : {mc1, mc2}) {
            t[0] = (void *)cb_query;
            t[1] = (void *)cb_ref;
            t[2] = (void *)cb_ref;
        }
        for (int i = 3; i < MC1_SLOTS; i++)
            mc1[i] = (void *)cb_continue;
        for (int i = 3; i < MC2_SLOTS; i++)
            mc2[i] = (void *)cb_continue;
        // Has to come after the loop above, which fills this slot with cb_continue as well.
        mc1[MC1_EXIT_PROCESS] = (void *)cb_exit_process;
    }
};
Vtables g_vtables;
CallbackObject g_mc1 = {g_vtables.mc1};
CallbackObject g_mc2 = {g_vtables.mc2};

// The COM calls are made before the lock is taken, since events can arrive as soon as the attach
// succeeds and cb_exit_process needs the same mutex. Each step runs only if the one before it
// succeeded, and skipped steps keep the value 1. With a null object nothing is called and just hr
// is of interest.
void on_startup(void *unknown, void *parameter, HRESULT hr) {
    Session *s = (Session *)parameter;
    HRESULT qi = 1, init = 1, handler = 1, attach = 1;
    if (unknown) {
        void *cordb = nullptr;
        qi = slot<HRESULT (*)(void *, const Guid *, void **)>(unknown, SLOT_QI)(unknown, &IID_ICorDebug, &cordb);
        if (qi == S_OK && cordb) {
            init = slot<HRESULT (*)(void *)>(cordb, SLOT_INITIALIZE)(cordb);
            if (s->attach && init == S_OK) {
                // The handler goes in before the attach so that no event arrives without a
                // receiver.
                handler = slot<HRESULT (*)(void *, void *)>(cordb, SLOT_SET_HANDLER)(cordb, &g_mc1);
                void *proc = nullptr;
                if (handler == S_OK)
                    attach = slot<HRESULT (*)(void *, DWORD, BOOL, void **)>(cordb, SLOT_ATTACH)(cordb, s->pid, 0,
                                                                                                 &proc);
            }
        }
        // Gives back the reference that came with the callback. The one gained by QueryInterface
        // is kept, so the debugging object outlives this function.
        slot<uint32_t (*)(void *)>(unknown, SLOT_RELEASE)(unknown);
    }
    std::lock_guard<std::mutex> lock(s->mu);
    s->called = true;
    s->unknown_non_null = unknown != nullptr;
    s->hr = hr;
    s->qi_hr = qi;
    s->init_hr = init;
    s->handler_hr = handler;
    s->attach_hr = attach;
    s->cv.notify_all();
}

class ShimProbe : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can call the shim's
    // functions without checking them for null.
    void SetUp() override {
        shim = load_shim();
        ASSERT_NE(shim.lib, nullptr) << dlerror();
        ASSERT_TRUE(shim.create && shim.resume && shim.close && shim.reg && shim.unreg);
        g_session = &session;
    }
    // The predicate runs with session.mu held, so it may read the flags directly but must not lock
    // again. Returns false on timeout.
    template <typename Pred>
    bool wait_for(Pred pred, int seconds) {
        std::unique_lock<std::mutex> lock(session.mu);
        return session.cv.wait_for(lock, std::chrono::seconds(seconds), pred);
    }
    Shim shim;
    Session session;
};

// Field 22 of the child's stat: the key the runtime computes for itself.
unsigned long long process_key(DWORD pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The program name in field 2 may itself contain blanks and parentheses, so fields are counted
    // from the last one. In "12 (a b) S 1" the text after it starts at S, which is field 3, and
    // the loop stops with field 22 in f. The process must still exist, or there is no text to cut.
    size_t close = stat.rfind(')');
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    for (int i = 3; i <= 22; i++)
        fields >> f;
    return std::stoull(f);
}

// kind is "st" for the startup semaphore and "co" for the continue semaphore. The pid is padded to
// 8 hex digits and the key to 16; the "sem." prefix is how Linux shows a named semaphore in
// /dev/shm.
std::string sem_path(const char *kind, DWORD pid) {
    char name[96];
    snprintf(name, sizeof name, "/dev/shm/sem.clr%s%08x%016llx", kind, (unsigned)pid, process_key(pid));
    return name;
}

// The runtime's transport FIFO carries the key in decimal.
std::string fifo_path(DWORD pid) {
    const char *tmp = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. The target has to see the same value, or it creates its
    // FIFO elsewhere.
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    if (dir.back() != '/')
        dir += '/';
    return dir + "clr-debug-pipe-" + std::to_string(pid) + "-" + std::to_string(process_key(pid)) + "-in";
}

// A target ended by SIGKILL leaves its transport FIFOs behind.
void kill_target(DWORD pid) {
    // Taken before the kill, because the key comes from /proc and is gone once the process is
    // reaped.
    std::string fifo = fifo_path(pid);
    kill((pid_t)pid, SIGKILL);
    for (int i = 0; i < 200 && kill((pid_t)pid, 0) == 0; i++) {
        // Reaps the child if it is ours; left as a zombie it would keep answering signal 0 and the
        // loop would run its full 10 seconds.
        waitpid((pid_t)pid, nullptr, WNOHANG);
        usleep(50000);
    }
    unlink(fifo.c_str());
    // Cuts the three characters of "-in" to name the FIFO of the other direction.
    unlink((fifo.substr(0, fifo.size() - 3) + "-out").c_str());
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST_F(ShimProbe, StartupCallbackHandsOverALiveCorDebugAndTheTargetRunsToItsExit) {
    session.attach = true;
    DWORD pid = 0;
    void *handle = nullptr;
    std::string out = out_file("attach.out");
    ASSERT_EQ(launch(shim, std::string(DOTNET_EXE) + " " + HELLO_DLL + " \"two words\" a\\\"b", out, &pid, &handle),
              S_OK);
    ASSERT_NE(pid, 0u);
    session.pid = pid;
    // Both names are built now because they need the live process, yet they are checked again
    // after it has gone.
    std::string startup_sem = sem_path("st", pid), continue_sem = sem_path("co", pid);

    void *token = nullptr;
    ASSERT_EQ(shim.reg(pid, on_startup, &session, &token), S_OK);
    EXPECT_NE(token, nullptr);
    EXPECT_TRUE(exists(startup_sem)) << startup_sem;
    EXPECT_TRUE(exists(continue_sem)) << continue_sem;
    ASSERT_EQ(shim.resume(handle), S_OK);
    // A handle resumes once, but it still has to be closed.
    EXPECT_EQ(shim.resume(handle), INVALID_HANDLE);
    EXPECT_EQ(shim.close(handle), S_OK);

    ASSERT_TRUE(wait_for([&] { return session.called; }, 60)) << "no startup callback";
    EXPECT_TRUE(session.unknown_non_null);
    EXPECT_EQ(session.hr, S_OK);
    EXPECT_EQ(session.qi_hr, S_OK);
    EXPECT_EQ(session.init_hr, S_OK);
    EXPECT_EQ(session.handler_hr, S_OK);
    EXPECT_EQ(session.attach_hr, S_OK);

    ASSERT_TRUE(wait_for([&] { return session.exited; }, 60)) << "no ExitProcess event";
    EXPECT_GT(session.events.load(), 0);
    // The runtime's debugging library reaps the target itself (it polls
    // waitpid), so only its disappearance can be seen here.
    EXPECT_TRUE(gone_within(pid, 10));
    EXPECT_EQ(read_file(out), "hello from target\narg=[two words]\narg=[a\"b]\n");
    // The names are gone once the runtime has them open, unregistered or not.
    EXPECT_FALSE(exists(startup_sem));
    EXPECT_FALSE(exists(continue_sem));
    EXPECT_EQ(shim.unreg(token), S_OK);
}

TEST_F(ShimProbe, CallbackWithoutAttachStillGetsAnInitializableCorDebug) {
    DWORD pid = 0;
    void *handle = nullptr;
    ASSERT_EQ(launch(shim, std::string(DOTNET_EXE) + " " + HELLO_DLL, out_file("noattach.out"), &pid, &handle),
              S_OK);
    session.pid = pid;
    void *token = nullptr;
    ASSERT_EQ(shim.reg(pid, on_startup, &session, &token), S_OK);
    ASSERT_EQ(shim.resume(handle), S_OK);
    shim.close(handle);
    ASSERT_TRUE(wait_for([&] { return session.called; }, 60));
    EXPECT_TRUE(session.unknown_non_null);
    EXPECT_EQ(session.hr, S_OK);
    EXPECT_EQ(session.qi_hr, S_OK);
    EXPECT_EQ(session.init_hr, S_OK);
    // Marked as debugged but never attached, the runtime waits for a
    // debugger instead of running the program.
    sleep(2);
    EXPECT_EQ(kill((pid_t)pid, 0), 0);
    EXPECT_EQ(read_file(out_file("noattach.out")), "");
    // Nothing will ever attach, so this target would not end by itself.
    kill_target(pid);
    EXPECT_EQ(shim.unreg(token), S_OK);
}

TEST_F(ShimProbe, RegisteringForARuntimeAlreadyUpCallsBackAtOnce) {
    session.attach = true;
    DWORD pid = 0;
    void *handle = nullptr;
    std::u16string line = widen(std::string(DOTNET_EXE) + " " + HELLO_DLL + " linger");
    // Started without suspension and without launch(), so its output goes to the test's own
    // stdout.
    ASSERT_EQ(shim.create(line.data(), 0, nullptr, nullptr, &pid, &handle), S_OK);
    session.pid = pid;
    // Not suspended: there is nothing to resume.
    EXPECT_EQ(shim.resume(handle), INVALID_HANDLE);
    shim.close(handle);
    std::string fifo = fifo_path(pid);
    // The FIFO shows that the runtime's transport is up. Registering earlier could take the
    // ordinary startup path instead of the one under test.
    for (int i = 0; i < 200 && !exists(fifo); i++)
        usleep(50000);
    ASSERT_TRUE(exists(fifo)) << fifo;

    void *token = nullptr;
    ASSERT_EQ(shim.reg(pid, on_startup, &session, &token), S_OK);
    ASSERT_TRUE(wait_for([&] { return session.called; }, 30));
    EXPECT_TRUE(session.unknown_non_null);
    EXPECT_EQ(session.hr, S_OK);
    EXPECT_EQ(session.init_hr, S_OK);
    EXPECT_EQ(session.attach_hr, S_OK);
    kill_target(pid);
    EXPECT_TRUE(gone_within(pid, 10));
    EXPECT_EQ(shim.unreg(token), S_OK);
}

TEST_F(ShimProbe, TargetThatExitsBeforeAnyRuntimeGetsAFailureCallback) {
    DWORD pid = 0;
    void *handle = nullptr;
    ASSERT_EQ(launch(shim, "/bin/sh -c \"exit 0\"", out_file("early.out"), &pid, &handle), S_OK);
    void *token = nullptr;
    ASSERT_EQ(shim.reg(pid, on_startup, &session, &token), S_OK);
    ASSERT_EQ(shim.resume(handle), S_OK);
    shim.close(handle);
    ASSERT_TRUE(wait_for([&] { return session.called; }, 20)) << "worker hangs on a process that ended";
    EXPECT_FALSE(session.unknown_non_null);
    EXPECT_LT(session.hr, 0);
    // Succeeds only if the shim noticed the exit without reaping the child, which is left to the
    // caller.
    EXPECT_EQ(wait_exit(pid), 0);
    EXPECT_EQ(shim.unreg(token), S_OK);
}

TEST_F(ShimProbe, RuntimeWithDiagnosticsOffRunsUndebuggedAndTheCallbackReportsTheExit) {
    // The runtime then never posts; the worker must notice the exit.
    std::string env = std::string("DOTNET_EnableDiagnostics=0") + '\0' + "PATH=" + getenv("PATH") + '\0' +
                      "HOME=" + (getenv("HOME") ? getenv("HOME") : "/tmp") + '\0' + '\0';
    DWORD pid = 0;
    void *handle = nullptr;
    std::string out = out_file("nodiag.out");
    // env holds NUL characters between its entries, so it is passed by data(); the extra NUL at
    // its end closes the block.
    ASSERT_EQ(launch(shim, std::string(DOTNET_EXE) + " " + HELLO_DLL, out, &pid, &handle, nullptr, env.data()), S_OK);
    void *token = nullptr;
    ASSERT_EQ(shim.reg(pid, on_startup, &session, &token), S_OK);
    ASSERT_EQ(shim.resume(handle), S_OK);
    shim.close(handle);
    ASSERT_TRUE(wait_for([&] { return session.called; }, 60));
    EXPECT_FALSE(session.unknown_non_null);
    EXPECT_LT(session.hr, 0);
    EXPECT_EQ(wait_exit(pid), 3);
    EXPECT_EQ(read_file(out), "hello from target\n");
    EXPECT_EQ(shim.unreg(token), S_OK);
}

TEST_F(ShimProbe, UnregisterBeforeStartupCancelsWithoutCallbackAndRemovesTheNames) {
    DWORD pid = 0;
    void *handle = nullptr;
    ASSERT_EQ(launch(shim, "/bin/sh -c \"exit 4\"", out_file("cancel.out"), &pid, &handle), S_OK);
    void *token = nullptr;
    ASSERT_EQ(shim.reg(pid, on_startup, &session, &token), S_OK);
    std::string startup_sem = sem_path("st", pid);
    EXPECT_TRUE(exists(startup_sem));
    EXPECT_EQ(shim.unreg(token), S_OK);
    EXPECT_FALSE(exists(startup_sem));
    EXPECT_FALSE(exists(sem_path("co", pid)));
    // A null token is accepted, so cleanup code may unregister without checking.
    EXPECT_EQ(shim.unreg(nullptr), S_OK);
    ASSERT_EQ(shim.resume(handle), S_OK);
    shim.close(handle);
    // Cancelling the registration leaves the child intact: it resumes and ends with its own code.
    EXPECT_EQ(wait_exit(pid), 4);
    std::lock_guard<std::mutex> lock(session.mu);
    EXPECT_FALSE(session.called);
}

TEST_F(ShimProbe, SecondRegistrationForTheSameProcessIsRefused) {
    DWORD pid = 0;
    void *handle = nullptr;
    ASSERT_EQ(launch(shim, "/bin/sh -c \"exit 0\"", out_file("twice.out"), &pid, &handle), S_OK);
    void *first = nullptr, *second = (void *)1;
    ASSERT_EQ(shim.reg(pid, on_startup, &session, &first), S_OK);
    // 0x800700B7 is Win32 error 183, already exists. The second token starts as 1 to show that a
    // refusal clears it.
    EXPECT_EQ(shim.reg(pid, on_startup, &session, &second), (HRESULT)0x800700B7);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(shim.unreg(first), S_OK);
    // Closing without a resume ends the child, so the wait below returns.
    shim.close(handle);
    wait_exit(pid);
}

TEST_F(ShimProbe, ClosingTheHandleWithoutResumeEndsTheChildUnrun) {
    DWORD pid = 0;
    void *handle = nullptr;
    std::string out = out_file("unrun.out");
    ASSERT_EQ(launch(shim, "/bin/echo ran", out, &pid, &handle), S_OK);
    EXPECT_EQ(shim.close(handle), S_OK);
    // Exit code 1 together with the empty file shows that echo was not started; it would have
    // ended with 0.
    EXPECT_EQ(wait_exit(pid), 1);
    EXPECT_EQ(read_file(out), "");
}

TEST_F(ShimProbe, ResumingAChildThatDiedFailsWithoutRaisingSigpipe) {
    DWORD pid = 0;
    void *handle = nullptr;
    ASSERT_EQ(launch(shim, "/bin/echo never", out_file("dead.out"), &pid, &handle), S_OK);
    kill((pid_t)pid, SIGKILL);
    EXPECT_EQ(wait_exit(pid), 128 + SIGKILL);
    // SIGPIPE's default action would end this test process here.
    EXPECT_EQ(shim.resume(handle), INVALID_HANDLE);
    // A blocked SIGPIPE would not end the process either but would stay pending, so this rules out
    // that the signal was raised at all.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    EXPECT_EQ(shim.close(handle), S_OK);
}

TEST_F(ShimProbe, WorkingDirectoryEnvironmentAndDescriptorsOfTheChild) {
    // A descriptor of ours without close-on-exec must not reach the target.
    int leak = fcntl(open("/dev/null", O_RDONLY), F_DUPFD, 57);
    // F_DUPFD returns the lowest free descriptor from 57 up, so this also checks that 57 was free.
    // The copy has no close-on-exec flag, whatever the original had.
    ASSERT_EQ(leak, 57);
    std::string dir = out_file("cwd dir");
    mkdir(dir.c_str(), 0700);
    const char env[] = "FOO=bar baz\0PATH=/usr/bin:/bin\0";  // the literal's NUL ends the block
    DWORD pid = 0;
    void *handle = nullptr;
    std::string out = out_file("child.out");
    // tr puts the descriptor numbers on one line with blanks between them, so the search for " 57
    // " below matches a whole number and not part of another.
    ASSERT_EQ(launch(shim, "sh -c \"pwd; echo $FOO; ls /proc/self/fd/ | sort -n | tr '\\n' ' '\"", out, &pid,
                     &handle, dir.c_str(), env),
              S_OK);
    ASSERT_EQ(shim.resume(handle), S_OK);
    shim.close(handle);
    EXPECT_EQ(wait_exit(pid), 0);
    close(leak);
    std::string text = read_file(out);
    EXPECT_EQ(text.substr(0, text.find('\n')), dir);
    EXPECT_NE(text.find("\nbar baz\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(" 57 "), std::string::npos) << text;
}

TEST_F(ShimProbe, LaunchFailuresReportTheWin32Error) {
    DWORD pid = 99;
    void *handle = (void *)1;
    std::u16string missing = u"no-such-program-here --x";
    EXPECT_EQ(shim.create(missing.data(), 1, nullptr, nullptr, &pid, &handle), FILE_NOT_FOUND);
    EXPECT_EQ(pid, 0u);
    EXPECT_EQ(handle, nullptr);
    std::u16string dir = u"/tmp";
    // /tmp exists but is a directory, so the launch fails with access denied and not with file not
    // found.
    EXPECT_EQ(shim.create(dir.data(), 1, nullptr, nullptr, &pid, &handle), (HRESULT)0x80070005);
    std::u16string blank = u"   ";
    // A line of blanks names no program and is reported like a missing one.
    EXPECT_EQ(shim.create(blank.data(), 1, nullptr, nullptr, &pid, &handle), FILE_NOT_FOUND);
    EXPECT_EQ(shim.resume(nullptr), INVALID_HANDLE);
    EXPECT_EQ(shim.close(nullptr), INVALID_HANDLE);
}

}  // namespace
