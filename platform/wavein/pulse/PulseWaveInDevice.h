#pragma once
// Inside the PulseAudio driver only: one open device of TPulseWaveInDriver, a record stream
// on its own connection feeding the shared header queue. Its life, streams and server
// (PulseWaveInDevice.cpp) and how it keeps the recording with the clock
// (PulseDeviceClock.cpp) are two units of one class.
#include <pulse/pulseaudio.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/wavein/InputStatus.h"
#include "platform/wavein/InputWatch.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/WaveInQueue.h"
#include "platform/wavein/pulse/PulseClient.h"
#include "platform/wavein/pulse/PulseDeviceRecords.h"
#include "platform/wavein/pulse/PulseSourceFollower.h"
#include "platform/wavein/pulse/RecordingClock.h"

// Whatever a source sends is recorded (TRecordingClock keeps that account): sound that comes
// late is written as it comes, sound that comes ahead of the clock (a source that renders
// in lumps before their time) is held and written as its time comes; nothing is cut. While
// the source is known not to send (suspended, gone, server lost), silence stands in by the
// clock. A source that merely sends nothing for QUIET_AFTER (or one and a half of its
// settled fragments, if longer) is asked about first: the server's answer comes after any
// sound already on its way, so sound that was only late (our thread was not scheduled, the
// machine is loaded) is recorded in place and nothing is filled. Only when nothing was on
// its way, or the server does not answer within QUIET_AFTER either, silence stands in, so
// the recording (and the pictures paced by it) go on; that silence is owed, and sound that
// still comes for its time is written whole after it and gives that time back. A source
// that sends at its own pace is left alone, so a well-behaved device costs no timer
// wake-up per block. Whether the input is lost is told apart from all this, by TInputWatch.
inline constexpr pa_usec_t QUIET_AFTER = TRecordingClock::QUIET_AFTER;

// One open device: a record stream on its own connection, feeding the shared header queue.
// The stream is renewed when its source goes away and comes back, when the followed
// default changes, and when the server goes away and comes back; meanwhile the queue gets
// silence by the clock.
class TPulseWaveInDevice : public IWaveInDevice {
public:
  TPulseWaveInDevice(std::unique_ptr<TPulseClient> AClient, HWAVEIN AHandle, const WAVEFORMATEX& AFormat,
                     const pa_sample_spec& ASample, const pa_channel_map& AMap, WAVEINPROC ACallback,
                     uintptr_t AInstance)
      : FQueue(AHandle, ACallback, AInstance),
        FClient(std::move(AClient)),
        FFormat(AFormat),
        FSample(ASample),
        FMap(AMap),
        FSilence(AFormat.wBitsPerSample == 8 ? 0x80 : 0x00),
        FClock(AFormat.nAvgBytesPerSec, AFormat.nBlockAlign) {}

  ~TPulseWaveInDevice() override {
    {
      TLoopLock L(FClient->Loop());
      shut_Down();
    }
    // The loop's thread ends here, while every member it might still touch is alive.
    FClient.reset();
  }

  // Finds the source, connects the stream and waits until it is ready.
  MMRESULT Connect(uint32_t ADeviceID);

  void Opened() override { FQueue.PostOpen(); }
  MMRESULT PrepareHeader(WAVEHDR* pwh, uint32_t cbwh) override { return FQueue.Prepare(pwh, cbwh); }
  MMRESULT UnprepareHeader(WAVEHDR* pwh, uint32_t cbwh) override { return FQueue.Unprepare(pwh, cbwh); }
  MMRESULT AddBuffer(WAVEHDR* pwh, uint32_t cbwh) override { return FQueue.AddBuffer(pwh, cbwh); }

  // Recording starts whatever the state of the source: while it is missing, the clock
  // fills the headers with silence until it is back.
  MMRESULT Start() override;

  MMRESULT Stop() override;

  MMRESULT Reset() override;

  MMRESULT Close() override;

private:
  static pa_buffer_attr buffer_Attr(uint32_t AFragment);

  // One fragment's time, kept between 10 and 100 ms.
  pa_usec_t tick_Period() const;

  // Loop lock held below.

  void arm(pa_time_event* ATimer, pa_usec_t AFromNow);
  void disarm(pa_time_event* ATimer);

  bool stream_Ready() const { return FStream && FClient->Good() && pa_stream_get_state(FStream) == PA_STREAM_READY; }

  MMRESULT pause_Stream();

  // A record stream on ASource, never corked (see pause_Stream). Sources chosen by name are never
  // moved elsewhere by the server: when one goes away, its stream ends and silence follows.
  bool new_Stream(const std::string& ASource);

  void drop_Stream();

  // Everything that could call back into the device goes; the loop itself stays.
  void shut_Down();

  // The context tells the device of its failure and of changed defaults and sources.
  void watch_Context();

  // The source stalls (suspended, gone, server lost): no data comes, so time is filled
  // with silence to keep the recorded length with the clock.
  bool stalled() const { return FSuspended || !stream_Ready(); }

  // Starts or ends the silence by the clock after a change of the stream, the source or
  // the recording.
  void update_Stall();

  // The fragment the server settled on for the stream (it may be larger than asked for).
  void settled_Fragment();
  // How long the source may send nothing before the server is asked: until its first sound
  // after a start, as long as it takes before it would be told lost, so that a source that
  // starts late (a monitor of an output that rendered ahead before the recording began)
  // starts the recording with its sound rather than with silence.
  pa_usec_t quiet_Wait() const { return FHeard ? quiet_After() : std::max(quiet_After(), TInputWatch::LOST_AFTER); }
  pa_usec_t quiet_After() const { return std::max(QUIET_AFTER, FSettledUsec * 3 / 2); }
  pa_usec_t ahead_Limit() const;
  pa_usec_t bytes_Usec(uint64_t ABytes) const { return ABytes * PA_USEC_PER_SEC / FFormat.nAvgBytesPerSec; }

  // Silence up to ANow. ALate: for a source that is late rather than known to be away, so
  // the sound it may still send for that time is owed.
  void fill_Silence(pa_usec_t ANow, bool ALate);

  // Sound from the server (AData nullptr: a hole, written as silence): what is due now is
  // written, what came ahead of the clock is held behind what waits already.
  void write_Sound(const void* AData, size_t ASize, pa_usec_t ANow);

  // The first ABytes of the held sound go to the recording; whether there were any.
  bool write_Held(size_t ABytes);

  // The clock's next look: a tick ahead while it stands in for the source, asks about it or
  // lets out held sound; otherwise when the source would have been quiet too long.
  void arm_Clock(pa_usec_t ANow);

  // Asks the server about a late stream; its answer comes after whatever sound it had
  // already sent (on_Checked).
  bool begin_Check();
  void cancel_Check();
  // The stream is no longer late: no question open, nothing owed, the next lateness is
  // asked about again.
  void end_Lateness();

  void report(std::optional<TInputState> AState);

  // The follower's answer: whether ASource, what the device should record, is there now.
  void on_Target(bool AExists, const std::string& ASource);

  // Callbacks below run on the loop's thread with its lock held.

  static void on_ContextState(pa_context* AContext, void* AUser);

  static void on_Retry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* AUser);

  static void on_StreamState(pa_stream* AStream, void* AUser);

  static void on_Suspended(pa_stream* AStream, void* AUser);

  // The server changed the stream's fragment (after a move, say).
  static void on_BufferAttr(pa_stream* AStream, void* AUser);

  static void on_Read(pa_stream* AStream, size_t, void* AUser);

  // Armed while recording (see arm_Clock).
  static void on_Clock(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* AUser);

  // The server's answer about a late stream: sound that was on its way has been read by now.
  static void on_Checked(pa_stream*, int, void* AUser);

  TWaveInQueue FQueue;
  std::unique_ptr<TPulseClient> FClient;
  const WAVEFORMATEX FFormat;
  const pa_sample_spec FSample;
  const pa_channel_map FMap;
  const uint8_t FSilence;
  std::mutex FControl;  // serialises Start, Stop, Reset and Close; never held while waiting for callbacks
  // Below: touched under the loop's lock only.
  std::string FInputName;     // as reported; for a named source, its name
  std::string FSourceChosen;  // the source the stream was made for
  pa_stream* FStream = nullptr;
  pa_time_event* FClockTimer = nullptr;  // armed while recording (see on_Clock)
  pa_time_event* FRetryTimer = nullptr;  // armed only while the server is gone
  uint32_t FFragment = 0;
  uint32_t FStreamFragment = 0;  // the fragment FStream was made or last set with
  bool FCapturing = false;
  bool FSuspended = false;
  bool FStalled = false;
  bool FClosed = false;
  std::unique_ptr<TPulseSourceFollower> FFollower;  // finds what to record from
  pa_usec_t FSettledUsec = 0;                       // the time of FStream's fragment as the server settled it
  pa_usec_t FLastSound = 0;                         // when sound last came from the server (or its wait began)
  TRecordingClock FClock;                           // where the recording stands on the clock
  std::vector<char> FHeldSound;                     // sound ahead of the clock, from FHeldFrom on
  size_t FHeldFrom = 0;
  TInputWatch FWatch;     // whether the input is told lost
  std::string FUserName;  // the input as the user knows it, for reports
  std::string FToldName;  // the name it was told lost by
  // A late stream: the question open about it, what was read when it was asked, whether it
  // is known to have nothing on its way.
  pa_operation* FCheck = nullptr;
  pa_usec_t FCheckSent = 0;
  uint64_t FReads = 0, FReadsAtCheck = 0;
  bool FQuiet = false;
  bool FHeard = false;  // real sound came since the recording started
  std::shared_ptr<TClockCounterCell> FCounters;
};
