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
// The same content on a screen of AWidth x AHeight (AWidth at least 640,
// AHeight below 4096): longer lines on a wider page.
std::vector<uint8_t> ScreenFrame(TScreenKind AKind, int AFrame, int AWidth, int AHeight);
