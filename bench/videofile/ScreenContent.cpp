/*
 * Draws one tall page of random glyph text for a kind and width, keeps it, and cuts frames out of
 * it as a window that moves down with the frame number. The generators start from fixed seeds, so
 * the same arguments give the same pixels on every run. A page is drawn on the first request for
 * its kind and width and then stays in memory until the program ends.
 */
#include "ScreenContent.h"

#include <array>
#include <map>
#include <mutex>
#include <utility>

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr int PAGE_HEIGHT = 8192;

struct TRandom {
  uint32_t State;
  uint32_t Next() {
    State = State * 1664525u + 1013904223u;
    // The low 8 bits are dropped because they repeat after at most 256 steps.
    return State >> 8;
  }
};

// 96 glyphs of 7 x 11 pixels in cells of 8 x 17.
using TGlyph = std::array<uint8_t, 7 * 11>;
const std::array<TGlyph, 96>& Glyphs() {
  static const std::array<TGlyph, 96> G = [] {
    std::array<TGlyph, 96> A{};
    TRandom R{12345};
    for (auto& Glyph : A)
      for (int Y = 2; Y < 11; ++Y)
        for (int X = 1; X < 6; ++X) Glyph[Y * 7 + X] = (R.Next() % 100) < 38;
    return A;
  }();
  return G;
}

// The whole page once: PAGE_HEIGHT rows of text lines of random length.
std::vector<uint8_t> make_Page(TScreenKind AKind, int AWidth) {
  const bool Dark = AKind == TScreenKind::Terminal;
  const uint8_t Paper[3] = {uint8_t(Dark ? 36 : 255), uint8_t(Dark ? 30 : 255), uint8_t(Dark ? 30 : 255)};
  std::vector<uint8_t> P(std::size_t(AWidth) * PAGE_HEIGHT * 4);
  for (std::size_t I = 0; I < P.size(); I += 4) {
    P[I] = Paper[0];
    P[I + 1] = Paper[1];
    P[I + 2] = Paper[2];
    P[I + 3] = 0;
  }
  TRandom R{Dark ? 777u : 4242u};
  const int Margin = Dark ? 4 : 48;
  for (int Line = 0; Line * 17 < PAGE_HEIGHT - 17; ++Line) {
    // At 640 px as many characters as before; wider pages get longer lines.
    const int Columns = (Dark ? 78 : 68) * AWidth / WIDTH;
    // At 640 px a document line has at most 67 cells, so its last glyph pixel lies at 48 + 66 * 8
    // + 6 = 582, inside the row. Zero gives a blank line.
    const int Length = int(R.Next() % uint32_t(Columns));
    // Some lines stand out: a heading in the document, a prompt in the terminal.
    const bool Accent = R.Next() % 9 == 0;
    uint8_t Ink[3] = {uint8_t(Dark ? 200 : 20), uint8_t(Dark ? 200 : 20), uint8_t(Dark ? 200 : 20)};
    if (Accent) {
      Ink[0] = Dark ? 80 : 160;
      Ink[1] = Dark ? 220 : 60;
      Ink[2] = Dark ? 80 : 20;
    }
    for (int C = 0; C < Length; ++C) {
      const auto& Glyph = Glyphs()[R.Next() % 96];
      if (R.Next() % 6 == 0) continue;  // a space
      for (int Y = 0; Y < 11; ++Y)
        for (int X = 0; X < 7; ++X)
          if (Glyph[Y * 7 + X]) {
            uint8_t* Px = &P[(std::size_t(Line * 17 + 3 + Y) * AWidth + Margin + C * 8 + X) * 4];
            Px[0] = Ink[0];
            Px[1] = Ink[1];
            Px[2] = Ink[2];
          }
    }
  }
  return P;
}

}  // namespace

std::vector<uint8_t> ScreenFrame(TScreenKind AKind, int AFrame) { return ScreenFrame(AKind, AFrame, WIDTH, HEIGHT); }

std::vector<uint8_t> ScreenFrame(TScreenKind AKind, int AFrame, int AWidth, int AHeight) {
  static std::mutex Lock;
  static std::map<std::pair<int, int>, std::vector<uint8_t>> Pages;
  const std::vector<uint8_t>* Page;
  {
    std::scoped_lock L(Lock);
    auto& P = Pages[{int(AKind), AWidth}];
    if (P.empty()) P = make_Page(AKind, AWidth);
    // Map nodes stay put and a filled page is not changed again, so the pointer may be read after
    // the lock is released.
    Page = &P;
  }
  const int Step = AKind == TScreenKind::Document ? 12 : 34;
  // Wraps before the window can pass the end of the page: at 480 rows, document frame 643 gives
  // 7716 % 7712 = 4.
  const int Top = (AFrame * Step) % (PAGE_HEIGHT - AHeight);
  const std::size_t Row = std::size_t(AWidth) * 4;
  return std::vector<uint8_t>(Page->begin() + std::ptrdiff_t(Top * Row),
                              Page->begin() + std::ptrdiff_t((Top + AHeight) * Row));
}
