#pragma once
// The screen of a Wayland session: the desktop's ScreenCast portal (D-Bus) and the PipeWire
// stream it hands over. Frames come only when the screen changes; grabs never wait for one.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/screen/ScreenDevice.h"

class EPortalError : public Exception {
public:
  explicit EPortalError(std::string AMessage) : Exception(std::move(AMessage)) {}
};

struct TPortalScreenOptions {
  // The token a previous portal screen gave (RestoreToken()), kept by the caller so that the
  // user is asked once; empty: the portal asks.
  std::string RestoreToken;
  // The cursor drawn into the picture where the portal offers it; otherwise it is left out.
  bool Cursor = true;
  // The D-Bus bus to find the portal on; empty: the session bus.
  std::string BusAddress;
};

// What the user chose in the portal's dialog, one entry per stream.
struct TPortalSource {
  enum TKind { Monitor = 1, Window = 2, Virtual = 4 };
  TKind Kind = Monitor;
  TRect Place;  // a monitor's place on the screen; a window sits at 0, 0
};

class TPortalScreen : public IScreenDevice {
public:
  // Asks the portal for the screen (the portal may show its dialog and the constructor waits
  // for the user) and connects to the streams. Raises EPortalError with a sentence for the
  // user when there is no portal, the user cancels or the portal refuses, or the stream fails.
  explicit TPortalScreen(const TPortalScreenOptions& AOptions = {});
  ~TPortalScreen() override;
  TPortalScreen(const TPortalScreen&) = delete;
  TPortalScreen& operator=(const TPortalScreen&) = delete;

  // The union of the streams' places.
  TRect Bounds() const override;
  int32_t BitsPerPixel() const override;
  // One rectangle per stream, in the portal's order.
  std::vector<TRect> Monitors() const override;
  // A crop of the newest frames; black where no stream reaches and before a stream's first
  // frame. Never waits for a frame. Any thread, one at a time.
  bool Grab(const TRect& ASource, uint8_t* ADest, int32_t ADestStride) override;
  // Portal sources have no window rectangles: always false.
  bool GetWindowRect(HWND AWindow, TRect& ARect) override;
  // The cursor is in the picture already (or left out): never showing.
  bool GetCursorState(TCursorState& AState) override;
  bool GetCursorPicture(uint32_t AHandle, TCursorPicture& APicture) override;

  const std::vector<TPortalSource>& Sources() const noexcept;
  // The token to pass back next time (TPortalScreenOptions::RestoreToken); empty when the
  // portal gave none.
  std::string RestoreToken() const;
  // Frames received so far on every stream together.
  uint64_t FramesReceived() const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// Whether the program should record through the portal by itself: a Wayland session
// (XDG_SESSION_TYPE=wayland or WAYLAND_DISPLAY set) whose session bus has the ScreenCast
// portal. Never raises.
bool PortalScreenWanted();

// The portal screen, for InstallScreenDevice. Raises EPortalError as TPortalScreen does.
std::shared_ptr<TPortalScreen> CreatePortalScreen(const TPortalScreenOptions& AOptions = {});
