/*
 * Reduces a decoded recording to the times of its flashes and clicks, and measures how far one
 * time lies from the nearest in another list.
 */
#include "tests/support/e2e/SyncMarks.h"

#include <cmath>

std::array<double, 3> MeanAround(const TDecodedFile& AFile, const TDecodedFrame& AFrame, int32_t AX, int32_t AY) {
  std::array<double, 3> S{};
  for (int32_t Dy = -4; Dy <= 4; ++Dy)
    for (int32_t Dx = -4; Dx <= 4; ++Dx) {
      const uint8_t* P = AFile.Pixel(AFrame, AX + Dx, AY + Dy);
      for (int C = 0; C < 3; ++C) S[static_cast<size_t>(C)] += P[C];
    }
  for (double& V : S) V /= 81;
  return S;
}

std::vector<double> FlashOnsets(const TDecodedFile& AFile, int32_t AX, int32_t AY) {
  std::vector<double> Times;
  // Starting as dark makes an already bright first frame count as an onset.
  bool Bright = false;
  for (const TDecodedFrame& Fr : AFile.Frames) {
    const bool Now = MeanAround(AFile, Fr, AX, AY)[1] > 128;
    if (Now && !Bright) Times.push_back(Fr.Time);
    Bright = Now;
  }
  return Times;
}

std::vector<double> ClickOnsets(const TDecodedFile& AFile) {
  std::vector<double> Times;
  const size_t Frames = AFile.Samples.size() / 2;
  size_t Quiet = 0;
  for (size_t I = 0; I < Frames; ++I) {
    const float A = std::fabs(AFile.Samples[2 * I]);
    // 44100 / 20 is 2205, so at least 2206 quiet samples must come first; a click's own zero
    // crossings are far shorter and do not list it twice.
    if (A > 0.2f && Quiet > 44100 / 20) Times.push_back(AFile.AudioStart + static_cast<double>(I) / 44100);
    Quiet = A <= 0.2f ? Quiet + 1 : 0;
  }
  return Times;
}

double NearestOffset(double ATime, const std::vector<double>& AOthers) {
  double Offset = 1e9;
  // Positive when ATime is later; on a tie the first listed wins, so 2 against {1, 3} gives 1.
  for (double C : AOthers)
    if (std::fabs(ATime - C) < std::fabs(Offset)) Offset = ATime - C;
  return Offset;
}

std::string TimesList(const std::vector<double>& ATimes) {
  std::string S;
  for (double T : ATimes) S += std::to_string(T) + " ";
  return S;
}
