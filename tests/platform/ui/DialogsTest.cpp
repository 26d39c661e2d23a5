// MessageDlgPosHelp as a real modal box, its test hook, and the default exception handling.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QScreen>
#include <QRawFont>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <thread>

#include "platform/rtl/Exceptions.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "tests/support/qt/QtTestMain.h"

namespace {

// Drives real Qt message boxes, the hook that replaces them, and the handling that turns
// exceptions into dialogs. A modal call blocks in an event loop of its own, so a polling timer has
// to be started before the call; it finds the box from inside that loop, notes what it shows and
// ends it. Notices return at once and are looked up among the top-level widgets instead. The hook
// outlives a single call, so tests that set it reset it to null, or later boxes would not be
// shown.
struct TSeen {
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QStringList Buttons;
  bool Modal = false;
};

// Waits for the modal box, notes what it shows and presses the button with AClick's text.
void PressWhenShown(TSeen& ASeen, const QString& AClick) {
  // On the heap because this function returns before the box exists. ASeen is held by reference
  // and must outlive the polling.
  auto* Poll = new QTimer;
  QObject::connect(Poll, &QTimer::timeout, [Poll, &ASeen, AClick] {
    auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!Box) return;
    // Stopped before the click, so that one box is handled once. deleteLater is used because the
    // timer is still emitting the signal that runs this code.
    Poll->stop();
    Poll->deleteLater();
    ASeen.Text = Box->text();
    ASeen.Icon = Box->icon();
    ASeen.Modal = Box->isModal();
    for (QAbstractButton* B : Box->buttons()) {
      // Qt marks a shortcut letter with '&', so "&No" is compared as "No".
      ASeen.Buttons << B->text().remove('&');
      // AClick must name one of the box's buttons: polling has ended, so without a match the
      // dialog would keep waiting. The loop goes on after the click to list the remaining buttons
      // too.
      if (B->text().remove('&') == AClick) B->click();
    }
  });
  Poll->start(10);
}

TEST(MessageDlgPosHelp, ShowsAModalErrorBoxWithOneOkButton) {
  TSeen Seen;
  PressWhenShown(Seen, "OK");
  const int32_t R = MessageDlgPosHelp("파일 생성 중 에러 발생!", mtError, {mbOK}, 0, -1, -1, "");
  EXPECT_EQ(R, mrOk);
  EXPECT_EQ(Seen.Text, QString::fromUtf8("파일 생성 중 에러 발생!"));
  EXPECT_EQ(Seen.Icon, QMessageBox::Critical);
  EXPECT_TRUE(Seen.Modal);
  EXPECT_EQ(Seen.Buttons, QStringList{"OK"});
}

TEST(MessageDlgPosHelp, ReturnsTheResultOfThePressedButton) {
  TSeen Seen;
  PressWhenShown(Seen, "No");
  EXPECT_EQ(MessageDlgPosHelp("Overwrite?", mtConfirmation, {mbYes, mbNo}, 0, 10, 10, ""), mrNo);
  EXPECT_EQ(Seen.Icon, QMessageBox::Question);
  // QMessageBox orders its buttons by the platform's layout, so only their number is checked.
  EXPECT_EQ(Seen.Buttons.size(), 2);
}

TEST(MessageDlgPosHelp, TheHookSeesTheDialogInsteadOfTheUser) {
  std::vector<TMessageDlgRecord> Seen;
  // What the hook returns becomes the dialog's result. No box opens, so nothing has to press a
  // button.
  SetMessageDlgHook([&](const TMessageDlgRecord& R) {
    Seen.push_back(R);
    return mrOk;
  });
  EXPECT_EQ(MessageDlgPosHelp("one", mtError, {mbOK}, 0, -1, -1, ""), mrOk);
  // Reset before the ASSERT below, which may return early and leave a hook that refers to the
  // destroyed Seen.
  SetMessageDlgHook(nullptr);
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Msg, "one");
  EXPECT_EQ(Seen[0].DlgType, mtError);
  EXPECT_EQ(Seen[0].Buttons, TMsgDlgButtons{mbOK});
}

TEST(MessageDlgPosHelp, RefusesAnotherThread) {
  std::string Message;
  // The exception is caught inside the thread, since one that leaves a thread's function ends the
  // program. Message is read only after the join.
  std::thread T([&] {
    try {
      MessageDlgPosHelp("from a worker", mtError, {mbOK}, 0, -1, -1, "");
    } catch (const Exception& E) {
      Message = E.Message();
    }
  });
  T.join();
  EXPECT_EQ(Message, "MessageDlgPosHelp: a dialog can be shown on the main thread only.");
}

TEST(MessageDlgDetail, ShowsTheDetailUnderTheMessage) {
  TSeen Seen;
  QString Detail;
  auto* Poll = new QTimer;
  QObject::connect(Poll, &QTimer::timeout, [Poll, &Detail] {
    if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      Detail = Box->informativeText();
      Poll->stop();
      Poll->deleteLater();
    }
  });
  // Both timers run in the box's loop. This one is due after 5 ms and the other after 10, so the
  // detail is read before OK is pressed.
  Poll->start(5);
  PressWhenShown(Seen, "OK");
  EXPECT_EQ(MessageDlgDetail("파일 생성 중 에러 발생!", "/rec/Test.avi: Permission denied", mtError), mrOk);
  EXPECT_EQ(Seen.Text, QString::fromUtf8("파일 생성 중 에러 발생!"));
  EXPECT_EQ(Detail, "/rec/Test.avi: Permission denied");
  EXPECT_EQ(Seen.Icon, QMessageBox::Critical);
  EXPECT_EQ(Seen.Buttons, QStringList{"OK"});
}

// The window's messages are partly Korean; without a font that has Hangul they show as boxes.
TEST(MessageDlgPosHelp, AFontWithHangulIsInstalled) {
  const QString Text = QString::fromUtf8("파일 생성 중 에러 발생!");
  const QStringList Families = QFontDatabase::families(QFontDatabase::Korean);
  ASSERT_FALSE(Families.isEmpty()) << "no font for Korean: run scripts/setup";
  bool Covers = false;
  for (const QString& F : Families) {
    const QRawFont Raw = QRawFont::fromFont(QFont(F), QFontDatabase::Korean);
    // One family has to cover the whole text, the spaces and the exclamation mark included.
    // Testing one QChar at a time is enough, because Hangul syllables take a single UTF-16 unit.
    Covers = Raw.isValid() && std::all_of(Text.begin(), Text.end(), [&](QChar C) { return Raw.supportsCharacter(C); });
    if (Covers) break;
  }
  EXPECT_TRUE(Covers) << "no installed font draws every character of " << Text.toStdString();
}

// Finds the first visible message box that is not modal, or null. A closed box that Qt has not
// deleted yet is passed over by the visibility test.
QMessageBox* VisibleNotice() {
  for (QWidget* W : QApplication::topLevelWidgets())
    if (auto* B = qobject_cast<QMessageBox*>(W); B && B->isVisible() && !B->isModal()) return B;
  return nullptr;
}

TEST(ShowNotice, ReturnsAtOnceAndTheBoxStaysUntilClosed) {
  ShowNotice("The recording stopped.", "Kept: 110 frames.", mtError);
  QMessageBox* Box = VisibleNotice();
  ASSERT_NE(Box, nullptr);
  EXPECT_EQ(Box->text(), "The recording stopped.");
  EXPECT_EQ(Box->informativeText(), "Kept: 110 frames.");
  EXPECT_EQ(Box->icon(), QMessageBox::Critical);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // Notices are not counted as modal dialogs, yet CloseOpenDialogs closes them as well.
  EXPECT_EQ(OpenModalDialogs(), 0);
  CloseOpenDialogs();
  // Waits with the event loop running, so that no notice is left for the next test to find.
  ASSERT_TRUE(WaitUntil([] { return VisibleNotice() == nullptr; }, 5000));
}

// A short message must not give a box so narrow that the window manager cuts its title
// ("Error…istrel"); a long one wraps and stays on the screen.
TEST(ShowNotice, TheBoxIsWideEnoughForItsTitleAndLongTextWraps) {
  // The display name is shared by the whole application and part of the expected title, so it is
  // put back at the end.
  const QString Name = QApplication::applicationDisplayName();
  QApplication::setApplicationDisplayName("Vistrel");
  std::string Sentence;
  // 30 times 30 characters, 900 in all, which the box has to wrap to stay within the screen.
  for (int I = 0; I < 30; ++I) Sentence += "The folder cannot be written. ";
  for (const std::string& Msg : {std::string("파일 생성 중 에러 발생!"), Sentence}) {
    ShowNotice(Msg, "", mtError);
    QMessageBox* Box = VisibleNotice();
    ASSERT_NE(Box, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Box->isVisible() && Box->width() > 0; }, 5000));
    QFont Bold = Box->font();
    Bold.setBold(true);
    const QFontMetrics M(Bold);
    // The title the window manager shows (the box measured 183 px, cut to "Error…istrel"),
    // with room for the frame's icon and three buttons of about two lines' width each.
    const int Title = M.horizontalAdvance(QString::fromUtf8("Error \u2014 Vistrel"));
    // Four items, two line heights each: with a line height of 20 px the box must be 160 px wider
    // than its title.
    EXPECT_GE(Box->width(), Title + 4 * 2 * M.height()) << Msg;
    EXPECT_LE(Box->width(), Box->screen()->availableGeometry().width()) << Msg;
    EXPECT_EQ(Box->text().toStdString(), Msg);
    CloseOpenDialogs();
    ASSERT_TRUE(WaitUntil([] { return VisibleNotice() == nullptr; }, 5000));
  }
  // The modal box of a file that cannot be created, the same.
  int Width = 0, Title = 0;
  auto* Poll = new QTimer;
  QObject::connect(Poll, &QTimer::timeout, [Poll, &Width, &Title] {
    auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The box can be the active modal widget before it is visible, when its width is not yet the
    // one on the screen.
    if (!Box || !Box->isVisible()) return;
    Poll->stop();
    Poll->deleteLater();
    QFont Bold = Box->font();
    Bold.setBold(true);
    const QFontMetrics M(Bold);
    Width = Box->width();
    Title = M.horizontalAdvance(QString::fromUtf8("Error \u2014 Vistrel")) + 4 * 2 * M.height();
    // The call below blocks until the box is ended, so the measuring timer has to do that too.
    Box->done(QMessageBox::Ok);
  });
  Poll->start(10);
  MessageDlgPosHelp("파일 생성 중 에러 발생!", mtError, {mbOK}, 0, -1, -1, "");
  // Title stays 0 if the timer never measured a box; the next check alone would then pass as 0 >=
  // 0.
  EXPECT_GT(Title, 0);
  EXPECT_GE(Width, Title);
  QApplication::setApplicationDisplayName(Name);
}

TEST(ShowNotice, TheHookSeesItAsNotModal) {
  std::vector<TMessageDlgRecord> Seen;
  // One hook receives both kinds of dialog, and the record's Modal flag tells them apart.
  SetMessageDlgHook([&](const TMessageDlgRecord& R) {
    Seen.push_back(R);
    return mrOk;
  });
  ShowNotice("lost", "detail", mtWarning);
  MessageDlgDetail("failed", "why", mtError);
  SetMessageDlgHook(nullptr);
  ASSERT_EQ(Seen.size(), 2u);
  EXPECT_EQ(Seen[0].Msg, "lost");
  EXPECT_EQ(Seen[0].Detail, "detail");
  EXPECT_FALSE(Seen[0].Modal);
  EXPECT_EQ(Seen[1].Detail, "why");
  EXPECT_TRUE(Seen[1].Modal);
  EXPECT_EQ(VisibleNotice(), nullptr);
}

// A signal that ends the program closes whatever dialog waits, nested ones included; each
// returns as if cancelled.
TEST(CloseOpenDialogs, EveryModalDialogReturnsCancelled) {
  std::vector<int32_t> Results;
  int Depth = 0;
  // Runs inside the outer dialog's loop. The closing timer is set before the inner dialog opens,
  // because that call blocks; it then fires in the inner loop with both dialogs open. The inner
  // call returns first, and after it the outer one.
  QTimer::singleShot(20, [&] {
    Depth = OpenModalDialogs();
    // A second dialog on top of the first, as a handler might open.
    QTimer::singleShot(20, [&] {
      Depth = OpenModalDialogs();
      CloseOpenDialogs();
    });
    Results.push_back(MessageDlgPosHelp("inner", mtWarning, {mbYes, mbNo}, 0, -1, -1, ""));
  });
  Results.push_back(MessageDlgPosHelp("outer", mtError, {mbOK}, 0, -1, -1, ""));
  // The first reading was overwritten by the one taken with both dialogs open.
  EXPECT_EQ(Depth, 2);
  // The outer box has only an OK button, yet it returns mrCancel when closed this way.
  EXPECT_EQ(Results, (std::vector<int32_t>{mrCancel, mrCancel}));
  EXPECT_EQ(OpenModalDialogs(), 0);
}

class ExceptionHandling : public testing::Test {
protected:
  void SetUp() override {
    // Answers every dialog at once, so an exception's message is recorded without a box that would
    // block the test. The lambda holds this, so TearDown must remove it before the fixture is
    // destroyed.
    SetMessageDlgHook([this](const TMessageDlgRecord& R) {
      Shown.push_back(R.Msg);
      return mrOk;
    });
  }
  void TearDown() override { SetMessageDlgHook(nullptr); }
  std::vector<std::string> Shown;
};

TEST_F(ExceptionHandling, RunHandledShowsEachKindOfException) {
  RunHandled(nullptr, [] { throw Exception("TWaveIn.Start: WaveOutOpen error."); });
  RunHandled(nullptr, [] { throw std::runtime_error("std failure"); });
  // A thrown int carries no text, so the fixed message "Unknown exception." is shown for it.
  RunHandled(nullptr, [] { throw 42; });
  bool Ran = false;
  // A callable that does not throw has run by the time RunHandled returns, and adds nothing to
  // Shown.
  RunHandled(nullptr, [&] { Ran = true; });
  EXPECT_TRUE(Ran);
  EXPECT_EQ(Shown,
            (std::vector<std::string>{"TWaveIn.Start: WaveOutOpen error.", "std failure", "Unknown exception."}));
}

// An exception escaping a Qt event handler (here a queued call) reaches the same dialog
// through the application's notify, and the event loop goes on.
TEST_F(ExceptionHandling, AnExceptionEscapingAnEventHandlerIsShownAndTheLoopGoesOn) {
  bool Later = false;
  // Nothing is thrown at this line: the timer fires once WaitUntil runs the event loop. The second
  // timer, 20 ms later, can only set Later if the loop survived the exception.
  QTimer::singleShot(0, [] { throw Exception("escaped from an event"); });
  QTimer::singleShot(20, [&] { Later = true; });
  ASSERT_TRUE(WaitUntil([&] { return Later; }, 5000));
  EXPECT_EQ(Shown, std::vector<std::string>{"escaped from an event"});
}

}  // namespace
