/*
 * Shows a Wayland desktop as a screen device, fed by the portal's PipeWire streams. The
 * constructor opens the portal session, starts a loop thread, connects one stream per portal
 * stream and waits until each has a format. From then on the loop thread's callbacks pass the
 * newest buffer of each stream to the frame store, and Grab copies from that store without
 * touching PipeWire. The loop's lock guards the stream state and the handing back of buffers; the
 * store has its own lock for the pictures. Teardown must empty the store before it destroys the
 * streams.
 */
#include "platform/screen/portal/PortalScreen.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/screen/portal/PortalFrames.h"
#include "platform/screen/portal/ScreenCastPortal.h"

namespace {

// How long the streams may take to agree on a format with the portal's producer.
const int STREAM_START_SECONDS = 10;

struct TPwThreadLoopFree {
  void operator()(pw_thread_loop* P) const noexcept { pw_thread_loop_destroy(P); }
};
struct TPwContextFree {
  void operator()(pw_context* P) const noexcept { pw_context_destroy(P); }
};
struct TPwCoreFree {
  void operator()(pw_core* P) const noexcept { pw_core_disconnect(P); }
};
struct TPwStreamFree {
  void operator()(pw_stream* P) const noexcept { pw_stream_destroy(P); }
};
using TPwThreadLoopPtr = std::unique_ptr<pw_thread_loop, TPwThreadLoopFree>;
using TPwContextPtr = std::unique_ptr<pw_context, TPwContextFree>;
using TPwCorePtr = std::unique_ptr<pw_core, TPwCoreFree>;
using TPwStreamPtr = std::unique_ptr<pw_stream, TPwStreamFree>;

// Owns a descriptor until Release hands it on, so a throw between opening the remote and
// connecting the core still closes it.
class TFd {
public:
  explicit TFd(int AFd) noexcept : FFd(AFd) {}
  ~TFd() {
    if (FFd >= 0) close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const noexcept { return FFd; }
  int Release() noexcept { return std::exchange(FFd, -1); }

private:
  int FFd;
};

// Holds the loop's lock for a scope; the loop thread runs every callback under it.
class TLoopLock {
public:
  explicit TLoopLock(pw_thread_loop* ALoop) : FLoop(ALoop) { pw_thread_loop_lock(FLoop); }
  ~TLoopLock() { pw_thread_loop_unlock(FLoop); }
  TLoopLock(const TLoopLock&) = delete;
  TLoopLock& operator=(const TLoopLock&) = delete;

private:
  pw_thread_loop* FLoop;
};

// Several screens may be made in one process; call_once keeps the initialisation to a single run,
// even from different threads.
void InitPipeWire() {
  static std::once_flag Once;
  std::call_once(Once, [] { pw_init(nullptr, nullptr); });
}

// Accepts just the layouts that ConvertPortalPixels can read; for others APixels stays unchanged.
bool ToPixelFormat(uint32_t AFormat, TPortalPixelFormat& APixels) {
  switch (AFormat) {
    case SPA_VIDEO_FORMAT_BGRx: APixels = TPortalPixelFormat::BGRx; return true;
    case SPA_VIDEO_FORMAT_BGRA: APixels = TPortalPixelFormat::BGRA; return true;
    case SPA_VIDEO_FORMAT_RGBx: APixels = TPortalPixelFormat::RGBx; return true;
    case SPA_VIDEO_FORMAT_xBGR: APixels = TPortalPixelFormat::xBGR; return true;
    default: return false;
  }
}

}  // namespace

struct TPortalScreen::TImpl {
  // One PipeWire stream and what its callbacks need; its address is fixed for the callbacks.
  struct TStream {
    TImpl* Owner = nullptr;
    size_t Index = 0;
    TPwStreamPtr Stream;
    spa_hook Listener{};
    // Guarded by the loop's lock.
    pw_stream_state State = PW_STREAM_STATE_CONNECTING;
    std::string Error;
    // Set by the first usable format; wait_Streams waits for it and OnProcess passes on no buffer
    // before it.
    bool HasFormat = false;
    TPortalPixelFormat Pixels = TPortalPixelFormat::BGRx;
    int32_t Width = 0;
    int32_t Height = 0;
    // The buffer the frame store holds, until it is given back or PipeWire takes it away.
    pw_buffer* Kept = nullptr;
  };

  // Declared so that destruction undoes the set-up in reverse: the portal session outlives
  // the PipeWire objects that read its streams.
  std::unique_ptr<TScreenCastSession> FSession;
  // In the order of the session's streams, like the store's rectangles and FStreams.
  std::vector<TPortalSource> FSources;
  std::unique_ptr<TPortalFrameStore> FFrames;
  TPwThreadLoopPtr FLoop;
  TPwContextPtr FContext;
  TPwCorePtr FCore;
  // PipeWire links this hook into the core's listener list, so it must stay at one address while
  // the core lives.
  spa_hook FCoreListener{};
  std::string FCoreError;  // guarded by the loop's lock
  std::vector<std::unique_ptr<TStream>> FStreams;

  TImpl() = default;
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;
  ~TImpl() {
    // Without a loop no core or stream was ever made, so the members can simply go. This also runs
    // when the constructor of TPortalScreen throws partway.
    if (FLoop) {
      {
        // Keeps the callbacks out while the streams go, and covers the buffers that Clear queues
        // back, since the release callbacks call into PipeWire from this thread.
        TLoopLock L(FLoop.get());
        // Kept frames go back to their streams before the streams go.
        if (FFrames) FFrames->Clear();
        FStreams.clear();
        FCore.reset();
      }
      // Outside the lock: stopping joins the loop thread, which may need the lock to finish.
      pw_thread_loop_stop(FLoop.get());
    }
  }

  static void OnCoreError(void* AData, uint32_t AId, int /*ASeq*/, int /*ARes*/, const char* AMessage) {
    auto* Self = static_cast<TImpl*>(AData);
    // Errors of single objects arrive here too; only those of the core itself mean that the
    // connection is gone.
    if (AId != PW_ID_CORE) return;
    // The fallback text matters, because wait_Streams recognises a failure by FCoreError not being
    // empty.
    Self->FCoreError = AMessage ? AMessage : "connection lost";
    pw_thread_loop_signal(Self->FLoop.get(), false);
  }

  static void OnStateChanged(void* AData, pw_stream_state /*AOld*/, pw_stream_state AState, const char* AError) {
    auto* S = static_cast<TStream*>(AData);
    S->State = AState;
    if (AState == PW_STREAM_STATE_ERROR) S->Error = AError ? AError : "stream error";
    // Wakes wait_Streams, which looks at all streams again. With false the loop thread does not
    // wait for the woken thread to accept.
    pw_thread_loop_signal(S->Owner->FLoop.get(), false);
  }

  static void OnParamChanged(void* AData, uint32_t AId, const spa_pod* AParam) {
    auto* S = static_cast<TStream*>(AData);
    // A null parameter means that the format was cleared; the last one is then kept.
    if (AId != SPA_PARAM_Format || !AParam) return;
    uint32_t MediaType = 0, MediaSubtype = 0;
    if (spa_format_parse(AParam, &MediaType, &MediaSubtype) < 0 || MediaType != SPA_MEDIA_TYPE_video ||
        MediaSubtype != SPA_MEDIA_SUBTYPE_raw)
      return;
    spa_video_info_raw Info{};
    if (spa_format_video_raw_parse(AParam, &Info) < 0) return;
    TPortalPixelFormat Pixels;
    // A stream whose first format is refused here never gets HasFormat, so wait_Streams ends with
    // its time-out unless another error comes first.
    if (!ToPixelFormat(Info.format, Pixels)) return;
    // A frame already in the store is not affected, as it carries its own copy of size, stride and
    // layout.
    S->Pixels = Pixels;
    S->Width = static_cast<int32_t>(Info.size.width);
    S->Height = static_cast<int32_t>(Info.size.height);
    S->HasFormat = true;
    // Buffers in memory the device can read: memfd (mapped by the stream) or plain memory.
    uint8_t Buffer[256];
    spa_pod_builder Builder = SPA_POD_BUILDER_INIT(Buffer, sizeof(Buffer));
    const spa_pod* Params[1];
    Params[0] = static_cast<const spa_pod*>(
        spa_pod_builder_add_object(&Builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
                                   SPA_PARAM_BUFFERS_dataType,
                                   SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    // Answers the format with the buffer types wanted. DMA-BUF is left out, since OnProcess reads
    // the pixels through a plain pointer.
    pw_stream_update_params(S->Stream.get(), Params, 1);
    pw_thread_loop_signal(S->Owner->FLoop.get(), false);
  }

  // Each buffer dequeued here is either queued back or remembered in Kept. One that did neither
  // would be lost to the producer, which would in time run out of buffers.
  static void OnProcess(void* AData) {
    auto* S = static_cast<TStream*>(AData);
    pw_stream* Stream = S->Stream.get();
    // Only the newest waiting buffer is of use; older ones go straight back.
    pw_buffer* Newest = nullptr;
    while (pw_buffer* Next = pw_stream_dequeue_buffer(Stream)) {
      if (Newest) pw_stream_queue_buffer(Stream, Newest);
      Newest = Next;
    }
    if (!Newest) return;
    const spa_buffer* Buffer = Newest->buffer;
    const bool Readable = S->HasFormat && S->Width > 0 && S->Height > 0 && Buffer->n_datas > 0 &&
                          Buffer->datas[0].data && Buffer->datas[0].chunk;
    if (Readable) {
      const spa_data& Data = Buffer->datas[0];
      // A stride of 0 or less is taken as tightly packed rows, so a width of 1920 gives 7680
      // bytes.
      const int64_t Stride = Data.chunk->stride > 0 ? Data.chunk->stride : int64_t{4} * S->Width;
      // The last row needs only its pixels, not its padding: 10 x 3 pixels with stride 64 and
      // offset 0 need 64 * 2 + 40 = 168 bytes, not 192. The 64-bit sum is compared with maxsize
      // before a pixel is read.
      const uint64_t Needed = Data.chunk->offset + static_cast<uint64_t>(Stride) * (S->Height - 1) + 4u * S->Width;
      const bool Whole = Stride >= 4 * S->Width && Needed <= Data.maxsize && Data.chunk->size > 0 &&
                         !(Data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
      if (Whole) {
        // The buffer stays with the store until a newer frame replaces it.
        S->Owner->FFrames->Deliver(S->Index,
                                   TPortalFrame(static_cast<const uint8_t*>(Data.data) + Data.chunk->offset, S->Width,
                                                S->Height, static_cast<int32_t>(Stride), S->Pixels, [S, Newest] {
                                                  // The callback runs under the loop's lock: from
                                                  // Deliver inside a PipeWire callback, or from Clear
                                                  // in the destructor.
                                                  if (S->Kept != Newest) return;  // PipeWire has taken it back
                                                  S->Kept = nullptr;
                                                  pw_stream_queue_buffer(S->Stream.get(), Newest);
                                                }));
        // After the delivery, which gave the previous buffer back.
        S->Kept = Newest;
        return;
      }
    }
    // Reached for a buffer that cannot be used; the stream's earlier picture stays in the store.
    pw_stream_queue_buffer(Stream, Newest);
  }

  // PipeWire frees a buffer after this (a new format, the stream's end): a frame kept in it
  // must go first. The grab copying from it, if any, finishes before.
  static void OnRemoveBuffer(void* AData, pw_buffer* ABuffer) {
    auto* S = static_cast<TStream*>(AData);
    if (S->Kept != ABuffer) return;
    // Cleared before the delivery, so the frame's release callback does not queue a buffer that
    // PipeWire is about to free.
    S->Kept = nullptr;
    S->Owner->FFrames->Deliver(S->Index, TPortalFrame());
  }

  // Must be called with the loop's lock held, so no callback runs until the stream is set up and
  // stored in FStreams.
  void connect_Stream(const TScreenCastStream& AStream, size_t AIndex) {
    static const pw_stream_events EVENTS = [] {
      pw_stream_events E{};
      E.version = PW_VERSION_STREAM_EVENTS;
      E.state_changed = &TImpl::OnStateChanged;
      E.param_changed = &TImpl::OnParamChanged;
      E.remove_buffer = &TImpl::OnRemoveBuffer;
      E.process = &TImpl::OnProcess;
      return E;
    }();
    auto S = std::make_unique<TStream>();
    S->Owner = this;
    S->Index = AIndex;
    S->Stream.reset(pw_stream_new(FCore.get(), "Vistrel screen",
                                  pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                    PW_KEY_MEDIA_ROLE, "Screen", nullptr)));
    if (!S->Stream) throw EPortalError("Cannot make a PipeWire stream for the screen cast.");
    // Added before the connect, so the first state changes are not missed. The callbacks get the
    // TStream's heap address, which the later move into FStreams does not change.
    pw_stream_add_listener(S->Stream.get(), &S->Listener, &EVENTS, S.get());

    uint8_t Buffer[1024];
    spa_pod_builder Builder = SPA_POD_BUILDER_INIT(Buffer, sizeof(Buffer));
    // The portal's size is only the preferred one; sizes from 1 x 1 to 16384 x 16384 are accepted,
    // and OnParamChanged stores what was agreed.
    spa_rectangle Size{static_cast<uint32_t>(AStream.Place.Width()), static_cast<uint32_t>(AStream.Place.Height())};
    spa_rectangle MinSize{1, 1}, MaxSize{16384, 16384};
    spa_fraction Rate{0, 1}, MinRate{0, 1}, MaxRate{1000, 1};
    const spa_pod* Params[1];
    // The count of 5 is the preferred BGRx followed by the four choices, which name BGRx again. A
    // further format needs this count, ToPixelFormat and ConvertPortalPixels changed together.
    Params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &Builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_xBGR),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&Size, &MinSize, &MaxSize), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&Rate, &MinRate, &MaxRate)));
    // MAP_BUFFERS has PipeWire map memfd buffers, which gives OnProcess its data pointer. On
    // failure S is still local, so the throw destroys the stream.
    const int Res = pw_stream_connect(S->Stream.get(), PW_DIRECTION_INPUT, AStream.NodeId,
                                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                                   PW_STREAM_FLAG_MAP_BUFFERS),
                                      Params, 1);
    if (Res < 0)
      throw EPortalError(std::string("Cannot connect to the screen cast's PipeWire stream (") + spa_strerror(Res) +
                         ").");
    FStreams.push_back(std::move(S));
  }

  // Waits, under the loop's lock, until every stream has agreed on a format (a frame need not
  // have come) or one has failed.
  void wait_Streams() {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(STREAM_START_SECONDS);
    for (;;) {
      // Failures are tested before readiness and the deadline, so the message names the real cause
      // rather than a time-out.
      if (!FCoreError.empty()) throw EPortalError("The screen cast's PipeWire connection failed (" + FCoreError + ").");
      bool AllReady = true;
      for (const auto& S : FStreams) {
        if (S->State == PW_STREAM_STATE_ERROR)
          throw EPortalError("The screen cast's PipeWire stream failed (" + S->Error + ").");
        if (S->State == PW_STREAM_STATE_UNCONNECTED)
          throw EPortalError("The screen cast's PipeWire stream was closed before it started.");
        // Paused is enough: the format is settled then, and a still screen may send no frame for a
        // while. Until one comes, grabs are black.
        AllReady = AllReady && S->HasFormat &&
                   (S->State == PW_STREAM_STATE_PAUSED || S->State == PW_STREAM_STATE_STREAMING);
      }
      if (AllReady) return;
      if (std::chrono::steady_clock::now() >= Deadline)
        throw EPortalError("The screen cast's PipeWire stream did not start; the screen cannot be recorded.");
      // Gives up the lock while waiting, without which no callback could run. It returns on a
      // signal or after a second, so the deadline is noticed about a second late at most.
      pw_thread_loop_timed_wait(FLoop.get(), 1);
    }
  }
};

TPortalScreen::TPortalScreen(const TPortalScreenOptions& AOptions) : FImpl(std::make_unique<TImpl>()) {
  TImpl& I = *FImpl;
  TScreenCastRequest Request;
  Request.RestoreToken = AOptions.RestoreToken;
  Request.Cursor = AOptions.Cursor;
  Request.BusAddress = AOptions.BusAddress;
  I.FSession = std::make_unique<TScreenCastSession>(Request);
  std::vector<TRect> Places;
  for (const TScreenCastStream& S : I.FSession->Streams()) {
    Places.push_back(S.Place);
    TPortalSource Source;
    // Any source type other than Window or Virtual counts as Monitor.
    Source.Kind = S.SourceType == TPortalSource::Window    ? TPortalSource::Window
                  : S.SourceType == TPortalSource::Virtual ? TPortalSource::Virtual
                                                           : TPortalSource::Monitor;
    Source.Place = S.Place;
    I.FSources.push_back(Source);
  }
  // Places has one entry per session stream in the same order, so the index given to
  // connect_Stream also picks the store's slot.
  I.FFrames = std::make_unique<TPortalFrameStore>(std::move(Places));
  TFd Remote(I.FSession->OpenPipeWireRemote());

  InitPipeWire();
  I.FLoop.reset(pw_thread_loop_new("vistrel-portal", nullptr));
  if (!I.FLoop) throw EPortalError("Cannot start PipeWire's loop for the screen cast.");
  I.FContext.reset(pw_context_new(pw_thread_loop_get_loop(I.FLoop.get()), nullptr, 0));
  if (!I.FContext) throw EPortalError("Cannot make a PipeWire context for the screen cast.");
  if (pw_thread_loop_start(I.FLoop.get()) < 0) throw EPortalError("Cannot start PipeWire's loop for the screen cast.");
  // Held to the end of the constructor, except while wait_Streams waits. As a local it is released
  // before a throw destroys FImpl.
  TLoopLock L(I.FLoop.get());
  // The core owns the descriptor from here on.
  I.FCore.reset(pw_context_connect_fd(I.FContext.get(), Remote.Release(), nullptr, 0));
  if (!I.FCore)
    throw EPortalError(std::string("Cannot connect to the screen cast's PipeWire (") + std::strerror(errno) + ").");
  static const pw_core_events CORE_EVENTS = [] {
    pw_core_events E{};
    E.version = PW_VERSION_CORE_EVENTS;
    E.error = &TImpl::OnCoreError;
    return E;
  }();
  pw_core_add_listener(I.FCore.get(), &I.FCoreListener, &CORE_EVENTS, &I);
  for (size_t N = 0; N < I.FSession->Streams().size(); ++N) I.connect_Stream(I.FSession->Streams()[N], N);
  I.wait_Streams();
}

// Defaulted here, where TImpl is complete, as unique_ptr needs for deleting it.
TPortalScreen::~TPortalScreen() = default;

// The rectangles are fixed when the store is made, so these getters need no lock.
TRect TPortalScreen::Bounds() const { return FImpl->FFrames->Bounds(); }
int32_t TPortalScreen::BitsPerPixel() const { return 32; }
std::vector<TRect> TPortalScreen::Monitors() const { return FImpl->FFrames->StreamRects(); }

bool TPortalScreen::Grab(const TRect& ASource, uint8_t* ADest, int32_t ADestStride) {
  FImpl->FFrames->Grab(ASource, ADest, ADestStride);
  // True even before the first frame: the target is then filled with black rather than left
  // unchanged.
  return true;
}

bool TPortalScreen::GetWindowRect(HWND /*AWindow*/, TRect& /*ARect*/) { return false; }

bool TPortalScreen::GetCursorState(TCursorState& AState) {
  // Success with Showing false and handle 0, so GetCursorInfo reports a hidden cursor instead of
  // failing.
  AState = TCursorState{};
  return true;
}

bool TPortalScreen::GetCursorPicture(uint32_t /*AHandle*/, TCursorPicture& /*APicture*/) { return false; }

const std::vector<TPortalSource>& TPortalScreen::Sources() const noexcept { return FImpl->FSources; }
std::string TPortalScreen::RestoreToken() const { return FImpl->FSession->RestoreToken(); }
uint64_t TPortalScreen::FramesReceived() const { return FImpl->FFrames->FramesDelivered(); }

bool PortalScreenWanted() {
  const char* SessionType = std::getenv("XDG_SESSION_TYPE");
  const char* WaylandDisplay = std::getenv("WAYLAND_DISPLAY");
  // Either sign is enough: a session type of "x11" with a non-empty WAYLAND_DISPLAY still counts.
  // The portal is looked for only if one is found.
  const bool Wayland = (SessionType && std::strcmp(SessionType, "wayland") == 0) || (WaylandDisplay && *WaylandDisplay);
  return Wayland && ScreenCastPortalPresent();
}

std::shared_ptr<TPortalScreen> CreatePortalScreen(const TPortalScreenOptions& AOptions) {
  return std::make_shared<TPortalScreen>(AOptions);
}
