#include "platform/wavein/pulse/PulseWaveInDevice.h"

#include <algorithm>
#include <cstddef>

// One fragment's time, kept between 10 and 100 ms.
pa_usec_t TPulseWaveInDevice::tick_Period() const {
  pa_usec_t P = static_cast<pa_usec_t>(FFragment) * PA_USEC_PER_SEC / FFormat.nAvgBytesPerSec;
  return std::clamp<pa_usec_t>(P, 10 * PA_USEC_PER_MSEC, 100 * PA_USEC_PER_MSEC);
}

// Starts or ends the silence by the clock after a change of the stream, the source or
// the recording.
void TPulseWaveInDevice::update_Stall() {
  bool Stalled = FCapturing && stalled();
  if (Stalled == FStalled) return;
  FStalled = Stalled;
  // From here the clock stands in (and afterwards a fresh start): what the stream owed
  // from before is no longer waited for.
  end_Lateness();
  if (Stalled) {
    arm(FClockTimer, tick_Period());
  } else if (FCapturing) {
    // Up to the moment real sound may flow again; the new stream gets the usual grace.
    pa_usec_t Now = pa_rtclock_now();
    fill_Silence(Now, false);
    FLastSound = Now;
    arm_Clock(Now);
  } else {
    disarm(FClockTimer);
  }
}

// The fragment the server settled on for the stream (it may be larger than asked for).
void TPulseWaveInDevice::settled_Fragment() {
  const pa_buffer_attr* A = FStream ? pa_stream_get_buffer_attr(FStream) : nullptr;
  FSettledUsec = A && A->fragsize != static_cast<uint32_t>(-1) ? bytes_Usec(A->fragsize) : 0;
}

pa_usec_t TPulseWaveInDevice::ahead_Limit() const {
  return std::max(TRecordingClock::AHEAD_LIMIT, FSettledUsec + 100 * PA_USEC_PER_MSEC);
}

// Silence up to ANow. ALate: for a source that is late rather than known to be away, so
// the sound it may still send for that time is owed.
void TPulseWaveInDevice::fill_Silence(pa_usec_t ANow, bool ALate) {
  const uint64_t Bytes = FClock.Silence(ANow, ALate);
  if (Bytes == 0) return;
  FQueue.WriteSilence(Bytes, FSilence);
  if (ALate) {
    FCounters->LateFills++;
    FCounters->LateFillBytes += Bytes;
  } else {
    FCounters->StallFillBytes += Bytes;
  }
}

// Sound from the server (AData nullptr: a hole, written as silence): what is due now is
// written, what came ahead of the clock is held behind what waits already.
void TPulseWaveInDevice::write_Sound(const void* AData, size_t ASize, pa_usec_t ANow) {
  const TRecordingClock::TTake T = FClock.Take(ASize, ANow, ahead_Limit());
  FCounters->GivenBackBytes += T.GivenBack;
  if (T.Hold != 0) {
    FCounters->Holds++;
    FCounters->HeldBytes += T.Hold;
  }
  write_Held(T.Early);
  const char* Data = static_cast<const char*>(AData);
  if (T.Write != 0) {
    if (Data)
      FQueue.Write(Data, T.Write);
    else
      FQueue.WriteSilence(T.Write, FSilence);
  }
  if (T.Hold == 0) return;
  if (Data)
    FHeldSound.insert(FHeldSound.end(), Data + T.Write, Data + ASize);
  else
    FHeldSound.insert(FHeldSound.end(), T.Hold, static_cast<char>(FSilence));
}

// The first ABytes of the held sound go to the recording; whether there were any.
bool TPulseWaveInDevice::write_Held(size_t ABytes) {
  if (ABytes == 0) return false;
  FQueue.Write(FHeldSound.data() + FHeldFrom, ABytes);
  FHeldFrom += ABytes;
  if (FHeldFrom == FHeldSound.size()) {
    FHeldSound.clear();
    FHeldFrom = 0;
  } else if (FHeldFrom >= FHeldSound.size() / 2) {
    FHeldSound.erase(FHeldSound.begin(), FHeldSound.begin() + static_cast<std::ptrdiff_t>(FHeldFrom));
    FHeldFrom = 0;
  }
  return true;
}

// The clock's next look: a tick ahead while it stands in for the source, asks about it or
// lets out held sound; otherwise when the source would have been quiet too long.
void TPulseWaveInDevice::arm_Clock(pa_usec_t ANow) {
  pa_usec_t Next = FStalled || FQuiet || FCheck || FClock.Held() != 0 ? ANow + tick_Period()
                                                                      : FLastSound + quiet_Wait();
  if (const uint64_t Lost = FWatch.LostAt()) Next = std::min<pa_usec_t>(Next, Lost);
  arm(FClockTimer, Next > ANow ? Next - ANow : 0);
}

// Asks the server about a late stream; its answer comes after whatever sound it had
// already sent (on_Checked).
bool TPulseWaveInDevice::begin_Check() {
  if (!stream_Ready()) return false;
  FCheck = pa_stream_update_timing_info(FStream, &TPulseWaveInDevice::on_Checked, this);
  if (!FCheck) return false;
  FCheckSent = pa_rtclock_now();
  FReadsAtCheck = FReads;
  FCounters->LateChecks++;
  return true;
}

void TPulseWaveInDevice::cancel_Check() {
  if (!FCheck) return;
  pa_operation_cancel(FCheck);
  pa_operation_unref(FCheck);
  FCheck = nullptr;
}

// The stream is no longer late: no question open, nothing owed, the next lateness is
// asked about again.
void TPulseWaveInDevice::end_Lateness() {
  cancel_Check();
  FQuiet = false;
  FClock.ForgetOwed();
}

void TPulseWaveInDevice::report(std::optional<TInputState> AState) {
  if (!AState) return;
  // Back by the name it was told lost by, should the followed default have changed since.
  if (*AState == TInputState::isLost) FToldName = FUserName;
  ReportInputState(*AState, FToldName);
}

void TPulseWaveInDevice::on_Read(pa_stream* AStream, size_t, void* AUser) {
  auto* D = static_cast<TPulseWaveInDevice*>(AUser);
  bool Real = false;
  pa_usec_t Now = pa_rtclock_now();
  if (D->FCapturing && !D->FHeard) {
    const size_t Readable = pa_stream_readable_size(AStream);
    D->FClock.FirstSound(Now, Readable == static_cast<size_t>(-1) ? 0 : D->bytes_Usec(Readable));
  }
  for (;;) {
    const void* Data = nullptr;
    size_t Size = 0;
    if (pa_stream_peek(AStream, &Data, &Size) < 0 || Size == 0) break;
    if (D->FCapturing) {
      D->write_Sound(Data, Size, Now);
      Real = Real || Data;
    }
    pa_stream_drop(AStream);
  }
  if (!D->FCapturing) return;
  D->write_Held(D->FClock.Release(Now, D->ahead_Limit()));
  D->FClock.Settle(Now);
  D->FReads++;
  D->FLastSound = Now;
  if (D->FQuiet) {
    D->FQuiet = false;
    D->arm_Clock(Now);
  } else if (D->FClock.Held() != 0) {
    D->arm_Clock(Now);
  }
  if (Real) {
    D->FHeard = true;
    D->report(D->FWatch.Sound(Now));
  }
}

// Armed while recording (see arm_Clock).
void TPulseWaveInDevice::on_Clock(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* AUser) {
  auto* D = static_cast<TPulseWaveInDevice*>(AUser);
  if (D->FClosed) return;
  if (!D->FCapturing) return D->disarm(D->FClockTimer);
  pa_usec_t Now = pa_rtclock_now();
  // Held sound let out now is sound the recording got now.
  if (D->write_Held(D->FClock.Release(Now, D->ahead_Limit()))) D->FLastSound = Now;
  if (!D->FStalled && !D->FQuiet && Now >= D->FLastSound + D->quiet_Wait()) {
    // Quiet: silence only once the server said that no sound is on its way, or when it
    // has not answered for long either (a server merely held up sends its sound late).
    if (!D->FCheck && !D->begin_Check())
      D->FQuiet = true;
    else if (Now >= D->FCheckSent + QUIET_AFTER && Now >= D->FLastSound + TInputWatch::LOST_AFTER)
      D->FQuiet = true;
  }
  if (D->FStalled || D->FQuiet) D->fill_Silence(Now, !D->FStalled);
  D->report(D->FWatch.Check(Now));
  D->arm_Clock(Now);
}

// The server's answer about a late stream: sound that was on its way has been read by now.
void TPulseWaveInDevice::on_Checked(pa_stream*, int, void* AUser) {
  auto* D = static_cast<TPulseWaveInDevice*>(AUser);
  if (D->FCheck) {
    pa_operation_unref(D->FCheck);
    D->FCheck = nullptr;
  }
  if (D->FClosed || !D->FCapturing || D->FStalled || D->FReads != D->FReadsAtCheck) return;
  const pa_usec_t Now = pa_rtclock_now();
  if (Now >= D->FCheckSent + QUIET_AFTER) {
    // The server itself was held up: what it missed meanwhile it sends now, after this
    // answer. From its return it gets the usual wait.
    D->FLastSound = Now;
    return D->arm_Clock(Now);
  }
  D->FQuiet = true;
  on_Clock(nullptr, nullptr, nullptr, D);
}
