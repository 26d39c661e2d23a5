/*
 * Wraps the whole test run in one offscreen Qt application and lets tests wait without freezing
 * it, by alternating event processing with short sleeps.
 */
#include "tests/support/qt/QtTestMain.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <cstdlib>

#include "platform/ui/Application.h"

void ProcessEventsFor(int AMs) {
  QElapsedTimer T;
  T.start();
  while (T.elapsed() < AMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
}

bool WaitUntil(const std::function<bool()>& APred, int ATimeoutMs) {
  QElapsedTimer T;
  T.start();
  while (!APred()) {
    // The last look counts a change another thread made just after the loop's own check.
    if (T.elapsed() > ATimeoutMs) return APred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

int main(int argc, char** argv) {
  // No display is needed: the window logic runs on Qt's offscreen platform.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // GoogleTest takes its own flags out of argv before the application sees the rest.
  testing::InitGoogleTest(&argc, argv);
  TApplication App(argc, argv);
  return RUN_ALL_TESTS();
}
