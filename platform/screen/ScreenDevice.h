#pragma once
// The seam between the capture components and a real or virtual screen.
// No platform types cross it: pixels are 32-bit BGRX, rows top first.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/Types.h"

using HWND = uintptr_t;  // a window id; 0 means none

// GetCursorInfo's view of the cursor. Handle identifies the cursor picture and changes
// whenever the picture changes (X11: the XFixes cursor serial).
struct TCursorState {
  bool Showing = false;
  uint32_t Handle = 0;
  TPoint Position;  // the hot spot's place in screen coordinates
};

// A cursor picture in icon form.
// Colour cursor: Mask and Color have the same size; Mask is 1 where the picture is
// transparent, Color is black there.
// Monochrome cursor: Color is empty and Mask is twice as high as wide: the AND mask
// (top half) above the XOR mask (bottom half).
struct TCursorPicture {
  TPoint HotSpot;
  int32_t MaskWidth = 0;
  int32_t MaskHeight = 0;
  std::vector<uint8_t> Mask;  // MaskWidth * MaskHeight bytes, each 0 or 1, top row first
  int32_t ColorWidth = 0;
  int32_t ColorHeight = 0;
  std::vector<uint32_t> Color;  // ColorWidth * ColorHeight pixels 0x00RRGGBB, top row first
};

// Pixel memory that a screen device grabs into in place, with no copy on the way (X11: a
// shared-memory segment that the X server writes). 32-bit BGRX, top row first. It may outlive
// its device's installation; the device's connection stays open while any buffer exists.
// Thread-safety: one thread at a time, like the device's grabs.
class IGrabBuffer {
public:
  virtual ~IGrabBuffer() = default;
  virtual uint8_t* Data() noexcept = 0;
  virtual int32_t Width() const noexcept = 0;
  virtual int32_t Height() const noexcept = 0;
  virtual int32_t Stride() const noexcept = 0;  // bytes from one row to the next, >= 4 * Width
  // Rows [ATop, ABottom) have been written by someone other than the device since its last grab
  // into the buffer (a cursor drawn over the picture). Whoever writes into Data() says so before
  // the next grab: a device may then put back only those rows when the screen has not changed.
  virtual void NoteWritten(int32_t /*ATop*/, int32_t /*ABottom*/) noexcept {}
};

// Thread-safety: one capturing thread at a time per device.
class IScreenDevice {
public:
  virtual ~IScreenDevice() = default;
  // The whole screen (the X root window) in screen coordinates.
  virtual TRect Bounds() const = 0;
  // Bits per pixel of the display's pixels in memory (32 for an X display of depth 24).
  virtual int32_t BitsPerPixel() const = 0;
  // Full monitor bounds in screen coordinates, in the order the system lists them.
  virtual std::vector<TRect> Monitors() const = 0;
  // Copies ASource.Width() x ASource.Height() pixels into ADest, ADestStride bytes per row,
  // top row first. Whatever lies outside Bounds() comes out black. False when the screen
  // could not be read at all (ADest is then left unchanged).
  // ADestStride may be negative: row r goes to ADest + r * ADestStride, so a bottom-up
  // bitmap is filled in place (ADest is then the address of its top row).
  virtual bool Grab(const TRect& ASource, uint8_t* ADest, int32_t ADestStride) = 0;
  // A buffer of AWidth x AHeight pixels that GrabInto fills in place; nullptr when the device
  // has none to give (then the caller grabs with Grab into memory of its own).
  virtual std::unique_ptr<IGrabBuffer> NewGrabBuffer(int32_t /*AWidth*/, int32_t /*AHeight*/) { return nullptr; }
  // Whether ABuffer came from this device's NewGrabBuffer.
  virtual bool OwnsGrabBuffer(const IGrabBuffer& /*ABuffer*/) const { return false; }
  // Grab of ASource, whose size is the buffer's, into ABuffer, under the rules of Grab.
  virtual bool GrabInto(const TRect& ASource, IGrabBuffer& ABuffer) {
    return Grab(ASource, ABuffer.Data(), ABuffer.Stride());
  }
  // The window's outer rectangle in screen coordinates; false for an unknown window.
  virtual bool GetWindowRect(HWND AWindow, TRect& ARect) = 0;
  virtual bool GetCursorState(TCursorState& AState) = 0;
  // The picture of the cursor with this handle; false when it cannot be had.
  virtual bool GetCursorPicture(uint32_t AHandle, TCursorPicture& APicture) = 0;
};

// The process's screen. The program installs the X11 screen at start; tests install the
// virtual one. Without one, there is no screen: no monitors, and grabs copy nothing.
void InstallScreenDevice(std::shared_ptr<IScreenDevice> ADevice);
std::shared_ptr<IScreenDevice> ScreenDevice();
