// Vtable slot positions of the runtime interfaces. A method declared one
// place off calls the wrong function in the runtime, so every interface is
// checked at its first own method, its last method and a few in between.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "support/cordebug.h"

namespace {

// Under the Itanium C++ ABI a pointer to a virtual member function holds
// 1 + the byte offset of its vtable slot.
template <typename M>
long slot_of(M member) {
  // Only the first word of the member pointer is copied. The ABI makes such a pointer two words,
  // the function part and an adjustment to this, and the slot is in the first.
  uintptr_t raw = 0;
  static_assert(sizeof(M) >= sizeof(raw));
  std::memcpy(&raw, &member, sizeof(raw));
  // A non-virtual function is held as its plain address, which is even, so a clear low bit means
  // there is no slot. The answer -1 equals no expected position, so a method that lost its virtual
  // shows up as a failed row.
  if ((raw & 1) == 0) return -1;  // not virtual
  // Taking off the 1 leaves the byte offset, and dividing by the size of a table entry gives the
  // index. With 8-byte pointers, slot 3 is held as 25, and (25 - 1) / 8 = 3.
  return static_cast<long>((raw - 1) / sizeof(void *));
}

struct SlotCase {
  const char *name;
  long actual, expected;
};

// One spelling of interface and method gives both the label and the member pointer. The position
// has to be typed by hand: one taken from the header would compare the header with itself.
#define SLOT(I, M, n) SlotCase{#I "::" #M, slot_of(&I::M), n}

// Positions count from 0 through the inherited methods. IUnknown fills 0 to 2, so an interface
// directly on it begins at 3; ICorDebugController ends at 12, so ICorDebugProcess and
// ICorDebugAppDomain begin at 13. Adding, dropping or reordering a declaration moves the methods
// after it, in derived interfaces as well, which makes a last method a telling row.
TEST(CorDebugSlots, MatchRuntimeLayout) {
  const SlotCase cases[] = {
      SLOT(IUnknown, QueryInterface, 0), SLOT(IUnknown, Release, 2),
      SLOT(ICorDebug, Initialize, 3), SLOT(ICorDebug, SetManagedHandler, 5), SLOT(ICorDebug, CreateProcess, 7),
      SLOT(ICorDebug, CanLaunchOrAttach, 11),
      SLOT(ICorDebugController, Stop, 3), SLOT(ICorDebugController, Continue, 4),
      SLOT(ICorDebugController, Terminate, 10), SLOT(ICorDebugController, CommitChanges, 12),
      SLOT(ICorDebugProcess, GetID, 13), SLOT(ICorDebugProcess, ReadMemory, 21),
      SLOT(ICorDebugProcess, EnumerateAppDomains, 26), SLOT(ICorDebugProcess, GetHelperThreadID, 29),
      SLOT(ICorDebugAppDomain, GetProcess, 13), SLOT(ICorDebugAppDomain, GetName, 19), SLOT(ICorDebugAppDomain, GetID, 22),
      SLOT(ICorDebugAssembly, GetName, 7),
      SLOT(ICorDebugThread, GetID, 4), SLOT(ICorDebugThread, GetCurrentException, 10),
      SLOT(ICorDebugThread, CreateStepper, 12), SLOT(ICorDebugThread, EnumerateChains, 13),
      SLOT(ICorDebugThread, GetActiveFrame, 15), SLOT(ICorDebugThread, GetObject, 18),
      SLOT(ICorDebugThread2, InterceptCurrentException, 7),
      SLOT(ICorDebugChain, GetThread, 3), SLOT(ICorDebugChain, IsManaged, 10), SLOT(ICorDebugChain, EnumerateFrames, 11),
      SLOT(ICorDebugChain, GetReason, 14),
      SLOT(ICorDebugFrame, GetChain, 3), SLOT(ICorDebugFrame, GetFunction, 5), SLOT(ICorDebugFrame, GetFunctionToken, 6),
      SLOT(ICorDebugFrame, CreateStepper, 10),
      SLOT(ICorDebugILFrame, GetFunction, 5), SLOT(ICorDebugILFrame, GetIP, 11),
      SLOT(ICorDebugILFrame, GetLocalVariable, 14), SLOT(ICorDebugILFrame, GetArgument, 16),
      SLOT(ICorDebugILFrame, CanSetIP, 19),
      SLOT(ICorDebugILFrame2, EnumerateTypeParameters, 4),
      SLOT(ICorDebugNativeFrame, GetIP, 11), SLOT(ICorDebugNativeFrame, CanSetIP, 19),
      SLOT(ICorDebugInternalFrame, GetFrameType, 11),
      SLOT(ICorDebugFunction, GetModule, 3), SLOT(ICorDebugFunction, GetToken, 5), SLOT(ICorDebugFunction, GetILCode, 6),
      SLOT(ICorDebugFunction, CreateBreakpoint, 8), SLOT(ICorDebugFunction, GetCurrentVersionNumber, 10),
      SLOT(ICorDebugCode, IsIL, 3), SLOT(ICorDebugCode, CreateBreakpoint, 7), SLOT(ICorDebugCode, GetILToNativeMapping, 10),
      SLOT(ICorDebugCode, GetEnCRemapSequencePoints, 11),
      SLOT(ICorDebugModule, GetBaseAddress, 4), SLOT(ICorDebugModule, GetName, 6),
      SLOT(ICorDebugModule, GetFunctionFromToken, 9), SLOT(ICorDebugModule, GetClassFromToken, 11),
      SLOT(ICorDebugModule, GetMetaDataInterface, 14), SLOT(ICorDebugModule, IsInMemory, 19),
      SLOT(ICorDebugModule2, SetJMCStatus, 3), SLOT(ICorDebugModule2, SetJITCompilerFlags, 5),
      SLOT(ICorDebugModule2, ResolveAssembly, 7),
      SLOT(ICorDebugClass, GetModule, 3), SLOT(ICorDebugClass, GetToken, 4), SLOT(ICorDebugClass, GetStaticFieldValue, 5),
      SLOT(ICorDebugBreakpoint, Activate, 3), SLOT(ICorDebugBreakpoint, IsActive, 4),
      SLOT(ICorDebugFunctionBreakpoint, Activate, 3), SLOT(ICorDebugFunctionBreakpoint, GetFunction, 5),
      SLOT(ICorDebugFunctionBreakpoint, GetOffset, 6),
      SLOT(ICorDebugStepper, IsActive, 3), SLOT(ICorDebugStepper, SetInterceptMask, 5),
      SLOT(ICorDebugStepper, SetUnmappedStopMask, 6), SLOT(ICorDebugStepper, StepRange, 8),
      SLOT(ICorDebugStepper, StepOut, 9), SLOT(ICorDebugStepper, SetRangeIL, 10),
      SLOT(ICorDebugStepper2, SetJMC, 3),
      SLOT(ICorDebugValue, GetType, 3), SLOT(ICorDebugValue, GetAddress, 5), SLOT(ICorDebugValue, CreateBreakpoint, 6),
      SLOT(ICorDebugValue2, GetExactType, 3),
      SLOT(ICorDebugGenericValue, GetSize, 4), SLOT(ICorDebugGenericValue, GetValue, 7),
      SLOT(ICorDebugGenericValue, SetValue, 8),
      SLOT(ICorDebugReferenceValue, IsNull, 7), SLOT(ICorDebugReferenceValue, GetValue, 8),
      SLOT(ICorDebugReferenceValue, Dereference, 10), SLOT(ICorDebugReferenceValue, DereferenceStrong, 11),
      SLOT(ICorDebugHandleValue, Dispose, 13),
      SLOT(ICorDebugHeapValue, IsValid, 7), SLOT(ICorDebugHeapValue, CreateRelocBreakpoint, 8),
      SLOT(ICorDebugHeapValue2, CreateHandle, 3),
      SLOT(ICorDebugObjectValue, GetClass, 7), SLOT(ICorDebugObjectValue, GetFieldValue, 8),
      SLOT(ICorDebugObjectValue, IsValueClass, 11), SLOT(ICorDebugObjectValue, SetFromManagedCopy, 13),
      SLOT(ICorDebugBoxValue, IsValid, 7), SLOT(ICorDebugBoxValue, GetObject, 9),
      SLOT(ICorDebugStringValue, GetLength, 9), SLOT(ICorDebugStringValue, GetString, 10),
      SLOT(ICorDebugArrayValue, GetElementType, 9), SLOT(ICorDebugArrayValue, GetRank, 10),
      SLOT(ICorDebugArrayValue, GetCount, 11), SLOT(ICorDebugArrayValue, GetDimensions, 12),
      SLOT(ICorDebugArrayValue, GetElement, 15), SLOT(ICorDebugArrayValue, GetElementAtPosition, 16),
      SLOT(ICorDebugType, GetType, 3), SLOT(ICorDebugType, GetClass, 4), SLOT(ICorDebugType, EnumerateTypeParameters, 5),
      SLOT(ICorDebugType, GetFirstTypeParameter, 6), SLOT(ICorDebugType, GetBase, 7), SLOT(ICorDebugType, GetRank, 9),
      SLOT(ICorDebugEval, NewString, 6), SLOT(ICorDebugEval, CreateValue, 12),
      SLOT(ICorDebugEval2, RudeAbort, 9),
      SLOT(ICorDebugEnum, Skip, 3), SLOT(ICorDebugEnum, GetCount, 6),
      SLOT(ICorDebugChainEnum, Next, 7), SLOT(ICorDebugFrameEnum, Next, 7), SLOT(ICorDebugValueEnum, Next, 7),
      SLOT(ICorDebugTypeEnum, Next, 7), SLOT(ICorDebugThreadEnum, Next, 7), SLOT(ICorDebugAppDomainEnum, Next, 7),
      SLOT(ICorDebugManagedCallback, Breakpoint, 3), SLOT(ICorDebugManagedCallback, StepComplete, 4),
      SLOT(ICorDebugManagedCallback, Exception, 6), SLOT(ICorDebugManagedCallback, CreateProcess, 9),
      SLOT(ICorDebugManagedCallback, ExitProcess, 10), SLOT(ICorDebugManagedCallback, LoadModule, 13),
      SLOT(ICorDebugManagedCallback, DebuggerError, 17), SLOT(ICorDebugManagedCallback, CreateAppDomain, 20),
      SLOT(ICorDebugManagedCallback, LoadAssembly, 22), SLOT(ICorDebugManagedCallback, BreakpointSetError, 28),
      SLOT(ICorDebugManagedCallback2, FunctionRemapOpportunity, 3), SLOT(ICorDebugManagedCallback2, Exception, 7),
      SLOT(ICorDebugManagedCallback2, ExceptionUnwind, 8), SLOT(ICorDebugManagedCallback2, MDANotification, 10),
      SLOT(ICorDebugManagedCallback3, CustomNotification, 3),
      SLOT(ICorDebugManagedCallback4, DataBreakpoint, 5),
      SLOT(ICorDebugILFrame3, GetReturnValueForILOffset, 3),
      SLOT(ICorDebugExceptionObjectValue, EnumerateExceptionCallStack, 3),
      SLOT(ICorDebugExceptionObjectCallStackEnum, GetCount, 6),
      SLOT(ICorDebugExceptionObjectCallStackEnum, Next, 7),
  };
  // EXPECT rather than ASSERT lets one run report each misplaced method. Neighbouring rows off by
  // the same amount point to a declaration missing or added ahead of them.
  for (const SlotCase &c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Calls through the interface land in the derived object's override, which
// is what the runtime does with the callback tables we hand it.
struct CountingEnum : ICorDebugValueEnum {
  // Holds the slot number of the override that ran last. It starts at -1 because 0 is a real slot,
  // QueryInterface's.
  int last = -1;
  HRESULT QueryInterface(const GUID &, void **) override { last = 0; return E_NOINTERFACE; }
  ULONG AddRef() override { last = 1; return 1; }
  // The object lives on the test's stack, so Release reports a remaining reference and destroys
  // nothing.
  ULONG Release() override { last = 2; return 1; }
  HRESULT Skip(ULONG) override { last = 3; return S_OK; }
  HRESULT Reset() override { last = 4; return S_OK; }
  HRESULT Clone(ICorDebugEnum **) override { last = 5; return S_OK; }
  HRESULT GetCount(ULONG *) override { last = 6; return S_OK; }
  // S_FALSE is 1, the same number AddRef and Release return, so the result alone would not prove
  // that slot 7 was reached; last does.
  HRESULT Next(ULONG, ICorDebugValue *[], ULONG *) override { last = 7; return S_FALSE; }
};

TEST(CorDebugSlots, RawVtableCallReachesSlot) {
  CountingEnum e;
  using NextFn = HRESULT (*)(void *, ULONG, ICorDebugValue **, ULONG *);
  // Under this ABI the first word of the object is the address of its table, hence the extra level
  // of indirection in the cast.
  void **vtable = *reinterpret_cast<void ***>(&e);
  ULONG fetched = 0;
  // The object goes in as an explicit first argument, where a member function expects this. The
  // array may be null because the override reads none of its arguments.
  EXPECT_EQ(reinterpret_cast<NextFn>(vtable[7])(&e, 1, nullptr, &fetched), S_FALSE);
  EXPECT_EQ(e.last, 7);
}

TEST(CorDebugTypes, SizesAndIdentifiers) {
  EXPECT_EQ(sizeof(GUID), 16u);
  EXPECT_EQ(sizeof(COR_DEBUG_STEP_RANGE), 8u);
  // The runtime's text is UTF-16. On Linux wchar_t has 4 bytes, so WCHAR cannot simply be an alias
  // of it there.
  EXPECT_EQ(sizeof(WCHAR), 2u);
  // On 64-bit Linux unsigned long has 8 bytes, while the interfaces mean 32 bits by ULONG.
  EXPECT_EQ(sizeof(ULONG), 4u);
  EXPECT_EQ(sizeof(CorDebugMappingResult), 4u);
  // Module pointer, native address, method token and flag, as the runtime fills them.
  EXPECT_EQ(sizeof(CorDebugExceptionObjectStackFrame), 24u);
  // Two 8-byte fields come first, so the token sits at 16. It takes 4 bytes, and the flag with any
  // padding takes the last 4, which ends the struct at 24.
  EXPECT_EQ(offsetof(CorDebugExceptionObjectStackFrame, methodDef), 16u);
  EXPECT_TRUE(IID_ICorDebugValue == IID_ICorDebugValue);
  // The unequal pair matters as much as the equal one: a comparison that returned true for
  // anything would pass the line above.
  EXPECT_FALSE(IID_ICorDebugValue == IID_ICorDebugValue2);
  // Data4 carries the last eight bytes in text order.
  EXPECT_EQ(IID_IUnknown.Data4[0], 0xC0);
  // The identifier's text ends in C000-000000000046, so C0 first and 46 last show that the byte
  // order was kept.
  EXPECT_EQ(IID_IUnknown.Data4[7], 0x46);
  EXPECT_EQ(IID_ICorDebugManagedCallback2.Data1, 0x250E5EEAu);
  EXPECT_EQ(E_NOINTERFACE, static_cast<HRESULT>(0x80004002u));
  // Failure codes have the top bit set. They are below zero only while HRESULT is a signed 32-bit
  // type, which tests for a negative result depend on.
  EXPECT_LT(E_FAIL, 0);
}

}  // namespace
