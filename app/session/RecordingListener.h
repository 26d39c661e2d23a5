#pragma once
// What a recording tells whoever shows it, and how a finding is to reach the user.
#include <string>

class TBitmap;

// How a finding reaches the user besides stderr: a modal dialog (returns once dismissed), a
// notice that returns at once, or nothing more (the display may be gone).
enum class TTell { Dialog, Notice, StderrOnly };
enum class TFindingKind { Error, Warning, Information };

// What a recording tells whoever shows it. Every call comes on the main thread.
class IRecordingListener {
public:
  virtual ~IRecordingListener() = default;
  // A file was opened by Start; the choices wait for Stop from here on.
  virtual void RecordingOpened() = 0;
  // A message for the user: AMsg, with ADetail under it.
  virtual void Tell(const std::string& AMsg, const std::string& ADetail, TFindingKind AKind, TTell AHow) = 0;
  // A lasting problem starts (AText says what) or ends (AText ""), keyed "sound" or "write".
  virtual void Warning(const std::string& AKey, const std::string& AText) = 0;
  // A failed write or a taken name: the recording must stop (through the owner's Stop).
  virtual void StopWanted() = 0;
  // A new picture was captured; ASmallFrame: one of the default area's size or less, which
  // is grabbed and shown on every tick.
  virtual void PictureCaptured(const TBitmap* APicture, bool ASmallFrame) = 0;
};
