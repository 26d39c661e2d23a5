#include "platform/wavein/mix/MixEngine.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace {

struct TSwrFree {
  void operator()(SwrContext* P) const noexcept { swr_free(&P); }
};
using TSwrPtr = std::unique_ptr<SwrContext, TSwrFree>;

// Controller: every control period the lowest fill seen after a mix is compared with the
// target; a proportional-integral step sets the rate correction. Where a block of B falls
// against A's blocks makes that low point jump by up to a block of B between short periods;
// the longer the period, the closer the low point, and the smoother the correction. So the
// loop starts fast, to take hold of B's start (half a block of B either way) and of its clock
// difference within a few seconds, and then goes slow: critically damped with a time
// constant of 2 s (periods of 0.5 s) for the first START_S, 10 s (periods of 2 s) after:
// on real servers that halves the spread of the correction against 5 s and 1 s periods.
constexpr double START_S = 10;
constexpr double START_PERIOD_S = 0.5, START_OMEGA = 0.5;  // rad/s
constexpr double STEADY_PERIOD_S = 2.0, STEADY_OMEGA = 0.1;
constexpr double TARGET_STEP_MS = 5;
// Compensation is given as so many extra samples per this many output samples; it is renewed
// every control period, long before it runs out.
constexpr int COMPENSATION_DISTANCE = 1000000;

struct TSoftClipTable {
  std::vector<int16_t> Magnitude;  // for |sum| 0 .. 65536
  TSoftClipTable() : Magnitude(65537) {
    const double K = SOFT_CLIP_KNEE, Room = 32767.0 - SOFT_CLIP_KNEE;
    for (int32_t X = 0; X <= 65536; ++X) {
      double Y = X <= SOFT_CLIP_KNEE ? X : K + Room * std::tanh((X - K) / Room);
      Magnitude[X] = static_cast<int16_t>(std::min(32767.0, std::floor(Y + 0.5)));
    }
  }
};

const TSoftClipTable& ClipTable() {
  static const TSoftClipTable T;
  return T;
}

}  // namespace

int16_t SoftClip(int32_t ASum) {
  const auto& T = ClipTable().Magnitude;
  if (ASum >= 0) return T[std::min<int32_t>(ASum, 65536)];
  return static_cast<int16_t>(-T[std::min<int32_t>(-ASum, 65536)]);
}

struct TMixEngine::TImpl {
  const uint16_t Channels;
  const uint32_t Rate;
  const size_t Capacity;  // frames
  const size_t BBlock;
  const std::chrono::milliseconds BWait;

  mutable std::mutex Lock;
  std::condition_variable BArrived;  // PushB and Restart, for a Mix waiting for B
  TSwrPtr Swr;
  std::vector<int16_t> Ring;  // Capacity frames
  size_t Head = 0;            // first buffered frame
  size_t Count = 0;           // buffered frames
  std::vector<int16_t> Scratch;
  std::vector<int16_t> ADelay;  // the last ADelay frames of A, not yet mixed
  std::vector<int16_t> AWork;

  bool Active = false;  // B contributes
  bool EverActive = false;
  double TargetFrames;
  // Controller.
  double Integral = 0;    // ratio units
  double Correction = 0;  // ratio units, + stretches B
  int64_t WindowMin = std::numeric_limits<int64_t>::max();
  uint64_t WindowFrames = 0;
  uint64_t ControlledFrames = 0;  // mixed with B since the restart
  uint64_t MixesSincePush = 0;
  uint64_t Restarts = 0;
  TMixStats Stats;

  TImpl(uint16_t AChannels, uint32_t ARate, size_t ABBlock, uint32_t ABWaitMs)
      : Channels(std::max<uint16_t>(AChannels, 1)),
        Rate(std::max<uint32_t>(ARate, 1)),
        Capacity(std::max<size_t>(size_t(ARate * MAX_BUFFER_MS / 1000), 1)),
        BBlock(ABBlock),
        BWait(ABWaitMs),
        Ring(Capacity * Channels),
        TargetFrames(Rate * INITIAL_TARGET_MS / 1000) {
    ClipTable();
    NewResampler();
    ResetADelay();
  }

  // Lock held.
  void ResetADelay() {
    const int64_t SwrDelay = std::max<int64_t>(swr_get_delay(Swr.get(), Rate), 0);
    const size_t Frames = std::min(BBlock + size_t(Rate * INITIAL_TARGET_MS / 1000) + size_t(SwrDelay), Capacity);
    ADelay.assign(Frames * Channels, 0);
  }

  void NewResampler() {
    AVChannelLayout Layout;
    av_channel_layout_default(&Layout, Channels);
    SwrContext* Raw = nullptr;
    int R = swr_alloc_set_opts2(&Raw, &Layout, AV_SAMPLE_FMT_S16, int(Rate), &Layout, AV_SAMPLE_FMT_S16, int(Rate), 0,
                                nullptr);
    av_channel_layout_uninit(&Layout);
    TSwrPtr P(Raw);
    if (R < 0 || !P) throw Exception("The sound mixer could not set up its resampler.");
    // Equal rates would otherwise skip the resampler, and with it the rate correction.
    av_opt_set_int(P.get(), "flags", SWR_FLAG_RESAMPLE, 0);
    if (swr_init(P.get()) < 0) throw Exception("The sound mixer could not start its resampler.");
    Swr = std::move(P);
    Correction = 0;
  }

  // Lock held.
  void Append(const int16_t* AFrames, size_t AN) {
    if (AN > Capacity) {  // only the newest fit
      Stats.DroppedFrames += AN - Capacity;
      AFrames += (AN - Capacity) * Channels;
      AN = Capacity;
    }
    if (Count + AN > Capacity) {
      size_t Drop = Count + AN - Capacity;
      Head = (Head + Drop) % Capacity;
      Count -= Drop;
      Stats.DroppedFrames += Drop;
    }
    size_t Tail = (Head + Count) % Capacity;
    size_t First = std::min(AN, Capacity - Tail);
    std::memcpy(&Ring[Tail * Channels], AFrames, First * Channels * sizeof(int16_t));
    std::memcpy(&Ring[0], AFrames + First * Channels, (AN - First) * Channels * sizeof(int16_t));
    Count += AN;
    Stats.MaxBufferedFrames = std::max(Stats.MaxBufferedFrames, Count);
  }

  // Lock held.
  void Take(int16_t* AOut, size_t AN) {
    size_t First = std::min(AN, Capacity - Head);
    std::memcpy(AOut, &Ring[Head * Channels], First * Channels * sizeof(int16_t));
    std::memcpy(AOut + First * Channels, &Ring[0], (AN - First) * Channels * sizeof(int16_t));
    Head = (Head + AN) % Capacity;
    Count -= AN;
  }

  // Lock held.
  void Control(int64_t AFillAfter, size_t AFrames) {
    WindowMin = std::min(WindowMin, AFillAfter);
    WindowFrames += AFrames;
    ControlledFrames += AFrames;
    const bool Starting = ControlledFrames < START_S * Rate;
    if (WindowFrames < (Starting ? START_PERIOD_S : STEADY_PERIOD_S) * Rate) return;
    const double Omega = Starting ? START_OMEGA : STEADY_OMEGA;
    const double Dt = double(WindowFrames) / Rate;
    const double Error = double(WindowMin) - TargetFrames;  // frames
    const double Kp = 2 * Omega / Rate, Ki = Omega * Omega / Rate;
    const double Max = MAX_CORRECTION_PPM * 1e-6;
    const double Wanted = -(Kp * Error + Integral + Ki * Error * Dt);
    // The integral only moves while the correction is not at its limit, so a large error
    // (B just started) does not wind it up into an overshoot.
    if (std::abs(Wanted) < Max) Integral = std::clamp(Integral + Ki * Error * Dt, -Max, Max);
    Correction = std::clamp(-(Kp * Error + Integral), -Max, Max);
    swr_set_compensation(Swr.get(), int(std::lround(Correction * COMPENSATION_DISTANCE)), COMPENSATION_DISTANCE);
    WindowMin = std::numeric_limits<int64_t>::max();
    WindowFrames = 0;
  }
};

TMixEngine::TMixEngine(uint16_t AChannels, uint32_t ASampleRate, size_t ABBlockFrames, uint32_t ABWaitMs)
    : FImpl(std::make_unique<TImpl>(AChannels, ASampleRate, ABBlockFrames, ABWaitMs)) {}

TMixEngine::~TMixEngine() = default;

void TMixEngine::PushB(const int16_t* ASamples, size_t AFrames) {
  TImpl& M = *FImpl;
  std::lock_guard L(M.Lock);
  M.Stats.PushedFrames += AFrames;
  M.MixesSincePush = 0;
  const uint8_t* In = reinterpret_cast<const uint8_t*>(ASamples);
  int InCount = int(AFrames);
  for (;;) {
    int Room = swr_get_out_samples(M.Swr.get(), InCount);
    if (Room <= 0) Room = 64;
    M.Scratch.resize(size_t(Room) * M.Channels);
    uint8_t* Out = reinterpret_cast<uint8_t*>(M.Scratch.data());
    int Got = swr_convert(M.Swr.get(), &Out, Room, InCount ? &In : nullptr, InCount);
    if (Got < 0) return;  // nothing sensible to do with a failing resampler but to go on
    M.Stats.ResampledFrames += uint64_t(Got);
    M.Append(M.Scratch.data(), size_t(Got));
    if (Got < Room || InCount == 0) break;
    InCount = 0;  // the input is buffered inside; collect what is left of it
  }
  if (M.Stats.WaitingForB) M.BArrived.notify_all();
}

void TMixEngine::Mix(const int16_t* AA, size_t AFrames, int16_t* AOut, int16_t* ABUsed) {
  TImpl& M = *FImpl;
  const size_t Samples = AFrames * M.Channels;
  // B's share, taken under the lock; summed outside it.
  std::vector<int16_t> LocalB;
  int16_t* B = ABUsed;
  if (!B) {
    LocalB.resize(Samples);
    B = LocalB.data();
  }
  {
    std::unique_lock L(M.Lock);
    if (M.Active && M.Count < AFrames && M.BWait.count() > 0) {
      // B's share is not in yet; it may be on its way (both inputs held up together). A B that
      // is gone costs this once: after it, B is silence until it has enough again.
      ++M.Stats.BWaits;
      M.Stats.WaitingForB = true;
      const uint64_t Restarts = M.Restarts;
      M.BArrived.wait_for(L, M.BWait, [&] { return M.Count >= AFrames || !M.Active || M.Restarts != Restarts; });
      M.Stats.WaitingForB = false;
    }
    M.Stats.MixedFrames += AFrames;
    ++M.MixesSincePush;
    // What B keeps in hand after a block: the target, plus half a block of B for where this
    // moment falls between two of B's blocks.
    const size_t InHand = size_t(M.TargetFrames) + M.BBlock / 2;
    size_t Late = 0;  // frames at the block's head that B's sound does not reach back to
    if (!M.Active && M.Count >= InHand + M.BBlock / 2) {
      // B starts (or starts again) here, in its place: what came before is older than the
      // point where B comes in, not a gap in it; with less than the block in hand, B's sound
      // begins within the block rather than a block later.
      const size_t Keep = std::min(M.Count, AFrames + InHand);
      M.Head = (M.Head + (M.Count - Keep)) % M.Capacity;
      M.Count = Keep;
      Late = AFrames + InHand - Keep;
      M.Active = true;
      M.EverActive = true;
      M.WindowMin = std::numeric_limits<int64_t>::max();
      M.WindowFrames = 0;
    }
    if (M.Active) {
      std::fill(B, B + Late * M.Channels, int16_t{0});
      size_t Have = std::min(M.Count, AFrames - Late);
      M.Take(B + Late * M.Channels, Have);
      Have += Late;
      std::fill(B + Have * M.Channels, B + Samples, int16_t{0});
      if (Have < AFrames) {
        M.Stats.UnderrunFrames += AFrames - Have;
        M.Active = false;
        // Late rather than gone: ask for more in hand from now on.
        if (M.MixesSincePush <= 2)
          M.TargetFrames = std::min(M.TargetFrames + M.Rate * TARGET_STEP_MS / 1000, M.Rate * MAX_TARGET_MS / 1000);
        M.WindowMin = std::numeric_limits<int64_t>::max();
        M.WindowFrames = 0;
      } else {
        M.Control(int64_t(M.Count), AFrames);
      }
    } else {
      std::fill(B, B + Samples, int16_t{0});
    }
  }
  // A through its delay line: the held-back frames first, then the new ones; the newest
  // ADelay frames stay behind. Only A's thread touches the line.
  const size_t Held = M.ADelay.size();
  M.AWork.resize(Held + Samples);
  std::copy(M.ADelay.begin(), M.ADelay.end(), M.AWork.begin());
  std::copy(AA, AA + Samples, M.AWork.begin() + Held);
  std::copy(M.AWork.end() - Held, M.AWork.end(), M.ADelay.begin());
  const int16_t* A = M.AWork.data();
  for (size_t I = 0; I < Samples; ++I) AOut[I] = SoftClip(int32_t{A[I]} + int32_t{B[I]});
}

void TMixEngine::Restart() {
  TImpl& M = *FImpl;
  std::lock_guard L(M.Lock);
  M.NewResampler();
  M.Head = M.Count = 0;
  M.Active = false;
  M.Integral = 0;
  M.TargetFrames = M.Rate * INITIAL_TARGET_MS / 1000;
  M.WindowMin = std::numeric_limits<int64_t>::max();
  M.WindowFrames = 0;
  M.ControlledFrames = 0;
  M.MixesSincePush = 0;
  ++M.Restarts;
  M.BArrived.notify_all();
  M.ResetADelay();
}

TMixStats TMixEngine::Stats() const {
  const TImpl& M = *FImpl;
  std::lock_guard L(M.Lock);
  TMixStats S = M.Stats;
  S.BufferedFrames = M.Count;
  S.CapacityFrames = M.Capacity;
  S.CorrectionPpm = M.Correction * 1e6;
  S.TargetMs = M.TargetFrames * 1000 / M.Rate;
  S.BActive = M.Active;
  S.ADelayFrames = M.ADelay.size() / M.Channels;
  return S;
}
