#pragma once
// An in-memory screen for tests: pixels, monitors, windows and a cursor, all set by the test.
// Every method may be called from any thread; the capture and the test share one lock.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/screen/ScreenDevice.h"

class TVirtualScreen : public IScreenDevice {
public:
  // What the cursor picture of one handle does when asked for.
  enum class TPictureFault {
    None,
    CopyIcon,    // the picture cannot be had: CopyIcon fails
    GetIconInfo  // a picture without a mask comes back: GetIconInfo on its copy fails
  };

  // A black screen covering ABounds (its corner may be negative), one monitor as large as
  // the screen, 32 bits per pixel, no window, a hidden cursor. Raises Exception for an empty
  // rectangle.
  explicit TVirtualScreen(const TRect& ABounds);

  // --- set by the test ---
  void SetBitsPerPixel(int32_t AValue);
  // Pixels are 0x00RRGGBB; outside Bounds() a write does nothing and a read gives 0.
  void SetPixel(int32_t AX, int32_t AY, uint32_t AColor);
  uint32_t Pixel(int32_t AX, int32_t AY) const;
  void FillRect(const TRect& ARect, uint32_t AColor);
  // Paints every pixel with AColor(x, y), x and y in screen coordinates.
  void Paint(const std::function<uint32_t(int32_t AX, int32_t AY)>& AColor);
  void SetMonitors(std::vector<TRect> AMonitors);
  void SetWindow(HWND AWindow, const TRect& ARect);
  void RemoveWindow(HWND AWindow);
  void SetCursor(bool AShowing, uint32_t AHandle, const TPoint& APosition);
  void SetCursorPosition(const TPoint& APosition);
  void SetCursorPicture(uint32_t AHandle, TCursorPicture APicture);
  void SetPictureFault(uint32_t AHandle, TPictureFault AFault);
  // While set, GetCursorState (and so GetCursorInfo) fails.
  void SetCursorStateFails(bool AValue);
  // While set, Grab fails and leaves its target alone.
  void SetGrabFails(bool AValue);
  // While set, NewGrabBuffer hands out buffers in memory of the screen's own (as the X11 screen
  // hands out shared segments), so that bitmaps grab into them in place. Off at first.
  void SetOffersGrabBuffers(bool AValue);

  // --- read by the test ---
  int32_t GrabCount() const;
  // Buffers handed out by NewGrabBuffer so far, and grabs made into one of them.
  int32_t GrabBuffersMade() const;
  int32_t GrabsInto() const;
  // How often the picture of AHandle was asked for.
  int32_t PictureRequests(uint32_t AHandle) const;

  // --- IScreenDevice ---
  TRect Bounds() const override;
  int32_t BitsPerPixel() const override;
  std::vector<TRect> Monitors() const override;
  bool Grab(const TRect& ASource, uint8_t* ADest, int32_t ADestStride) override;
  std::unique_ptr<IGrabBuffer> NewGrabBuffer(int32_t AWidth, int32_t AHeight) override;
  bool OwnsGrabBuffer(const IGrabBuffer& ABuffer) const override;
  bool GrabInto(const TRect& ASource, IGrabBuffer& ABuffer) override;
  bool GetWindowRect(HWND AWindow, TRect& ARect) override;
  bool GetCursorState(TCursorState& AState) override;
  bool GetCursorPicture(uint32_t AHandle, TCursorPicture& APicture) override;

  // Picture builders. A colour cursor: AColor is AWidth x AHeight 0x00RRGGBB pixels, and
  // AMask (1 = transparent) as large; a monochrome one: the AND mask above the XOR mask.
  static TCursorPicture ColorPicture(const TPoint& AHotSpot, int32_t AWidth, int32_t AHeight,
                                     std::vector<uint8_t> AMask, std::vector<uint32_t> AColor);
  static TCursorPicture MonochromePicture(const TPoint& AHotSpot, int32_t AWidth, std::vector<uint8_t> AAndMask,
                                          std::vector<uint8_t> AXorMask);

private:
  size_t get_PixelIndex(int32_t AX, int32_t AY) const;
  bool is_Inside(int32_t AX, int32_t AY) const;

  mutable std::mutex FLock;
  TRect FBounds;
  int32_t FBitsPerPixel = 32;
  std::vector<uint32_t> FPixels;
  std::vector<TRect> FMonitors;
  std::map<HWND, TRect> FWindows;
  TCursorState FCursor;
  bool FCursorStateFails = false;
  bool FGrabFails = false;
  std::map<uint32_t, TCursorPicture> FPictures;
  std::map<uint32_t, TPictureFault> FFaults;
  std::map<uint32_t, int32_t> FPictureRequests;
  int32_t FGrabCount = 0;
  bool FOffersGrabBuffers = false;
  int32_t FGrabBuffersMade = 0;
  int32_t FGrabsInto = 0;
};
