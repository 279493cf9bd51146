// dbi.cpp - finding the runtime inside a target and building its ICorDebug
// from the runtime's own libmscordbi.so, which sits beside libcoreclr.so.
// Both the startup handshake and the attach exports come here.

#include "shim/shim.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <strings.h>

namespace {

constexpr DWORD DLL_PROCESS_ATTACH = 1;

typedef HRESULT (*CreateCordb3Fn)(int version, DWORD pid, const char16_t *group, const char16_t *dac_path,
                                  void *runtime_base, IUnknown **out);
typedef HRESULT (*CreateCordbFn)(int version, DWORD pid, void *runtime_base, IUnknown **out);
typedef BOOL (*DllMainFn)(void *instance, DWORD reason, void *reserved);
typedef void *(*RegisterModuleFn)(const char *path);

// libmscordbi.so stays loaded for good once it is initialised; its process
// attach must run only once per path.
std::mutex g_dbi_mu;
struct LoadedDbi {
    std::string path;
    void *handle;
};
std::vector<LoadedDbi> g_dbis;

// Loads and initialises the DBI as the runtime's loader would: dlopen alone
// leaves its transport uninitialised, so DllMain(PROCESS_ATTACH) runs too.
HRESULT load_dbi(const std::string &path, void **out) {
    std::lock_guard<std::mutex> lock(g_dbi_mu);
    for (const LoadedDbi &d : g_dbis)
        if (d.path == path) {
            *out = d.handle;
            return SHIM_S_OK;
        }
    void *h = dlopen(path.c_str(), RTLD_LAZY);
    if (!h)
        return CORDBG_E_DEBUG_COMPONENT_MISSING;
    auto dll_main = (DllMainFn)dlsym(h, "DllMain");
    if (dll_main) {
        void *instance = h;
        if (auto reg = (RegisterModuleFn)dlsym(h, "PAL_RegisterModule"))
            instance = reg(path.c_str());
        if (!dll_main(instance, DLL_PROCESS_ATTACH, nullptr)) {
            dlclose(h);
            return shim_hr_win32(WIN32_DLL_INIT_FAILED);
        }
    }
    g_dbis.push_back({path, h});
    *out = h;
    return SHIM_S_OK;
}

}  // namespace

// Base = start of the mapping at file offset 0, else the lowest mapping. Of
// several runtimes, the one that first appears last wins, as with the
// runtime's shim.
bool shim_parse_runtime(const std::string &maps, ShimRuntime *rt) {
    struct Seen {
        std::string path;
        uint64_t lowest, offset0;
        bool has_offset0;
    };
    std::vector<Seen> seen;
    size_t pos = 0;
    while (pos < maps.size()) {
        size_t eol = maps.find('\n', pos);
        if (eol == std::string::npos)
            eol = maps.size();
        std::string line = maps.substr(pos, eol - pos);
        pos = eol + 1;

        unsigned long long start = 0, end = 0, offset = 0, inode = 0;
        char perms[8] = {0};
        unsigned dev_major = 0, dev_minor = 0;
        int name_at = -1;
        if (sscanf(line.c_str(), "%llx-%llx %7s %llx %x:%x %llu %n", &start, &end, perms, &offset, &dev_major,
                   &dev_minor, &inode, &name_at) < 7 ||
            name_at < 0 || inode == 0)
            continue;
        std::string file = line.substr((size_t)name_at);
        size_t slash = file.rfind('/');
        if (slash == std::string::npos || strcasecmp(file.c_str() + slash + 1, "libcoreclr.so") != 0)
            continue;
        Seen *s = nullptr;
        for (Seen &x : seen)
            if (x.path == file)
                s = &x;
        if (!s) {
            seen.push_back({file, start, 0, false});
            s = &seen.back();
        }
        if (start < s->lowest)
            s->lowest = start;
        if (offset == 0 && !s->has_offset0) {
            s->offset0 = start;
            s->has_offset0 = true;
        }
    }
    if (seen.empty())
        return false;
    const Seen &pick = seen.back();
    rt->path = pick.path;
    rt->base = pick.has_offset0 ? pick.offset0 : pick.lowest;
    return true;
}

bool shim_find_runtime(DWORD pid, ShimRuntime *rt, bool *maps_readable) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%u/maps", (unsigned)pid);
    std::string text;
    *maps_readable = shim_read_file(path, &text);
    return *maps_readable && shim_parse_runtime(text, rt);
}

HRESULT shim_create_cordb_for(int version, DWORD pid, const ShimRuntime &rt, IUnknown **out) {
    *out = nullptr;
    std::string dbi_path = rt.path.substr(0, rt.path.rfind('/')) + "/libmscordbi.so";
    shim_adopt_temp_dir(pid);
    void *dbi = nullptr;
    HRESULT hr = load_dbi(dbi_path, &dbi);
    if (hr < 0)
        return hr;
    void *base = (void *)(uintptr_t)rt.base;
    if (auto create3 = (CreateCordb3Fn)dlsym(dbi, "CoreCLRCreateCordbObject3"))
        return create3(version, pid, nullptr, nullptr, base, out);
    if (auto create = (CreateCordbFn)dlsym(dbi, "CoreCLRCreateCordbObject"))
        return create(version, pid, base, out);
    return CORDBG_E_INCOMPATIBLE_PROTOCOL;
}

HRESULT shim_create_cordb(DWORD pid, IUnknown **out) {
    *out = nullptr;
    ShimRuntime rt;
    bool readable = false;
    if (!shim_find_runtime(pid, &rt, &readable))
        return readable ? shim_hr_win32(WIN32_MOD_NOT_FOUND) : SHIM_E_INVALIDARG;
    return shim_create_cordb_for(SHIM_CORDEBUG_VERSION_2_0, pid, rt, out);
}
