// What the window shows of a recording's state: the status bar across the bottom (elided,
// the whole text in its tooltip, the saved file's line with its link), the title while
// paused, which buttons can be clicked, and that a finding during a recording opens no box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextDocumentFragment>

#include <cmath>
#include <functional>
#include <utility>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/RecorderControls.h"
#include "app/desktop/RecordingOutline.h"
#include "app/desktop/TrayIcon.h"
#include "app/window/SettingsDialog.h"
#include "app/desktop/StatusBar.h"
#include "app/window/IdleCheck.h"
#include "app/window/LevelMeterView.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/virtual/VirtualScreen.h"
#include "platform/ui/Image.h"
#include "app/window/_fmMain.h"
#include "platform/wavein/InputStatus.h"
#include "tests/app/session/KovantaDouble.h"
#include "tests/app/window/WindowFixture.h"
#include "tests/support/qt/QtTestMain.h"

namespace {

class WindowState : public WindowFixture {
protected:
  std::shared_ptr<IScreenDevice> MakeScreen() override {
    ScreenDevice = std::make_shared<TVirtualScreen>(Rect(0, 0, 2560, 1024));
    std::static_pointer_cast<TVirtualScreen>(ScreenDevice)->SetMonitors({Rect(0, 0, 1280, 1024), Rect(1280, 0, 2560, 1024)});
    return ScreenDevice;
  }
  void SetUp() override {
    WindowFixture::SetUp();
    ASSERT_TRUE(Dir.isValid());
    Ctl = std::make_unique<TRecorderControls>(Form.get(), [this] { return Now; });
  }
  void TearDown() override {
    Ctl.reset();
    WindowFixture::TearDown();
  }
  void ShowAt(int AWidth, int AHeight = 600) {
    Form->resize(AWidth, AHeight);
    Form->show();
    ASSERT_TRUE(WaitUntil([&] { return Ctl->Bar->width() == AWidth; }, 5000)) << Ctl->Bar->width();
  }
  void Deliver(int ACount) {
    std::vector<int16_t> Block(BLOCK / 2, 2000);
    for (int N = 0; N < ACount; ++N) ASSERT_TRUE(DeliverAndWait(Block.data(), BLOCK));
  }
  // What the line shows, as plain text.
  std::string Shown() const {
    return QTextDocumentFragment::fromHtml(Ctl->StatusLabel->text()).toPlainText().toStdString();
  }
  // Any dialog or message box open on the screen.
  static int OpenDialogs() {
    int N = 0;
    for (QWidget* W : QApplication::topLevelWidgets())
      if (W->isVisible() && qobject_cast<QDialog*>(W)) ++N;
    return N;
  }

  std::shared_ptr<IScreenDevice> ScreenDevice;
  QTemporaryDir Dir;
  int64_t Now = 1000;
  std::unique_ptr<TRecorderControls> Ctl;
};

// The bar spans the window at any width; a line too long for it is cut with "…" and the
// whole line is the tooltip; a line that fits is shown whole.
TEST_F(WindowState, TheStatusBarElidesAndKeepsTheWholeLineInItsTooltip) {
  Form->btStart->click();
  ASSERT_TRUE(Form->Recording());
  const QString Long = "the sound input \"Built-in Audio Analog Stereo\" stopped delivering sound; " +
                       QString("the disk holding the recording has less than one gigabyte left.");
  Ctl->ShowWarning("disk", Long);
  struct TCase {
    int Width;
    bool Elided;
  };
  for (const TCase& C : {TCase{400, true}, TCase{800, true}, TCase{1920, false}}) {
    SCOPED_TRACE(C.Width);
    ShowAt(C.Width);
    ASSERT_TRUE(WaitUntil([&] { return Ctl->StatusLabel->Elided() == C.Elided; }, 5000)) << Shown();
    const std::string Whole = Ctl->StatusLabel->PlainText().toStdString();
    EXPECT_EQ(Ctl->StatusLabel->toolTip().toStdString(), Whole);
    EXPECT_NE(Whole.find("⚠ " + Long.toStdString()), std::string::npos) << Whole;
    EXPECT_LE(Ctl->StatusLabel->ShownTextWidth(), Ctl->StatusLabel->contentsRect().width());
    EXPECT_EQ(Shown().rfind("Recording 00:00:00 · ", 0), 0u) << Shown();
    if (C.Elided)
      EXPECT_NE(Shown().find("…"), std::string::npos) << Shown();
    else
      EXPECT_EQ(Shown(), Whole);
    // The meter keeps its place at the right end.
    EXPECT_EQ(Ctl->Meter->parentWidget(), Ctl->Bar);
    EXPECT_LE(Ctl->Meter->geometry().right(), C.Width);
    EXPECT_GT(Ctl->Meter->x(), Ctl->StatusLabel->geometry().right());
  }
  Form->btStop->click();
}

// After Stop the line names the file, its length and size, with the link in sight even in a
// narrow window; the whole path is in the tooltip.
TEST_F(WindowState, TheSavedLineShowsNameLengthSizeAndLink) {
  const std::string Path = Dir.filePath("A recording with a rather long name.avi").toStdString();
  RecordTo(Path);
  Form->btStart->click();
  ASSERT_TRUE(Form->Recording());
  Now += 83000;
  Deliver(3);
  ASSERT_TRUE(WaitUntil([&] { return Form->Gate().FramesWritten() >= 1; }, 5000));
  Ctl->ShowWarning("disk", "the disk is almost full.");
  Form->btStop->click();
  ASSERT_TRUE(Form->LastRecordingKept());
  const std::string Size = FormatSize(QFileInfo(QString::fromStdString(Path)).size()).toStdString();
  for (int Width : {400, 800, 1920}) {
    SCOPED_TRACE(Width);
    ShowAt(Width);
    const std::string Text = Ctl->StatusLabel->text().toStdString();
    EXPECT_NE(Text.find("Open folder</a>"), std::string::npos) << Text;
    EXPECT_EQ(Shown().substr(Shown().size() - std::string("Open folder").size()), "Open folder") << Shown();
    if (Width >= 800) {
      EXPECT_EQ(Shown().rfind("Saved A recording with a rather long name.avi · 00:01:23 · " + Size, 0), 0u) << Shown();
    }
    EXPECT_EQ(Ctl->StatusLabel->toolTip().toStdString(),
              "Saved " + Path + " · 00:01:23 · " + Size + "\n⚠ the disk is almost full.");
  }
  EXPECT_NE(Ctl->StatusLabel->WholeText().indexOf(QFileInfo(QString::fromStdString(Path)).absolutePath()), -1)
      << "the link opens the file's folder";
}

// Each button can be clicked only when a click does something; the title tells a pause from
// a recording.
TEST_F(WindowState, ButtonsAndTitleFollowTheState) {
  struct TExpect {
    const char* State;
    bool Start, Stop, Pause;
    std::string Title;
  };
  auto Check = [&](const TExpect& E) {
    SCOPED_TRACE(E.State);
    EXPECT_TRUE(WaitUntil([&] { return Form->windowTitle().toStdString() == E.Title; }, 5000));
    EXPECT_EQ(Form->btStart->isEnabled(), E.Start);
    EXPECT_EQ(Form->btStop->isEnabled(), E.Stop);
    EXPECT_EQ(Form->btPause->isEnabled(), E.Pause);
    EXPECT_EQ(Form->windowTitle().toStdString(), E.Title);
  };
  Check({"idle", true, false, false, "Vistrel"});
  Form->btStart->click();
  Now += 10000;
  Deliver(1);
  Check({"recording", false, true, true, "\u25CF REC 00:00:10 \u2014 Vistrel"});
  Form->btPause->click();
  ASSERT_TRUE(Form->Paused());
  Now += 5000;
  ProcessEventsFor(300);
  Check({"paused", false, true, true, "\u275A\u275A PAUSED 00:00:10 \u2014 Vistrel"});
  EXPECT_EQ(Form->btPause->text(), "Resume");
  Form->btPause->click();
  Check({"resumed", false, true, true, "\u25CF REC 00:00:10 \u2014 Vistrel"});
  Form->btStop->click();
  Check({"stopped", true, false, false, "Vistrel"});
  // A countdown can be cancelled by Stop, not started again.
  Ctl->SetStartDelay(3);
  Form->btStart->click();
  Check({"counting down", false, true, false, "Vistrel"});
  Form->btStop->click();
  Check({"cancelled", true, false, false, "Vistrel"});
}

// Sound lost and back during a recording: told in the status line and once, never in a box
// over the screen being recorded.
TEST_F(WindowState, AFindingDuringARecordingOpensNoDialogAndShowsInTheStatusLine) {
  Form->show();
  Form->btStart->click();
  ASSERT_TRUE(Form->Recording());
  for (int Round = 0; Round < 2; ++Round) {
    std::thread([] { ReportInputState(TInputState::isLost, "default"); }).join();
    std::thread([] { ReportInputState(TInputState::isLost, "default"); }).join();
    ASSERT_TRUE(WaitUntil(
        [&] { return Ctl->StatusLabel->PlainText().contains("⚠ no sound: the sound input"); }, 5000))
        << Ctl->StatusLabel->PlainText().toStdString();
    EXPECT_EQ(Ctl->StatusLabel->PlainText().count("no sound"), 1) << "a state, told once";
    std::thread([] { ReportInputState(TInputState::isDelivering, "default"); }).join();
    ASSERT_TRUE(WaitUntil([&] { return !Ctl->StatusLabel->PlainText().contains("no sound"); }, 5000));
  }
  ProcessEventsFor(200);
  EXPECT_EQ(DialogMessages(), std::vector<std::string>{});
  EXPECT_EQ(OpenDialogs(), 0);
  Form->btStop->click();
}

// Before Start the preview shows the chosen source, scaled into the box with its aspect
// kept, changes with the choice and rests while the window cannot be seen.
TEST_F(WindowState, ThePreviewShowsTheChoiceBeforeStartScaledWithItsAspect) {
  auto Screen = std::static_pointer_cast<TVirtualScreen>(ScreenDevice);
  // The first monitor red, the rest of the screen blue.
  Screen->Paint([](int32_t AX, int32_t AY) { return AX < 1280 && AY < 1024 ? 0xFF0000u : 0x0000FFu; });
  ShowAt(800);
  TIdleCheck& Idle = Form->IdleCheck();
  ASSERT_TRUE(WaitUntil([&] { return Idle.Running() && Idle.Grabs() > 0; }, 5000));
  const TBitmap* Picture = std::as_const(*Form->Image->Picture()).Bitmap();
  auto ExpectFits = [&](int AW, int AH) {
    ASSERT_TRUE(WaitUntil([&] { return Picture->Width() == AW && Picture->Height() == AH; }, 5000))
        << Picture->Width() << " x " << Picture->Height();
    const QRect R = Form->Image->PictureRect();
    const QSize Box = Form->Image->size();
    if (AW <= Box.width() && AH <= Box.height())
      EXPECT_EQ(R.size(), QSize(AW, AH)) << "a picture that fits keeps its size";
    else
      EXPECT_TRUE(R.width() == Box.width() || R.height() == Box.height()) << "as large as fits";
    EXPECT_LE((R.center() - QRect(QPoint(0, 0), Box).center()).manhattanLength(), 2) << "centred";
    EXPECT_LE(R.width(), Box.width());
    EXPECT_LE(R.height(), Box.height());
    EXPECT_NEAR(R.height(), double(R.width()) * AH / AW, 1.0) << "the aspect kept, to the pixel";
    EXPECT_EQ(Form->ScrollBox1->horizontalScrollBar()->isVisible(), false) << "no scroll bars";
  };
  ExpectFits(640, 480);
  const auto* Pixel = static_cast<const uint8_t*>(Picture->ScanLine(0));
  EXPECT_EQ(Pixel[2], 0xFF) << "the area's own picture, red";

  // A new choice shows at once, not at the next idle grab.
  const int64_t Before = Idle.Grabs();
  TRecordSettings S = Form->Settings();
  S.Source = TSourceSetting{skRegion, 0, 0, 1600, 200, 400, 100};
  Form->SetSettings(S);
  EXPECT_EQ(Idle.Grabs(), Before + 1);
  ExpectFits(400, 100);
  Pixel = static_cast<const uint8_t*>(Picture->ScanLine(0));
  EXPECT_EQ(Pixel[0], 0xFF) << "the region's picture, blue";
  // A monitor larger than the box is scaled down into it.
  S.Source = TSourceSetting{skMonitor, 1};
  Form->SetSettings(S);
  ExpectFits(1280, 1024);

  // Hidden: no grabs.
  Form->hide();
  ASSERT_TRUE(WaitUntil([&] { return !Idle.Running(); }, 5000));
  const int64_t Hidden = Idle.Grabs();
  ProcessEventsFor(3 * TIdleCheck::PREVIEW_MS);
  EXPECT_EQ(Idle.Grabs(), Hidden);
  EXPECT_TRUE(KovantaDouble::Calls().empty()) << "nothing is recorded by the preview";
}

// Before Start the meter shows what the chosen input gives.
TEST_F(WindowState, TheMeterMovesWhileIdle) {
  ShowAt(800);
  TIdleCheck& Idle = Form->IdleCheck();
  ASSERT_TRUE(WaitUntil([&] { return Idle.Listening(); }, 5000));
  auto Device = Driver->LastDevice();
  ASSERT_TRUE(Device);
  std::vector<int16_t> Block(BLOCK / 2);
  for (size_t I = 0; I < Block.size(); ++I) Block[I] = (I / 40) % 2 ? 16384 : -16384;
  auto Peak = [&] {
    const auto& G = Ctl->Meter->Groups();
    return G.empty() || G[0].Levels.Channels.empty() ? LEVEL_FLOOR_DB : G[0].Levels.Channels[0].PeakDb;
  };
  ASSERT_TRUE(WaitUntil(
      [&] {
        Device->DeliverBlock(Block.data(), BLOCK);
        return std::abs(Peak() + 6.02) < 0.1;
      },
      5000))
      << Peak();
  EXPECT_TRUE(KovantaDouble::Calls().empty());
  // Start takes the input over; Stop gives it back to the meter.
  Form->btStart->click();
  ASSERT_TRUE(Form->Recording());
  EXPECT_FALSE(Idle.Listening());
  EXPECT_TRUE(Device->Closed());
  Form->btStop->click();
  ASSERT_TRUE(WaitUntil([&] { return Idle.Listening(); }, 5000));
}

// While a file is open a frame marks the recorded area from outside it: no strip covers a
// pixel of the area, so none reaches the video; it goes with Stop and can be switched off.
TEST_F(WindowState, TheOutlineFramesTheRecordedAreaFromOutside) {
  TRecordSettings S;
  S.Source = TSourceSetting{skRegion, 0, 0, 300, 200, 400, 100};
  Form->SetSettings(S);
  Form->btStart->click();
  ASSERT_TRUE(Form->Recording());
  TRecordingOutline& O = Ctl->Outline();
  ASSERT_TRUE(O.Visible());
  const QRect Area(300, 200, 400, 100);
  EXPECT_EQ(O.Area(), Area);
  QRegion Covered;
  for (QWidget* Strip : O.Strips()) {
    EXPECT_TRUE(Strip->isVisible());
    EXPECT_TRUE(Strip->windowFlags().testFlag(Qt::X11BypassWindowManagerHint)) << "override-redirect";
    EXPECT_TRUE(Strip->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_FALSE(Strip->geometry().intersects(Area)) << "outside the area";
    Covered += Strip->geometry();
  }
  const int T = TRecordingOutline::THICKNESS;
  EXPECT_EQ(Covered, QRegion(Area.adjusted(-T, -T, T, T)) - QRegion(Area)) << "a closed frame around it";
  Form->btPause->click();
  EXPECT_TRUE(O.Visible()) << "paused: still marked";
  Form->btPause->click();
  Form->btStop->click();
  EXPECT_FALSE(O.Visible());
  for (QWidget* Strip : O.Strips()) EXPECT_FALSE(Strip->isVisible());

  Ctl->SetShowOutline(false);
  Form->btStart->click();
  ASSERT_TRUE(Form->Recording());
  EXPECT_FALSE(O.Visible()) << "switched off";
  Form->btStop->click();
}

// The settings dialog records a hotkey as it is pressed, and its OK applies and saves every
// setting; Cancel changes nothing.
TEST_F(WindowState, TheSettingsDialogRecordsHotkeysAndAppliesAndSavesItsSettings) {
  const QString Path = Dir.filePath("window.conf");
  Ctl->UsePreferences(Path);
  std::pair<QString, QString> Keys;
  Ctl->OnHotkeysChanged = [&](const QString& A, const QString& B) { Keys = {A, B}; };
  auto Answer = [](bool AAccept, std::function<void(TSettingsDialog&)> AChange) {
    QTimer::singleShot(0, [=] {
      for (QWidget* W : QApplication::topLevelWidgets())
        if (auto* D = dynamic_cast<TSettingsDialog*>(W); D && D->isVisible()) {
          AChange(*D);
          AAccept ? D->accept() : D->reject();
        }
    });
  };
  Answer(false, [](TSettingsDialog& D) { D.ShowOutline->setChecked(false); });
  Ctl->OpenSettings();
  EXPECT_TRUE(Ctl->ShowOutline()) << "cancelled";

  const QString Folder = Dir.filePath("videos");
  ASSERT_TRUE(QDir().mkpath(Folder));
  Answer(true, [&](TSettingsDialog& D) {
    EXPECT_GE(D.width(), D.fontMetrics().horizontalAdvance(D.windowTitle())) << "the title fits";
    D.ToggleKey->setFocus();
    QKeyEvent Press(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
    QApplication::sendEvent(D.ToggleKey, &Press);
    QKeyEvent Release(QEvent::KeyRelease, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
    QApplication::sendEvent(D.ToggleKey, &Release);
    D.ShowOutline->setChecked(false);
    D.HideWhileRecording->setChecked(true);
    D.DefaultFolder->setText(Folder);
  });
  Ctl->OpenSettings();
  EXPECT_EQ(Keys.first.toStdString(), "Ctrl+Alt+R");
  EXPECT_EQ(Keys.second.toStdString(), "Ctrl+Shift+F10");
  EXPECT_FALSE(Ctl->ShowOutline());
  EXPECT_TRUE(Ctl->Tray().HideWhileRecordingAction->isChecked());
  const TWindowPreferences Saved = TWindowPreferences::Load(Path);
  EXPECT_EQ(Saved, Ctl->Preferences());
  EXPECT_EQ(Saved.ToggleKey.toStdString(), "Ctrl+Alt+R");
  EXPECT_EQ(Saved.DefaultFolder, Folder);
  EXPECT_FALSE(Saved.ShowOutline);
  EXPECT_EQ(DialogMessages(), std::vector<std::string>{});
}

}  // namespace
