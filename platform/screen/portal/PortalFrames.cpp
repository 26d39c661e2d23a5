/*
 * Holds the latest frame of each stream and composes grabs from them. The producer moves a
 * TPortalFrame into Deliver, which swaps it into the stream's slot; Grab later converts the wanted
 * pixels straight out of the producer's memory. FLock guards the slots for the whole of a grab, so
 * no frame can be released while it is being read. Release callbacks run after the lock is
 * dropped.
 */
#include "platform/screen/portal/PortalFrames.h"

#include <algorithm>
#include <cstring>
#include <utility>

TPortalFrame::TPortalFrame(const uint8_t* AData, int32_t AWidth, int32_t AHeight, int32_t AStride,
                           TPortalPixelFormat AFormat, std::function<void()> AOnRelease)
    : FData(AData),
      FWidth(AWidth),
      FHeight(AHeight),
      FStride(AStride),
      FFormat(AFormat),
      FOnRelease(std::move(AOnRelease)) {}

// Emptying both FData and FOnRelease in the source leaves one owner, so the callback runs once
// however often the frame is moved.
TPortalFrame::TPortalFrame(TPortalFrame&& AOther) noexcept
    : FData(std::exchange(AOther.FData, nullptr)),
      FWidth(AOther.FWidth),
      FHeight(AOther.FHeight),
      FStride(AOther.FStride),
      FFormat(AOther.FFormat),
      FOnRelease(std::exchange(AOther.FOnRelease, {})) {}

TPortalFrame& TPortalFrame::operator=(TPortalFrame&& AOther) noexcept {
  if (this != &AOther) {
    release_Memory();
    FData = std::exchange(AOther.FData, nullptr);
    FWidth = AOther.FWidth;
    FHeight = AOther.FHeight;
    FStride = AOther.FStride;
    FFormat = AOther.FFormat;
    FOnRelease = std::exchange(AOther.FOnRelease, {});
  }
  return *this;
}

TPortalFrame::~TPortalFrame() { release_Memory(); }

void TPortalFrame::release_Memory() noexcept {
  FData = nullptr;
  // FOnRelease is emptied before the call, so a second release finds nothing to run.
  if (auto Release = std::exchange(FOnRelease, {})) Release();
}

void ConvertPortalPixels(const uint8_t* ASource, TPortalPixelFormat AFormat, uint8_t* ADest, int32_t ACount) noexcept {
  // Byte positions of blue, green and red in a source pixel.
  int B = 0, G = 1, R = 2;
  switch (AFormat) {
    case TPortalPixelFormat::BGRx:
    case TPortalPixelFormat::BGRA: break;
    case TPortalPixelFormat::RGBx: B = 2, G = 1, R = 0; break;
    // For xBGR the source bytes 0, 10, 20, 30 come out as 10, 20, 30, 0.
    case TPortalPixelFormat::xBGR: B = 1, G = 2, R = 3; break;
  }
  for (int32_t I = 0; I < ACount; ++I, ASource += 4, ADest += 4) {
    // Source and target must not overlap: with RGBx in place, this write would destroy the red
    // byte before it is read.
    ADest[0] = ASource[B];
    ADest[1] = ASource[G];
    ADest[2] = ASource[R];
    ADest[3] = 0;
  }
}

TPortalFrameStore::TPortalFrameStore(std::vector<TRect> AStreamRects)
    : FStreamRects(std::move(AStreamRects)), FFrames(FStreamRects.size()) {
  for (size_t I = 0; I < FStreamRects.size(); ++I) {
    const TRect& R = FStreamRects[I];
    if (I == 0) {
      // Starting from the first rectangle rather than the zero default keeps the origin out of the
      // union when no stream lies there.
      FBounds = R;
    } else {
      FBounds = Rect(std::min(FBounds.Left, R.Left), std::min(FBounds.Top, R.Top), std::max(FBounds.Right, R.Right),
                     std::max(FBounds.Bottom, R.Bottom));
    }
  }
}

void TPortalFrameStore::Deliver(size_t AStream, TPortalFrame AFrame) {
  if (AStream >= FFrames.size()) return;  // AFrame is released on return
  {
    std::scoped_lock L(FLock);
    std::swap(FFrames[AStream], AFrame);
    if (!FFrames[AStream].Empty()) ++FDelivered;
  }
  // AFrame now holds the frame it replaced: released here, outside the lock.
}

void TPortalFrameStore::Clear() {
  // Declared before the lock, so the old frames are destroyed after it is released. The same size
  // keeps one slot per stream for later deliveries.
  std::vector<TPortalFrame> Old(FFrames.size());
  {
    std::scoped_lock L(FLock);
    std::swap(Old, FFrames);
  }
}

uint64_t TPortalFrameStore::FramesDelivered() const {
  std::scoped_lock L(FLock);
  return FDelivered;
}

void TPortalFrameStore::Grab(const TRect& ASource, uint8_t* ADest, int32_t ADestStride) {
  const int32_t Width = ASource.Width(), Height = ASource.Height();
  if (Width <= 0 || Height <= 0) return;
  std::scoped_lock L(FLock);
  // Black first, unless one frame covers the whole of ASource (the usual case).
  bool Covered = false;
  for (size_t S = 0; S < FStreamRects.size() && !Covered; ++S) {
    const TRect& Place = FStreamRects[S];
    const TPortalFrame& Frame = FFrames[S];
    // A frame smaller than its place covers only its own size: 1280 wide at Left 1920 reaches
    // 3200, even if the place ends at 3840.
    Covered = !Frame.Empty() && ASource.Left >= Place.Left && ASource.Top >= Place.Top &&
              ASource.Right <= std::min(Place.Right, Place.Left + Frame.Width()) &&
              ASource.Bottom <= std::min(Place.Bottom, Place.Top + Frame.Height());
  }
  if (!Covered)
    for (int32_t Y = 0; Y < Height; ++Y) std::memset(ADest + static_cast<int64_t>(Y) * ADestStride, 0, Width * 4u);
  // Where stream rectangles overlap, the later stream is drawn over the earlier one.
  for (size_t S = 0; S < FStreamRects.size(); ++S) {
    const TPortalFrame& Frame = FFrames[S];
    if (Frame.Empty()) continue;
    const TRect& Place = FStreamRects[S];
    // The part of the stream the frame covers, in screen coordinates.
    const TRect Covered = IntersectRect(Place, Rect(Place.Left, Place.Top, Place.Left + Frame.Width(),
                                                    Place.Top + Frame.Height()));
    const TRect Part = IntersectRect(ASource, Covered);
    if (Part.IsEmpty()) continue;
    const int32_t Count = Part.Width();
    for (int32_t Y = Part.Top; Y < Part.Bottom; ++Y) {
      // With Place.Left 1920, ASource.Left 1900 and Part.Left 1920, the source offset is 0 and the
      // target offset 20 pixels, or 80 bytes.
      const uint8_t* From = Frame.Data() + static_cast<int64_t>(Y - Place.Top) * Frame.Stride() +
                            static_cast<int64_t>(Part.Left - Place.Left) * 4;
      uint8_t* To = ADest + static_cast<int64_t>(Y - ASource.Top) * ADestStride +
                    static_cast<int64_t>(Part.Left - ASource.Left) * 4;
      ConvertPortalPixels(From, Frame.Format(), To, Count);
    }
  }
}
