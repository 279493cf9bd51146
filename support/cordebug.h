// cordebug.h - the runtime's debugging interfaces as this program calls them.
//
// Each interface is a struct of pure virtual methods in vtable-slot order,
// derived from its base interface, so that the Itanium C++ ABI lays out the
// same function table as the runtime's COM interfaces: vtable pointer at
// offset 0, base slots first, then the interface's own methods in order.
// A virtual destructor would insert two slots, so none is declared. Methods
// marked "not implemented" or "deprecated" by the runtime are still declared:
// they hold a slot, and a missing one shifts every later call.
//
// On Unix the runtime's calling convention is the platform's default C++
// member-function convention (STDMETHODCALLTYPE expands to nothing off i386).
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Basic types, sized as the runtime's Unix platform layer defines them
// (LONG/ULONG are 32-bit, WCHAR is a 16-bit UTF-16 unit, not wchar_t).

typedef int32_t HRESULT;
// Fixed at 32 bits because a plain long is 8 bytes on 64-bit Linux; a callee that fills a LONG
// through a pointer writes four bytes and would leave the upper half of a long untouched.
typedef int32_t LONG;
typedef uint32_t ULONG;
// ULONG, ULONG32, DWORD and UINT are aliases of one type, so the compiler never objects when one
// stands where another is declared, and functions cannot be overloaded on them.
typedef uint32_t ULONG32;
typedef int32_t LONG32;
typedef uint64_t ULONG64;
typedef uint32_t DWORD;
typedef uint32_t UINT;
// Four bytes, unlike C++ bool. A BOOL * out-parameter must point at a real BOOL: the callee stores
// four bytes, which would run past a one-byte bool.
typedef int32_t BOOL;
// Typed constants instead of macros. A header that defines TRUE or FALSE as a macro must not be
// included before this one, since the macro would rewrite these two declarations.
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
typedef uint8_t BYTE;
// char16_t lets u"..." literals be passed directly. Lengths declared with WCHAR buffers count
// 16-bit units, so a character outside the basic plane counts as two.
typedef char16_t WCHAR;
// Pointer-wide, so 8 bytes on a 64-bit target. ReadMemory and WriteMemory store their byte counts
// through a pointer to it, and a 32-bit variable there would be overrun.
typedef uintptr_t SIZE_T;
// An address in the target's memory, kept as an integer so that it cannot be dereferenced here by
// mistake; its bytes are fetched with ICorDebugProcess::ReadMemory.
typedef uint64_t CORDB_ADDRESS;
typedef uint64_t CORDB_REGISTER;
typedef uint32_t CORDB_CONTINUE_STATUS;
typedef uint32_t CONNID;
typedef uint64_t TASKID;
typedef void *HPROCESS;
typedef void *HTHREAD;
typedef void *LPSECURITY_ATTRIBUTES;
// Being an integer type, it takes 0 but not nullptr, and the address of a real structure has to be
// cast to it.
typedef SIZE_T LPSTARTUPINFOW;          // opaque, pointer-sized
typedef SIZE_T LPPROCESS_INFORMATION;   // opaque, pointer-sized
typedef void *LPDEBUG_EVENT;

// A metadata token holds its table number in the top byte and the row in the low 24 bits:
// 0x06000001 is row 1 of the method table. The aliases below are the same type, so passing a type
// token where a method token is expected still compiles. A token means something only together
// with its module.
typedef uint32_t mdToken;
typedef mdToken mdModule;
typedef mdToken mdTypeDef;
typedef mdToken mdTypeRef;
typedef mdToken mdMethodDef;
typedef mdToken mdFieldDef;
typedef mdToken mdMemberRef;
typedef mdToken mdSignature;
// Points at raw signature bytes that carry no terminator, which is why the methods that take one
// also take the length, cbSigBlob.
typedef const uint8_t *PCCOR_SIGNATURE;

// 4 + 2 + 2 + 8 bytes with no padding. The first three fields are integers in host byte order,
// while Data4 is a plain byte sequence, so the usual text form of an identifier is not its memory
// order on a little-endian machine.
struct GUID {
  uint32_t Data1;
  uint16_t Data2, Data3;
  uint8_t Data4[8];
};
typedef GUID IID;
// Identifiers cross into the runtime by reference, so any padding or reordering here would make
// QueryInterface read a different identifier from the one written below.
static_assert(sizeof(GUID) == 16, "GUID must be 16 bytes");

// Compares field by field, which unlike memcmp also works in a constant expression. IID_ICorDebug
// and IID_ICorDebugController already differ in Data1 (0x3d6f5f61 against 0x3d6f5f62) and leave at
// the first test.
constexpr bool operator==(const GUID &a, const GUID &b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  // Reached only when the three integer fields agree; one differing byte of the eight settles it.
  for (int i = 0; i < 8; i++)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// ---------------------------------------------------------------------------
// HRESULTs.

inline constexpr HRESULT S_OK = 0;
// Not negative, so SUCCEEDED accepts it. Code that has to tell it from full success must compare
// with S_OK or S_FALSE, as with an enumerator's Next that ran short.
inline constexpr HRESULT S_FALSE = 1;
// The literal does not fit a signed 32-bit integer, so it is written unsigned and cast; it becomes
// -2147467263. The negative sign is what FAILED looks for.
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
// QueryInterface's answer for an interface the object lacks. com_qi turns it, like every other
// failure, into a null pointer.
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
// The 0x8007 prefix wraps a Win32 error code in the low 16 bits: this is error 5, and E_INVALIDARG
// below is 0x57, error 87.
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// Looks at the sign only, so S_FALSE counts as success. Success does not by itself prove that an
// out-pointer was filled, hence com_qi's additional null check.
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// ---------------------------------------------------------------------------
// Element types (metadata signatures and ICorDebugValue::GetType).

enum CorElementType : uint32_t {
  // These are the numbers stored in metadata signatures, so a signature byte can be compared with
  // them directly and none may be renumbered. The list has holes, for example at 0x17 and 0x1a; a
  // table indexed by type has to allow for them.
  ELEMENT_TYPE_END = 0x00,
  ELEMENT_TYPE_VOID = 0x01,
  // BOOLEAN to R8 (0x02 to 0x0d) is an unbroken run of the fixed-size primitives, and from I1 to
  // U8 the signed type has the even number and its unsigned partner the next odd one: I4 is 8, U4
  // is 9.
  ELEMENT_TYPE_BOOLEAN = 0x02,
  ELEMENT_TYPE_CHAR = 0x03,
  ELEMENT_TYPE_I1 = 0x04,
  ELEMENT_TYPE_U1 = 0x05,
  ELEMENT_TYPE_I2 = 0x06,
  ELEMENT_TYPE_U2 = 0x07,
  ELEMENT_TYPE_I4 = 0x08,
  ELEMENT_TYPE_U4 = 0x09,
  ELEMENT_TYPE_I8 = 0x0a,
  ELEMENT_TYPE_U8 = 0x0b,
  ELEMENT_TYPE_R4 = 0x0c,
  ELEMENT_TYPE_R8 = 0x0d,
  ELEMENT_TYPE_STRING = 0x0e,
  // In a signature PTR and BYREF are prefixes followed by the type they refer to: the bytes 0x0f
  // 0x08 mean a pointer to a 32-bit signed integer.
  ELEMENT_TYPE_PTR = 0x0f,
  ELEMENT_TYPE_BYREF = 0x10,
  // VALUETYPE and CLASS are followed in a signature by an encoded type token, so a reader must
  // consume that too before it goes on to the next type.
  ELEMENT_TYPE_VALUETYPE = 0x11,
  ELEMENT_TYPE_CLASS = 0x12,
  // A placeholder for a type parameter of the enclosing type, followed by its index; MVAR, further
  // down, is the same for a parameter of the method. Mixing them up picks the argument from the
  // wrong list.
  ELEMENT_TYPE_VAR = 0x13,
  // The general array, with a rank and possibly lower bounds. The common one-dimensional array
  // that starts at zero is SZARRAY and has its own number, so a test for arrays needs both.
  ELEMENT_TYPE_ARRAY = 0x14,
  ELEMENT_TYPE_GENERICINST = 0x15,
  ELEMENT_TYPE_TYPEDBYREF = 0x16,
  ELEMENT_TYPE_I = 0x18,
  ELEMENT_TYPE_U = 0x19,
  ELEMENT_TYPE_FNPTR = 0x1b,
  ELEMENT_TYPE_OBJECT = 0x1c,
  ELEMENT_TYPE_SZARRAY = 0x1d,
  ELEMENT_TYPE_MVAR = 0x1e,
  ELEMENT_TYPE_CMOD_REQD = 0x1f,
  ELEMENT_TYPE_CMOD_OPT = 0x20,
  ELEMENT_TYPE_INTERNAL = 0x21,
  // One past INTERNAL (0x21), so it bounds the plain types; the modifier values below lie above
  // it.
  ELEMENT_TYPE_MAX = 0x22,
  // A flag bit: SENTINEL is 0x40 | 0x01 and PINNED is 0x40 | 0x05, so testing this bit recognizes
  // both.
  ELEMENT_TYPE_MODIFIER = 0x40,
  ELEMENT_TYPE_SENTINEL = 0x41,
  ELEMENT_TYPE_PINNED = 0x45,
};
// Methods such as ICorDebugValue::GetType store the value through a pointer, so the enum must be
// as wide as what the callee writes.
static_assert(sizeof(CorElementType) == 4);

// ---------------------------------------------------------------------------
// Enumerations of the debugging interfaces (all 4-byte C enums).

enum CorDebugStepReason : int32_t {
  // Consecutive numbers, not bits: StepComplete delivers one of them, to be compared with == and
  // never masked.
  STEP_NORMAL = 0,
  STEP_RETURN = 1,
  STEP_CALL = 2,
  STEP_EXCEPTION_FILTER = 3,
  STEP_EXCEPTION_HANDLER = 4,
  STEP_INTERCEPT = 5,
  STEP_EXIT = 6,
};

// Bits to be joined with | for SetInterceptMask. Joining them yields an int, so the result needs a
// cast back: CLASS_INIT | SECURITY is 0x05.
enum CorDebugIntercept : int32_t {
  INTERCEPT_NONE = 0x0,
  INTERCEPT_CLASS_INIT = 0x01,
  INTERCEPT_EXCEPTION_FILTER = 0x02,
  INTERCEPT_SECURITY = 0x04,
  INTERCEPT_CONTEXT_POLICY = 0x08,
  INTERCEPT_INTERCEPTION = 0x10,
  // Covers all 16 low bits, more than the five named above, so it also selects kinds this list
  // does not name.
  INTERCEPT_ALL = 0xffff,
};

// The runtime names the empty mask STOP_NONE; that name is taken by the
// stop-record kinds, so it is spelled UNMAPPED_STOP_NONE here.
enum CorDebugUnmappedStop : int32_t {
  UNMAPPED_STOP_NONE = 0x0,
  // The first four bits agree with CorDebugMappingResult (prolog 1, epilog 2, no information 4,
  // unmapped 8), but 0x10 does not: here it is unmanaged code, there MAPPING_EXACT. One enum
  // therefore cannot stand in for the other.
  STOP_PROLOG = 0x01,
  STOP_EPILOG = 0x02,
  STOP_NO_MAPPING_INFO = 0x04,
  STOP_OTHER_UNMAPPED = 0x08,
  STOP_UNMANAGED = 0x10,
  STOP_ALL = 0xffff,
};

// Arrives as dwEventType in ICorDebugManagedCallback2::Exception. One exception may be reported
// several times as it advances through these stages, so a handler must not take each call for a
// new exception. Zero is not a stage.
enum CorDebugExceptionCallbackType : int32_t {
  DEBUG_EXCEPTION_FIRST_CHANCE = 1,
  DEBUG_EXCEPTION_USER_FIRST_CHANCE = 2,
  DEBUG_EXCEPTION_CATCH_HANDLER_FOUND = 3,
  DEBUG_EXCEPTION_UNHANDLED = 4,
};

// The callbacks pass these as a plain DWORD, dwFlags, to be tested with &. The bit tells whether
// ICorDebugThread2::InterceptCurrentException can be used on the exception.
enum CorDebugExceptionFlags : int32_t {
  DEBUG_EXCEPTION_NONE = 0,
  DEBUG_EXCEPTION_CAN_BE_INTERCEPTED = 0x0001,
};

enum CorDebugExceptionUnwindCallbackType : int32_t {
  DEBUG_EXCEPTION_UNWIND_BEGIN = 1,
  DEBUG_EXCEPTION_INTERCEPTED = 2,
};

// Tells how far the IL offset from ICorDebugILFrame::GetIP can be relied on. Only MAPPING_EXACT
// and MAPPING_APPROXIMATE stand for a mapped position; with the others the offset does not
// identify the statement being executed.
enum CorDebugMappingResult : int32_t {
  MAPPING_PROLOG = 0x1,
  MAPPING_EPILOG = 0x2,
  MAPPING_NO_INFO = 0x4,
  MAPPING_UNMAPPED_ADDRESS = 0x8,
  MAPPING_EXACT = 0x10,
  MAPPING_APPROXIMATE = 0x20,
};

// Each reason is a separate bit, apart from CHAIN_NONE, which is zero and so must be tested with
// == and not with &.
enum CorDebugChainReason : int32_t {
  CHAIN_NONE = 0x000,
  CHAIN_CLASS_INIT = 0x001,
  CHAIN_EXCEPTION_FILTER = 0x002,
  CHAIN_SECURITY = 0x004,
  CHAIN_CONTEXT_POLICY = 0x008,
  CHAIN_INTERCEPTION = 0x010,
  CHAIN_PROCESS_START = 0x020,
  CHAIN_THREAD_START = 0x040,
  CHAIN_ENTER_MANAGED = 0x080,
  CHAIN_ENTER_UNMANAGED = 0x100,
  CHAIN_DEBUGGER_EVAL = 0x200,
  CHAIN_CONTEXT_SWITCH = 0x400,
  CHAIN_FUNC_EVAL = 0x800,
};

// The state a thread will have once the process continues; setting it does not move a thread while
// the process is stopped.
enum CorDebugThreadState : int32_t {
  THREAD_RUN = 0,
  THREAD_SUSPEND = 1,
};

// A set of bits, several of which may hold at once: a background thread that is waiting gives 0x04
// | 0x20 = 0x24. Test with &, since == USER_WAIT_SLEEP_JOIN would miss that thread.
enum CorDebugUserState : int32_t {
  USER_STOP_REQUESTED = 0x01,
  USER_SUSPEND_REQUESTED = 0x02,
  USER_BACKGROUND = 0x04,
  USER_UNSTARTED = 0x08,
  USER_STOPPED = 0x10,
  USER_WAIT_SLEEP_JOIN = 0x20,
  USER_SUSPENDED = 0x40,
  USER_UNSAFE_POINT = 0x80,
  USER_THREADPOOL = 0x100,
};

enum CorDebugCreateProcessFlags : int32_t {
  DEBUG_NO_SPECIAL_OPTIONS = 0x0000,
};

// A strong handle keeps its object alive in the target until it is disposed of, so one that is
// forgotten leaks there. A weak one lets the object be collected, and a pinned one also stops it
// from moving.
enum CorDebugHandleType : int32_t {
  HANDLE_STRONG = 1,
  HANDLE_WEAK_TRACK_RESURRECTION = 2,
  HANDLE_PINNED = 3,
};

// Each value contains the one before it: 0x3 is 0x1 | 0x2, and 0x7 adds 0x4. To ask whether
// optimization is off, test (flags & 0x3) == 0x3; a test for nonzero would also accept the
// default, 0x1.
enum CorDebugJITCompilerFlags : int32_t {
  CORDEBUG_JIT_DEFAULT = 0x1,
  CORDEBUG_JIT_DISABLE_OPTIMIZATION = 0x3,
  CORDEBUG_JIT_ENABLE_ENC = 0x7,
};

// Special ilOffset values of COR_DEBUG_IL_TO_NATIVE_MAP.
enum CorDebugIlToNativeMappingTypes : int32_t {
  // These are compared with ilOffset, which is unsigned: -1, -2 and -3 appear there as 0xFFFFFFFF,
  // 0xFFFFFFFE and 0xFFFFFFFD. Sort them out before any ordering test, or they pass for offsets
  // larger than any real one.
  NO_MAPPING = -1,
  PROLOG = -2,
  EPILOG = -3,
};

// Generic and x64 register indices (masks are 1 << index).
enum CorDebugRegister : int32_t {
  REGISTER_INSTRUCTION_POINTER = 0,
  REGISTER_STACK_POINTER = 1,
  REGISTER_FRAME_POINTER = 2,
  // The x64 names repeat the numbers of the generic ones, so either set may be used. In a switch
  // the two names for one number would be duplicate cases.
  REGISTER_AMD64_RIP = 0,
  REGISTER_AMD64_RSP = 1,
  REGISTER_AMD64_RBP = 2,
  REGISTER_AMD64_RAX = 3,
};

// Values are not used by this program; only the parameter size matters.
enum CorDebugInternalFrameType : int32_t {};
// An enum with a fixed underlying type may be empty and still hold any 32-bit value, so the
// runtime's number is stored intact although no name matches it.
enum CorDebugMDAFlags : int32_t {};

// ---------------------------------------------------------------------------
// Structures.

struct COR_DEBUG_STEP_RANGE {
  // The range is half open: {0x10, 0x18} covers 0x10 to 0x17, and a range ending at 0x18 joins one
  // that starts there without overlap. ICorDebugStepper::SetRangeIL decides whether the offsets
  // count IL or native code.
  ULONG32 startOffset;
  ULONG32 endOffset;  // exclusive
};
// StepRange takes an array of these, so the size is also the stride: with a count of 3 the callee
// reads 24 consecutive bytes.
static_assert(sizeof(COR_DEBUG_STEP_RANGE) == 8 && alignof(COR_DEBUG_STEP_RANGE) == 4);
static_assert(offsetof(COR_DEBUG_STEP_RANGE, endOffset) == 4);

struct COR_DEBUG_IL_TO_NATIVE_MAP {
  ULONG32 ilOffset;  // may be NO_MAPPING, PROLOG or EPILOG
  // Native positions are offsets within the code, not addresses. Several entries may carry the
  // same ilOffset, because one piece of IL can be compiled into separate stretches of machine
  // code.
  ULONG32 nativeStartOffset;
  ULONG32 nativeEndOffset;
};
// Three 4-byte fields without padding. GetILToNativeMapping fills an array of them, so a different
// size would misplace every entry after the first.
static_assert(sizeof(COR_DEBUG_IL_TO_NATIVE_MAP) == 12);

struct COR_ACTIVE_FUNCTION;  // only passed by pointer

// ---------------------------------------------------------------------------
// Interfaces that only appear as parameter types.

struct ICorDebugContext;
// These types stay incomplete: a pointer to one can be passed on, but no method can be called
// through it and it does not convert to IUnknown *, not even to call Release.
struct ICorDebugEditAndContinueSnapshot;
struct ICorDebugErrorInfoEnum;
struct IStream;

// Interfaces declared below, in an order where each base comes first.
struct ICorDebugProcess;
// The interfaces refer to one another in circles: a process hands out threads, and a thread hands
// back its process. No order of definitions alone could satisfy that, so the names are introduced
// first.
struct ICorDebugAppDomain;
struct ICorDebugAssembly;
struct ICorDebugThread;
struct ICorDebugChain;
struct ICorDebugFrame;
struct ICorDebugFunction;
struct ICorDebugCode;
struct ICorDebugModule;
struct ICorDebugClass;
struct ICorDebugBreakpoint;
struct ICorDebugFunctionBreakpoint;
struct ICorDebugModuleBreakpoint;
struct ICorDebugValueBreakpoint;
struct ICorDebugStepper;
struct ICorDebugValue;
struct ICorDebugObjectValue;
struct ICorDebugHandleValue;
struct ICorDebugType;
struct ICorDebugEval;
struct ICorDebugRegisterSet;
struct ICorDebugMDA;
struct ICorDebugController;
struct ICorDebugManagedCallback;
struct ICorDebugUnmanagedCallback;
struct ICorDebugEnum;
struct ICorDebugChainEnum;
struct ICorDebugFrameEnum;
struct ICorDebugValueEnum;
struct ICorDebugTypeEnum;
struct ICorDebugObjectEnum;
struct ICorDebugBreakpointEnum;
struct ICorDebugStepperEnum;
struct ICorDebugProcessEnum;
struct ICorDebugThreadEnum;
struct ICorDebugModuleEnum;
struct ICorDebugCodeEnum;
struct ICorDebugAppDomainEnum;
struct ICorDebugAssemblyEnum;

// ---------------------------------------------------------------------------
// Interface identifiers.

inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The identifiers starting 0x3d6f5f60 to 0x3d6f5f64 differ in the last digit only: managed
// callback, ICorDebug, controller, application domain, process. A slip there names another real
// interface, so the mistake might show only as a call through the wrong table.
inline constexpr GUID IID_ICorDebug = {0x3d6f5f61, 0x7538, 0x11d3, {0x8d, 0x5b, 0x00, 0x10, 0x4b, 0x35, 0xe7, 0xef}};
inline constexpr GUID IID_ICorDebugController = {0x3d6f5f62, 0x7538, 0x11d3, {0x8d, 0x5b, 0x00, 0x10, 0x4b, 0x35, 0xe7, 0xef}};
inline constexpr GUID IID_ICorDebugProcess = {0x3d6f5f64, 0x7538, 0x11d3, {0x8d, 0x5b, 0x00, 0x10, 0x4b, 0x35, 0xe7, 0xef}};
inline constexpr GUID IID_ICorDebugAppDomain = {0x3d6f5f63, 0x7538, 0x11d3, {0x8d, 0x5b, 0x00, 0x10, 0x4b, 0x35, 0xe7, 0xef}};
inline constexpr GUID IID_ICorDebugThread = {0x938c6d66, 0x7fb6, 0x4f69, {0xb3, 0x89, 0x42, 0x5b, 0x89, 0x87, 0x32, 0x9b}};
inline constexpr GUID IID_ICorDebugChain = {0xCC7BCAEE, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugFrame = {0xCC7BCAEF, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
// The IL and native frame identifiers also differ in a single digit, 0x03E26311 against
// 0x03E26314, though the two tables disagree from slot 11 on.
inline constexpr GUID IID_ICorDebugILFrame = {0x03E26311, 0x4F76, 0x11d3, {0x88, 0xC6, 0x00, 0x60, 0x97, 0x94, 0x54, 0x18}};
inline constexpr GUID IID_ICorDebugFunction = {0xCC7BCAF3, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugCode = {0xCC7BCAF4, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugModule = {0xdba2d8c1, 0xe5c5, 0x4069, {0x8c, 0x13, 0x10, 0xa7, 0xc6, 0xab, 0xf4, 0x3d}};
// A name with a 2, 3, 4 or 5 at its end is an interface of its own, not an extension of the
// unnumbered table. It is reached with QueryInterface, never by casting.
inline constexpr GUID IID_ICorDebugModule2 = {0x7FCC5FB5, 0x49C0, 0x41de, {0x99, 0x38, 0x3B, 0x88, 0xB5, 0xB9, 0xAD, 0xD7}};
inline constexpr GUID IID_ICorDebugClass = {0xCC7BCAF5, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugBreakpoint = {0xCC7BCAE8, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugFunctionBreakpoint = {0xCC7BCAE9, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugStepper = {0xCC7BCAEC, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugStepper2 = {0xC5B6E9C3, 0xE7D1, 0x4a8e, {0x87, 0x3B, 0x7F, 0x04, 0x7F, 0x07, 0x06, 0xF7}};
inline constexpr GUID IID_ICorDebugValue = {0xCC7BCAF7, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugValue2 = {0x5E0B54E7, 0xD88A, 0x4626, {0x94, 0x20, 0xA6, 0x91, 0xE0, 0xA7, 0x8B, 0x49}};
inline constexpr GUID IID_ICorDebugGenericValue = {0xCC7BCAF8, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugReferenceValue = {0xCC7BCAF9, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugHeapValue = {0xCC7BCAFA, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugObjectValue = {0x18AD3D6E, 0xB7D2, 0x11d2, {0xBD, 0x04, 0x00, 0x00, 0xF8, 0x08, 0x49, 0xBD}};
inline constexpr GUID IID_ICorDebugBoxValue = {0xCC7BCAFC, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugStringValue = {0xCC7BCAFD, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugArrayValue = {0x0405B0DF, 0xA660, 0x11d2, {0xBD, 0x02, 0x00, 0x00, 0xF8, 0x08, 0x49, 0xBD}};
inline constexpr GUID IID_ICorDebugType = {0xD613F0BB, 0xACE1, 0x4c19, {0xBD, 0x72, 0xE4, 0xC0, 0x8D, 0x5D, 0xA7, 0xF5}};
inline constexpr GUID IID_ICorDebugEnum = {0xCC7BCB01, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugChainEnum = {0xCC7BCB08, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
// The enumerators' last digits do not follow the order of this list: frames are 0x07 and chains
// 0x08, modules 0x09 and values 0x0A.
inline constexpr GUID IID_ICorDebugFrameEnum = {0xCC7BCB07, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugValueEnum = {0xCC7BCB0A, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugTypeEnum = {0x10F27499, 0x9DF2, 0x43ce, {0x83, 0x33, 0xA3, 0x21, 0xD7, 0xC9, 0x9C, 0xB4}};
inline constexpr GUID IID_ICorDebugObjectEnum = {0xCC7BCB02, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugBreakpointEnum = {0xCC7BCB03, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugStepperEnum = {0xCC7BCB04, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugProcessEnum = {0xCC7BCB05, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugThreadEnum = {0xCC7BCB06, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugModuleEnum = {0xCC7BCB09, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugCodeEnum = {0x55E96461, 0x9645, 0x45e4, {0xA2, 0xFF, 0x03, 0x67, 0x87, 0x7A, 0xBC, 0xDE}};
inline constexpr GUID IID_ICorDebugAppDomainEnum = {0x63ca1b24, 0x4359, 0x4883, {0xbd, 0x57, 0x13, 0xf8, 0x15, 0xf5, 0x87, 0x44}};
inline constexpr GUID IID_ICorDebugAssemblyEnum = {0x4a2a1ec9, 0x85ec, 0x4bfb, {0x9f, 0x15, 0xa8, 0x9f, 0xdf, 0xe0, 0xfe, 0x83}};
inline constexpr GUID IID_ICorDebugManagedCallback = {0x3d6f5f60, 0x7538, 0x11d3, {0x8d, 0x5b, 0x00, 0x10, 0x4b, 0x35, 0xe7, 0xef}};
// An object implementing several callback interfaces contains one vtable pointer for each, because
// every one of them derives from IUnknown separately. Its QueryInterface must return the address
// of the matching base, not merely the object's own address.
inline constexpr GUID IID_ICorDebugManagedCallback2 = {0x250E5EEA, 0xDB5C, 0x4C76, {0xB6, 0xF3, 0x8C, 0x46, 0xF1, 0x2E, 0x32, 0x03}};
inline constexpr GUID IID_ICorDebugManagedCallback3 = {0x264EA0FC, 0x2591, 0x49AA, {0x86, 0x8E, 0x83, 0x5E, 0x65, 0x15, 0x32, 0x3F}};
inline constexpr GUID IID_ICorDebugManagedCallback4 = {0x322911AE, 0x16A5, 0x49BA, {0x84, 0xA3, 0xED, 0x69, 0x67, 0x81, 0x38, 0xA3}};
inline constexpr GUID IID_ICorDebugUnmanagedCallback = {0x5263E909, 0x8CB5, 0x11d3, {0xBD, 0x2F, 0x00, 0x00, 0xF8, 0x08, 0x49, 0xBD}};
inline constexpr GUID IID_ICorDebugAssembly = {0xdf59507c, 0xd47a, 0x459e, {0xbc, 0xe2, 0x64, 0x27, 0xea, 0xc8, 0xfd, 0x06}};
inline constexpr GUID IID_ICorDebugThread2 = {0x2BD956D9, 0x7B07, 0x4bef, {0x8A, 0x98, 0x12, 0xAA, 0x86, 0x24, 0x17, 0xC5}};
inline constexpr GUID IID_ICorDebugILFrame2 = {0x5D88A994, 0x6C30, 0x479b, {0x89, 0x0F, 0xBC, 0xEF, 0x88, 0xB1, 0x29, 0xA5}};
inline constexpr GUID IID_ICorDebugNativeFrame = {0x03E26314, 0x4F76, 0x11d3, {0x88, 0xC6, 0x00, 0x60, 0x97, 0x94, 0x54, 0x18}};
inline constexpr GUID IID_ICorDebugInternalFrame = {0xB92CC7F7, 0x9D2D, 0x45c4, {0xBC, 0x2B, 0x62, 0x1F, 0xCC, 0x9D, 0xFB, 0xF4}};
inline constexpr GUID IID_ICorDebugFunction2 = {0xEF0C490B, 0x94C3, 0x4e4d, {0xB6, 0x29, 0xDD, 0xC1, 0x34, 0xC5, 0x32, 0xD8}};
inline constexpr GUID IID_ICorDebugClass2 = {0xB008EA8D, 0x7AB1, 0x43f7, {0xBB, 0x20, 0xFB, 0xB5, 0xA0, 0x40, 0x38, 0xAE}};
inline constexpr GUID IID_ICorDebugEval = {0xCC7BCAF6, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugEval2 = {0xFB0D9CE7, 0xBE66, 0x4683, {0x9D, 0x32, 0xA4, 0x2A, 0x04, 0xE2, 0xFD, 0x91}};
inline constexpr GUID IID_ICorDebugHeapValue2 = {0xE3AC4D6C, 0x9CB7, 0x43e6, {0x96, 0xCC, 0xB2, 0x15, 0x40, 0xE5, 0x08, 0x3C}};
inline constexpr GUID IID_ICorDebugHandleValue = {0x029596E8, 0x276B, 0x46a1, {0x98, 0x21, 0x73, 0x2E, 0x96, 0xBB, 0xB0, 0x0B}};
inline constexpr GUID IID_ICorDebugObjectValue2 = {0x49E4A320, 0x4A9B, 0x4eca, {0xB1, 0x05, 0x22, 0x9F, 0xB7, 0xD5, 0x00, 0x9F}};
inline constexpr GUID IID_ICorDebugRegisterSet = {0xCC7BCB0B, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugModuleBreakpoint = {0xCC7BCAEA, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugValueBreakpoint = {0xCC7BCAEB, 0x8A68, 0x11d2, {0x98, 0x3C, 0x00, 0x00, 0xF8, 0x08, 0x34, 0x2D}};
inline constexpr GUID IID_ICorDebugMDA = {0xCC726F2F, 0x1DB7, 0x459b, {0xB0, 0xEC, 0x05, 0xF0, 0x1D, 0x84, 0x1B, 0x42}};

// ---------------------------------------------------------------------------
// Root.

struct IUnknown {
  // On success the caller owns the new reference and must release it; com_qi does so by putting it
  // on the tracked list. The pointer stored in ppvObject belongs to the table named by riid and
  // may be cast to that type only.
  virtual HRESULT QueryInterface(const GUID &riid, void **ppvObject) = 0;  // 0
  // Needed when a pointer received as an argument is to be kept after the call returns. The
  // returned count is good for diagnostics at most, as other holders may change it at any time.
  virtual ULONG AddRef() = 0;                                              // 1
  // Once the last reference is dropped the object may be gone, so the pointer must not be used
  // afterwards. com_release_tracked makes one such call for each entry, which is why an object
  // tracked twice needs two references.
  virtual ULONG Release() = 0;                                             // 2
};

// ---------------------------------------------------------------------------
// Process control.

struct ICorDebug : IUnknown {
  // Has to come before the other methods of this interface. The first slot after IUnknown's three
  // is number 3, at byte 24 of the table with 8-byte pointers.
  virtual HRESULT Initialize() = 0;                                              // 3
  // Ends the use of the whole debugging object and belongs after the debugged processes have
  // exited or been detached. It is not ICorDebugController::Terminate, which kills a target.
  virtual HRESULT Terminate() = 0;                                               // 4
  // Must be set between Initialize and the launch or attach, because events start to arrive as
  // soon as there is a process.
  virtual HRESULT SetManagedHandler(ICorDebugManagedCallback *pCallback) = 0;    // 5
  virtual HRESULT SetUnmanagedHandler(ICorDebugUnmanagedCallback *pCallback) = 0;// 6
  // Twelve arguments besides the object itself: on x64 Linux six fit in registers and the rest go
  // on the stack, so dropping or reordering one shifts those behind it. lpCommandLine is not const
  // and wants a writable buffer.
  virtual HRESULT CreateProcess(const WCHAR *lpApplicationName, WCHAR *lpCommandLine,
                                LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                DWORD dwCreationFlags, void *lpEnvironment,
                                const WCHAR *lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                                LPPROCESS_INFORMATION lpProcessInformation,
                                CorDebugCreateProcessFlags debuggingFlags,
                                ICorDebugProcess **ppProcess) = 0;               // 7
  // win32Attach chooses mixed native and managed debugging; FALSE asks for managed only. The
  // returned process is just the beginning: the target's present state is then reported through
  // the managed callback.
  virtual HRESULT DebugActiveProcess(DWORD id, BOOL win32Attach, ICorDebugProcess **ppProcess) = 0;  // 8
  virtual HRESULT EnumerateProcesses(ICorDebugProcessEnum **ppProcess) = 0;      // 9
  virtual HRESULT GetProcess(DWORD dwProcessId, ICorDebugProcess **ppProcess) = 0;  // 10
  virtual HRESULT CanLaunchOrAttach(DWORD dwProcessId, BOOL win32DebuggingEnabled) = 0;  // 11
};

struct ICorDebugController : IUnknown {
  // Stops are counted. An explicit Stop and a delivered callback each add one, and the target runs
  // again only after as many calls of Continue.
  virtual HRESULT Stop(DWORD dwTimeoutIgnored) = 0;                              // 3
  // After this the frames, chains and ordinary values obtained during the stop are no longer
  // valid, which is why com_release_tracked has to run just before and not after. fIsOutOfBand is
  // FALSE for managed events.
  virtual HRESULT Continue(BOOL fIsOutOfBand) = 0;                               // 4
  virtual HRESULT IsRunning(BOOL *pbRunning) = 0;                                // 5
  // Tells whether more events are waiting to be delivered. With a null pThread the question covers
  // all threads rather than one.
  virtual HRESULT HasQueuedCallbacks(ICorDebugThread *pThread, BOOL *pbQueued) = 0;  // 6
  virtual HRESULT EnumerateThreads(ICorDebugThreadEnum **ppThreads) = 0;         // 7
  // pExceptThisThread is left as it is, which allows one thread to run alone: suspend the others
  // with this call, then continue.
  virtual HRESULT SetAllThreadsDebugState(CorDebugThreadState state,
                                          ICorDebugThread *pExceptThisThread) = 0;  // 8
  virtual HRESULT Detach() = 0;                                                  // 9
  // Kills the target with the given exit code. It sits in slot 10, while the method of the same
  // name in ICorDebug is slot 4, has no argument and ends the debugging object.
  virtual HRESULT Terminate(UINT exitCode) = 0;                                  // 10
  // Slots 11 and 12 are held by two methods nobody should call. Without them
  // ICorDebugProcess::GetID would be looked up in slot 11 instead of 13.
  virtual HRESULT CanCommitChanges(ULONG cSnapshots, ICorDebugEditAndContinueSnapshot *pSnapshots[],
                                   ICorDebugErrorInfoEnum **pError) = 0;         // 11 deprecated
  virtual HRESULT CommitChanges(ULONG cSnapshots, ICorDebugEditAndContinueSnapshot *pSnapshots[],
                                ICorDebugErrorInfoEnum **pError) = 0;            // 12 deprecated
};

struct ICorDebugProcess : ICorDebugController {
  // IUnknown's three slots and the controller's ten come first, which puts this method in slot 13.
  virtual HRESULT GetID(DWORD *pdwProcessId) = 0;                                // 13
  virtual HRESULT GetHandle(HPROCESS *phProcessHandle) = 0;                      // 14
  virtual HRESULT GetThread(DWORD dwThreadId, ICorDebugThread **ppThread) = 0;   // 15
  virtual HRESULT EnumerateObjects(ICorDebugObjectEnum **ppObjects) = 0;         // 16 not implemented
  virtual HRESULT IsTransitionStub(CORDB_ADDRESS address, BOOL *pbTransitionStub) = 0;  // 17
  virtual HRESULT IsOSSuspended(DWORD threadID, BOOL *pbSuspended) = 0;          // 18
  // The caller supplies the buffer and its size in bytes; the layout is the platform's thread
  // context, which is why only raw bytes are declared here.
  virtual HRESULT GetThreadContext(DWORD threadID, ULONG32 contextSize, BYTE context[]) = 0;  // 19
  virtual HRESULT SetThreadContext(DWORD threadID, ULONG32 contextSize, BYTE context[]) = 0;  // 20
  // The call may copy less than was asked for, so only the first *read bytes of the buffer are
  // valid and that count must be looked at besides the result. size is 32 bits wide, so larger
  // areas take several calls.
  virtual HRESULT ReadMemory(CORDB_ADDRESS address, DWORD size, BYTE buffer[], SIZE_T *read) = 0;  // 21
  // buffer is the source here even though it is not const. *written has to be compared with size
  // to notice a partial write.
  virtual HRESULT WriteMemory(CORDB_ADDRESS address, DWORD size, BYTE buffer[], SIZE_T *written) = 0;  // 22
  virtual HRESULT ClearCurrentException(DWORD threadID) = 0;                     // 23
  virtual HRESULT EnableLogMessages(BOOL fOnOff) = 0;                            // 24
  virtual HRESULT ModifyLogSwitch(WCHAR *pLogSwitchName, LONG lLevel) = 0;       // 25
  virtual HRESULT EnumerateAppDomains(ICorDebugAppDomainEnum **ppAppDomains) = 0;  // 26
  virtual HRESULT GetObject(ICorDebugValue **ppObject) = 0;                      // 27 not implemented
  virtual HRESULT ThreadForFiberCookie(DWORD fiberCookie, ICorDebugThread **ppThread) = 0;  // 28 deprecated
  virtual HRESULT GetHelperThreadID(DWORD *pThreadID) = 0;                       // 29
};

// Branches off the same controller as ICorDebugProcess, so its own methods also begin at slot 13.
// There it is GetProcess, in the process GetID: a controller pointer must be resolved with
// QueryInterface before either is called.
struct ICorDebugAppDomain : ICorDebugController {
  virtual HRESULT GetProcess(ICorDebugProcess **ppProcess) = 0;                  // 13
  virtual HRESULT EnumerateAssemblies(ICorDebugAssemblyEnum **ppAssemblies) = 0; // 14
  virtual HRESULT GetModuleFromMetaDataInterface(IUnknown *pIMetaData, ICorDebugModule **ppModule) = 0;  // 15
  virtual HRESULT EnumerateBreakpoints(ICorDebugBreakpointEnum **ppBreakpoints) = 0;  // 16
  virtual HRESULT EnumerateSteppers(ICorDebugStepperEnum **ppSteppers) = 0;      // 17
  virtual HRESULT IsAttached(BOOL *pbAttached) = 0;                              // 18 deprecated
  // The usual pattern for names: a first call with cchName 0 and no buffer reports the length in
  // *pcchName, a second fetches the text. The length counts the final NUL, so "app.dll" needs 8
  // units, not 7.
  virtual HRESULT GetName(ULONG32 cchName, ULONG32 *pcchName, WCHAR szName[]) = 0;  // 19
  virtual HRESULT GetObject(ICorDebugValue **ppObject) = 0;                      // 20
  virtual HRESULT Attach() = 0;                                                  // 21 deprecated
  virtual HRESULT GetID(ULONG32 *pId) = 0;                                       // 22
};

struct ICorDebugAssembly : IUnknown {
  virtual HRESULT GetProcess(ICorDebugProcess **ppProcess) = 0;                  // 3
  virtual HRESULT GetAppDomain(ICorDebugAppDomain **ppAppDomain) = 0;            // 4
  virtual HRESULT EnumerateModules(ICorDebugModuleEnum **ppModules) = 0;         // 5
  // Must stay although it is not implemented: it keeps GetName in slot 7. Both have the same
  // parameters, so a shift by one would compile and call the wrong method.
  virtual HRESULT GetCodeBase(ULONG32 cchName, ULONG32 *pcchName, WCHAR szName[]) = 0;  // 6 not implemented
  virtual HRESULT GetName(ULONG32 cchName, ULONG32 *pcchName, WCHAR szName[]) = 0;  // 7
};

// ---------------------------------------------------------------------------
// Threads, chains and frames.

struct ICorDebugThread : IUnknown {
  virtual HRESULT GetProcess(ICorDebugProcess **ppProcess) = 0;                  // 3
  virtual HRESULT GetID(DWORD *pdwThreadId) = 0;                                 // 4
  virtual HRESULT GetHandle(HTHREAD *phThreadHandle) = 0;                        // 5
  virtual HRESULT GetAppDomain(ICorDebugAppDomain **ppAppDomain) = 0;            // 6
  // Takes effect at the next Continue. The state persists after that, so a thread suspended here
  // stays suspended until it is set to THREAD_RUN again.
  virtual HRESULT SetDebugState(CorDebugThreadState state) = 0;                  // 7
  virtual HRESULT GetDebugState(CorDebugThreadState *pState) = 0;                // 8
  // Fills a combination of CorDebugUserState bits although the parameter type suggests a single
  // value.
  virtual HRESULT GetUserState(CorDebugUserState *pState) = 0;                   // 9
  virtual HRESULT GetCurrentException(ICorDebugValue **ppExceptionObject) = 0;   // 10
  virtual HRESULT ClearCurrentException() = 0;                                   // 11
  // A stepper made here starts from the thread's active frame; ICorDebugFrame::CreateStepper, in
  // slot 10 there, starts from the frame it is called on.
  virtual HRESULT CreateStepper(ICorDebugStepper **ppStepper) = 0;               // 12
  virtual HRESULT EnumerateChains(ICorDebugChainEnum **ppChains) = 0;            // 13
  virtual HRESULT GetActiveChain(ICorDebugChain **ppChain) = 0;                  // 14
  virtual HRESULT GetActiveFrame(ICorDebugFrame **ppFrame) = 0;                  // 15
  virtual HRESULT GetRegisterSet(ICorDebugRegisterSet **ppRegisters) = 0;        // 16
  // An evaluation object belongs to this thread. Setting up a call on it runs nothing yet; the
  // code runs when the process continues, and the end is reported by EvalComplete or
  // EvalException.
  virtual HRESULT CreateEval(ICorDebugEval **ppEval) = 0;                        // 17
  virtual HRESULT GetObject(ICorDebugValue **ppObject) = 0;                      // 18
};

// Its numbering starts again at 3, where ICorDebugThread has GetProcess. Casting a thread pointer
// to this type would therefore call GetProcess with GetActiveFunctions' arguments; use com_qi.
struct ICorDebugThread2 : IUnknown {
  virtual HRESULT GetActiveFunctions(ULONG32 cFunctions, ULONG32 *pcFunctions,
                                     COR_ACTIVE_FUNCTION pFunctions[]) = 0;      // 3
  virtual HRESULT GetConnectionID(CONNID *pdwConnectionId) = 0;                  // 4
  virtual HRESULT GetTaskID(TASKID *pTaskId) = 0;                                // 5
  // The operating system's id at this moment. Volatile, because the runtime does not promise that
  // a managed thread stays on one system thread, so it should not be kept as the thread's key.
  virtual HRESULT GetVolatileOSThreadID(DWORD *pdwTid) = 0;                      // 6
  // Abandons the current exception and resumes in pFrame, provided the exception callback carried
  // DEBUG_EXCEPTION_CAN_BE_INTERCEPTED.
  virtual HRESULT InterceptCurrentException(ICorDebugFrame *pFrame) = 0;         // 7
};

// A chain is a stretch of one thread's stack whose frames belong together. Walking the whole stack
// means two loops: over the chains, and within each over its frames.
struct ICorDebugChain : IUnknown {
  virtual HRESULT GetThread(ICorDebugThread **ppThread) = 0;                     // 3
  virtual HRESULT GetStackRange(CORDB_ADDRESS *pStart, CORDB_ADDRESS *pEnd) = 0; // 4
  virtual HRESULT GetContext(ICorDebugContext **ppContext) = 0;                  // 5 not implemented
  virtual HRESULT GetCaller(ICorDebugChain **ppChain) = 0;                       // 6
  virtual HRESULT GetCallee(ICorDebugChain **ppChain) = 0;                       // 7
  virtual HRESULT GetPrevious(ICorDebugChain **ppChain) = 0;                     // 8
  virtual HRESULT GetNext(ICorDebugChain **ppChain) = 0;                         // 9
  virtual HRESULT IsManaged(BOOL *pManaged) = 0;                                 // 10
  virtual HRESULT EnumerateFrames(ICorDebugFrameEnum **ppFrames) = 0;            // 11
  virtual HRESULT GetActiveFrame(ICorDebugFrame **ppFrame) = 0;                  // 12
  virtual HRESULT GetRegisterSet(ICorDebugRegisterSet **ppRegisters) = 0;        // 13
  virtual HRESULT GetReason(CorDebugChainReason *pReason) = 0;                   // 14
};

// Base of the IL, native and internal frames, which all begin their own methods at slot 11 with
// different meanings. A plain frame pointer does not reveal which it is; QueryInterface must tell.
// Frames do not survive Continue.
struct ICorDebugFrame : IUnknown {
  virtual HRESULT GetChain(ICorDebugChain **ppChain) = 0;                        // 3
  virtual HRESULT GetCode(ICorDebugCode **ppCode) = 0;                           // 4
  virtual HRESULT GetFunction(ICorDebugFunction **ppFunction) = 0;               // 5
  // The token alone is ambiguous, since two modules can contain the same number; the module comes
  // from GetFunction and then GetModule.
  virtual HRESULT GetFunctionToken(mdMethodDef *pToken) = 0;                     // 6
  virtual HRESULT GetStackRange(CORDB_ADDRESS *pStart, CORDB_ADDRESS *pEnd) = 0; // 7
  // Leads outwards, to the frame that called this one, and GetCallee leads inwards. Either may
  // have nothing to return at the end of the chain, so the pointer has to be checked before it is
  // used.
  virtual HRESULT GetCaller(ICorDebugFrame **ppFrame) = 0;                       // 8
  virtual HRESULT GetCallee(ICorDebugFrame **ppFrame) = 0;                       // 9
  virtual HRESULT CreateStepper(ICorDebugStepper **ppStepper) = 0;               // 10
};

struct ICorDebugILFrame : ICorDebugFrame {
  // Both results belong together: the offset is to be trusted only as far as the mapping result
  // allows.
  virtual HRESULT GetIP(ULONG32 *pnOffset, CorDebugMappingResult *pMappingResult) = 0;  // 11
  // Moves execution without running what lies between. CanSetIP, in slot 19, answers beforehand
  // whether the offset is acceptable, and frames fetched before the move should be fetched again.
  virtual HRESULT SetIP(ULONG32 nOffset) = 0;                                    // 12
  virtual HRESULT EnumerateLocalVariables(ICorDebugValueEnum **ppValueEnum) = 0; // 13
  // Indexes follow the method's local variable signature, not the names in the source. A variable
  // the compiler has optimized away gives an error for its index while its neighbours can still be
  // read.
  virtual HRESULT GetLocalVariable(DWORD dwIndex, ICorDebugValue **ppValue) = 0; // 14
  virtual HRESULT EnumerateArguments(ICorDebugValueEnum **ppValueEnum) = 0;      // 15
  // In an instance method index 0 is the object itself, so the first declared parameter is at
  // index 1; in a static method it is at index 0.
  virtual HRESULT GetArgument(DWORD dwIndex, ICorDebugValue **ppValue) = 0;      // 16
  virtual HRESULT GetStackDepth(ULONG32 *pDepth) = 0;                            // 17 not implemented
  virtual HRESULT GetStackValue(DWORD dwIndex, ICorDebugValue **ppValue) = 0;    // 18 not implemented
  virtual HRESULT CanSetIP(ULONG32 nOffset) = 0;                                 // 19
};

struct ICorDebugILFrame2 : IUnknown {
  virtual HRESULT RemapFunction(ULONG32 newILOffset) = 0;                        // 3
  // Lists the type arguments of the declaring type first and then the method's own. For a method
  // with one parameter in a type with two, the third entry is the method's.
  virtual HRESULT EnumerateTypeParameters(ICorDebugTypeEnum **ppTyParEnum) = 0;  // 4
};

struct ICorDebugNativeFrame : ICorDebugFrame {
  // Slot 11 as in ICorDebugILFrame, but with one parameter instead of two. Called through the
  // wrong type, the other method would store its mapping result through whatever the second
  // argument register happened to hold.
  virtual HRESULT GetIP(ULONG32 *pnOffset) = 0;                                  // 11
  virtual HRESULT SetIP(ULONG32 nOffset) = 0;                                    // 12
  virtual HRESULT GetRegisterSet(ICorDebugRegisterSet **ppRegisters) = 0;        // 13
  // The runtime cannot know the type of a bare register, so the caller describes it with a
  // signature, cbSigBlob bytes long, and gets back a value object like that of any variable.
  virtual HRESULT GetLocalRegisterValue(CorDebugRegister reg, ULONG cbSigBlob, PCCOR_SIGNATURE pvSigBlob,
                                        ICorDebugValue **ppValue) = 0;           // 14
  // For a value split into two halves. The high half is named first; the two mixed variants below
  // keep that order, with one half in a register and the other in memory.
  virtual HRESULT GetLocalDoubleRegisterValue(CorDebugRegister highWordReg, CorDebugRegister lowWordReg,
                                              ULONG cbSigBlob, PCCOR_SIGNATURE pvSigBlob,
                                              ICorDebugValue **ppValue) = 0;     // 15
  virtual HRESULT GetLocalMemoryValue(CORDB_ADDRESS address, ULONG cbSigBlob, PCCOR_SIGNATURE pvSigBlob,
                                      ICorDebugValue **ppValue) = 0;             // 16
  virtual HRESULT GetLocalRegisterMemoryValue(CorDebugRegister highWordReg, CORDB_ADDRESS lowWordAddress,
                                              ULONG cbSigBlob, PCCOR_SIGNATURE pvSigBlob,
                                              ICorDebugValue **ppValue) = 0;     // 17
  virtual HRESULT GetLocalMemoryRegisterValue(CORDB_ADDRESS highWordAddress, CorDebugRegister lowWordRegister,
                                              ULONG cbSigBlob, PCCOR_SIGNATURE pvSigBlob,
                                              ICorDebugValue **ppValue) = 0;     // 18
  virtual HRESULT CanSetIP(ULONG32 nOffset) = 0;                                 // 19
};

struct ICorDebugInternalFrame : ICorDebugFrame {
  virtual HRESULT GetFrameType(CorDebugInternalFrameType *pType) = 0;            // 11
};

struct ICorDebugRegisterSet : IUnknown {
  // One bit for each register that can be read in this frame. Frames further up the stack may
  // offer fewer than the top one, so the mask should be checked before GetRegisters.
  virtual HRESULT GetRegistersAvailable(ULONG64 *pAvailable) = 0;                // 3
  // The buffer is filled without gaps in ascending register order, not indexed by register number:
  // mask 0xA (bits 1 and 3) puts RSP into regBuffer[0] and RAX into regBuffer[1], with regCount 2.
  virtual HRESULT GetRegisters(ULONG64 mask, ULONG32 regCount, CORDB_REGISTER regBuffer[]) = 0;  // 4
  virtual HRESULT SetRegisters(ULONG64 mask, ULONG32 regCount, CORDB_REGISTER regBuffer[]) = 0;  // 5 not implemented
  virtual HRESULT GetThreadContext(ULONG32 contextSize, BYTE context[]) = 0;     // 6
  virtual HRESULT SetThreadContext(ULONG32 contextSize, BYTE context[]) = 0;     // 7
};

// ---------------------------------------------------------------------------
// Code, functions, modules, classes.

struct ICorDebugFunction : IUnknown {
  virtual HRESULT GetModule(ICorDebugModule **ppModule) = 0;                     // 3
  virtual HRESULT GetClass(ICorDebugClass **ppClass) = 0;                        // 4
  virtual HRESULT GetToken(mdMethodDef *pMethodDef) = 0;                         // 5
  // IL and native code come as the same type, and offsets mean something different in each;
  // ICorDebugCode::IsIL tells them apart. Native code exists only after the method has been
  // compiled, so the method below can fail where this one succeeds.
  virtual HRESULT GetILCode(ICorDebugCode **ppCode) = 0;                         // 6
  virtual HRESULT GetNativeCode(ICorDebugCode **ppCode) = 0;                     // 7
  // Breaks at the start of the function. For a position inside it, take the code object and use
  // its CreateBreakpoint with an offset.
  virtual HRESULT CreateBreakpoint(ICorDebugFunctionBreakpoint **ppBreakpoint) = 0;  // 8
  // A method without locals has no such signature and yields a token whose row is 0, which must
  // not be looked up.
  virtual HRESULT GetLocalVarSigToken(mdSignature *pmdSig) = 0;                  // 9
  // The newest version of the function; ICorDebugFunction2::GetVersionNumber gives that of this
  // particular object. They differ once the function has been edited while older code still runs.
  virtual HRESULT GetCurrentVersionNumber(ULONG32 *pnCurrentVersion) = 0;        // 10
};

struct ICorDebugFunction2 : IUnknown {
  virtual HRESULT SetJMCStatus(BOOL bIsJustMyCode) = 0;                          // 3
  virtual HRESULT GetJMCStatus(BOOL *pbIsJustMyCode) = 0;                        // 4
  virtual HRESULT EnumerateNativeCode(ICorDebugCodeEnum **ppCodeEnum) = 0;       // 5 not implemented
  virtual HRESULT GetVersionNumber(ULONG32 *pnVersion) = 0;                      // 6
};

struct ICorDebugCode : IUnknown {
  virtual HRESULT IsIL(BOOL *pbIL) = 0;                                          // 3
  virtual HRESULT GetFunction(ICorDebugFunction **ppFunction) = 0;               // 4
  virtual HRESULT GetAddress(CORDB_ADDRESS *pStart) = 0;                         // 5
  virtual HRESULT GetSize(ULONG32 *pcBytes) = 0;                                 // 6
  // The offset is counted in the code the object stands for: IL bytes on an IL object, machine
  // code bytes on a native one. The same number on the wrong object marks another place.
  virtual HRESULT CreateBreakpoint(ULONG32 offset, ICorDebugFunctionBreakpoint **ppBreakpoint) = 0;  // 7
  // startOffset is included and endOffset is not, so 0 and the result of GetSize ask for
  // everything. cBufferAlloc limits what is stored.
  virtual HRESULT GetCode(ULONG32 startOffset, ULONG32 endOffset, ULONG32 cBufferAlloc, BYTE buffer[],
                          ULONG32 *pcBufferSize) = 0;                            // 8
  virtual HRESULT GetVersionNumber(ULONG32 *nVersion) = 0;                       // 9
  // Asking with cMap 0 yields the number of entries in *pcMap; a second call with an array of that
  // size fetches them.
  virtual HRESULT GetILToNativeMapping(ULONG32 cMap, ULONG32 *pcMap, COR_DEBUG_IL_TO_NATIVE_MAP map[]) = 0;  // 10
  virtual HRESULT GetEnCRemapSequencePoints(ULONG32 cMap, ULONG32 *pcMap, ULONG32 offsets[]) = 0;  // 11
};

struct ICorDebugModule : IUnknown {
  virtual HRESULT GetProcess(ICorDebugProcess **ppProcess) = 0;                  // 3
  virtual HRESULT GetBaseAddress(CORDB_ADDRESS *pAddress) = 0;                   // 4
  virtual HRESULT GetAssembly(ICorDebugAssembly **ppAssembly) = 0;               // 5
  virtual HRESULT GetName(ULONG32 cchName, ULONG32 *pcchName, WCHAR szName[]) = 0;  // 6
  // Belongs in the LoadModule callback, before methods of the module are compiled; code that is
  // already compiled keeps the form it has.
  virtual HRESULT EnableJITDebugging(BOOL bTrackJITInfo, BOOL bAllowJitOpts) = 0;   // 7
  virtual HRESULT EnableClassLoadCallbacks(BOOL bClassLoadCallbacks) = 0;        // 8
  virtual HRESULT GetFunctionFromToken(mdMethodDef methodDef, ICorDebugFunction **ppFunction) = 0;  // 9
  // Two more unimplemented methods follow at slots 12 and 13. Only because all three are declared
  // does GetMetaDataInterface land in slot 14.
  virtual HRESULT GetFunctionFromRVA(CORDB_ADDRESS rva, ICorDebugFunction **ppFunction) = 0;  // 10 not implemented
  virtual HRESULT GetClassFromToken(mdTypeDef typeDef, ICorDebugClass **ppClass) = 0;  // 11
  virtual HRESULT CreateBreakpoint(ICorDebugModuleBreakpoint **ppBreakpoint) = 0;  // 12 not implemented
  virtual HRESULT GetEditAndContinueSnapshot(ICorDebugEditAndContinueSnapshot **ppEditAndContinueSnapshot) = 0;  // 13 deprecated
  // The pointer is typed IUnknown, but it leads to the table of the interface named by riid and is
  // to be cast to that type. The reference belongs to the caller.
  virtual HRESULT GetMetaDataInterface(const GUID &riid, IUnknown **ppObj) = 0;  // 14
  virtual HRESULT GetToken(mdModule *pToken) = 0;                                // 15
  // A dynamic module can gain types while it runs, so metadata read earlier may be out of date.
  // IsInMemory is a separate question: whether the module was loaded from memory and has no file
  // to open.
  virtual HRESULT IsDynamic(BOOL *pDynamic) = 0;                                 // 16
  virtual HRESULT GetGlobalVariableValue(mdFieldDef fieldDef, ICorDebugValue **ppValue) = 0;  // 17
  virtual HRESULT GetSize(ULONG32 *pcBytes) = 0;                                 // 18
  virtual HRESULT IsInMemory(BOOL *pInMemory) = 0;                               // 19
};

struct ICorDebugModule2 : IUnknown {
  // Sets the mark for the whole module; the methods listed in pTokens get the opposite one. With
  // cTokens 0 there are no exceptions.
  virtual HRESULT SetJMCStatus(BOOL bIsJustMyCode, ULONG32 cTokens, mdToken pTokens[]) = 0;  // 3
  // Each length comes right before its array and counts bytes. The metadata and IL are changes
  // relative to the module as it now stands, so edits have to be applied in the order in which
  // they were made.
  virtual HRESULT ApplyChanges(ULONG cbMetadata, BYTE pbMetadata[], ULONG cbIL, BYTE pbIL[]) = 0;  // 4
  // Takes CorDebugJITCompilerFlags as a bare DWORD. Like EnableJITDebugging it is meant for the
  // LoadModule callback, before anything in the module is compiled.
  virtual HRESULT SetJITCompilerFlags(DWORD dwFlags) = 0;                        // 5
  virtual HRESULT GetJITCompilerFlags(DWORD *pdwFlags) = 0;                      // 6
  virtual HRESULT ResolveAssembly(mdToken tkAssemblyRef, ICorDebugAssembly **ppAssembly) = 0;  // 7
};

struct ICorDebugClass : IUnknown {
  virtual HRESULT GetModule(ICorDebugModule **pModule) = 0;                      // 3
  virtual HRESULT GetToken(mdTypeDef *pTypeDef) = 0;                             // 4
  // pFrame is needed for statics that exist once per thread, where the frame tells which copy is
  // meant. For a generic type use ICorDebugType::GetStaticFieldValue, because a class object does
  // not know the type arguments.
  virtual HRESULT GetStaticFieldValue(mdFieldDef fieldDef, ICorDebugFrame *pFrame, ICorDebugValue **ppValue) = 0;  // 5
};

struct ICorDebugClass2 : IUnknown {
  // Builds a constructed type from a class and its arguments. elementType has to say whether the
  // class is a CLASS or a VALUETYPE, which the class object does not tell by itself.
  virtual HRESULT GetParameterizedType(CorElementType elementType, ULONG32 nTypeArgs, ICorDebugType *ppTypeArgs[],
                                       ICorDebugType **ppType) = 0;              // 3
  virtual HRESULT SetJMCStatus(BOOL bIsJustMyCode) = 0;                          // 4
};

// ---------------------------------------------------------------------------
// Breakpoints and steppers.

struct ICorDebugBreakpoint : IUnknown {
  // Switches the breakpoint on or off and keeps the object, so it can be disabled and enabled
  // again without looking up its place anew.
  virtual HRESULT Activate(BOOL bActive) = 0;                                    // 3
  virtual HRESULT IsActive(BOOL *pbActive) = 0;                                  // 4
};

// The Breakpoint callback hands over the base type only. Slot 5 is GetFunction here, GetModule and
// GetValue in the two kinds below, so the kind must be settled with QueryInterface first.
struct ICorDebugFunctionBreakpoint : ICorDebugBreakpoint {
  virtual HRESULT GetFunction(ICorDebugFunction **ppFunction) = 0;               // 5
  virtual HRESULT GetOffset(ULONG32 *pnOffset) = 0;                              // 6
};

struct ICorDebugModuleBreakpoint : ICorDebugBreakpoint {
  virtual HRESULT GetModule(ICorDebugModule **ppModule) = 0;                     // 5
};

struct ICorDebugValueBreakpoint : ICorDebugBreakpoint {
  virtual HRESULT GetValue(ICorDebugValue **ppValue) = 0;                        // 5
};

// Order matters: set the masks, the range unit and the just-my-code option first, then one of
// Step, StepRange or StepOut, then continue the process. A completed step is reported by
// StepComplete and leaves the stepper inactive until it is started again.
struct ICorDebugStepper : IUnknown {
  virtual HRESULT IsActive(BOOL *pbActive) = 0;                                  // 3
  virtual HRESULT Deactivate() = 0;                                              // 4
  virtual HRESULT SetInterceptMask(CorDebugIntercept mask) = 0;                  // 5
  virtual HRESULT SetUnmappedStopMask(CorDebugUnmappedStop mask) = 0;            // 6
  virtual HRESULT Step(BOOL bStepIn) = 0;                                        // 7
  // Runs until execution leaves the given ranges, which is how a source line that consists of
  // several stretches of code is stepped as one. bStepIn decides whether a call stops inside the
  // callee or is run through.
  virtual HRESULT StepRange(BOOL bStepIn, COR_DEBUG_STEP_RANGE ranges[], ULONG32 cRangeCount) = 0;  // 8
  virtual HRESULT StepOut() = 0;                                                 // 9
  // Switches the ranges of StepRange between IL offsets and native offsets, so it has to be called
  // before StepRange.
  virtual HRESULT SetRangeIL(BOOL bIL) = 0;                                      // 10
};

struct ICorDebugStepper2 : IUnknown {
  // Such a stepper passes over functions not marked as the user's own. The marks come from the
  // SetJMCStatus methods of module, class and function, so without them the option has nothing to
  // work with.
  virtual HRESULT SetJMC(BOOL fIsJMCStepper) = 0;                                // 3
};

// ---------------------------------------------------------------------------
// Values.

struct ICorDebugValue : IUnknown {
  virtual HRESULT GetType(CorElementType *pType) = 0;                            // 3
  // For a generic value this is the number of bytes GetValue will write, so it is the call to make
  // before choosing a buffer. For a reference it is the size of the reference, not of the object
  // behind it.
  virtual HRESULT GetSize(ULONG32 *pSize) = 0;                                   // 4
  // Zero when the value has no address, for instance because it lives in a register; such a value
  // can still be read through its own interface.
  virtual HRESULT GetAddress(CORDB_ADDRESS *pAddress) = 0;                       // 5
  virtual HRESULT CreateBreakpoint(ICorDebugValueBreakpoint **ppBreakpoint) = 0; // 6 not implemented
};

struct ICorDebugValue2 : IUnknown {
  virtual HRESULT GetExactType(ICorDebugType **ppType) = 0;                      // 3
};

struct ICorDebugGenericValue : ICorDebugValue {
  // No length is passed: the callee writes as many bytes as GetSize reports. A fixed 8-byte buffer
  // holds any primitive, but a larger value type would overrun it.
  virtual HRESULT GetValue(void *pTo) = 0;                                       // 7
  virtual HRESULT SetValue(void *pFrom) = 0;                                     // 8
};

struct ICorDebugReferenceValue : ICorDebugValue {
  // Ask before Dereference, since a null reference has no object to return.
  virtual HRESULT IsNull(BOOL *pbNull) = 0;                                      // 7
  // The address of the object referred to, not of the variable itself, which GetAddress gives. A
  // garbage collection may move the object, so the number is not to be kept across Continue.
  virtual HRESULT GetValue(CORDB_ADDRESS *pValue) = 0;                           // 8
  virtual HRESULT SetValue(CORDB_ADDRESS value) = 0;                             // 9
  virtual HRESULT Dereference(ICorDebugValue **ppValue) = 0;                     // 10
  virtual HRESULT DereferenceStrong(ICorDebugValue **ppValue) = 0;               // 11 deprecated
};

// Unlike ordinary values, a handle stays usable after Continue. Its slots begin at 12: three of
// IUnknown, four of ICorDebugValue and five of the reference value.
struct ICorDebugHandleValue : ICorDebugReferenceValue {
  virtual HRESULT GetHandleType(CorDebugHandleType *pType) = 0;                  // 12
  // Frees the handle in the target, so that the object can be collected. Release only drops the
  // reference held on this side.
  virtual HRESULT Dispose() = 0;                                                 // 13
};

// Its two methods are of little use themselves, but they put the first method of box, string and
// array values at slot 9 instead of 7.
struct ICorDebugHeapValue : ICorDebugValue {
  virtual HRESULT IsValid(BOOL *pbValid) = 0;                                    // 7 deprecated
  virtual HRESULT CreateRelocBreakpoint(ICorDebugValueBreakpoint **ppBreakpoint) = 0;  // 8 not implemented
};

struct ICorDebugHeapValue2 : IUnknown {
  // The way to keep an object across Continue: the heap value expires, the handle made from it
  // does not.
  virtual HRESULT CreateHandle(CorDebugHandleType type, ICorDebugHandleValue **ppHandle) = 0;  // 3
};

// Derives from ICorDebugValue directly, not from ICorDebugHeapValue.
struct ICorDebugObjectValue : ICorDebugValue {
  virtual HRESULT GetClass(ICorDebugClass **ppClass) = 0;                        // 7
  // pClass must be the class that declares the field, not the object's most derived one. To reach
  // an inherited field, walk up with ICorDebugType::GetBase and pass that type's class.
  virtual HRESULT GetFieldValue(ICorDebugClass *pClass, mdFieldDef fieldDef, ICorDebugValue **ppValue) = 0;  // 8
  virtual HRESULT GetVirtualMethod(mdMemberRef memberRef, ICorDebugFunction **ppFunction) = 0;  // 9 not implemented
  virtual HRESULT GetContext(ICorDebugContext **ppContext) = 0;                  // 10 not implemented
  virtual HRESULT IsValueClass(BOOL *pbIsValueClass) = 0;                        // 11
  virtual HRESULT GetManagedCopy(IUnknown **ppObject) = 0;                       // 12 deprecated
  virtual HRESULT SetFromManagedCopy(IUnknown *pObject) = 0;                     // 13 deprecated
};

struct ICorDebugObjectValue2 : IUnknown {
  virtual HRESULT GetVirtualMethodAndType(mdMemberRef memberRef, ICorDebugFunction **ppFunction,
                                          ICorDebugType **ppType) = 0;           // 3
};

struct ICorDebugBoxValue : ICorDebugHeapValue {
  // Gives the value inside the box. Its fields can then be read as those of any value type, which
  // the box itself does not offer.
  virtual HRESULT GetObject(ICorDebugObjectValue **ppObject) = 0;                // 9
};

struct ICorDebugStringValue : ICorDebugHeapValue {
  // Counts the characters without a NUL. For "abc" it reports 3, so a buffer of 4 units leaves
  // room for a terminator in GetString.
  virtual HRESULT GetLength(ULONG32 *pcchString) = 0;                            // 9
  virtual HRESULT GetString(ULONG32 cchString, ULONG32 *pcchString, WCHAR szString[]) = 0;  // 10
};

struct ICorDebugArrayValue : ICorDebugHeapValue {
  virtual HRESULT GetElementType(CorElementType *pType) = 0;                     // 9
  virtual HRESULT GetRank(ULONG32 *pnRank) = 0;                                  // 10
  // The number of elements over all dimensions: 6 for an array of 2 by 3.
  virtual HRESULT GetCount(ULONG32 *pnCount) = 0;                                // 11
  // cdim is the rank, and dims needs that many entries. GetBaseIndicies and GetElement below
  // follow the same rule.
  virtual HRESULT GetDimensions(ULONG32 cdim, ULONG32 dims[]) = 0;               // 12
  // The spelling is the runtime's. Calls go by slot, so renaming it would change nothing in the
  // binary interface.
  virtual HRESULT HasBaseIndicies(BOOL *pbHasBaseIndicies) = 0;                  // 13
  virtual HRESULT GetBaseIndicies(ULONG32 cdim, ULONG32 indices[]) = 0;          // 14
  // Takes one index per dimension, where GetElementAtPosition takes a single flat one with the
  // last dimension running fastest. In a zero-based array of 2 by 3, element [1,2] is position 1 *
  // 3 + 2 = 5.
  virtual HRESULT GetElement(ULONG32 cdim, ULONG32 indices[], ICorDebugValue **ppValue) = 0;  // 15
  virtual HRESULT GetElementAtPosition(ULONG32 nPosition, ICorDebugValue **ppValue) = 0;      // 16
};

struct ICorDebugType : IUnknown {
  // Decides which of the other methods make sense: GetClass for CLASS and VALUETYPE, GetRank for
  // arrays, and GetFirstTypeParameter for the element type of an array, pointer or by-reference
  // type.
  virtual HRESULT GetType(CorElementType *ty) = 0;                               // 3
  virtual HRESULT GetClass(ICorDebugClass **ppClass) = 0;                        // 4
  virtual HRESULT EnumerateTypeParameters(ICorDebugTypeEnum **ppTyParEnum) = 0;  // 5
  virtual HRESULT GetFirstTypeParameter(ICorDebugType **value) = 0;              // 6
  // Climbs one level in the inheritance. A loop over it has to end on a failure or a null pointer,
  // as the root type has no base.
  virtual HRESULT GetBase(ICorDebugType **pBase) = 0;                            // 7
  virtual HRESULT GetStaticFieldValue(mdFieldDef fieldDef, ICorDebugFrame *pFrame, ICorDebugValue **ppValue) = 0;  // 8
  virtual HRESULT GetRank(ULONG32 *pnRank) = 0;                                  // 9
};

// ---------------------------------------------------------------------------
// Function evaluation.

struct ICorDebugEval : IUnknown {
  // Only prepares the call. It runs once the process continues, and EvalComplete or EvalException
  // tells how it ended. For an instance method ppArgs[0] is the object, so nArgs is one more than
  // the number of declared parameters.
  virtual HRESULT CallFunction(ICorDebugFunction *pFunction, ULONG32 nArgs, ICorDebugValue *ppArgs[]) = 0;  // 3
  // The arguments are those of the constructor alone; the new object is not among them and is
  // fetched with GetResult afterwards.
  virtual HRESULT NewObject(ICorDebugFunction *pConstructor, ULONG32 nArgs, ICorDebugValue *ppArgs[]) = 0;  // 4
  virtual HRESULT NewObjectNoConstructor(ICorDebugClass *pClass) = 0;            // 5
  virtual HRESULT NewString(const WCHAR *string) = 0;                            // 6
  virtual HRESULT NewArray(CorElementType elementType, ICorDebugClass *pElementClass, ULONG32 rank,
                           ULONG32 dims[], ULONG32 lowBounds[]) = 0;             // 7
  virtual HRESULT IsActive(BOOL *pbActive) = 0;                                  // 8
  // Only requests the end of the evaluation. The process has to keep running until the completion
  // callback arrives, and until then the evaluation is not over.
  virtual HRESULT Abort() = 0;                                                   // 9
  // After EvalComplete this is the returned value or new object, after EvalException the exception
  // that was thrown. Either way it exists only once one of the two callbacks has come.
  virtual HRESULT GetResult(ICorDebugValue **ppResult) = 0;                      // 10
  virtual HRESULT GetThread(ICorDebugThread **ppThread) = 0;                     // 11
  // Makes a value without running code in the target, for example a number to fill in through
  // ICorDebugGenericValue::SetValue and pass as an argument.
  virtual HRESULT CreateValue(CorElementType elementType, ICorDebugClass *pElementClass,
                              ICorDebugValue **ppValue) = 0;                     // 12
};

struct ICorDebugEval2 : IUnknown {
  // Required for generic code. The type arguments of the declaring type come first, then those of
  // the method, and nTypeArgs counts both together.
  virtual HRESULT CallParameterizedFunction(ICorDebugFunction *pFunction, ULONG32 nTypeArgs,
                                            ICorDebugType *ppTypeArgs[], ULONG32 nArgs,
                                            ICorDebugValue *ppArgs[]) = 0;       // 3
  virtual HRESULT CreateValueForType(ICorDebugType *pType, ICorDebugValue **ppValue) = 0;  // 4
  virtual HRESULT NewParameterizedObject(ICorDebugFunction *pConstructor, ULONG32 nTypeArgs,
                                         ICorDebugType *ppTypeArgs[], ULONG32 nArgs,
                                         ICorDebugValue *ppArgs[]) = 0;          // 5
  virtual HRESULT NewParameterizedObjectNoConstructor(ICorDebugClass *pClass, ULONG32 nTypeArgs,
                                                      ICorDebugType *ppTypeArgs[]) = 0;  // 6
  virtual HRESULT NewParameterizedArray(ICorDebugType *pElementType, ULONG32 rank, ULONG32 dims[],
                                        ULONG32 lowBounds[]) = 0;                // 7
  // uiLength counts 16-bit units, so the text may contain NULs, at the first of which NewString
  // would stop.
  virtual HRESULT NewStringWithLength(const WCHAR *string, UINT uiLength) = 0;   // 8
  // The harsher form of Abort, for an evaluation that does not react to it; it can leave locks or
  // half-changed state behind in the target.
  virtual HRESULT RudeAbort() = 0;                                               // 9
};

struct ICorDebugMDA : IUnknown {
  virtual HRESULT GetName(ULONG32 cchName, ULONG32 *pcchName, WCHAR szName[]) = 0;  // 3
  virtual HRESULT GetDescription(ULONG32 cchName, ULONG32 *pcchName, WCHAR szName[]) = 0;  // 4
  virtual HRESULT GetXML(ULONG32 cchName, ULONG32 *pcchName, WCHAR szName[]) = 0;   // 5
  virtual HRESULT GetFlags(CorDebugMDAFlags *pFlags) = 0;                        // 6
  virtual HRESULT GetOSThreadId(DWORD *pOsTid) = 0;                              // 7
};

// ---------------------------------------------------------------------------
// Enumerators: ICorDebugEnum (slots 3-6) plus Next at slot 7. Next returns
// S_FALSE when it fetched fewer than celt items.

struct ICorDebugEnum : IUnknown {
  virtual HRESULT Skip(ULONG celt) = 0;                                          // 3
  virtual HRESULT Reset() = 0;                                                   // 4
  // The copy comes back as the base type, which has no Next. It must be asked for the specific
  // enumerator before items can be fetched.
  virtual HRESULT Clone(ICorDebugEnum **ppEnum) = 0;                             // 5
  virtual HRESULT GetCount(ULONG *pcelt) = 0;                                    // 6
};

struct ICorDebugChainEnum : ICorDebugEnum {
  // Each item fetched is a new reference that the caller has to release. With 5 items left and
  // celt 16, the call returns S_FALSE and *pceltFetched 5; the other 11 entries must not be read.
  // As S_FALSE passes SUCCEEDED, a loop has to go by the count.
  virtual HRESULT Next(ULONG celt, ICorDebugChain *chains[], ULONG *pceltFetched) = 0;  // 7
};
struct ICorDebugFrameEnum : ICorDebugEnum {
  virtual HRESULT Next(ULONG celt, ICorDebugFrame *frames[], ULONG *pceltFetched) = 0;  // 7
};
struct ICorDebugValueEnum : ICorDebugEnum {
  virtual HRESULT Next(ULONG celt, ICorDebugValue *values[], ULONG *pceltFetched) = 0;  // 7
};
struct ICorDebugTypeEnum : ICorDebugEnum {
  virtual HRESULT Next(ULONG celt, ICorDebugType *values[], ULONG *pceltFetched) = 0;  // 7
};
struct ICorDebugObjectEnum : ICorDebugEnum {
  // Delivers plain addresses and not interface pointers, so there is nothing to release or to
  // track.
  virtual HRESULT Next(ULONG celt, CORDB_ADDRESS objects[], ULONG *pceltFetched) = 0;  // 7
};
struct ICorDebugBreakpointEnum : ICorDebugEnum {
  virtual HRESULT Next(ULONG celt, ICorDebugBreakpoint *breakpoints[], ULONG *pceltFetched) = 0;  // 7
};
struct ICorDebugStepperEnum : ICorDebugEnum {
  virtual HRESULT Next(ULONG celt, ICorDebugStepper *steppers[], ULONG *pceltFetched) = 0;  // 7
};
struct ICorDebugProcessEnum : ICorDebugEnum {
  virtual HRESULT Next(ULONG celt, ICorDebugProcess *processes[], ULONG *pceltFetched) = 0;  // 7
};
struct ICorDebugThreadEnum : ICorDebugEnum {
  virtual HRESULT Next(ULONG celt, ICorDebugThread *threads[], ULONG *pceltFetched) = 0;  // 7
};
struct ICorDebugModuleEnum : ICorDebugEnum {
  virtual HRESULT Next(ULONG celt, ICorDebugModule *modules[], ULONG *pceltFetched) = 0;  // 7
};
struct ICorDebugCodeEnum : ICorDebugEnum {
  virtual HRESULT Next(ULONG celt, ICorDebugCode *values[], ULONG *pceltFetched) = 0;  // 7
};
struct ICorDebugAppDomainEnum : ICorDebugEnum {
  virtual HRESULT Next(ULONG celt, ICorDebugAppDomain *values[], ULONG *pceltFetched) = 0;  // 7
};
struct ICorDebugAssemblyEnum : ICorDebugEnum {
  virtual HRESULT Next(ULONG celt, ICorDebugAssembly *values[], ULONG *pceltFetched) = 0;  // 7
};

// ---------------------------------------------------------------------------
// Callbacks, implemented by this program and called by the runtime on its
// callback thread with the process stopped.

struct ICorDebugManagedCallback : IUnknown {
  // The pointers handed to a callback are borrowed; keeping one beyond the call takes an AddRef.
  // Returning does not resume the target: that takes a Continue, now or later.
  virtual HRESULT Breakpoint(ICorDebugAppDomain *pAppDomain, ICorDebugThread *pThread,
                             ICorDebugBreakpoint *pBreakpoint) = 0;              // 3
  // reason is a single CorDebugStepReason. pStepper tells which step has ended, which matters when
  // several threads have one under way.
  virtual HRESULT StepComplete(ICorDebugAppDomain *pAppDomain, ICorDebugThread *pThread,
                               ICorDebugStepper *pStepper, CorDebugStepReason reason) = 0;  // 4
  virtual HRESULT Break(ICorDebugAppDomain *pAppDomain, ICorDebugThread *thread) = 0;  // 5
  // The short form, telling only first chance from unhandled. ICorDebugManagedCallback2::Exception
  // reports the stage, the frame and the offset as well.
  virtual HRESULT Exception(ICorDebugAppDomain *pAppDomain, ICorDebugThread *pThread, BOOL unhandled) = 0;  // 6
  // pEval is the object the call was set up on. Its GetResult works from here on, and the same
  // holds in EvalException below.
  virtual HRESULT EvalComplete(ICorDebugAppDomain *pAppDomain, ICorDebugThread *pThread, ICorDebugEval *pEval) = 0;  // 7
  virtual HRESULT EvalException(ICorDebugAppDomain *pAppDomain, ICorDebugThread *pThread, ICorDebugEval *pEval) = 0;  // 8
  virtual HRESULT CreateProcess(ICorDebugProcess *pProcess) = 0;                 // 9
  virtual HRESULT ExitProcess(ICorDebugProcess *pProcess) = 0;                   // 10 do not Continue
  virtual HRESULT CreateThread(ICorDebugAppDomain *pAppDomain, ICorDebugThread *thread) = 0;  // 11
  virtual HRESULT ExitThread(ICorDebugAppDomain *pAppDomain, ICorDebugThread *thread) = 0;    // 12
  // The moment for settings that must precede compilation, such as EnableJITDebugging and
  // SetJITCompilerFlags, because no code of the module needs to have run yet.
  virtual HRESULT LoadModule(ICorDebugAppDomain *pAppDomain, ICorDebugModule *pModule) = 0;   // 13
  virtual HRESULT UnloadModule(ICorDebugAppDomain *pAppDomain, ICorDebugModule *pModule) = 0; // 14
  virtual HRESULT LoadClass(ICorDebugAppDomain *pAppDomain, ICorDebugClass *c) = 0;          // 15
  virtual HRESULT UnloadClass(ICorDebugAppDomain *pAppDomain, ICorDebugClass *c) = 0;        // 16
  // errorHR and errorCode are inputs describing a failure of the debugging services themselves,
  // not an exception in the target.
  virtual HRESULT DebuggerError(ICorDebugProcess *pProcess, HRESULT errorHR, DWORD errorCode) = 0;  // 17
  virtual HRESULT LogMessage(ICorDebugAppDomain *pAppDomain, ICorDebugThread *pThread, LONG lLevel,
                             WCHAR *pLogSwitchName, WCHAR *pMessage) = 0;        // 18
  virtual HRESULT LogSwitch(ICorDebugAppDomain *pAppDomain, ICorDebugThread *pThread, LONG lLevel,
                            ULONG ulReason, WCHAR *pLogSwitchName, WCHAR *pParentName) = 0;  // 19
  virtual HRESULT CreateAppDomain(ICorDebugProcess *pProcess, ICorDebugAppDomain *pAppDomain) = 0;  // 20
  virtual HRESULT ExitAppDomain(ICorDebugProcess *pProcess, ICorDebugAppDomain *pAppDomain) = 0;    // 21
  virtual HRESULT LoadAssembly(ICorDebugAppDomain *pAppDomain, ICorDebugAssembly *pAssembly) = 0;   // 22
  virtual HRESULT UnloadAssembly(ICorDebugAppDomain *pAppDomain, ICorDebugAssembly *pAssembly) = 0; // 23
  virtual HRESULT ControlCTrap(ICorDebugProcess *pProcess) = 0;                  // 24
  virtual HRESULT NameChange(ICorDebugAppDomain *pAppDomain, ICorDebugThread *pThread) = 0;  // 25
  virtual HRESULT UpdateModuleSymbols(ICorDebugAppDomain *pAppDomain, ICorDebugModule *pModule,
                                      IStream *pSymbolStream) = 0;               // 26
  // Deprecated, yet it holds slot 27. An implementing class still has to define it, as it must
  // define every pure method here before an object can be created.
  virtual HRESULT EditAndContinueRemap(ICorDebugAppDomain *pAppDomain, ICorDebugThread *pThread,
                                       ICorDebugFunction *pFunction, BOOL fAccurate) = 0;  // 27 deprecated
  virtual HRESULT BreakpointSetError(ICorDebugAppDomain *pAppDomain, ICorDebugThread *pThread,
                                     ICorDebugBreakpoint *pBreakpoint, DWORD dwError) = 0;  // 28
};

// Not derived from ICorDebugManagedCallback; its Exception (slot 7) has a
// different parameter list from ICorDebugManagedCallback::Exception (slot 6).
struct ICorDebugManagedCallback2 : IUnknown {
  // A class that implements both callback interfaces gets two separate tables. The functions named
  // Exception differ in their parameters, so they are overloads, and each overrides only the one
  // it matches.
  virtual HRESULT FunctionRemapOpportunity(ICorDebugAppDomain *pAppDomain, ICorDebugThread *pThread,
                                           ICorDebugFunction *pOldFunction, ICorDebugFunction *pNewFunction,
                                           ULONG32 oldILOffset) = 0;             // 3
  virtual HRESULT CreateConnection(ICorDebugProcess *pProcess, CONNID dwConnectionId, WCHAR *pConnName) = 0;  // 4
  virtual HRESULT ChangeConnection(ICorDebugProcess *pProcess, CONNID dwConnectionId) = 0;   // 5
  virtual HRESULT DestroyConnection(ICorDebugProcess *pProcess, CONNID dwConnectionId) = 0;  // 6
  // pFrame and nOffset give the place that belongs to dwEventType, so they may change from one
  // report of an exception to the next. dwFlags holds CorDebugExceptionFlags bits.
  virtual HRESULT Exception(ICorDebugAppDomain *pAppDomain, ICorDebugThread *pThread, ICorDebugFrame *pFrame,
                            ULONG32 nOffset, CorDebugExceptionCallbackType dwEventType, DWORD dwFlags) = 0;  // 7
  virtual HRESULT ExceptionUnwind(ICorDebugAppDomain *pAppDomain, ICorDebugThread *pThread,
                                  CorDebugExceptionUnwindCallbackType dwEventType, DWORD dwFlags) = 0;  // 8
  virtual HRESULT FunctionRemapComplete(ICorDebugAppDomain *pAppDomain, ICorDebugThread *pThread,
                                        ICorDebugFunction *pFunction) = 0;       // 9
  virtual HRESULT MDANotification(ICorDebugController *pController, ICorDebugThread *pThread,
                                  ICorDebugMDA *pMDA) = 0;                       // 10
};

struct ICorDebugManagedCallback3 : IUnknown {
  // The thread comes first here and the application domain second, the reverse of the other
  // callbacks that take both.
  virtual HRESULT CustomNotification(ICorDebugThread *pThread, ICorDebugAppDomain *pAppDomain) = 0;  // 3
};

struct ICorDebugManagedCallback4 : IUnknown {
  virtual HRESULT BeforeGarbageCollection(ICorDebugProcess *pProcess) = 0;       // 3
  virtual HRESULT AfterGarbageCollection(ICorDebugProcess *pProcess) = 0;        // 4
  // pContext is a raw thread context of contextSize bytes, borrowed for the duration of the call,
  // so what is needed later has to be copied.
  virtual HRESULT DataBreakpoint(ICorDebugProcess *pProcess, ICorDebugThread *pThread, BYTE *pContext,
                                 ULONG32 contextSize) = 0;                       // 5
};

struct ICorDebugUnmanagedCallback : IUnknown {
  virtual HRESULT DebugEvent(LPDEBUG_EVENT pDebugEvent, BOOL fOutOfBand) = 0;    // 3
};

// ---------------------------------------------------------------------------
// Return values and the call stack an exception captured. Not part of the
// first set: their identifiers were found in the runtime's debugging library
// and each answers QueryInterface on the objects named below.

// Answered by IL frames: the value a call at ILoffset returned, while the
// frame stands right after that call.
struct ICorDebugILFrame3 : IUnknown {
  // ILoffset is the offset of the call instruction itself, not of the position where the frame now
  // stands; a function with several calls needs it to tell which result is meant.
  virtual HRESULT GetReturnValueForILOffset(ULONG32 ILoffset, ICorDebugValue **ppReturnValue) = 0;  // 3
};

// One frame of an exception's captured stack; ip is a native address.
struct CorDebugExceptionObjectStackFrame {
  // The fields take 8 + 8 + 4 + 4 = 24 bytes on a 64-bit target without padding. The module
  // pointer is an out-value of Next like any other, so its reference is the caller's to release.
  ICorDebugModule *pModule;
  CORDB_ADDRESS ip;
  mdMethodDef methodDef;
  BOOL isLastForeignExceptionFrame;
};

struct ICorDebugExceptionObjectCallStackEnum : ICorDebugEnum {
  // Fills whole structures in the caller's array, not pointers to them, so the array has to have
  // room for celt times 24 bytes.
  virtual HRESULT Next(ULONG celt, CorDebugExceptionObjectStackFrame values[], ULONG *pceltFetched) = 0;  // 7
};

// Answered by the object value of an exception.
struct ICorDebugExceptionObjectValue : IUnknown {
  virtual HRESULT EnumerateExceptionCallStack(ICorDebugExceptionObjectCallStackEnum **ppCallStackEnum) = 0;  // 3
};

inline constexpr GUID IID_ICorDebugILFrame3 = {0x9A9E2ED6, 0x04DF, 0x4FE0, {0xBB, 0x50, 0xCA, 0xB6, 0x41, 0x26, 0xAD, 0x24}};
inline constexpr GUID IID_ICorDebugExceptionObjectValue = {0xAE4CA65D, 0x59DD, 0x42A2, {0x83, 0xA5, 0x57, 0xE8, 0xA0, 0x8D, 0x87, 0x19}};
inline constexpr GUID IID_ICorDebugExceptionObjectCallStackEnum = {0xED775530, 0x4DC4, 0x41F7, {0x86, 0xD0, 0x9E, 0x2D, 0xEF, 0x7D, 0xFC, 0x66}};

// A runtime type by identity: token1 is the type's handle in the target.
struct COR_TYPEID {
  // Two 8-byte halves make 16 bytes, which the x64 Unix convention passes by value in two
  // registers. One more field would move the argument of GetTypeForTypeID to the stack and break
  // the call.
  uint64_t token1;
  uint64_t token2;
};

// One object of the managed heap, as the heap enumeration lists it.
struct COR_HEAPOBJECT {
  // 8 + 8 + 16 makes 32 bytes per entry, and Next stores them back to back; a batch of 1024
  // objects therefore takes 32 KiB.
  CORDB_ADDRESS address;
  uint64_t size;
  COR_TYPEID type;
};

// ICorDebugHeapEnum: ICorDebugEnum's four slots, then Next.
struct ICorDebugHeapEnum : IUnknown {
  virtual HRESULT Skip(ULONG celt) = 0;                                          // 3
  virtual HRESULT Reset() = 0;                                                   // 4
  // Declared with void ** because only the slot counts; the result would need a cast to
  // ICorDebugHeapEnum before use.
  virtual HRESULT Clone(void **ppEnum) = 0;                                      // 5
  virtual HRESULT GetCount(ULONG *pcelt) = 0;                                    // 6
  // Entries are plain data with no reference to release. The addresses hold only while the target
  // is stopped, since a collection can move objects.
  virtual HRESULT Next(ULONG celt, COR_HEAPOBJECT objects[], ULONG *pceltFetched) = 0;  // 7
};

// Only the slots the program calls are typed; the others are placeholders.
struct ICorDebugProcess5 : IUnknown {
  virtual HRESULT GetGCHeapInformation(void *pHeapInfo) = 0;                    // 3
  virtual HRESULT EnumerateHeap(ICorDebugHeapEnum **ppObjects) = 0;             // 4
  virtual HRESULT EnumerateHeapRegions(void **ppRegions) = 0;                   // 5
  // Turns an address from the heap enumeration into an object value. It shares its name with
  // ICorDebugProcess::GetObject in slot 27 but lies in another table and takes an address.
  virtual HRESULT GetObject(CORDB_ADDRESS addr, ICorDebugObjectValue **pObject) = 0;  // 6
  virtual HRESULT EnumerateGCReferences(BOOL enumerateWeakReferences, void **ppEnum) = 0;  // 7
  virtual HRESULT EnumerateHandles(DWORD types, void **ppEnum) = 0;             // 8
  // Together with the next method this leads from an address to a type: GetTypeID yields the
  // identity, GetTypeForTypeID the type object. Objects with equal identities have the same type,
  // so the second step is needed once per type and not once per object.
  virtual HRESULT GetTypeID(CORDB_ADDRESS obj, COR_TYPEID *pId) = 0;            // 9
  virtual HRESULT GetTypeForTypeID(COR_TYPEID id, ICorDebugType **pType) = 0;   // 10
};

inline constexpr GUID IID_ICorDebugProcess5 = {
    0x21e9d9c0, 0xfcb8, 0x11df, {0x8c, 0xff, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66}};
