/*
 * Connects a test to the display named by DISPLAY; a failed assertion ends SetUp before the
 * connection is used.
 */
#include "tests/support/x11/XDisplayTest.h"

#include <cstdlib>

void XDisplayTest::SetUp() {
  const char* Name = std::getenv("DISPLAY");
  ASSERT_TRUE(Name != nullptr && *Name != '\0') << "DISPLAY is not set: these tests run inside scripts/testenv";
  FDisplay = OpenTestDisplay();
  ASSERT_TRUE(FDisplay) << "cannot open the X display " << Name;
  ScreenSize(D(), FWidth, FHeight);
}
