#pragma once
// The fixture of tests that run against the test command's X display. They fail, never skip,
// when it is missing.
#include <gtest/gtest.h>

#include "tests/support/x11/XTestSupport.h"

class XDisplayTest : public ::testing::Test {
protected:
  // Opens the test's own connection and reads the screen's size. A fixture that adds to it
  // calls this first and stops when HasFatalFailure().
  void SetUp() override;
  Display* D() const { return FDisplay.get(); }

  TTestDisplayPtr FDisplay;
  int FWidth = 0;
  int FHeight = 0;
};
