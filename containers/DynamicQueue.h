#pragma once
// A first-in first-out queue of untyped item pointers, with a locked and an unlocked
// variant behind one facade.
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/rtl/Component.h"
#include "platform/rtl/SyncObjs.h"

struct TNode;
using PNode = TNode*;
struct TNode {
  PNode Next;
  void* Data;
};

using TSimpleIterateProcedure = std::function<void(void* AItem)>;
using TIterateProcedure = std::function<void(void* AItem, bool& NeedStop)>;

// A walk's callback must not Pop or Clear the queue it walks (that would free the node
// the walk stands on): such calls raise Exception and change nothing. Push is allowed.
class TDynamicQueueBase : public TObject {
public:
  TDynamicQueueBase();
  // Frees the lock only; nodes and items are the facade's to clear first.
  ~TDynamicQueueBase() override;

  virtual int32_t GetCount() = 0;
  virtual bool GetIsEmpty() = 0;
  // Frees every remaining item with FreeMem.
  virtual void Clear() = 0;
  virtual void Push(void* AItem) = 0;
  virtual bool Pop(void*& AItem) = 0;
  virtual void* Peek() = 0;
  virtual void SimpleIterate(TSimpleIterateProcedure AProcedure) = 0;
  virtual void Iterate(TIterateProcedure AProcedure) = 0;

protected:
  // The unlocked work shared by both variants.
  int32_t do_GetCount() const;
  bool do_GetIsEmpty() const;
  void do_Clear();
  void do_Push(void* AItem);
  bool do_Pop(void*& AItem);
  void* do_Peek() const;
  void do_SimpleIterate(const TSimpleIterateProcedure& AProcedure);
  void do_Iterate(const TIterateProcedure& AProcedure);

  TCriticalSection* FCS;

private:
  void check_NotWalking(const char* AOperation) const;

  // Read without a lock by GetCount/GetIsEmpty: one indivisible access each.
  std::atomic<int32_t> FCount{0};
  std::atomic<PNode> FHead{nullptr};
  PNode FTail = nullptr;
  int32_t FWalkDepth = 0;  // walks under way on the thread that owns the queue right now
};

// No lock: one thread at a time, or under the caller's own lock.
class TDynamicQueueForSingleThread : public TDynamicQueueBase {
public:
  int32_t GetCount() override;
  bool GetIsEmpty() override;
  void Clear() override;
  void Push(void* AItem) override;
  bool Pop(void*& AItem) override;
  void* Peek() override;
  void SimpleIterate(TSimpleIterateProcedure AProcedure) override;
  void Iterate(TIterateProcedure AProcedure) override;
};

// Every operation but GetCount and GetIsEmpty under the queue's re-entrant lock;
// a walk holds it for the whole walk, callbacks included.
class TDynamicQueueForMultiThread : public TDynamicQueueBase {
public:
  int32_t GetCount() override;
  bool GetIsEmpty() override;
  void Clear() override;
  void Push(void* AItem) override;
  bool Pop(void*& AItem) override;
  void* Peek() override;
  void SimpleIterate(TSimpleIterateProcedure AProcedure) override;
  void Iterate(TIterateProcedure AProcedure) override;
};

class TDynamicQueue : public TObject {
public:
  explicit TDynamicQueue(bool ANeedThreadSafe);
  // Clears (freeing every remaining item with FreeMem), then frees the inner queue.
  ~TDynamicQueue() override;

  int32_t Count() const { return FQueue->GetCount(); }
  bool IsEmpty() const { return FQueue->GetIsEmpty(); }

private:
  TDynamicQueueBase* FQueue;

public:
  // Bound once, at construction, to the inner queue's own implementation.
  std::function<void()> Clear;
  std::function<void(void* AItem)> Push;
  std::function<bool(void*& AItem)> Pop;
  std::function<void*()> Peek;
  std::function<void(TSimpleIterateProcedure AProcedure)> SimpleIterate;
  std::function<void(TIterateProcedure AProcedure)> Iterate;
};
