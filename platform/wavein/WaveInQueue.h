#pragma once
// The header bookkeeping every wave-in device shares: the queue of headers in the order
// they were added, filling them from the captured bytes, handing them back, and the one
// delivery thread per device that sends the callbacks in order and outside every lock.
//
// WHDR_DONE is set (and WHDR_INQUEUE cleared) on the delivery thread just before the
// header's WIM_DATA, so a header is never seen done before its callback is due.
// Thread-safety: every method may be called from any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/wavein/WaveInApi.h"

class TWaveInQueue {
public:
  TWaveInQueue(HWAVEIN AHandle, WAVEINPROC ACallback, uintptr_t AInstance);
  // Ends the delivery thread; messages not yet sent are dropped.
  ~TWaveInQueue();
  TWaveInQueue(const TWaveInQueue&) = delete;
  TWaveInQueue& operator=(const TWaveInQueue&) = delete;

  // Sends WIM_OPEN.
  void PostOpen();

  // The header functions of the interface, with its results.
  MMRESULT Prepare(WAVEHDR* pwh, uint32_t cbwh);
  MMRESULT Unprepare(WAVEHDR* pwh, uint32_t cbwh);
  MMRESULT AddBuffer(WAVEHDR* pwh, uint32_t cbwh);

  MMRESULT Start();
  // Hands back a partly filled first header; waits for the callbacks (see WaitDelivered).
  MMRESULT Stop();
  // Hands back every queued header; waits for the callbacks.
  MMRESULT Reset();
  // Refuses (WAVERR_STILLPLAYING) while the device holds headers; otherwise the queue
  // takes no more calls (MMSYSERR_INVALHANDLE) and no more bytes.
  MMRESULT BeginClose();
  // After BeginClose succeeded: sends WIM_CLOSE and ends the delivery thread (waiting for
  // it unless called from a callback).
  void FinishClose();

  // Producer side, for the device's capture thread. Bytes arrive only while started and go
  // into the queued headers in order; what finds no header is dropped.
  // Returns the number of bytes taken.
  size_t Write(const void* AData, size_t ASize);
  size_t WriteSilence(size_t ASize, uint8_t AFill);
  // Hands back the first queued header as it stands (possibly empty). False when not
  // started or nothing is queued.
  bool EndBlock();

  bool Started() const;
  bool Closed() const;
  // Headers queued at the device (not counting those handed back and not yet delivered).
  size_t QueuedCount() const;
  // dwBufferLength of the first queued header, 0 when none is queued.
  uint32_t FirstBufferLength() const;
  // Waits until every callback sent so far has returned. Returns at once (true) on the
  // delivery thread itself; false when ATimeout passed first.
  bool WaitDelivered(std::chrono::milliseconds ATimeout);
  // True on the thread that runs the callbacks.
  bool OnDeliveryThread() const;

private:
  struct TState;
  std::shared_ptr<TState> FState;
};
