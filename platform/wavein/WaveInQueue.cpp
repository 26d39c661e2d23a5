/*
 * Copies captured bytes into queued headers and reports full or returned ones through callbacks on
 * one thread. Write, WriteSilence, EndBlock, Stop and Reset move a header from the queue to a
 * message list under the lock; the delivery thread takes messages from there in order and runs the
 * callback with the lock released. The state is shared between the queue object and that thread,
 * so it outlives whichever goes first. Closing takes two steps: BeginClose must succeed before
 * FinishClose posts the last message.
 */
#include "platform/wavein/WaveInQueue.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace {

struct TQueued {
  WAVEHDR* Header;
  uint32_t Length;  // dwBufferLength as it was when added
};

struct TMessage {
  uint32_t Msg;
  WAVEHDR* Header;
  uint64_t Seq;
};

MMRESULT CheckHeader(const WAVEHDR* pwh, uint32_t cbwh) {
  if (!pwh || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

// Waits for the delivery thread to end. Inside a callback the thread cannot wait for itself;
// it holds the state alive and ends on its own.
void JoinDelivery(std::thread& AThread) {
  // The destructor gets an empty thread object here when FinishClose has already moved the thread
  // out.
  if (!AThread.joinable()) return;
  if (AThread.get_id() == std::this_thread::get_id())
    AThread.detach();
  else
    AThread.join();
}

}  // namespace

struct TWaveInQueue::TState {
  TState(HWAVEIN AHandle, WAVEINPROC ACallback, uintptr_t AInstance)
      : Handle(AHandle), Callback(ACallback), Instance(AInstance) {}

  const HWAVEIN Handle;
  const WAVEINPROC Callback;
  const uintptr_t Instance;

  mutable std::mutex Lock;
  std::condition_variable Changed;
  std::deque<TQueued> Queue;          // at the device, in the order added
  uint32_t Fill = 0;                  // bytes already in Queue.front()
  std::unordered_set<WAVEHDR*> Held;  // queued or handed back and not yet delivered
  std::deque<TMessage> Messages;
  // Posted numbers the newest message, Delivered the last one whose callback has returned. With
  // Posted 5 and Delivered 3, two callbacks are still to finish.
  uint64_t Posted = 0;
  uint64_t Delivered = 0;
  bool IsStarted = false;
  bool IsClosed = false;
  bool Quit = false;
  // Kept apart from Delivery, which loses its id once it is moved out for joining; callbacks still
  // need to be recognised after that.
  std::thread::id DeliveryId;
  std::thread Delivery;

  // Lock held.
  void Post(uint32_t AMsg, WAVEHDR* AHeader) {
    Messages.push_back(TMessage{AMsg, AHeader, ++Posted});
    Changed.notify_all();
  }
  // Lock held; AHeader is Queue.front().
  void HandBackFirst() {
    // The header stays in Held until its message is taken, so it can be neither unprepared nor
    // added again in between. Fill goes back to 0 because it always belongs to the front header.
    WAVEHDR* H = Queue.front().Header;
    H->dwBytesRecorded = Fill;
    Queue.pop_front();
    Fill = 0;
    Post(WIM_DATA, H);
  }
  // Lock held.
  void WaitFor(std::unique_lock<std::mutex>& L, uint64_t ASeq) {
    // On the delivery thread the wait could never end: Delivered only moves on after the current
    // callback returns.
    if (std::this_thread::get_id() == DeliveryId) return;
    Changed.wait(L, [&] { return Delivered >= ASeq || Quit; });
  }

  // Takes one message at a time, so callbacks never overlap. AState is passed by value to keep the
  // state alive even when the thread is detached.
  static void Run(std::shared_ptr<TState> S) {
    std::unique_lock L(S->Lock);
    for (;;) {
      S->Changed.wait(L, [&] { return !S->Messages.empty() || S->Quit; });
      if (S->Quit) break;
      TMessage M = S->Messages.front();
      S->Messages.pop_front();
      if (M.Msg == WIM_DATA) {
        // Flags and Held change before the callback runs, so the callback can unprepare the header
        // or add it again at once.
        M.Header->dwFlags = (M.Header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        S->Held.erase(M.Header);
      }
      L.unlock();
      if (S->Callback) {
        try {
          S->Callback(S->Handle, M.Msg, S->Instance, reinterpret_cast<uintptr_t>(M.Header), 0);
        } catch (...) {
          // A callback has nobody to raise to; the device goes on.
        }
      }
      L.lock();
      // Set only after the callback has returned, so a waiter knows that it has finished, not
      // merely begun.
      S->Delivered = M.Seq;
      S->Changed.notify_all();
      if (M.Msg == WIM_CLOSE) break;
    }
    // Whoever waits for a delivery must not wait for one that never comes.
    S->Quit = true;
    S->Messages.clear();
    S->Changed.notify_all();
  }
};

TWaveInQueue::TWaveInQueue(HWAVEIN AHandle, WAVEINPROC ACallback, uintptr_t AInstance)
    : FState(std::make_shared<TState>(AHandle, ACallback, AInstance)) {
  // The new thread blocks on this lock at first, so DeliveryId is set before any callback can run
  // and compare against it.
  std::lock_guard L(FState->Lock);
  FState->Delivery = std::thread(&TState::Run, FState);
  FState->DeliveryId = FState->Delivery.get_id();
}

TWaveInQueue::~TWaveInQueue() {
  std::thread T;
  {
    std::lock_guard L(FState->Lock);
    FState->Quit = true;
    FState->IsClosed = true;
    FState->Changed.notify_all();
    T = std::move(FState->Delivery);
  }
  JoinDelivery(T);
}

void TWaveInQueue::PostOpen() {
  std::lock_guard L(FState->Lock);
  if (!FState->IsClosed) FState->Post(WIM_OPEN, nullptr);
}

MMRESULT TWaveInQueue::Prepare(WAVEHDR* pwh, uint32_t cbwh) {
  if (MMRESULT R = CheckHeader(pwh, cbwh)) return R;
  if (!pwh->lpData || pwh->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
  std::lock_guard L(FState->Lock);
  if (FState->IsClosed) return MMSYSERR_INVALHANDLE;
  pwh->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveInQueue::Unprepare(WAVEHDR* pwh, uint32_t cbwh) {
  if (MMRESULT R = CheckHeader(pwh, cbwh)) return R;
  std::lock_guard L(FState->Lock);
  if (FState->IsClosed) return MMSYSERR_INVALHANDLE;
  // Held also covers headers that have left the queue but whose WIM_DATA has not been taken up
  // yet.
  if (FState->Held.count(pwh)) return WAVERR_STILLPLAYING;
  pwh->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveInQueue::AddBuffer(WAVEHDR* pwh, uint32_t cbwh) {
  if (MMRESULT R = CheckHeader(pwh, cbwh)) return R;
  std::lock_guard L(FState->Lock);
  if (FState->IsClosed) return MMSYSERR_INVALHANDLE;
  if (!(pwh->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (FState->Held.count(pwh)) return WAVERR_STILLPLAYING;
  // Checked again because the caller can change these fields after Prepare.
  if (!pwh->lpData || pwh->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
  pwh->dwFlags = (pwh->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  pwh->dwBytesRecorded = 0;
  // The length is copied so that a later change to dwBufferLength does not move the bound Write
  // copies up to.
  FState->Queue.push_back(TQueued{pwh, pwh->dwBufferLength});
  FState->Held.insert(pwh);
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveInQueue::Start() {
  std::lock_guard L(FState->Lock);
  if (FState->IsClosed) return MMSYSERR_INVALHANDLE;
  FState->IsStarted = true;
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveInQueue::Stop() {
  std::unique_lock L(FState->Lock);
  if (FState->IsClosed) return MMSYSERR_INVALHANDLE;
  FState->IsStarted = false;
  if (!FState->Queue.empty() && FState->Fill > 0) FState->HandBackFirst();
  // IsStarted is already false, so no new data is posted during the wait; Posted is read once, as
  // the number to reach.
  FState->WaitFor(L, FState->Posted);
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveInQueue::Reset() {
  std::unique_lock L(FState->Lock);
  if (FState->IsClosed) return MMSYSERR_INVALHANDLE;
  FState->IsStarted = false;
  while (!FState->Queue.empty()) FState->HandBackFirst();
  FState->WaitFor(L, FState->Posted);
  return MMSYSERR_NOERROR;
}

MMRESULT TWaveInQueue::BeginClose() {
  std::lock_guard L(FState->Lock);
  if (FState->IsClosed) return MMSYSERR_INVALHANDLE;
  // A header is out of Held by the time its callback runs, so the callback for the last header may
  // close the device.
  if (!FState->Held.empty()) return WAVERR_STILLPLAYING;
  FState->IsClosed = true;
  FState->IsStarted = false;
  return MMSYSERR_NOERROR;
}

void TWaveInQueue::FinishClose() {
  std::thread T;
  {
    std::lock_guard L(FState->Lock);
    if (FState->Quit) return;
    // Once IsClosed is set, no other method posts, so this message is the last in the list.
    FState->Post(WIM_CLOSE, nullptr);
    T = std::move(FState->Delivery);
  }
  JoinDelivery(T);
}

size_t TWaveInQueue::Write(const void* AData, size_t ASize) {
  std::lock_guard L(FState->Lock);
  TState& S = *FState;
  if (!S.IsStarted || S.IsClosed) return 0;
  const char* Src = static_cast<const char*>(AData);
  size_t Taken = 0;
  while (Taken < ASize && !S.Queue.empty()) {
    TQueued& Q = S.Queue.front();
    // With 600 of 1000 bytes filled and 1500 arriving, the first pass takes 400 and hands the
    // header back; a second 1000-byte header takes 1000, and a third gets the last 100.
    size_t Part = std::min<size_t>(Q.Length - S.Fill, ASize - Taken);
    std::memcpy(Q.Header->lpData + S.Fill, Src + Taken, Part);
    S.Fill += static_cast<uint32_t>(Part);
    Taken += Part;
    if (S.Fill >= Q.Length) S.HandBackFirst();
  }
  return Taken;
}

size_t TWaveInQueue::WriteSilence(size_t ASize, uint8_t AFill) {
  std::lock_guard L(FState->Lock);
  TState& S = *FState;
  if (!S.IsStarted || S.IsClosed) return 0;
  size_t Taken = 0;
  while (Taken < ASize && !S.Queue.empty()) {
    TQueued& Q = S.Queue.front();
    size_t Part = std::min<size_t>(Q.Length - S.Fill, ASize - Taken);
    std::memset(Q.Header->lpData + S.Fill, AFill, Part);
    S.Fill += static_cast<uint32_t>(Part);
    Taken += Part;
    if (S.Fill >= Q.Length) S.HandBackFirst();
  }
  return Taken;
}

bool TWaveInQueue::EndBlock() {
  std::lock_guard L(FState->Lock);
  if (!FState->IsStarted || FState->IsClosed || FState->Queue.empty()) return false;
  // After a hand-back at 300 of 1000 bytes, dwBytesRecorded is 300 and the next Write begins at
  // the start of the following header.
  FState->HandBackFirst();
  return true;
}

bool TWaveInQueue::Started() const {
  std::lock_guard L(FState->Lock);
  return FState->IsStarted;
}

bool TWaveInQueue::Closed() const {
  std::lock_guard L(FState->Lock);
  return FState->IsClosed;
}

size_t TWaveInQueue::QueuedCount() const {
  std::lock_guard L(FState->Lock);
  return FState->Queue.size();
}

uint32_t TWaveInQueue::FirstBufferLength() const {
  std::lock_guard L(FState->Lock);
  return FState->Queue.empty() ? 0 : FState->Queue.front().Length;
}

bool TWaveInQueue::WaitDelivered(std::chrono::milliseconds ATimeout) {
  std::unique_lock L(FState->Lock);
  if (std::this_thread::get_id() == FState->DeliveryId) return true;
  uint64_t Seq = FState->Posted;
  // Also true when the delivery loop has ended, since the remaining messages are then dropped.
  return FState->Changed.wait_for(L, ATimeout, [&] { return FState->Delivered >= Seq || FState->Quit; });
}

bool TWaveInQueue::OnDeliveryThread() const {
  std::lock_guard L(FState->Lock);
  return std::this_thread::get_id() == FState->DeliveryId;
}
