// bind_internal.h - what the binder's files share: method signatures
// decoded in full, the parameters' names and defaults, one candidate method
// and the conversions its arguments need (signature.cpp reads them,
// bind.cpp chooses, bindargs.cpp builds the values).
#pragma once

#include "eval/eval_internal.h"
#include "render/render.h"

namespace evb {

// MethodDef, Param, Constant, GenericParam, InterfaceImpl, TypeRef, CustomAttribute and MemberRef columns.
inline constexpr uint32_t METHOD_PARAMLIST = 5;
inline constexpr uint32_t PARAM_FLAGS = 0, PARAM_SEQUENCE = 1, PARAM_NAME = 2;
inline constexpr uint32_t GENERICPARAM_NUMBER = 0, GENERICPARAM_OWNER = 2, GENERICPARAM_NAME = 3;
inline constexpr uint32_t MD_GENERICPARAM_TABLE = 0x2A;
inline constexpr uint32_t INTERFACEIMPL_CLASS = 0, INTERFACEIMPL_INTERFACE = 1;
inline constexpr uint32_t TYPEREF_NAME = 1, TYPEREF_NAMESPACE = 2;
inline constexpr uint32_t MEMBERREF_CLASS = 0;

inline constexpr uint32_t PARAM_OPTIONAL = 0x10, PARAM_HAS_DEFAULT = 0x1000;
inline constexpr uint32_t HAS_CONSTANT_PARAM = 1, HCA_PARAM = 4;

inline constexpr int MAX_NODES = 96;       // types in one signature's parameters
inline constexpr int MAX_NODE_ARGS = 8;    // type arguments of one generic instantiation
inline constexpr int MAX_CANDIDATES = 48;  // methods of one name considered
inline constexpr int MAX_GENERIC = 8;      // a method's own type parameters

// ---------------------------------------------------------------------------
// Signatures in full: each parameter's type as a small tree.

struct Node {
  uint32_t elt;    // element type (CMOD and PINNED dropped)
  uint32_t token;  // CLASS, VALUETYPE, GENERICINST: the TypeDefOrRef coded token
  uint32_t index;  // VAR, MVAR: the parameter number; GENERICINST: CLASS or VALUETYPE
  int32_t nargs;   // GENERICINST: type arguments; SZARRAY, BYREF, PTR: 1
  int32_t args[MAX_NODE_ARGS];
};

struct Sig {
  Node nodes[MAX_NODES];
  int32_t count;
  int32_t params[MAX_SIG_PARAMS];
};

// Parameters: names, defaults and params arrays, from the Param rows.
struct ParamInfo {
  const char *name;
  int32_t optional;    // has a default value (or [Optional])
  int32_t is_params;   // [ParamArray]
  EvalValue fallback;  // the default value; EV_ERR when the type's default (zero, null) is meant
};

// ---------------------------------------------------------------------------
// One candidate and what binding it found.

// CONV_USER: through a conversion the types declare (op_Implicit), worse than any other.
enum ConvKind : int32_t { CONV_NONE = 0, CONV_IDENTITY, CONV_NUMERIC, CONV_REFERENCE, CONV_USER };

struct Conv {
  int32_t kind;
  int32_t distance;  // CONV_REFERENCE: how far up the argument's hierarchy the target is (object farthest)
  int32_t box;       // a value type passed as a reference: boxed
  int32_t target_nt; // CONV_NUMERIC, CONV_IDENTITY of a number: the target's numeric type
};

inline constexpr int32_t DISTANCE_OBJECT = 1000;

struct Cand {
  MethodRef m;
  Sig sig;
  ParamInfo params[MAX_SIG_PARAMS];
  ICorDebugType *owner_args[MAX_NODE_ARGS];
  int32_t nowner;
  ICorDebugType *method_args[MAX_GENERIC];
  int32_t expanded;                  // the params array is built from the trailing arguments
  int32_t defaults;                  // parameters filled by their defaults
  int32_t param_of[MAX_ARGS];        // the parameter each argument goes to
  int32_t node_of[MAX_ARGS];         // the type it converts to (the element type for an expanded params)
  Conv conv[MAX_ARGS];
  int32_t order;                     // visiting order: lower is more derived
};

// Signatures (signature.cpp).
int read_node(Sig *s, const uint8_t **p, const uint8_t *end, int level);  // one type into s; its node, -1 when malformed
int read_sig(const MethodRef *m, Sig *s);                  // m's return type (node 0) and parameters; 0 when malformed
void token_name(const MdFile *md, uint32_t coded, const char **ns, const char **name);  // of a TypeDefOrRef
bool token_is(const MdFile *md, uint32_t coded, const char *ns, const char *name);
int read_params(EvalCtx *ctx, const MethodRef *m, ParamInfo *out);
const char *generic_param_name(const MdFile *md, uint32_t owner_row, int is_method, uint32_t number);
void node_text(const MethodRef *m, const Sig *s, int at, Buf *b, int level = 0);  // "int", "IEnumerable<T>"

// Runtime types against signature types (signature.cpp).
ICorDebugType *base_library_type(const char *full);
int class_of_type(ICorDebugType *t, ClassInfo *ci);
uint32_t type_elt(ICorDebugType *t);
ICorDebugType *array_element(ICorDebugType *t);
bool same_type(ICorDebugType *a, ICorDebugType *b, int level = 0);
uint32_t simple_elt(ICorDebugType *t);  // I4 for System.Int32, STRING for System.String, ...
ICorDebugType *node_type(const Cand *c, int at, int level = 0);
bool node_is(const Cand *c, int at, ICorDebugType *t, int level = 0);
int find_instance(ICorDebugType *t, const char *ns, const char *name, int *distance, ICorDebugType **args,
                  int *nargs);
ICorDebugType *arg_type(EvalCtx *ctx, const EvalValue &a);
bool infer(Cand *c, int at, ICorDebugType *t, int level = 0);
ev_num::Nt node_nt(const Cand *c, int at);
bool node_is_reference(const Cand *c, int at);
bool is_nullable_node(const Cand *c, int at);  // System.Nullable<T>

// How argument a converts to node at of c (bind.cpp); kind CONV_NONE when it does not.
Conv arg_conv_of(EvalCtx *ctx, const Cand *c, int at, const EvalValue &a);

}  // namespace evb

struct EvBound {
  evb::Cand cand;
};
