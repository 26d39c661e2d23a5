// What the window shows of a recording's state: the status bar across the bottom (elided,
// the whole text in its tooltip, the saved file's line with its link), the title while
// paused, which buttons can be clicked, and that a finding during a recording opens no box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextDocumentFragment>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/RecorderControls.h"
#include "app/desktop/StatusBar.h"
#include "app/window/LevelMeterView.h"
#include "app/window/_fmMain.h"
#include "platform/wavein/InputStatus.h"
#include "tests/app/session/KovantaDouble.h"
#include "tests/app/window/WindowFixture.h"
#include "tests/support/qt/QtTestMain.h"

namespace {

class WindowState : public WindowFixture {
protected:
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

}  // namespace
