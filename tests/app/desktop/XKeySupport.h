#pragma once
// Key presses and key grabs of a test's own X connection, kept apart from the Qt and project
// headers that Xlib's names collide with.
#include <memory>
#include <string>
#include <vector>

class TXKeyTester {
public:
  // Opens $DISPLAY; Ok() tells whether it did and XTest is there.
  TXKeyTester();
  ~TXKeyTester();
  TXKeyTester(const TXKeyTester&) = delete;
  TXKeyTester& operator=(const TXKeyTester&) = delete;
  bool Ok() const;
  // Presses the keys (keysym names: "Control_L", "F5") in order and releases them in reverse.
  void Press(const std::vector<std::string>& AKeys);
  // Grabs Ctrl+Shift+AKey on the root window as another program would, or lets it go.
  void GrabCtrlShift(const std::string& AKey);
  void UngrabCtrlShift(const std::string& AKey);

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
