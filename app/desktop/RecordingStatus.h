#pragma once
// What the user is told about a recording: the window title, the status line, the warnings.
// Main-thread object. The recorded time is the time spent recording, pauses left out, read
// from a clock that a test may replace.
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>

enum class TRecordingState { Idle, Recording, Paused };

// "00:12:34": hours, minutes and seconds of AMs (negative counts as 0).
QString FormatElapsed(int64_t AMs);
// "512 B", "1.5 KB", "12.3 MB", "1.02 GB" (units of 1024).
QString FormatSize(int64_t ABytes);
// A sound level in dBFS, rounded: "-6 dB"; "silent" at or below the level meter's floor.
QString FormatLevel(double ADb);

class TRecordingStatus {
  Q_DECLARE_TR_FUNCTIONS(TRecordingStatus)

public:
  using TClock = std::function<int64_t()>;  // milliseconds, never going back
  // An empty clock means the steady clock.
  explicit TRecordingStatus(TClock AClock = {});

  void Started(const QString& APath);
  void Paused();
  void Resumed();
  void Stopped();

  TRecordingState State() const { return FState; }
  // Recorded time of the recording running or last finished, pauses left out.
  int64_t ElapsedMs() const;
  const QString& Path() const { return FPath; }

  // What the recorder counted; shown by the next StatusLine.
  void SetCounts(int64_t AFileBytes, int64_t AFramesWritten, int64_t AFramesRepeated, double APeakDb);
  int64_t FileBytes() const { return FFileBytes; }

  // "● REC 00:12:34 — Vistrel" while recording, "❚❚ PAUSED 00:12:34 — Vistrel" while paused,
  // "Vistrel" otherwise.
  QString Title() const;
  // One line: state, time, size, frames, level, then the warnings.
  QString StatusLine() const;

  // A warning stays until cleared by its key; showing a key again replaces its text. With
  // one argument the text is its own key.
  void ShowWarning(const QString& AKey, const QString& AText);
  void ShowWarning(const QString& AText) { ShowWarning(AText, AText); }
  void ClearWarning(const QString& AKey);
  QStringList Warnings() const;

  // A run without a window: each new or changed warning is also written to stderr.
  void SetEchoWarnings(bool AValue) { FEchoWarnings = AValue; }
  // Main thread, after anything shown changed. Empty: not called.
  std::function<void()> OnChanged;

private:
  void changed();
  TClock FClock;
  TRecordingState FState = TRecordingState::Idle;
  QString FPath;
  int64_t FBankedMs = 0;  // recorded time before the current run
  int64_t FRunStart = 0;  // clock at the start of the current run
  int64_t FFileBytes = 0;
  int64_t FWritten = 0;
  int64_t FRepeated = 0;
  double FPeakDb = -120;
  std::map<QString, QString> FWarnings;
  QStringList FOrder;  // keys in the order first shown
  bool FEchoWarnings = false;
};
