/*
 * Keeps the state, recorded time, counts and warnings of a recording, and words them for the
 * window title and the status line. Started, Paused, Resumed and Stopped move the state and the
 * clock; the texts are built afresh from the fields whenever asked for. Changes to these end in
 * changed(), whose listener reads the object back, so the fields must be final before that call.
 */
#include "app/desktop/RecordingStatus.h"

#include "audio/LevelMeter.h"

#include <chrono>
#include <cmath>
#include <cstdio>

QString FormatElapsed(int64_t AMs) {
  // Part seconds are dropped and hours do not wrap into days: 3725900 ms is 3725 s, shown as
  // 01:02:05.
  const int64_t S = AMs < 0 ? 0 : AMs / 1000;
  return QString("%1:%2:%3")
      .arg(S / 3600, 2, 10, QChar('0'))
      .arg(S / 60 % 60, 2, 10, QChar('0'))
      .arg(S % 60, 2, 10, QChar('0'));
}

QString FormatSize(int64_t ABytes) {
  if (ABytes < 1024) return QString("%1 B").arg(ABytes < 0 ? 0 : ABytes);
  const char* Units[] = {"KB", "MB", "GB", "TB"};
  double V = static_cast<double>(ABytes) / 1024;
  int U = 0;
  // Stops at TB, the last unit, however large the number. 15728640 bytes become 15360 KB, then 15
  // MB, shown as "15.0 MB".
  while (V >= 1024 && U < 3) {
    V /= 1024;
    ++U;
  }
  // Three significant digits are enough to see a file grow.
  const int Decimals = V >= 100 ? 0 : V >= 10 ? 1 : 2;
  return QString("%1 %2").arg(V, 0, 'f', Decimals).arg(Units[U]);
}

QString FormatLevel(double ADb) {
  if (ADb <= LEVEL_FLOOR_DB) return QCoreApplication::translate("TRecordingStatus", "silent");
  // floor(x + 0.5) rounds negative levels to the nearest too: -12.6 gives -13, where the cast
  // alone would cut it to -12.
  return QString("%1 dB").arg(static_cast<int>(std::floor(ADb + 0.5)));
}

TRecordingStatus::TRecordingStatus(TClock AClock) : FClock(std::move(AClock)) {
  if (!FClock)
    FClock = [] {
      // A steady clock keeps the elapsed time right when the system time is set during a
      // recording.
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
}

void TRecordingStatus::Started(const QString& APath) {
  FPath = APath;
  FState = TRecordingState::Recording;
  FBankedMs = 0;
  FRunStart = FClock();
  FFileBytes = FWritten = FRepeated = 0;
  FPeakDb = LEVEL_FLOOR_DB;
  changed();
}

void TRecordingStatus::Paused() {
  if (FState != TRecordingState::Recording) return;
  // Banks the span just ended. Started at 1000, paused at 6000 and resumed at 16000, the time read
  // at 19000 is 5000 + 3000 = 8000 ms, without the pause.
  FBankedMs += FClock() - FRunStart;
  FState = TRecordingState::Paused;
  changed();
}

void TRecordingStatus::Resumed() {
  if (FState != TRecordingState::Paused) return;
  FRunStart = FClock();
  FState = TRecordingState::Recording;
  changed();
}

void TRecordingStatus::Stopped() {
  if (FState == TRecordingState::Idle) return;
  // When stopped from a pause, the last span is already banked; adding it here would count it
  // twice.
  if (FState == TRecordingState::Recording) FBankedMs += FClock() - FRunStart;
  FState = TRecordingState::Idle;
  changed();
}

int64_t TRecordingStatus::ElapsedMs() const {
  // After Stopped the total stays readable until the next Started clears it.
  return FState == TRecordingState::Recording ? FBankedMs + FClock() - FRunStart : FBankedMs;
}

void TRecordingStatus::SetCounts(int64_t AFileBytes, int64_t AFramesWritten, int64_t AFramesRepeated, double APeakDb) {
  FFileBytes = AFileBytes;
  FWritten = AFramesWritten;
  FRepeated = AFramesRepeated;
  FPeakDb = APeakDb;
  changed();
}

QString TRecordingStatus::Title() const {
  if (FState == TRecordingState::Idle) return "Vistrel";
  // A pause must not look like a recording from the task bar.
  const QString Mark = FState == TRecordingState::Paused ? QString::fromUtf8("\u275A\u275A ") + tr("PAUSED") + " "
                                                         : QString::fromUtf8("\u25CF ") + tr("REC") + " ";
  return Mark + FormatElapsed(ElapsedMs()) + QString::fromUtf8(" \u2014 Vistrel");
}

QString TRecordingStatus::StatusLine() const {
  QString Line;
  if (FState != TRecordingState::Idle) {
    Line = tr("%1 %2 · %3 · %4 frames (%5 repeated) · sound %6")
               .arg(FState == TRecordingState::Paused ? tr("Paused") : tr("Recording"), FormatElapsed(ElapsedMs()),
                    FormatSize(FFileBytes))
               .arg(FWritten)
               .arg(FRepeated)
               .arg(FState == TRecordingState::Paused ? tr("paused") : FormatLevel(FPeakDb));
  }
  // Warnings are shown in the idle state too, where they make up the whole line.
  for (const QString& W : Warnings()) Line += (Line.isEmpty() ? "" : " · ") + QString("⚠ ") + W;
  return Line;
}

void TRecordingStatus::ShowWarning(const QString& AKey, const QString& AText) {
  auto It = FWarnings.find(AKey);
  // Callers may repeat a warning at each tick; the same text is neither echoed nor announced
  // again. A new text under a known key keeps its place in the order.
  if (It != FWarnings.end() && It->second == AText) return;
  if (It == FWarnings.end()) FOrder.append(AKey);
  FWarnings[AKey] = AText;
  if (FEchoWarnings) std::fprintf(stderr, "vistrel: warning: %s\n", AText.toUtf8().constData());
  changed();
}

void TRecordingStatus::ClearWarning(const QString& AKey) {
  if (FWarnings.erase(AKey) == 0) return;
  FOrder.removeAll(AKey);
  changed();
}

QStringList TRecordingStatus::Warnings() const {
  QStringList L;
  // at() throws for a missing key, so FOrder and FWarnings must gain and lose their keys together.
  for (const QString& K : FOrder) L.append(FWarnings.at(K));
  return L;
}

void TRecordingStatus::changed() {
  if (OnChanged) OnChanged();
}
