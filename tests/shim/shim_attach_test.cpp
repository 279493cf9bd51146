// The shim's attach exports on what they can be given without a runtime:
// the runtime found in a maps text, version strings, and the answers for a
// process that has no runtime or does not exist.

#include "shim/shim.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Checks how the shim finds a runtime and answers attach calls, using canned maps text, literal
// version strings and process ids instead of a live runtime. Parsing is tested on plain strings
// first; the exported calls then run against this test's own process, a pid that cannot exist and,
// where its maps are unreadable, pid 1. Several output arguments are preset to junk, so that a
// pass shows the call itself cleared them. ACCESS_DENIED is Win32 error 5 in HRESULT form.
constexpr HRESULT ACCESS_DENIED = (HRESULT)0x80070005;

struct MapsCase {
    const char *what;
    const char *maps;
    bool found;
    const char *path;
    uint64_t base;
};

// In the first two cases the expected mapping is the second line, so taking the first match would
// fail. Offset is the third column and inode the fifth; the path is the rest of the line, blanks
// included.
const MapsCase MAPS_CASES[] = {
    {"base is the mapping at offset 0",
     "7f0000001000-7f0000002000 r--p 00001000 08:01 42 /rt/libcoreclr.so\n"
     "7f0000000000-7f0000001000 r--p 00000000 08:01 42 /rt/libcoreclr.so\n",
     true, "/rt/libcoreclr.so", 0x7f0000000000},
    {"without offset 0, the lowest mapping",
     "7f0000005000-7f0000006000 r-xp 00005000 08:01 42 /rt/libcoreclr.so\n"
     "7f0000003000-7f0000004000 r--p 00003000 08:01 42 /rt/libcoreclr.so\n",
     true, "/rt/libcoreclr.so", 0x7f0000003000},
    {"the name compares without case; other files are skipped",
     "55e000000000-55e000001000 r--p 00000000 08:01 7 /usr/bin/dotnet\n"
     "7f0000000000-7f0000001000 r--p 00000000 08:01 42 /rt/LibCoreClr.so\n",
     true, "/rt/LibCoreClr.so", 0x7f0000000000},
    {"of two runtimes the one seen last",
     "7f0000000000-7f0000001000 r--p 00000000 08:01 42 /a/libcoreclr.so\n"
     "7f1000000000-7f1000001000 r--p 00000000 08:01 43 /b/libcoreclr.so\n",
     true, "/b/libcoreclr.so", 0x7f1000000000},
    {"a path with blanks",
     "7f0000000000-7f0000001000 r--p 00000000 08:01 42 /my dotnet/libcoreclr.so\n",
     true, "/my dotnet/libcoreclr.so", 0x7f0000000000},
    {"anonymous mappings (inode 0) do not count",
     "7f0000000000-7f0000001000 r--p 00000000 00:00 0 /rt/libcoreclr.so\n", false, "", 0},
    {"a look-alike name", "7f0000000000-7f0000001000 r--p 00000000 08:01 42 /rt/libcoreclr.so.bak\n",
     false, "", 0},
    {"garbage", "not a maps line\n\n-\n", false, "", 0},
};

TEST(ShimAttach, RuntimeOfAMapsText) {
    for (const MapsCase &c : MAPS_CASES) {
        ShimRuntime rt;
        EXPECT_EQ(shim_parse_runtime(c.maps, &rt), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(rt.path, c.path) << c.what;
            EXPECT_EQ(rt.base, c.base) << c.what;
        }
    }
}

TEST(ShimAttach, VersionStrings) {
    DWORD pid = 0;
    uint64_t base = 0;
    // The pid field is hexadecimal without a prefix: 00003039 is decimal 12345. The third field is
    // the runtime's base address.
    ASSERT_TRUE(shim_parse_version_string(u"00000004;00003039;0x7f0000000000", &pid, &base));
    EXPECT_EQ(pid, 0x3039u);
    EXPECT_EQ(base, 0x7f0000000000u);
    // The refused strings are empty, lack the base, carry a fourth field, have pid 0, have base 0,
    // or start with something that is no number.
    for (const char16_t *bad : {u"", u"00000004;00003039", u"00000004;00003039;0x7f00;x",
                                u"00000004;00000000;0x7f00", u"4;1;0", u"zz;1;0x10"})
        EXPECT_FALSE(shim_parse_version_string(bad, &pid, &base)) << shim_utf8(bad, 40);
    EXPECT_FALSE(shim_parse_version_string(nullptr, &pid, &base));
}

TEST(ShimAttach, AProcessWithoutARuntime) {
    void **handles = (void **)1;
    char16_t **strings = (char16_t **)1;
    DWORD count = 7;
    EXPECT_EQ(EnumerateCLRs((DWORD)getpid(), &handles, &strings, &count), SHIM_S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(handles, nullptr);
    // An empty enumeration can be closed like a full one, so callers need no special case for a
    // count of 0.
    EXPECT_EQ(CloseCLREnumeration(handles, strings, count), SHIM_S_OK);

    char16_t buffer[64];
    DWORD needed = 9;
    EXPECT_EQ(CreateVersionStringFromModule((DWORD)getpid(), u"/x/libcoreclr.so", buffer, 64, &needed),
              shim_hr_win32(WIN32_MOD_NOT_FOUND));
    EXPECT_EQ(needed, 0u);
    IUnknown *cordb = (IUnknown *)1;
    EXPECT_EQ(CreateDebuggingInterfaceFromVersionEx(3, u"garbage", &cordb), SHIM_E_INVALIDARG);
    EXPECT_EQ(cordb, nullptr);
}

TEST(ShimAttach, AProcessThatDoesNotExist) {
    // Pids above the kernel's limit are never in use.
    const DWORD gone = 0x7FFFFFF0;
    void **handles = nullptr;
    char16_t **strings = nullptr;
    DWORD count = 0;
    EXPECT_EQ(EnumerateCLRs(gone, &handles, &strings, &count), SHIM_E_INVALIDARG);
    // A missing output pointer gets the same answer as a missing process.
    EXPECT_EQ(EnumerateCLRs(gone, nullptr, &strings, &count), SHIM_E_INVALIDARG);
    IUnknown *cordb = nullptr;
    // 7ffffff0 is the pid from above. The string is well formed, so the answer concerns the
    // process and not the argument.
    EXPECT_EQ(CreateDebuggingInterfaceFromVersion(u"00000004;7ffffff0;0x7f0000000000", &cordb),
              CORDBG_E_PROCESS_TERMINATED);
    // A process that exists but whose maps cannot be read says so; pid 1 is
    // readable to root, so this only holds for other users.
    if (geteuid() != 0 && access("/proc/1/maps", R_OK) != 0) {
        EXPECT_EQ(EnumerateCLRs(1, &handles, &strings, &count), ACCESS_DENIED);
    }
}

TEST(ShimAttach, CloseRefusesArraysItDidNotMake) {
    // These arrays live on the stack, so releasing them as if EnumerateCLRs had made them would
    // corrupt memory.
    void *handles[2] = {};
    char16_t *strings[2] = {};
    EXPECT_EQ(CloseCLREnumeration(handles, strings, 1), SHIM_E_INVALIDARG);
    EXPECT_EQ(CloseCLREnumeration(nullptr, nullptr, 0), SHIM_S_OK);
}

}  // namespace
