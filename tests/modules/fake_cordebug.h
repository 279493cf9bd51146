// Stand-ins for the runtime's module, function, code and breakpoint objects,
// enough for planting breakpoints without a debuggee. Every object counts
// its references so that tests can see what was released.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "support/cordebug.h"

// Imitates the debugging interfaces with plain structs whose calls lead from a module to a
// function, to its IL code and to a breakpoint. Each of these steps creates the next object,
// returns a raw pointer and moves ownership into the FakeWorld. A module's world pointer must be
// set before a function is asked of it; functions and code objects pass the pointer on. Where
// references are counted, Release just lowers the number, so a test can still inspect an object
// whose last reference is gone.
struct FakeWorld;

// refs starts at 1 for the reference the creator's caller receives. active keeps the last value
// given to Activate while activations counts the calls, so switching on and then off leaves 0 and
// 2.
struct FakeBp : ICorDebugFunctionBreakpoint {
  int refs = 1, active = 0, activations = 0;
  uint32_t token = 0, offset = 0;
  HRESULT QueryInterface(const GUID &, void **) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return (ULONG)++refs; }
  // Nothing is deleted at 0, because the object belongs to a FakeWorld or to a test's stack.
  ULONG Release() override { return (ULONG)--refs; }
  HRESULT Activate(BOOL on) override {
    active = on;
    activations++;
    return S_OK;
  }
  HRESULT IsActive(BOOL *on) override {
    *on = active;
    return S_OK;
  }
  HRESULT GetFunction(ICorDebugFunction **) override { return E_NOTIMPL; }
  HRESULT GetOffset(ULONG32 *o) override {
    *o = offset;
    return S_OK;
  }
};

struct FakeCode : ICorDebugCode {
  FakeWorld *world = nullptr;
  int refs = 1;
  // Comes from the function and goes on to each breakpoint, so a test can match a breakpoint to
  // its method.
  uint32_t token = 0;
  HRESULT QueryInterface(const GUID &, void **) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return (ULONG)++refs; }
  ULONG Release() override { return (ULONG)--refs; }
  HRESULT IsIL(BOOL *il) override {
    *il = 1;
    return S_OK;
  }
  HRESULT GetFunction(ICorDebugFunction **) override { return E_NOTIMPL; }
  HRESULT GetAddress(CORDB_ADDRESS *) override { return E_NOTIMPL; }
  HRESULT GetSize(ULONG32 *) override { return E_NOTIMPL; }
  HRESULT CreateBreakpoint(ULONG32 offset, ICorDebugFunctionBreakpoint **out) override;
  HRESULT GetCode(ULONG32, ULONG32, ULONG32, BYTE[], ULONG32 *) override { return E_NOTIMPL; }
  HRESULT GetVersionNumber(ULONG32 *) override { return E_NOTIMPL; }
  HRESULT GetILToNativeMapping(ULONG32, ULONG32 *, COR_DEBUG_IL_TO_NATIVE_MAP[]) override { return E_NOTIMPL; }
  HRESULT GetEnCRemapSequencePoints(ULONG32, ULONG32 *, ULONG32[]) override { return E_NOTIMPL; }
};

struct FakeFunction : ICorDebugFunction {
  FakeWorld *world = nullptr;
  int refs = 1;
  uint32_t token = 0;
  HRESULT QueryInterface(const GUID &, void **) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return (ULONG)++refs; }
  ULONG Release() override { return (ULONG)--refs; }
  HRESULT GetModule(ICorDebugModule **) override { return E_NOTIMPL; }
  HRESULT GetClass(ICorDebugClass **) override { return E_NOTIMPL; }
  HRESULT GetToken(mdMethodDef *t) override {
    *t = token;
    return S_OK;
  }
  HRESULT GetILCode(ICorDebugCode **out) override;
  HRESULT GetNativeCode(ICorDebugCode **) override { return E_NOTIMPL; }
  HRESULT CreateBreakpoint(ICorDebugFunctionBreakpoint **) override { return E_NOTIMPL; }
  HRESULT GetLocalVarSigToken(mdSignature *) override { return E_NOTIMPL; }
  HRESULT GetCurrentVersionNumber(ULONG32 *) override { return E_NOTIMPL; }
};

// Records the Just-My-Code status calls made on one module.
struct FakeModule2 : ICorDebugModule2 {
  // One entry per call, in order, so a repeated call shows up as a second entry.
  std::vector<BOOL> jmc_calls;
  HRESULT QueryInterface(const GUID &, void **) override { return E_NOINTERFACE; }
  // Fixed values: the object is a member of FakeModule and lives as long as it does, whatever the
  // number of references.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT SetJMCStatus(BOOL on, ULONG32, mdToken[]) override {
    jmc_calls.push_back(on);
    return S_OK;
  }
  HRESULT ApplyChanges(ULONG, BYTE[], ULONG, BYTE[]) override { return E_NOTIMPL; }
  HRESULT SetJITCompilerFlags(DWORD) override { return E_NOTIMPL; }
  HRESULT GetJITCompilerFlags(DWORD *) override { return E_NOTIMPL; }
  HRESULT ResolveAssembly(mdToken, ICorDebugAssembly **) override { return E_NOTIMPL; }
};

struct FakeModule : ICorDebugModule {
  FakeWorld *world = nullptr;
  int refs = 1;
  // Lets two separate fakes pass for the same loaded module by reporting equal addresses.
  CORDB_ADDRESS base = 0;
  FakeModule2 module2;
  // Knows one interface besides its own: IID_ICorDebugModule2 yields the embedded module2, with no
  // count raised. Other ids set the result to null.
  HRESULT QueryInterface(const GUID &iid, void **out) override {
    if (iid == IID_ICorDebugModule2) {
      *out = &module2;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return (ULONG)++refs; }
  ULONG Release() override { return (ULONG)--refs; }
  HRESULT GetProcess(ICorDebugProcess **) override { return E_NOTIMPL; }
  HRESULT GetBaseAddress(CORDB_ADDRESS *a) override {
    *a = base;
    return S_OK;
  }
  HRESULT GetAssembly(ICorDebugAssembly **) override { return E_NOTIMPL; }
  HRESULT GetName(ULONG32, ULONG32 *, WCHAR[]) override { return E_NOTIMPL; }
  HRESULT EnableJITDebugging(BOOL, BOOL) override { return E_NOTIMPL; }
  HRESULT EnableClassLoadCallbacks(BOOL) override { return E_NOTIMPL; }
  HRESULT GetFunctionFromToken(mdMethodDef token, ICorDebugFunction **out) override;
  HRESULT GetFunctionFromRVA(CORDB_ADDRESS, ICorDebugFunction **) override { return E_NOTIMPL; }
  HRESULT GetClassFromToken(mdTypeDef, ICorDebugClass **) override { return E_NOTIMPL; }
  HRESULT CreateBreakpoint(ICorDebugModuleBreakpoint **) override { return E_NOTIMPL; }
  HRESULT GetEditAndContinueSnapshot(ICorDebugEditAndContinueSnapshot **) override { return E_NOTIMPL; }
  HRESULT GetMetaDataInterface(const GUID &, IUnknown **) override { return E_NOTIMPL; }
  HRESULT GetToken(mdModule *) override { return E_NOTIMPL; }
  HRESULT IsDynamic(BOOL *) override { return E_NOTIMPL; }
  HRESULT GetGlobalVariableValue(mdFieldDef, ICorDebugValue **) override { return E_NOTIMPL; }
  HRESULT GetSize(ULONG32 *) override { return E_NOTIMPL; }
  HRESULT IsInMemory(BOOL *) override { return E_NOTIMPL; }
};

// Owns every object handed out; refused_tokens make GetFunctionFromToken fail.
struct FakeWorld {
  // Holding pointers keeps every object at a fixed address while the vectors grow, so raw pointers
  // handed out earlier remain valid.
  std::vector<std::unique_ptr<FakeFunction>> functions;
  std::vector<std::unique_ptr<FakeCode>> codes;
  std::vector<std::unique_ptr<FakeBp>> bps;
  std::set<uint32_t> refused_tokens;

  // References to functions and code objects that nobody gave back.
  int outstanding() const {
    // A function and its code object that were both released add 0, and each forgotten reference
    // adds 1. Breakpoints are not counted, since a planted location rightly goes on holding one.
    int n = 0;
    for (auto &f : functions) n += f->refs;
    for (auto &c : codes) n += c->refs;
    return n;
  }
};

// Makes a new object even for a token asked for before, so every call's reference is tracked
// separately.
inline HRESULT FakeModule::GetFunctionFromToken(mdMethodDef token, ICorDebugFunction **out) {
  *out = nullptr;
  // Refusing before anything is created leaves the result null and outstanding() unchanged.
  if (world->refused_tokens.count(token)) return E_FAIL;
  auto f = std::make_unique<FakeFunction>();
  f->world = world;
  f->token = token;
  *out = f.get();
  world->functions.push_back(std::move(f));
  return S_OK;
}

inline HRESULT FakeFunction::GetILCode(ICorDebugCode **out) {
  auto c = std::make_unique<FakeCode>();
  c->world = world;
  c->token = token;
  *out = c.get();
  world->codes.push_back(std::move(c));
  return S_OK;
}

// Makes a new, inactive breakpoint at every call, even for the same offset. The size of bps is
// therefore the number of creations, which shows whether two breakpoints on one line share a
// runtime object.
inline HRESULT FakeCode::CreateBreakpoint(ULONG32 offset, ICorDebugFunctionBreakpoint **out) {
  auto b = std::make_unique<FakeBp>();
  b->token = token;
  b->offset = offset;
  *out = b.get();
  // Moving the unique_ptr does not move the object, so the pointer already stored for the caller
  // stays good.
  world->bps.push_back(std::move(b));
  return S_OK;
}
