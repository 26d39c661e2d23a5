#pragma once
// Helpers for tests against a real X server: a private Xvfb, the test's own connection,
// windows with a known picture, a cursor of our own.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _XDisplay;
using Display = struct _XDisplay;
using XWindowId = unsigned long;

// A private Xvfb on a display number it picks itself; stopped by its PID when destroyed.
class TXvfbServer {
public:
  // AArgs follow the display: e.g. {"-screen", "0", "2560x1024x24"}. Raises std::runtime_error
  // when the server does not come up.
  explicit TXvfbServer(const std::vector<std::string>& AArgs);
  ~TXvfbServer();
  TXvfbServer(const TXvfbServer&) = delete;
  TXvfbServer& operator=(const TXvfbServer&) = delete;
  const std::string& DisplayName() const { return FDisplayName; }

private:
  pid_t FPid = -1;
  std::string FDisplayName;
};

// Runs a program (searched in PATH) and returns its exit status, -1 when it did not run.
int RunProgram(const std::vector<std::string>& AArgv);

struct TProgramResult {
  int ExitCode = -1;  // exit status; -1 when it did not run or did not exit normally
  std::string Stdout;
  std::string Stderr;
};
// Runs a program with the environment less the variables named in AUnset, and collects
// what it writes.
TProgramResult RunProgramCapture(const std::vector<std::string>& AArgv, const std::vector<std::string>& AUnset = {});

struct TDisplayClose {
  void operator()(Display* ADisplay) const noexcept;
};
using TTestDisplayPtr = std::unique_ptr<Display, TDisplayClose>;

// The test's own connection ("" = $DISPLAY); nullptr when it cannot be opened.
TTestDisplayPtr OpenTestDisplay(const std::string& AName = "");

// A mapped override-redirect window, destroyed with the object.
class TTestWindow {
public:
  TTestWindow(Display* ADisplay, int AX, int AY, int AWidth, int AHeight, int ABorder = 0, XWindowId AParent = 0);
  ~TTestWindow();
  TTestWindow(const TTestWindow&) = delete;
  TTestWindow& operator=(const TTestWindow&) = delete;
  XWindowId Id() const { return FWindow; }
  // Puts a 0x00RRGGBB picture (AWidth x AHeight, top row first) at (AX, AY) inside the window.
  // The screen must be 24 bits deep.
  void PutPicture(int AX, int AY, int AWidth, int AHeight, const std::vector<uint32_t>& APixels);
  void Move(int AX, int AY);

private:
  Display* FDisplay;
  XWindowId FWindow = 0;
};

// The default screen's size.
void ScreenSize(Display* ADisplay, int& AWidth, int& AHeight);
// Moves the pointer to (AX, AY) on the root window.
void WarpPointer(Display* ADisplay, int AX, int AY);

// A 16 x 16 two-colour cursor set on the root window while the object lives: AFgRed red
// (0xFFFF = full) where InSource, full blue elsewhere, transparent outside InMask; hot spot
// (3, 5).
class TTestCursor {
public:
  static constexpr int SIZE = 16;
  static bool InMask(int AX, int AY) { return AX < 12 && AY < 12; }
  static bool InSource(int AX, int AY) { return AX < 6 || AY == 0; }

  TTestCursor(Display* ADisplay, unsigned short AFgRed);
  ~TTestCursor();
  TTestCursor(const TTestCursor&) = delete;
  TTestCursor& operator=(const TTestCursor&) = delete;
  // The serial XFixes gives the current cursor, as the test's own connection sees it.
  static uint32_t CurrentSerial(Display* ADisplay);

private:
  Display* FDisplay;
  XWindowId FCursor = 0;
};

// A picture whose every pixel differs from its neighbours in each channel.
uint32_t PatternPixel(int AX, int AY);
std::vector<uint32_t> PatternPicture(int AWidth, int AHeight);
// What a capture of the pattern shows at (AX, AY) with TTestCursor's picture drawn with its
// top-left corner at (ACornerX, ACornerY); the pattern starts APatternShift pixels up and
// left of the capture's corner.
uint32_t PatternWithCursorPixel(int AX, int AY, int ACornerX, int ACornerY, int APatternShift);

// The shared memory segments this process created, from /proc/sysvipc/shm.
struct TShmSegmentRow {
  int Id = 0;
  unsigned Perms = 0;  // with SHM_DEST (01000) once marked for removal
  uint64_t Size = 0;
};
std::vector<TShmSegmentRow> OwnShmSegments();
