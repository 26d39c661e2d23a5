/*
 * Builds repeatable picture and tone signals and measures PCM audio numerically. The picture
 * depends only on the frame number and the tone only on block position, size and amplitude, so
 * expected content can be regenerated at will. The two measuring functions read interleaved stereo
 * and keep no state between calls.
 */
#include "TestSignals.h"

#include <cmath>
#include <numbers>

namespace {
void put(std::vector<uint8_t>& P, int X, int Y, uint8_t B, uint8_t G, uint8_t R) {
  uint8_t* Px = &P[(std::size_t(Y) * TEST_WIDTH + X) * 4];
  Px[0] = B;
  Px[1] = G;
  Px[2] = R;
  Px[3] = 0x5A;  // unused byte: must not matter
}
}  // namespace

std::vector<uint8_t> TestPicture(int AFrame) {
  std::vector<uint8_t> P(TEST_FRAME_BYTES);
  static const uint8_t Bars[8][3] = {{255, 255, 255}, {0, 255, 255},
                                     {255, 255, 0},   {0, 255, 0},  // white, yellow, cyan, green (B, G, R)
                                     {255, 0, 255},   {0, 0, 255},
                                     {255, 0, 0},     {0, 0, 0}};  // magenta, red, blue, black
  for (int Y = 0; Y < TEST_HEIGHT; ++Y)
    for (int X = 0; X < TEST_WIDTH; ++X) {
      if (Y < 48)
        put(P, X, Y, 0, 0, 255);  // red band on top
      else if (Y >= TEST_HEIGHT - 48)
        put(P, X, Y, 255, 0, 0);  // blue band at the bottom
      else if (Y < 240) {
        // X * 8 / TEST_WIDTH stays within 0 to 7 across the row.
        const uint8_t* C = Bars[X * 8 / TEST_WIDTH];
        put(P, X, Y, C[0], C[1], C[2]);
      } else {
        put(P, X, Y, uint8_t(X * 255 / (TEST_WIDTH - 1)), uint8_t((Y - 240) * 255 / 191), 128);
      }
    }
  // The square moves 24 pixels per frame (frame 0 at 16, frame 1 at 40); for non-negative frames
  // the modulo keeps all 96 columns inside the row.
  const int Left = (16 + AFrame * 24) % (TEST_WIDTH - 96);
  for (int Y = 288; Y < 384; ++Y)
    for (int X = Left; X < Left + 96; ++X) put(P, X, Y, 255, 255, 255);
  return P;
}

std::vector<int16_t> ToneBlock(int64_t ABlock, int APerBlock, double AAmplitude) {
  std::vector<int16_t> S(std::size_t(APerBlock) * 2);
  for (int I = 0; I < APerBlock; ++I) {
    // Time comes from the absolute sample index, so consecutive blocks of equal size join without
    // a phase jump.
    const double T = double(ABlock * APerBlock + I) / TEST_SAMPLE_RATE;
    const auto V = int16_t(std::lround(AAmplitude * std::sin(2 * std::numbers::pi * 440.0 * T)));
    S[std::size_t(I) * 2] = V;
    S[std::size_t(I) * 2 + 1] = V;
  }
  return S;
}

double TonePower(const int16_t* AStereo, std::size_t AFrames, int AChannel, int ASampleRate, double AFrequency) {
  const double W = 2 * std::numbers::pi * AFrequency / ASampleRate;
  const double Coeff = 2 * std::cos(W);
  double S1 = 0, S2 = 0;
  for (std::size_t I = 0; I < AFrames; ++I) {
    const double S0 = AStereo[I * 2 + AChannel] + Coeff * S1 - S2;
    S2 = S1;
    S1 = S0;
  }
  // Goertzel recurrence: this is the squared magnitude at one frequency. Dividing by the frame
  // count twice makes a steady sine of amplitude A give about A * A / 4, whatever the length.
  const double Power = S1 * S1 + S2 * S2 - Coeff * S1 * S2;
  return AFrames ? Power / double(AFrames) / double(AFrames) : 0;
}

double ZeroCrossingFrequency(const int16_t* AStereo, std::size_t AFrames, int ASampleRate) {
  std::size_t First = 0, Last = 0, Count = 0;
  for (std::size_t I = 1; I < AFrames; ++I)
    if (AStereo[(I - 1) * 2] < 0 && AStereo[I * 2] >= 0) {
      if (Count == 0) First = I;
      Last = I;
      ++Count;
    }
  // Count rising crossings span Count - 1 periods: crossings at 100, 200 and 300 at 48000 Hz give
  // 2 * 48000 / 200 = 480.
  return Count < 2 ? 0 : double(Count - 1) * ASampleRate / double(Last - First);
}
