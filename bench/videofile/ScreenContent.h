// Synthetic screen content for the encoder benchmarks: what a screen
// recorder mostly sees, text that scrolls.
#pragma once

#include <cstdint>
#include <vector>

enum class TScreenKind {
  Document,  // black text on a white page, scrolling 12 px a frame
  Terminal,  // light text on a dark background, jumping 34 px (two lines) a frame
};

// Frame AFrame of a 640 x 480 BGRX recording, top row first.
std::vector<uint8_t> ScreenFrame(TScreenKind AKind, int AFrame);
