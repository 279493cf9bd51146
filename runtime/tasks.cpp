// tasks.cpp - the async methods that are waiting, found on the managed heap:
// every box the runtime keeps an async method's state machine in, whose
// state says it is suspended at an await, with the methods awaiting it. Read
// with the runtime's heap enumeration and from fields only; no code runs.
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "inspect/inspect.h"
#include "render/render.h"
#include "runtime/runtime.h"

namespace {

// Whether a heap type is a state machine box, by the type's own name:
// AsyncTaskMethodBuilder<T>.AsyncStateMachineBox<TStateMachine> and the
// variant the runtime uses while a debugger tracks tasks.
bool is_machine_box(ICorDebugProcess5 *p5, const COR_TYPEID &id) {
  ICorDebugType *type = nullptr;
  if (p5->GetTypeForTypeID(id, &type) < 0 || !type) return false;
  com_track(type);
  ICorDebugClass *cls = nullptr;
  if (type->GetClass(&cls) < 0 || !cls) return false;
  com_track(cls);
  ClassInfo ci;
  if (!class_info(cls, &ci)) return false;
  const char *name = ci_name(&ci);
  return strcmp(name, "AsyncStateMachineBox`1") == 0 || strcmp(name, "DebugFinalizableAsyncStateMachineBox`1") == 0;
}

}  // namespace

int tv_waiting_tasks(WaitingTask **out) {
  *out = nullptr;
  auto *p5 = g_proc ? (ICorDebugProcess5 *)com_qi(g_proc, IID_ICorDebugProcess5) : nullptr;
  ICorDebugHeapEnum *heap = nullptr;
  if (!p5 || p5->EnumerateHeap(&heap) < 0 || !heap) return -1;
  com_track(heap);
  // The type of every object is asked once per type, not once per object.
  std::unordered_map<uint64_t, bool> boxes;
  std::vector<WaitingTask> waiting;
  COR_HEAPOBJECT objects[256];
  ULONG got = 0;
  while (heap->Next(256, objects, &got) >= 0 && got > 0) {
    for (ULONG i = 0; i < got; i++) {
      uint64_t key = objects[i].type.token1;
      auto it = boxes.find(key);
      if (it == boxes.end()) it = boxes.emplace(key, is_machine_box(p5, objects[i].type)).first;
      if (!it->second) continue;
      ICorDebugObjectValue *box = nullptr;
      if (p5->GetObject(objects[i].address, &box) < 0 || !box) continue;
      com_track(box);
      ICorDebugValue *machine = field_by_name(box, "StateMachine");
      WaitingTask task{};
      if (!machine || !async_machine_place(machine, &task.where) || task.where.state < 0) continue;
      waiting.push_back(task);
    }
    if (got < 256) break;
  }
  // A task is listed once, at the innermost method of its chain: those that
  // another waiting method awaits are shown in its chain.
  std::unordered_set<CORDB_ADDRESS> awaited_by_another;
  for (WaitingTask &t : waiting) {
    t.nchain = async_awaiters(t.where.machine, t.chain, WAITING_CHAIN);
    for (int k = 0; k < t.nchain; k++) awaited_by_another.insert(t.chain[k].identity);
  }
  int n = 0;
  auto *list = (WaitingTask *)kel_malloc(sizeof(WaitingTask) * (waiting.size() ? waiting.size() : 1));
  if (!list) return -1;
  for (const WaitingTask &t : waiting)
    if (!awaited_by_another.count(t.where.identity)) list[n++] = t;
  *out = list;
  return n;
}
