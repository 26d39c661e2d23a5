// The recorder started, paused and stopped by global hotkeys pressed through XTest on the
// test environment's X server; the window runs with the virtual screen, the scripted wave-in
// device and the recording double.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/desktop/GlobalHotkeys.h"
#include "app/desktop/RecorderControls.h"
#include "app/window/_fmMain.h"
#include "tests/app/session/KovantaDouble.h"
#include "tests/app/window/WindowFixture.h"
#include "tests/support/qt/QtTestMain.h"
#include "tests/app/desktop/XKeySupport.h"

namespace {

class GlobalHotkeys : public WindowFixture {};

TEST_F(GlobalHotkeys, KeysStartPauseAndStopARecording) {
  TXKeyTester Test;
  ASSERT_TRUE(Test.Ok()) << "the test environment's X display with XTest";
  TRecorderControls Controls(Form.get());
  // Keys of this test's own: other tests may hold the default ones on the same server.
  TGlobalHotkeys Keys([&] { Controls.Toggle(); }, [&] { Controls.PauseResume(); });
  ASSERT_EQ(Keys.Install("Ctrl+Shift+F5", "Ctrl+Shift+F6"), QStringList{});

  Test.Press({"Control_L", "Shift_L", "F5"});
  ASSERT_TRUE(WaitUntil([&] { return Form->Recording(); }, 5000)) << "started by the key";
  Test.Press({"Control_L", "Shift_L", "F6"});
  ASSERT_TRUE(WaitUntil([&] { return Form->Paused(); }, 5000)) << "paused by the key";
  Test.Press({"Control_L", "Shift_L", "F6"});
  ASSERT_TRUE(WaitUntil([&] { return !Form->Paused(); }, 5000)) << "resumed by the key";
  Test.Press({"Control_L", "Shift_L", "F5"});
  ASSERT_TRUE(WaitUntil([&] { return !Form->Recording(); }, 5000)) << "stopped by the key";
  EXPECT_EQ(KovantaDouble::Count("createVideoFile"), 1);
  EXPECT_EQ(KovantaDouble::Count("closeVideoFile"), 1);
  EXPECT_EQ(KovantaDouble::OpenFiles(), 0);

  // A key another client holds: the message for it, the other key still installed.
  Test.GrabCtrlShift("F3");
  EXPECT_EQ(Keys.Install("Ctrl+Shift+F3", "Ctrl+Shift+F6"),
            QStringList{"the hotkey Ctrl+Shift+F3 is already taken by another program; choose another one."});
  Test.UngrabCtrlShift("F3");
  EXPECT_EQ(Keys.Install("Ctrl+Shift+F5", "Ctrl+Alt+"), QStringList{"the hotkey \"Ctrl+Alt+\" names no key."});
}

}  // namespace
