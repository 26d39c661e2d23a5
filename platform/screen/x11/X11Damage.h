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
// still counts against the areas it touches. Between clearings each part is reported once, so a
// connection that is not read for a while collects a bounded number of reports.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <cstdint>
#include <vector>

#include "platform/rtl/Types.h"

// What a grab buffer of the screen holds: the picture it was last given, and the rows others have
// written over it since (a cursor drawn on it).
struct THeldPicture {
  TRect Source;
  uint64_t Picture = 0;  // 0: none known
  int32_t WrittenTop = 0;
  int32_t WrittenBottom = 0;
  void NoteWritten(int32_t ATop, int32_t ABottom, int32_t AHeight);
};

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
  // The kept picture of ASource (Unchanged) into ADest, row r at ADest + r * AStride. AHeld, when
  // ADest is a grab buffer's: what it holds, so that a buffer holding that picture already gets
  // back only the rows written over it.
  void CopyKept(const TRect& ASource, uint8_t* ADest, int64_t AStride, THeldPicture* AHeld) const;

  // Just before the request that reads ASource: drawing from here on counts against the picture.
  void StartRead(const TRect& ASource);
  // After it, once the reports that came in ahead of its reply are taken: ADest (row r at
  // ADest + r * AStride) holds ASource's picture, or nullptr when the read failed. AHeld as for
  // CopyKept. The picture is copied whole, only in the rows drawn on between this read and the
  // one before (when Pixels holds that one's), or not at all (an area changing much).
  void EndRead(const TRect& ASource, const uint8_t* ADest, int64_t AStride, THeldPicture* AHeld);

private:
  // Rows of an area that reports touched, [Top, Bottom).
  struct TDrawnRows {
    bool Any = false;
    int32_t Top = 0;
    int32_t Bottom = 0;
    void Add(int32_t ATop, int32_t ABottom);
  };
  struct TArea {
    TRect Source;
    unsigned long FromSerial = 0;  // the last read's clearing: reports from here on came after it
    // The clearing of the read before. A report from here to FromSerial is of drawing between the
    // two reads: while a read is in progress it tells what to copy of it. Kept open after a read
    // that copied only those rows, so that one taken late still counts.
    unsigned long BetweenFrom = 0;
    bool Reading = false;
    TDrawnRows Drawn;         // reports since FromSerial
    TDrawnRows Between;       // reports from BetweenFrom to FromSerial, while Reading
    bool Read = false;        // the last read gave a picture
    bool Kept = false;        // Pixels holds the last read's picture
    bool KeptBefore = false;  // Pixels held the picture of the read before, while Reading
    uint64_t Picture = 0;     // the number of the last read's picture
    uint64_t LastUse = 0;
    std::vector<uint8_t> Pixels;  // Source's picture, top row first, 4 * width bytes a row
  };
  TArea* find_Area(const TRect& ASource);
  const TArea* find_Area(const TRect& ASource) const;

  static constexpr size_t MAX_AREAS = 2;  // the recording's and one other (a still, a preview)
  // Drawn on in more than one row in this many: the area is changing much.
  static constexpr int32_t MUCH_DRAWN = 4;

  Display* FDisplay = nullptr;
  Damage FDamage = 0;
  int FEventBase = 0;
  uint64_t FUses = 0;
  uint64_t FPictures = 0;
  std::vector<TArea> FAreas;
};
