/*
 * Implements a singly linked queue once, in the do_ methods, and wraps it twice: plainly, and with
 * a lock around everything except the count and empty reads. The facade picks one wrapper at
 * construction and binds its callable fields to it. Items enter at FTail and leave at FHead, and
 * each sits in a node that the queue allocates and frees itself. FWalkDepth links the walks to the
 * removals: while it is above 0, taking out a node is refused.
 */
#include "DynamicQueue.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Memory.h"

namespace {

// Counts a walk in and out, also when its callback raises.
class TWalkScope {
public:
  // The depth is a counter rather than a flag because a callback may start another walk: the inner
  // one goes from 1 to 2 and back to 1, so removal stays refused until the outer walk ends too.
  explicit TWalkScope(int32_t& ADepth) : FDepth(ADepth) { ++FDepth; }
  ~TWalkScope() { --FDepth; }
  TWalkScope(const TWalkScope&) = delete;
  TWalkScope& operator=(const TWalkScope&) = delete;

private:
  int32_t& FDepth;
};

// Binds the facade's fields to AQueue's class's own implementation, so a call does
// not go through the virtual table again.
template <class TQueue>
void BindFields(TQueue* AQueue, TDynamicQueue& AFacade) {
  // The qualified name fixes the call to TQueue's own method. The lambdas hold a bare pointer, so
  // the fields may be called only while the inner queue lives.
  AFacade.Clear = [AQueue] { AQueue->TQueue::Clear(); };
  AFacade.Push = [AQueue](void* AItem) { AQueue->TQueue::Push(AItem); };
  AFacade.Pop = [AQueue](void*& AItem) { return AQueue->TQueue::Pop(AItem); };
  AFacade.Peek = [AQueue] { return AQueue->TQueue::Peek(); };
  AFacade.SimpleIterate = [AQueue](TSimpleIterateProcedure P) { AQueue->TQueue::SimpleIterate(std::move(P)); };
  AFacade.Iterate = [AQueue](TIterateProcedure P) { AQueue->TQueue::Iterate(std::move(P)); };
}

}  // namespace

TDynamicQueueBase::TDynamicQueueBase() : FCS(new TCriticalSection) {}

TDynamicQueueBase::~TDynamicQueueBase() { FreeAndNil(FCS); }

void TDynamicQueueBase::check_NotWalking(const char* AOperation) const {
  // In the locked variant a depth above 0 seen here belongs to the calling thread itself: another
  // thread's walk holds the lock, so the caller would still be waiting for it.
  if (FWalkDepth > 0)
    throw Exception(ClassName() + "." + AOperation + ": the queue cannot be emptied while it is being walked.");
}

int32_t TDynamicQueueBase::do_GetCount() const { return FCount.load(std::memory_order_relaxed); }

bool TDynamicQueueBase::do_GetIsEmpty() const { return FHead.load(std::memory_order_relaxed) == nullptr; }

void TDynamicQueueBase::do_Clear() {
  check_NotWalking("Clear");
  // Pop is the virtual method, so the locked variant enters its lock a second time here, which
  // works because that lock is re-entrant. Each item left must be a block that FreeMem can
  // release.
  void* Item = nullptr;
  while (Pop(Item)) FreeMem(Item);
  FCount.store(0, std::memory_order_relaxed);
}

void TDynamicQueueBase::do_Push(void* AItem) {
  // The node is allocated before any link changes, so a failure here leaves the queue as it was.
  auto* Node = static_cast<PNode>(GetMem(sizeof(TNode)));
  Node->Data = AItem;
  Node->Next = nullptr;
  // FHead alone decides whether the queue is empty. Taking out the last node leaves FTail pointing
  // at freed memory, so FTail must not be followed until this branch has set it again.
  if (FHead.load(std::memory_order_relaxed) == nullptr) {
    FTail = Node;
    FHead.store(Node, std::memory_order_relaxed);
  } else {
    FTail->Next = Node;
    FTail = Node;
  }
  FCount.fetch_add(1, std::memory_order_relaxed);
}

bool TDynamicQueueBase::do_Pop(void*& AItem) {
  AItem = nullptr;
  PNode Head = FHead.load(std::memory_order_relaxed);
  // A queued nullptr item also comes out as nullptr, but with true, so only the return value tells
  // it from an empty queue.
  if (Head == nullptr) return false;
  check_NotWalking("Pop");
  FCount.fetch_sub(1, std::memory_order_relaxed);
  AItem = Head->Data;
  FHead.store(Head->Next, std::memory_order_relaxed);
  FreeMem(Head);
  return true;
}

void* TDynamicQueueBase::do_Peek() const {
  PNode Head = FHead.load(std::memory_order_relaxed);
  return Head ? Head->Data : nullptr;
}

void TDynamicQueueBase::do_SimpleIterate(const TSimpleIterateProcedure& AProcedure) {
  TWalkScope Walk(FWalkDepth);
  // Next is read after the callback returns. Items that the callback pushes are therefore visited
  // in the same walk, and one that pushes on every call never lets the walk end.
  for (PNode Node = FHead.load(std::memory_order_relaxed); Node; Node = Node->Next) AProcedure(Node->Data);
}

void TDynamicQueueBase::do_Iterate(const TIterateProcedure& AProcedure) {
  TWalkScope Walk(FWalkDepth);
  bool NeedStop = false;
  for (PNode Node = FHead.load(std::memory_order_relaxed); Node; Node = Node->Next) {
    AProcedure(Node->Data, NeedStop);
    // The item whose callback sets the flag has already been handled; only those after it are
    // skipped.
    if (NeedStop) break;
  }
}

int32_t TDynamicQueueForSingleThread::GetCount() { return do_GetCount(); }
bool TDynamicQueueForSingleThread::GetIsEmpty() { return do_GetIsEmpty(); }
void TDynamicQueueForSingleThread::Clear() { do_Clear(); }
void TDynamicQueueForSingleThread::Push(void* AItem) { do_Push(AItem); }
bool TDynamicQueueForSingleThread::Pop(void*& AItem) { return do_Pop(AItem); }
void* TDynamicQueueForSingleThread::Peek() { return do_Peek(); }
void TDynamicQueueForSingleThread::SimpleIterate(TSimpleIterateProcedure AProcedure) { do_SimpleIterate(AProcedure); }
void TDynamicQueueForSingleThread::Iterate(TIterateProcedure AProcedure) { do_Iterate(AProcedure); }

// Without the lock, the count and the empty test can disagree for a moment: a push links the first
// node before it raises the count, so a reader may see 0 items in a queue that is not empty.
int32_t TDynamicQueueForMultiThread::GetCount() { return do_GetCount(); }
bool TDynamicQueueForMultiThread::GetIsEmpty() { return do_GetIsEmpty(); }

void TDynamicQueueForMultiThread::Clear() {
  TCriticalSectionGuard Lock(*FCS);
  do_Clear();
}

void TDynamicQueueForMultiThread::Push(void* AItem) {
  TCriticalSectionGuard Lock(*FCS);
  do_Push(AItem);
}

bool TDynamicQueueForMultiThread::Pop(void*& AItem) {
  TCriticalSectionGuard Lock(*FCS);
  return do_Pop(AItem);
}

void* TDynamicQueueForMultiThread::Peek() {
  TCriticalSectionGuard Lock(*FCS);
  return do_Peek();
}

void TDynamicQueueForMultiThread::SimpleIterate(TSimpleIterateProcedure AProcedure) {
  TCriticalSectionGuard Lock(*FCS);
  do_SimpleIterate(AProcedure);
}

void TDynamicQueueForMultiThread::Iterate(TIterateProcedure AProcedure) {
  TCriticalSectionGuard Lock(*FCS);
  do_Iterate(AProcedure);
}

TDynamicQueue::TDynamicQueue(bool ANeedThreadSafe) : FQueue(nullptr) {
  if (ANeedThreadSafe) {
    auto* Q = new TDynamicQueueForMultiThread;
    FQueue = Q;
    BindFields(Q, *this);
  } else {
    auto* Q = new TDynamicQueueForSingleThread;
    FQueue = Q;
    BindFields(Q, *this);
  }
}

TDynamicQueue::~TDynamicQueue() {
  // Must come before the inner queue is freed: the field calls into that queue, whose destructor
  // leaves nodes and items alone. Items that need more than FreeMem have to be popped by the owner
  // beforehand.
  Clear();
  FreeAndNil(FQueue);
}
