#pragma once
// Reads areas of the root window into the seam's 32-bit BGRX pixels: one XShmGetImage into a
// shared segment reused from read to read, a plain XGetImage where shared memory is missing or
// fails, and the conversion from the server's format. Internal to the X11 backend; used under
// the lock of the screen's connection.
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/Types.h"
#include "platform/screen/x11/ShmImage.h"
#include "platform/screen/x11/XHandles.h"

class TX11ScreenReader {
public:
  // Learns the screen's pixel format; AUseShm false reads with a plain XGetImage only.
  void Open(Display* ADisplay, int AScreen, Window ARoot, bool AUseShm);
  ~TX11ScreenReader();

  int BitsPerPixel() const { return FBitsPerPixel; }
  bool UsesShm() const { return FUseShm; }
  // Whether a pixel value is its colour (true colour), rather than an index into a colour map.
  bool DirectColour() const;

  // AArea, which lies inside the root window; nullptr when it could not be read. The image is
  // valid until the next read or Put.
  const XImage* Read(const TRect& AArea);
  // The picture of ASource, whose part inside the root window, AInside, AImage holds (nullptr when
  // none), into ADest (row r at ADest + r * AStride): converted, black outside the root window.
  void Put(const TRect& ASource, const TRect& AInside, const XImage* AImage, uint8_t* ADest, int64_t AStride);

  // A segment for an in-place grab of AWidth x AHeight: nullptr without shared memory, or when
  // the server's pixels are not 32-bit BGRX rows of exactly AWidth pixels.
  std::unique_ptr<TShmImage> NewGrabSegment(int32_t AWidth, int32_t AHeight);
  // Into the image of a segment of NewGrabSegment, whose size is AArea's: false when the server
  // did not answer with the picture.
  bool ReadInto(const TRect& AArea, XImage* AImage);

private:
  const XImage* read_Shm(const TRect& AArea);
  const XImage* read_Plain(const TRect& AArea);
  void load_Palette();

  Display* FDisplay = nullptr;
  int FScreen = 0;
  Window FRoot = 0;
  Visual* FVisual = nullptr;
  int FDepth = 0;
  int FBitsPerPixel = 0;
  int FScanlinePad = 32;
  bool FUseShm = false;

  std::unique_ptr<TShmImage> FShm;  // reused from read to read
  TXImagePtr FPlain;                // the last plain XGetImage, freed after conversion
  std::vector<uint32_t> FPalette;
};
