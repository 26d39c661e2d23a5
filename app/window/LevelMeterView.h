#pragma once
// The sound level of what is being recorded, drawn small enough for the status row: per
// channel an RMS bar with a mark at the peak on a -60..0 dBFS scale, in one group per stream
// (for a mix: the mix, then each input as it goes into it). The tooltip gives the numbers.
// Main-thread widget.
#include <QCoreApplication>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "audio/LevelMeter.h"

struct TLevelGroup {
  QString Name;    // as the tooltip names it: "Recorded", "Mix", an input's name
  TLevels Levels;  // one entry per channel
};

class TLevelMeterView : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(TLevelMeterView)

public:
  static constexpr double SCALE_MIN_DB = -60.0;  // the left end of a bar; anything lower is empty

  explicit TLevelMeterView(QWidget* AParent = nullptr);

  // New values to show; repaints and rewrites the tooltip.
  void SetGroups(std::vector<TLevelGroup> AGroups);
  // Every channel of every group back to the floor (idle, paused); the groups stay.
  void Reset();
  const std::vector<TLevelGroup>& Groups() const { return FGroups; }
  // How many times new values came in (SetGroups and Reset), for whoever checks the pace.
  uint64_t Updates() const { return FUpdates; }
  // Called after each of those, with the new values in place.
  std::function<void()> OnChanged;

  // Where ADb falls on the scale: 0 at SCALE_MIN_DB and below, 1 at 0 dBFS and above.
  static double ScaleFraction(double ADb);
  // "-3.0 dB", or "silent" at the floor.
  static QString DbText(double ADb);
  // The tooltip for AGroups: a line per group, each channel's peak and RMS.
  static QString ToolTipText(const std::vector<TLevelGroup>& AGroups);

protected:
  void paintEvent(QPaintEvent* AEvent) override;

private:
  void changed();
  std::vector<TLevelGroup> FGroups;
  uint64_t FUpdates = 0;
};
