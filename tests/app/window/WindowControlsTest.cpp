// The window's choices: the controls next to Stop, the pickers driven by mouse and key events,
// the saved choices and Defaults, on the virtual screen with Qt offscreen.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include <algorithm>

#include "app/settings/RecordSettings.h"
#include "app/settings/SettingsStore.h"
#include "app/settings/SoundInputs.h"
#include "app/window/_fmMain.h"
#include "base/Disk.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/WindowList.h"
#include "platform/screen/virtual/VirtualScreen.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ScreenPicker.h"
#include "platform/wavein/WaveInDriver.h"
#include "platform/wavein/scripted/ScriptedWaveIn.h"
#include "tests/app/session/KovantaDouble.h"
#include "tests/app/settings/TestSoundInputs.h"
#include "tests/app/window/WindowFixture.h"
#include "tests/support/qt/QtTestMain.h"

namespace {

// These tests drive the main window through its own controls and check that each choice reaches
// the settings, the saved store, the labels and the recording. Most tests select an item in a
// drop-down or send mouse and key events to the picker it opens, then read the form's settings,
// load the store again, or start and stop to see which arguments the first library call received.
// The window list, the virtual screen and the store are shared between fixture and form, so a test
// can change the desktop under the window or read back what was saved. The list and the store must
// exist before the window is made.
class TTestWindowList : public IWindowList {
public:
  std::vector<TTopLevelWindow> Windows;
  std::vector<TTopLevelWindow> TopLevelWindows() override { return Windows; }
  std::vector<std::string> MonitorNames() override { return {"left", "right"}; }
};

// Extends the window fixture with a list of pickable windows, a screen of two monitors and a
// settings store in a temporary folder. The hooks below supply these parts to the base class,
// which owns the form.
class WindowControls : public WindowFixture {
protected:
  void SetUp() override {
    Windows = std::make_shared<TTestWindowList>();
    // Top-most first: a small window over a desktop-sized one.
    Windows->Windows = {{0x42, Rect(100, 50, 401, 251), "Editor"}, {0x50, Rect(0, 0, 2560, 1124), "Desktop"}};
    // The list is installed globally, not handed to the form, so it has to be in place before the
    // window is built and taken away again in TearDown.
    InstallWindowList(Windows);
    ASSERT_TRUE(Dir.isValid());
    // Made before the base SetUp because WindowMade passes this pointer to the form; the file
    // lives in the temporary folder, so no test sees the choices of another.
    Store = std::make_shared<TSettingsStore>(Dir.filePath("Vistrel.conf"));
    WindowFixture::SetUp();
  }
  std::shared_ptr<IScreenDevice> MakeScreen() override {
    Virtual = std::make_shared<TVirtualScreen>(Rect(0, 0, 2560, 1124));
    Virtual->SetMonitors({Rect(0, 0, 1280, 1024), Rect(1280, 100, 2560, 1124)});
    // The same handles and rectangles as in the window list: the list is what a picker chooses
    // from, the screen is what gets recorded, and a window must be known to both to be picked and
    // then recorded.
    Virtual->SetWindow(0x42, Rect(100, 50, 401, 251));
    Virtual->SetWindow(0x50, Rect(0, 0, 2560, 1124));
    return Virtual;
  }
  std::shared_ptr<IWaveInDriver> MakeWaveInDriver() override {
    Driver->SetDeviceCount(5);
    return Driver;
  }
  std::shared_ptr<ISoundInputs> MakeSoundInputs() override { return std::make_shared<TTestSoundInputs>(); }
  void WindowMade() override { Form->SetSettingsStore(Store); }
  // The base class is torn down first, while the list is still installed; clearing it afterwards
  // keeps this test's windows out of the next one.
  void TearDown() override {
    WindowFixture::TearDown();
    InstallWindowList(nullptr);
  }

  // What a user's choice in a drop-down does: select the item and report it activated.
  static void Choose(QComboBox* ABox, const QString& AData) {
    // Items are found by their stored key and not by the visible text, so titles and wording do
    // not matter here. A missing key gives -1; the assertion then leaves only this helper and the
    // test itself goes on.
    const int I = ABox->findData(AData);
    ASSERT_GE(I, 0) << AData.toStdString();
    ABox->setCurrentIndex(I);
    // Qt emits activated only for a user's action, not for setCurrentIndex, so it is emitted by
    // hand; without it the form would not hear of the choice as it does from a user.
    emit ABox->activated(I);
  }
  static QString Current(QComboBox* ABox) { return ABox->currentData().toString(); }

  static void Mouse(QWidget* AWidget, QEvent::Type AType, QPoint AAt, Qt::MouseButton AButton = Qt::LeftButton) {
    // Qt reports the buttons still held after the event: a release of the left button holds none,
    // while a press or a move holds AButton. A move also names no button as its cause, hence the
    // NoButton in the event below.
    const Qt::MouseButtons Held = AType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(AButton);
    QMouseEvent E(AType, QPointF(AAt), AWidget->mapToGlobal(QPointF(AAt)),
                  AType == QEvent::MouseMove ? Qt::NoButton : AButton, Held, Qt::NoModifier);
    // sendEvent handles the event before it returns, which is why an event on the stack will do.
    QApplication::sendEvent(AWidget, &E);
  }
  static void Key(QWidget* AWidget, int AKey) {
    QKeyEvent E(QEvent::KeyPress, AKey, Qt::NoModifier);
    QApplication::sendEvent(AWidget, &E);
  }
  // Opens a picker through the source drop-down.
  TScreenPicker* OpenPicker(const char* AData) {
    Choose(Form->cbSource, AData);
    // Null if no picker was opened, so callers check it first. The form keeps the picker; the
    // pointer must not be used after WaitForPickerGone.
    return Form->Picker();
  }
  void WaitForPickerGone() {
    // The picker may go away only once events are processed, so this waits up to two seconds
    // instead of checking at once.
    EXPECT_TRUE(WaitUntil([&] { return Form->Picker() == nullptr; }, 2000));
  }

  std::shared_ptr<TVirtualScreen> Virtual;
  std::shared_ptr<TTestWindowList> Windows;
  // Removed with its contents when the fixture is destroyed; gtest makes a new fixture for each
  // test.
  QTemporaryDir Dir;
  // Also held by the form, so loading from it shows what the window has saved so far.
  std::shared_ptr<TSettingsStore> Store;
};

TEST_F(WindowControls, TheChoicesSitNextToStopAndShowTheDefaults) {
  // The casts give the braced list a single element type; the controls are of different widget
  // classes.
  for (QWidget* W : {static_cast<QWidget*>(Form->cbSource), static_cast<QWidget*>(Form->seFps),
                     static_cast<QWidget*>(Form->cbAudio), static_cast<QWidget*>(Form->cbOutput),
                     static_cast<QWidget*>(Form->cbFormat), static_cast<QWidget*>(Form->cbQuality),
                     static_cast<QWidget*>(Form->btDefaults), static_cast<QWidget*>(Form->lbFile)}) {
    EXPECT_EQ(W->parentWidget(), Form->Panel1) << W->objectName().toStdString();
    EXPECT_GE(W->x(), 164) << "right of Stop: " << W->objectName().toStdString();
    EXPECT_LE(W->geometry().right(), 800) << W->objectName().toStdString();
    EXPECT_TRUE(W->isEnabled());
  }
  EXPECT_EQ(Current(Form->cbSource), "area");
  EXPECT_EQ(Form->seFps->value(), 10);
  EXPECT_EQ(Current(Form->cbAudio), "default");
  EXPECT_EQ(Current(Form->cbOutput), "beside");
  EXPECT_EQ(Form->lbFile->text(), "Next: Test.avi");
  EXPECT_EQ(Form->lbFile->toolTip().toStdString(), GetExecPath() + "Test.avi");
  // Every monitor, the two pickers, and each sound input by name.
  EXPECT_GE(Form->cbSource->findData("monitor:1"), 0);
  EXPECT_GE(Form->cbSource->findData("pick:window"), 0);
  EXPECT_GE(Form->cbSource->findData("pick:region"), 0);
  EXPECT_GE(Form->cbAudio->findData("mic"), 0);
  EXPECT_GE(Form->cbAudio->findData("spk.monitor"), 0);
  EXPECT_GE(Form->cbAudio->findData("none"), 0);
}

TEST_F(WindowControls, RegionIsDraggedOnTheScreenAndRoundedToEvenSizes) {
  TScreenPicker* P = OpenPicker("pick:region");
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(P->Mode(), TScreenPicker::pmRegion);
  // With its corner at 0,0 the picker's own coordinates equal screen coordinates, so the points
  // below can be read as places on the screen.
  EXPECT_EQ(P->geometry(), QRect(0, 0, 2560, 1124)) << "covers the whole screen";
  // Dragged from bottom-right to top-left: the rectangle is the same.
  Mouse(P, QEvent::MouseButtonPress, {1701, 901});
  Mouse(P, QEvent::MouseMove, {1500, 700});
  Mouse(P, QEvent::MouseMove, {1400, 600});
  Mouse(P, QEvent::MouseButtonRelease, {1400, 600});
  WaitForPickerGone();
  // The drag spans 1701 - 1400 = 301 by 901 - 600 = 301 pixels; each is cut to 300, and the
  // top-left corner stays at 1400,600.
  EXPECT_EQ(SourceText(Form->Settings().Source), "region:1400,600,300,300");
  EXPECT_EQ(Current(Form->cbSource), "region:1400,600,300,300");
  // Saved at once.
  EXPECT_EQ(SourceText(Store->Load().Source), "region:1400,600,300,300");
  Form->btStart->click();
  Form->btStop->click();
  // The first library call creates the file, even when no sound block was delivered; its first two
  // arguments are the width and the height.
  EXPECT_EQ(KovantaDouble::Calls().front().Args[0], 300);
  EXPECT_EQ(KovantaDouble::Calls().front().Args[1], 300);
}

TEST_F(WindowControls, WindowIsTheTopMostOneUnderTheClick) {
  struct TCase {
    QPoint At;
    // The point 150,100 lies in both windows and the first in the list wins; 1000,800 lies only in
    // the desktop-sized one.
    const char* Source;
  } Cases[] = {{{150, 100}, "window:0x42"}, {{1000, 800}, "window:0x50"}};
  for (const TCase& C : Cases) {
    TScreenPicker* P = OpenPicker("pick:window");
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->Mode(), TScreenPicker::pmWindow);
    Mouse(P, QEvent::MouseMove, C.At);
    // The press alone completes a window pick, whereas a region is completed by the release.
    Mouse(P, QEvent::MouseButtonPress, C.At);
    WaitForPickerGone();
    EXPECT_EQ(SourceText(Form->Settings().Source), C.Source);
    EXPECT_EQ(Current(Form->cbSource), C.Source);
  }
  // The window picked is recorded at its size at Start.
  Form->btStart->click();
  Form->btStop->click();
  // The last case left window 0x50 chosen, whose width is 2560.
  EXPECT_EQ(KovantaDouble::Calls().front().Args[0], 2560);
}

// A picked window is shown by its title; once it is gone, the next Start records the area
// with a note instead of failing.
TEST_F(WindowControls, AWindowIsNamedByItsTitleAndOneThatIsGoneFallsBackToTheArea) {
  std::vector<std::pair<std::string, std::string>> Notes;
  Form->OnWarning = [&](const std::string& AKey, const std::string& AText) { Notes.emplace_back(AKey, AText); };
  TScreenPicker* P = OpenPicker("pick:window");
  ASSERT_NE(P, nullptr);
  Mouse(P, QEvent::MouseMove, {150, 100});
  Mouse(P, QEvent::MouseButtonPress, {150, 100});
  WaitForPickerGone();
  EXPECT_EQ(Form->cbSource->currentText().toStdString(), "Window: Editor");
  EXPECT_EQ(Form->cbSource->toolTip().toStdString(), "What to record: Window: Editor");
  EXPECT_EQ(Form->cbSource->currentText().indexOf("0x"), -1);

  Virtual->RemoveWindow(0x42);
  // The first entry is the editor. It has to leave both the screen and the list, otherwise one of
  // them would still know the window.
  Windows->Windows.erase(Windows->Windows.begin());
  Form->btStart->click();
  ASSERT_TRUE(Form->Recording()) << "a window that is gone does not fail Start";
  EXPECT_EQ(DialogMessages(), std::vector<std::string>{});
  EXPECT_EQ(Form->Plan().Kind, skArea);
  EXPECT_EQ(Current(Form->cbSource), "area");
  // The last word about the source (other notes, such as where the file goes, may follow it).
  const auto Source = std::find_if(Notes.rbegin(), Notes.rend(), [](const auto& N) { return N.first == "source"; });
  // Checked before the iterator is used, since rend() cannot be dereferenced.
  ASSERT_NE(Source, Notes.rend());
  // The title is still named although the list no longer has the window, so it has to be
  // remembered from the time of the pick.
  EXPECT_EQ(Source->second,
            "the window \"Editor\" is no longer on the screen: the area 640 x 480 is recorded instead.");
  Form->btStop->click();
  EXPECT_EQ(KovantaDouble::Calls().front().Args[0], 640);
  // The fallback is the saved choice now.
  EXPECT_EQ(SourceText(Store->Load().Source), "area");
  // The handler refers to Notes, which ends with this function, while the form lives on until
  // TearDown.
  Form->OnWarning = nullptr;
}

TEST_F(WindowControls, EscOrTheRightButtonCancelsAPickerAndKeepsTheChoice) {
  // Something other than the default, so that a cancel which fell back to the area would be
  // noticed.
  Choose(Form->cbSource, "monitor:1");
  struct TCase {
    const char* Picker;
    bool ByKey;
  } Cases[] = {{"pick:region", true}, {"pick:window", true}, {"pick:region", false}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Picker) + (C.ByKey ? " Esc" : " right button"));
    TScreenPicker* P = OpenPicker(C.Picker);
    ASSERT_NE(P, nullptr);
    // Compared as std::string because == on two char pointers would compare addresses.
    if (C.Picker == std::string("pick:region")) {
      // Leaves a drag unfinished, so cancelling must also drop a rectangle already begun.
      Mouse(P, QEvent::MouseButtonPress, {10, 10});
      Mouse(P, QEvent::MouseMove, {300, 300});
    }
    if (C.ByKey)
      Key(P, Qt::Key_Escape);
    else
      Mouse(P, QEvent::MouseButtonPress, {300, 300}, Qt::RightButton);
    WaitForPickerGone();
    EXPECT_EQ(SourceText(Form->Settings().Source), "monitor:1");
    // The drop-down was moved to the "pick:" item to open the picker and must return to the
    // earlier choice.
    EXPECT_EQ(Current(Form->cbSource), "monitor:1");
  }
  EXPECT_EQ(SourceText(Store->Load().Source), "monitor:1");
}

TEST_F(WindowControls, FrameRateSoundInputAndOutputAreChosenAndSaved) {
  // The spin box needs no helper: setValue itself emits valueChanged when the value differs.
  Form->seFps->setValue(30);
  Choose(Form->cbAudio, "spk.monitor");
  // Answers only the question for a folder; the empty path for a file stands for a cancelled
  // dialog.
  Form->OnAskOutputPath = [&](TOutputKind AKind) { return AKind == okFolder ? Dir.path().toStdString() : ""; };
  Choose(Form->cbOutput, "pick:file");  // cancelled: nothing changes
  EXPECT_EQ(Form->Settings().Output, okBesideProgram);
  EXPECT_EQ(Current(Form->cbOutput), "beside");
  Choose(Form->cbOutput, "pick:folder");
  const TRecordSettings S = Form->Settings();
  EXPECT_EQ(S.FrameRate, 30);
  EXPECT_EQ(S.Audio, "spk.monitor");
  EXPECT_EQ(S.Output, okFolder);
  EXPECT_EQ(S.OutputPath, Dir.path().toStdString());
  // Compares the whole record, so a choice that was applied but not saved shows up here.
  EXPECT_EQ(Store->Load(), S);

  // A new window with the saved choices shows them.
  Form.reset();
  // Made directly and not through the fixture, so it gets no store from WindowMade; the saved
  // choices are handed over with SetSettings.
  Form = std::make_unique<TfmMain>(nullptr);
  Form->SetSettings(Store->Load());
  EXPECT_EQ(Form->seFps->value(), 30);
  EXPECT_EQ(Current(Form->cbAudio), "spk.monitor");
  EXPECT_EQ(Current(Form->cbOutput), "folder");
  // The date and time are placeholders until Start settles the real name.
  EXPECT_EQ(Form->lbFile->toolTip(), Dir.path() + "/Vistrel <date> <time>.avi");

  // And records with them, showing the file while it is written.
  Form->btStart->click();
  ASSERT_TRUE(Form->Recording());
  EXPECT_EQ(Form->lbFile->toolTip().toStdString(), Form->RecordingPath());
  // The third argument of the creating call is the frame rate.
  EXPECT_EQ(KovantaDouble::Calls().front().Args[2], 30);
  EXPECT_EQ(Driver->Calls(TWaveInCall::Open).front().DeviceID, uint32_t{TTestSoundInputs::MONITOR});
  Form->btStop->click();
}

// The format and the quality are chosen like the other choices: saved, shown again by a new
// window, and named by the file the next Start writes.
TEST_F(WindowControls, FormatAndQualityAreChosenAndSavedAndTheFileFollowsTheFormat) {
  EXPECT_EQ(Current(Form->cbFormat), "avi");
  // The empty key stands for recording by bit rate, QUALITY_BITRATE in the settings.
  EXPECT_EQ(Current(Form->cbQuality), "");
  EXPECT_EQ(Form->cbOutput->currentText(), "Test.avi");
  Choose(Form->cbFormat, "mp4");
  Choose(Form->cbQuality, "high");
  TRecordSettings S = Form->Settings();
  EXPECT_EQ(S.Format, ffMp4);
  EXPECT_EQ(S.Quality, QUALITY_HIGH);
  EXPECT_EQ(Store->Load(), S);
  EXPECT_EQ(Form->cbOutput->currentText(), "Test.mp4");
  EXPECT_EQ(Form->cbOutput->toolTip().toStdString(), GetExecPath() + "Test.mp4");
  EXPECT_EQ(Form->lbFile->text(), "Next: Test.mp4");
  EXPECT_EQ(Form->lbFile->toolTip().toStdString(), GetExecPath() + "Test.mp4");
  EXPECT_EQ(Form->OutputFileFilter(), "MP4 files (*.mp4)");

  // The file dialog offers the format's files; the folder's dated names take its extension.
  Choose(Form->cbFormat, "mkv");
  // Answers every question with the folder, whichever kind is asked for; it is replaced below
  // before a file is picked.
  Form->OnAskOutputPath = [&](TOutputKind) { return Dir.path().toStdString(); };
  Choose(Form->cbOutput, "pick:folder");
  EXPECT_EQ(Form->lbFile->toolTip(), Dir.path() + "/Vistrel <date> <time>.mkv");

  // A file picked with a format's extension sets the format; a format chosen afterwards
  // renames the file, so the choice is never silently overruled by the name.
  Form->OnAskOutputPath = [&](TOutputKind) { return Dir.filePath("clip.mp4").toStdString(); };
  Choose(Form->cbOutput, "pick:file");
  // The format was mkv before the pick, so mp4 can only have come from the name clip.mp4.
  EXPECT_EQ(Form->Settings().Format, ffMp4);
  EXPECT_EQ(Current(Form->cbFormat), "mp4");
  Choose(Form->cbFormat, "mkv");
  // The new format replaces the extension in the stored path too, not just in the label.
  EXPECT_EQ(Form->Settings().OutputPath, Dir.filePath("clip.mkv").toStdString());
  EXPECT_EQ(Form->lbFile->text(), "Next: clip.mkv");

  // A new window shows what was saved, a CRF given elsewhere by its number.
  S = Store->Load();
  EXPECT_EQ(S.Format, ffMkv);
  EXPECT_EQ(S.Quality, QUALITY_HIGH);
  // Not one of the named qualities chosen above, so the new window has to show it under its number
  // as the key.
  S.Quality = 30;
  Form.reset();
  Form = std::make_unique<TfmMain>(nullptr);
  Form->SetSettings(S);
  EXPECT_EQ(Current(Form->cbFormat), "mkv");
  EXPECT_EQ(Current(Form->cbQuality), "30");
  Choose(Form->cbQuality, "");
  EXPECT_EQ(Form->Settings().Quality, QUALITY_BITRATE);

  // And records with them.
  Form->SetSettings(S);
  // S still holds 30, so setting it again has undone the bit rate choice made just before.
  Form->btStart->click();
  ASSERT_TRUE(Form->Recording());
  EXPECT_EQ(Form->Plan().Format, ffMkv);
  EXPECT_EQ(Form->Plan().Quality, 30);
  EXPECT_EQ(Form->RecordingPath(), Dir.filePath("clip.mkv").toStdString());
  Form->btStop->click();
}

TEST_F(WindowControls, DefaultsBringTheFormatAndQualityBack) {
  Choose(Form->cbFormat, "mp4");
  Choose(Form->cbQuality, "near-lossless");
  Form->btDefaults->click();
  EXPECT_EQ(Current(Form->cbFormat), "avi");
  EXPECT_EQ(Current(Form->cbQuality), "");
  EXPECT_EQ(Form->lbFile->text(), "Next: Test.avi");
  // A default-constructed record is the yardstick, so the store must match it in every field
  // compared, not only in format and quality.
  EXPECT_EQ(Store->Load(), TRecordSettings{});
}

TEST_F(WindowControls, ChoicesAreDisabledWhileRecording) {
  Form->btStart->click();
  ASSERT_TRUE(Form->Recording());
  for (QWidget* W :
       {static_cast<QWidget*>(Form->cbSource), static_cast<QWidget*>(Form->seFps), static_cast<QWidget*>(Form->cbAudio),
        static_cast<QWidget*>(Form->cbOutput), static_cast<QWidget*>(Form->cbFormat),
        static_cast<QWidget*>(Form->cbQuality), static_cast<QWidget*>(Form->btDefaults)})
    EXPECT_FALSE(W->isEnabled()) << W->objectName().toStdString();
  EXPECT_TRUE(Form->btStart->isEnabled());
  EXPECT_TRUE(Form->btStop->isEnabled());
  EXPECT_EQ(Form->lbFile->text().toStdString(), "● Test.avi");
  Form->btStop->click();
  // Stop has to give the choices back, or a second recording could not be set up in the same
  // window.
  EXPECT_TRUE(Form->cbSource->isEnabled());
  EXPECT_TRUE(Form->btDefaults->isEnabled());
}

TEST_F(WindowControls, DefaultsRestoreThePlainRecording) {
  Choose(Form->cbSource, "monitor:1");
  // Source, frame rate and sound are all moved off their defaults first, so the checks below
  // cannot pass by standing still.
  Form->seFps->setValue(45);
  Choose(Form->cbAudio, "none");
  Form->btDefaults->click();
  EXPECT_EQ(Form->Settings(), TRecordSettings{});
  EXPECT_EQ(Store->Load(), TRecordSettings{});
  EXPECT_EQ(Current(Form->cbSource), "area");
  EXPECT_EQ(Form->seFps->value(), 10);
  EXPECT_EQ(Current(Form->cbAudio), "default");
  Form->btStart->click();
  Form->btStop->click();
  const TKovantaCall Create = KovantaDouble::Calls().front();
  EXPECT_EQ(Form->RecordingPath(), GetExecPath() + "Test.avi");
  // rfind with position 0 tests for a prefix; what follows the last dot of the hidden name is left
  // open.
  EXPECT_EQ(Create.Path.rfind(GetExecPath() + ".Test.avi.", 0), 0u) << "written under a hidden name beside it";
  // Width, height, frame rate and video bit rate come first. 400000 belongs to 640 x 480 at 10
  // frames a second; the same size at 30 gives 912000 in the RecordingChoices tests.
  EXPECT_EQ(Create.Args, (std::vector<int32_t>{640, 480, 10, 400000, 44100, 2, 64000}));
  EXPECT_EQ(Driver->Calls(TWaveInCall::Open).front().DeviceID, WAVE_MAPPER);
}

TEST_F(WindowControls, WithoutAWindowListWindowSaysSo) {
  // Takes away the list that SetUp installed, while the window already exists; the lack must be
  // noticed when a pick is asked for.
  InstallWindowList(nullptr);
  Choose(Form->cbSource, "pick:window");
  EXPECT_EQ(Form->Picker(), nullptr);
  EXPECT_EQ(DialogMessages(),
            std::vector<std::string>{"The windows of this screen cannot be listed, so none can be picked."});
  // The refused pick must not stay selected in the drop-down.
  EXPECT_EQ(Current(Form->cbSource), "area");
}

}  // namespace
