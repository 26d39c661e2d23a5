#pragma once
// What was drawn on the screen since an area was last read, through the X DAMAGE extension, and
// the picture that read gave: a grab of an area nothing has been drawn on since gives that
// picture again instead of asking the server for it. Internal to the X11 backend; used under
// the lock of the screen's connection.
//
// The server keeps one damage region for the root window and its children and reports each part
// newly added to it. A read clears the region just before the server reads (the clearing and the
// read go in that order on the connection), so a report with the serial of the clearing or later
// is of drawing the read may have missed; an earlier one is in the picture. Reports reach every
// area kept, so clearing for one area loses nothing for another: a report already on its way
// still counts against the areas it touches.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <cstdint>
#include <vector>

#include "platform/rtl/Types.h"

class TX11Damage {
public:
  // Follows drawing on the root window when AFollow and the server has DAMAGE; otherwise every
  // grab reads.
  void Open(Display* ADisplay, Window ARoot, bool AFollow);
  ~TX11Damage();
  bool Following() const { return FDamage != 0; }

  // True when AEvent was a damage report, now taken.
  bool TakeEvent(const XEvent& AEvent);
  // The root window changed size: no picture kept is the screen's any more.
  void Forget();

  // Whether the picture of ASource's last read is still what the screen shows there, as far as
  // the reports taken so far tell. Reports are taken up to a round trip made after the last
  // drawing that must count.
  bool Unchanged(const TRect& ASource) const;
  // The kept picture of ASource (Unchanged) into ADest, row r at ADest + r * AStride.
  void CopyKept(const TRect& ASource, uint8_t* ADest, int64_t AStride) const;

  // Just before the request that reads ASource: drawing from here on counts against the picture.
  void StartRead(const TRect& ASource);
  // After it: ADest (row r at ADest + r * AStride) holds ASource's picture, or nullptr when the
  // read failed.
  void EndRead(const TRect& ASource, const uint8_t* ADest, int64_t AStride);

private:
  struct TArea {
    TRect Source;
    unsigned long FromSerial = 0;  // reports with this serial or later came after the read
    bool Read = false;             // the read after FromSerial has given a picture
    bool Drawn = false;            // a report since FromSerial touches Source
    bool KeepNext = false;         // the read in progress is to be kept
    bool Kept = false;             // Pixels holds that picture
    uint64_t LastUse = 0;
    std::vector<uint8_t> Pixels;  // Source's picture, top row first, 4 * width bytes a row
  };
  TArea* find_Area(const TRect& ASource);
  const TArea* find_Area(const TRect& ASource) const;

  static constexpr size_t MAX_AREAS = 2;  // the recording's and one other (a still, a preview)

  Display* FDisplay = nullptr;
  Damage FDamage = 0;
  int FEventBase = 0;
  uint64_t FUses = 0;
  std::vector<TArea> FAreas;
};
