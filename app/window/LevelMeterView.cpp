/*
 * Keeps the latest channel levels in groups and paints them as horizontal bars on a dark ground.
 * SetGroups and Reset both end in changed(), which counts the update, rewrites the tooltip,
 * schedules a repaint and calls OnChanged last. Painting happens later from the event loop and
 * only reads the stored groups.
 */
#include "app/window/LevelMeterView.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
constexpr double CLIP_DB = -1.0;  // a peak this high is about to clip: its mark turns red
constexpr int GROUP_GAP = 3;

QString ChannelName(size_t AIndex, size_t ACount) {
  if (ACount == 1) return "mono";
  if (ACount == 2) return AIndex == 0 ? "L" : "R";
  return QString("ch%1").arg(AIndex + 1);
}
}  // namespace

TLevelMeterView::TLevelMeterView(QWidget* AParent) : QWidget(AParent) {
  setObjectName("LevelMeter");
  // One two-channel group is there from the start, so empty bars are drawn before the first
  // SetGroups. The tooltip is set directly, not through changed(), so Updates() still reads 0.
  FGroups.push_back({tr("Recorded"), TLevels{std::vector<TChannelLevel>(2), 0, 0}});
  setToolTip(ToolTipText(FGroups));
}

void TLevelMeterView::SetGroups(std::vector<TLevelGroup> AGroups) {
  FGroups = std::move(AGroups);
  changed();
}

void TLevelMeterView::Reset() {
  for (TLevelGroup& G : FGroups) {
    for (TChannelLevel& C : G.Levels.Channels) C = TChannelLevel{};
    G.Levels.Frames = 0;
  }
  changed();
}

void TLevelMeterView::changed() {
  ++FUpdates;
  setToolTip(ToolTipText(FGroups));
  update();
  if (OnChanged) OnChanged();
}

double TLevelMeterView::ScaleFraction(double ADb) {
  if (!(ADb > SCALE_MIN_DB)) return 0.0;  // NaN included
  // With the scale's low end at -60, -15 dB gives 45 / 60 = 0.75; levels above 0 dB are held at 1.
  return std::min(1.0, (ADb - SCALE_MIN_DB) / -SCALE_MIN_DB);
}

QString TLevelMeterView::DbText(double ADb) {
  if (ADb <= LEVEL_FLOOR_DB) return tr("silent");
  return QString::number(ADb, 'f', 1) + " dB";
}

QString TLevelMeterView::ToolTipText(const std::vector<TLevelGroup>& AGroups) {
  QString Text = tr("Sound level, peak / RMS (dBFS)");
  for (const TLevelGroup& G : AGroups) {
    Text += "\n" + G.Name + ":";
    const size_t N = G.Levels.Channels.size();
    for (size_t I = 0; I < N; ++I) {
      const TChannelLevel& C = G.Levels.Channels[I];
      Text += QString("%1 %2 %3 / %4").arg(I ? "," : "", ChannelName(I, N), DbText(C.PeakDb), DbText(C.RmsDb));
    }
  }
  return Text;
}

void TLevelMeterView::paintEvent(QPaintEvent*) {
  QPainter P(this);
  const QRect All = rect();
  P.fillRect(All, QColor(32, 32, 32));
  const int Groups = static_cast<int>(FGroups.size());
  if (Groups == 0) return;
  // Groups side by side, the channels of a group stacked, each a bar from the left.
  const int GroupWidth = (All.width() - GROUP_GAP * (Groups - 1)) / Groups;
  for (int G = 0; G < Groups; ++G) {
    const auto& Channels = FGroups[size_t(G)].Levels.Channels;
    const int Rows = std::max<int>(1, int(Channels.size()));
    const int X0 = All.left() + G * (GroupWidth + GROUP_GAP);
    for (int R = 0; R < int(Channels.size()); ++R) {
      // Both edges come from the row number, so rounding does not add up and the last row ends at
      // the inner edge. At a height of 20 with two channels, the rows start at 1 and 10, each 8
      // high with a pixel between them.
      const int Y0 = All.top() + 1 + R * (All.height() - 2) / Rows;
      const int Y1 = All.top() + 1 + (R + 1) * (All.height() - 2) / Rows;
      const int H = std::max(1, Y1 - Y0 - 1);
      P.fillRect(QRect(X0, Y0, GroupWidth, H), QColor(60, 60, 60));
      const TChannelLevel& C = Channels[size_t(R)];
      const int Rms = int(std::lround(ScaleFraction(C.RmsDb) * GroupWidth));
      if (Rms > 0) P.fillRect(QRect(X0, Y0, Rms, H), C.RmsDb > -12.0 ? QColor(230, 190, 40) : QColor(60, 190, 80));
      if (C.PeakDb > SCALE_MIN_DB) {
        // The mark is two pixels wide and ends where the level falls: in a group 100 wide, -15 dB
        // lands on 75 and fills 73 and 74. The clamp keeps it inside the bar at both ends.
        const int Peak = std::clamp(int(std::lround(ScaleFraction(C.PeakDb) * GroupWidth)) - 2, 0, GroupWidth - 2);
        P.fillRect(QRect(X0 + Peak, Y0, 2, H), C.PeakDb >= CLIP_DB ? QColor(230, 40, 40) : QColor(240, 240, 240));
      }
    }
  }
}
