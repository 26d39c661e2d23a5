#pragma once
// The newest picture of each screen-cast stream, kept for grabs: the part of the portal
// screen that knows nothing of PipeWire, so that tests can hand it frames of their own.
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/rtl/Types.h"

// The pixel layouts the device accepts from a stream, named by their bytes in memory.
enum class TPortalPixelFormat { BGRx, BGRA, RGBx, xBGR };

// One picture as a stream delivered it. Its memory stays valid until the frame is destroyed;
// then AOnRelease (if any) gives it back to its producer.
class TPortalFrame {
public:
  TPortalFrame() = default;
  TPortalFrame(const uint8_t* AData, int32_t AWidth, int32_t AHeight, int32_t AStride, TPortalPixelFormat AFormat,
               std::function<void()> AOnRelease = {});
  TPortalFrame(TPortalFrame&& AOther) noexcept;
  TPortalFrame& operator=(TPortalFrame&& AOther) noexcept;
  TPortalFrame(const TPortalFrame&) = delete;
  TPortalFrame& operator=(const TPortalFrame&) = delete;
  ~TPortalFrame();

  bool Empty() const noexcept { return FData == nullptr; }
  const uint8_t* Data() const noexcept { return FData; }
  int32_t Width() const noexcept { return FWidth; }
  int32_t Height() const noexcept { return FHeight; }
  int32_t Stride() const noexcept { return FStride; }
  TPortalPixelFormat Format() const noexcept { return FFormat; }

private:
  void release_Memory() noexcept;
  const uint8_t* FData = nullptr;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  int32_t FStride = 0;
  TPortalPixelFormat FFormat = TPortalPixelFormat::BGRx;
  std::function<void()> FOnRelease;
};

// Converts ACount pixels of AFormat into 32-bit BGRX with the X byte 0.
void ConvertPortalPixels(const uint8_t* ASource, TPortalPixelFormat AFormat, uint8_t* ADest, int32_t ACount) noexcept;

// The streams' places on the screen and the newest frame of each. A stream's frame is laid
// on its rectangle pixel for pixel from the top-left corner; what a frame does not cover,
// and every stream before its first frame, is black.
// Thread-safety: Deliver and Clear from the producer's thread, Grab from any one thread at a
// time; a grab copies under the lock, and a replaced frame is released after it.
class TPortalFrameStore {
public:
  explicit TPortalFrameStore(std::vector<TRect> AStreamRects);
  const std::vector<TRect>& StreamRects() const noexcept { return FStreamRects; }
  // The union of the stream rectangles.
  TRect Bounds() const noexcept { return FBounds; }
  // Keeps AFrame as stream AStream's newest; the frame it replaces is released before return.
  // An empty frame turns the stream black again. A stream number outside the list releases
  // AFrame.
  void Deliver(size_t AStream, TPortalFrame AFrame);
  // Releases every frame kept (the streams go back to black).
  void Clear();
  // Copies ASource (screen coordinates) into ADest, ADestStride bytes a row (negative for a
  // bottom-up target whose top row is at ADest), converting to BGRX. Never waits for a frame.
  void Grab(const TRect& ASource, uint8_t* ADest, int32_t ADestStride);
  // Frames (not empty ones) delivered so far, for every stream together.
  uint64_t FramesDelivered() const;

private:
  std::vector<TRect> FStreamRects;
  TRect FBounds;
  mutable std::mutex FLock;
  std::vector<TPortalFrame> FFrames;  // guarded by FLock
  uint64_t FDelivered = 0;            // guarded by FLock
};
