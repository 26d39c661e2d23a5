#pragma once
// A component that calls one method over and over on a thread of its own until stopped.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/rtl/Component.h"
#include "platform/rtl/Events.h"

// Default of TThreadRepeater::TimeOut, in milliseconds.
inline constexpr uint32_t _RepeaterTimeOut = 5000;

class TThreadRepeaterImp;

// The method paces itself: the loop calls it again as soon as it returns. It runs on the
// worker thread with the repeater as Sender; an exception it raises ends the loop silently
// (the worker stays attached until Stop or Terminate). The thread is named after the
// component's Name as it reads at Execute.
// Execute, the setters and destruction belong to the owner's thread; Stop and Terminate may
// race with each other from any thread, the method included.
// A method still running when the component is destroyed (Stop gave up after TimeOut) must
// not use Sender any more.
class TThreadRepeater : public TComponent {
public:
  explicit TThreadRepeater(TComponent* AOwner);
  // Stop, then the component's own destruction.
  ~TThreadRepeater() override;

  // Starts a worker thread that calls MethodHandle in a loop; it runs when Execute returns.
  // Raises Exception("ThreadRepeater is already Executed.") while a worker is attached, and
  // EOSError when the thread cannot be created (nothing is attached then).
  void Execute(TNotifyEvent MethodHandle);
  // Detaches the worker, requests its end and waits at most TimeOut() ms for the loop to end
  // (from inside the method: the full TimeOut). Raises EOSError when the request cannot be
  // queued; the worker is then told directly and waited for all the same.
  void Stop();
  // Detaches the worker and requests its end without waiting.
  void Terminate();
  // True when no worker is attached.
  bool Stoped() const;

  uint32_t TimeOut() const { return FTimeOut.load(); }
  void SetTimeOut(uint32_t AValue) { FTimeOut.store(AValue); }
  // The worker thread's stack size; 0 is the system's default.
  int32_t StackSize() const { return FStackSize; }
  void SetStackSize(int32_t AValue) { FStackSize = AValue; }

private:
  std::atomic<std::shared_ptr<TThreadRepeaterImp>> FThread;
  std::atomic<uint32_t> FTimeOut;
  int32_t FStackSize;
};
