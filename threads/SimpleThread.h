#pragma once
// A thread that runs one handler once and lets it sleep until another thread wakes it.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/kernel/Kernel.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Events.h"

// The handler runs once on the object's own thread with the object (as TObject*) as Sender;
// an exception escaping it ends the work quietly and marks the thread terminated.
// Termination is a request the work polls (Terminated), never a forced stop.
// The object lives while its owner, its running thread or a queued Terminate(ATimeout) still
// holds it, and is released by the last of them.
//
// Derived classes: the thread starts only once the derived object is fully constructed, when
// it is made through Start<TDerived>(...) (its constructor must be public, or TSimpleThread a
// friend). An override of Execute is then always reached.
class TSimpleThread : public TObject, public std::enable_shared_from_this<TSimpleThread> {
public:
  // Stack size of the constructors without AStackSize, read when they run.
  static std::atomic<int32_t> StackSize;

  // Each raises EOSError when the event or the thread cannot be created.
  static std::shared_ptr<TSimpleThread> Create();
  static std::shared_ptr<TSimpleThread> Create(int32_t AStackSize);
  static std::shared_ptr<TSimpleThread> Create(TNotifyEvent AEventHandle);
  static std::shared_ptr<TSimpleThread> Create(int32_t AStackSize, TNotifyEvent AEventHandle);

  // Constructs TDerived from AArgs, then starts its thread with AStackSize.
  template <class TDerived, class... TArgs>
  static std::shared_ptr<TDerived> Start(int32_t AStackSize, TArgs&&... AArgs) {
    std::shared_ptr<TDerived> Result(new TDerived(std::forward<TArgs>(AArgs)...));
    static_cast<TSimpleThread&>(*Result).BeginSimpleThread(AStackSize);
    return Result;
  }

  const THandle& Handle() const { return FHandle; }
  uint32_t ThreadID() const { return FThreadID; }
  bool Terminated() const { return FTerminated.load(); }

  // Waits for the next WakeUp unless Terminated; a WakeUp that came while nobody slept is
  // consumed at once. Called by the work on the object's own thread.
  void SleepTight();
  // Lets one SleepTight return, now or at its next call. Any thread, also after the work ended.
  void WakeUp();
  // Sets the termination request; does not wake a sleeping thread.
  void Terminate();
  // Queues the termination request on the process pool, then, while the work runs and
  // ATimeout > 0, waits at most ATimeout ms for the thread to end (from the thread itself:
  // the full time-out). Does not wake a sleeping thread. Raises EOSError when the request
  // cannot be queued; the flag is then not set and nothing is waited for.
  void Terminate(int32_t ATimeout);
  // Waits at most ATimeoutMs for the thread to end; true once it has ended. Lets an owner
  // end the work before it frees what the work uses.
  bool WaitFor(uint32_t ATimeoutMs);

protected:
  // Stores the handler and creates the wake-up event; the thread is started afterwards.
  explicit TSimpleThread(TNotifyEvent AEventHandle = nullptr);

  // Creates the thread with AStackSize and the object as its parameter.
  virtual void BeginSimpleThread(int32_t AStackSize);
  // Calls the handler, if any, with the object as Sender.
  virtual void Execute();

  // The wake-up event: auto-reset, unsignalled at creation.
  THandle FEventHandle;

private:
  void init();
  void do_Execute();
  static int32_t SimpleThreadProc(void* AParameter);

  THandle FHandle;
  uint32_t FThreadID = 0;
  std::atomic<bool> FIsRunning{false};
  std::atomic<bool> FTerminated{false};
  TNotifyEvent FOnExecute;
};
