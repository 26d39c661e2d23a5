#pragma once
// The real screen: an X display read through Xlib, MIT-SHM, XRandR and XFixes.
#include <functional>
#include <memory>
#include <string>

#include "platform/screen/ScreenDevice.h"

class TX11Screen : public IScreenDevice {
public:
  // Opens the display ADisplayName ("" = $DISPLAY). Raises Exception with a sentence for the
  // user when it cannot be opened. AUseShm false reads every grab with a plain XGetImage.
  // AFollowDamage false asks the server for the picture at every grab; otherwise a grab of an
  // area that nothing has been drawn on since its last grab gives that grab's picture again.
  // Every method may be called from any thread; calls are serialised on one connection.
  explicit TX11Screen(const std::string& ADisplayName = "", bool AUseShm = true, bool AFollowDamage = true);
  ~TX11Screen() override;
  TX11Screen(const TX11Screen&) = delete;
  TX11Screen& operator=(const TX11Screen&) = delete;

  TRect Bounds() const override;
  int32_t BitsPerPixel() const override;
  // RandR monitors; the whole root window when RandR lists none.
  std::vector<TRect> Monitors() const override;
  bool Grab(const TRect& ASource, uint8_t* ADest, int32_t ADestStride) override;
  // A shared-memory segment that the X server writes the picture into; nullptr without MIT-SHM
  // or when the server's pixels are not 32-bit BGRX (they are then converted on the way).
  std::unique_ptr<IGrabBuffer> NewGrabBuffer(int32_t AWidth, int32_t AHeight) override;
  bool OwnsGrabBuffer(const IGrabBuffer& ABuffer) const override;
  // An area inside the root window is one XShmGetImage into the buffer; any other goes the
  // way of Grab.
  bool GrabInto(const TRect& ASource, IGrabBuffer& ABuffer) override;
  bool GetWindowRect(HWND AWindow, TRect& ARect) override;
  // XFixes has no "cursor hidden" query: Showing is true whenever a cursor image can be had.
  // When the server stops handing out the image (SECURITY extension, after the client that
  // set the cursor has gone) the last handle and picture are kept; only the position moves.
  // Right after an in-place grab the position is the one fetched with that grab's picture.
  bool GetCursorState(TCursorState& AState) override;
  // Only the current or the last seen cursor has a picture to give.
  bool GetCursorPicture(uint32_t AHandle, TCursorPicture& APicture) override;

  // Whether grabs currently go through a shared-memory segment.
  bool UsesShm() const;
  // Whether grabs follow the X DAMAGE extension's reports (the server has it, and the pixels
  // are true colour).
  bool FollowsDamage() const;
  // How many grabs so far have asked the server for the picture; the others gave the picture
  // of the area's last grab again.
  uint64_t ServerReads() const;
  // The name of the display as Xlib reports it (":0").
  std::string DisplayName() const;

private:
  struct TImpl;
  class TGrabBuffer;
  // Shared with the grab buffers: the connection stays open while the X server may still
  // write into one of them.
  std::shared_ptr<TImpl> FImpl;
};

// Called once, when an X11 screen's connection to the X server is lost (the server has gone),
// before the process ends: Xlib does not let a program go on without its connection, so the
// process exits with status 1 right after the handler returns. The handler runs on the thread
// whose X call found the connection gone, inside that call: it may finish files and the like,
// but must not call an X11 screen. An empty handler calls nothing. Any thread may set it.
void SetX11ConnectionLostHandler(std::function<void()> AHandler);

// The process's X screen on $DISPLAY: one connection, shared by every caller while any of them
// holds it. Raises Exception ("Cannot open the X display ...") when there is no display.
std::shared_ptr<IScreenDevice> CreateX11Screen();
