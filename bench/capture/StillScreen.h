#pragma once
// The screen the still-screen benchmark records: a picture over the area, the pointer on it, and
// a small block that blinks like a text cursor when asked, or all of it drawn anew. On the benchmark's own X
// connection.
#include <memory>

class TStillScreen {
public:
  // Raises std::runtime_error when the display cannot be opened.
  TStillScreen(int AWidth, int AHeight);
  ~TStillScreen();
  TStillScreen(const TStillScreen&) = delete;
  TStillScreen& operator=(const TStillScreen&) = delete;
  // Draws the block (16 x 2 pixels, as a text cursor at the bottom of a line) on or off.
  void Blink(bool AOn);
  // Draws all of it anew in a colour of ATick's, as moving content does.
  void Redraw(int ATick);

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
