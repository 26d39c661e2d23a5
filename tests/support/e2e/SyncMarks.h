#pragma once
// Where a recording shows its marks for picture and sound in step: the frames at which a
// spot turns bright (a flash) and the samples at which a click starts.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/e2e/AviReader.h"

// Mean {b, g, r} of the 9 x 9 square around (AX, AY).
std::array<double, 3> MeanAround(const TDecodedFile& AFile, const TDecodedFrame& AFrame, int32_t AX, int32_t AY);
// The times of the frames at which the green around (AX, AY) rises above half, from dark.
std::vector<double> FlashOnsets(const TDecodedFile& AFile, int32_t AX, int32_t AY);
// The times at which the left channel of a stereo track passes 0.2 after at least 50 ms at
// or below it. Quiet until the next onset: the MP3 pre-echo just ahead of a click rises
// above silence but stays far below the onset level.
std::vector<double> ClickOnsets(const TDecodedFile& AFile);
// ATime less the time of AOthers nearest to it; 1e9 when there is none.
double NearestOffset(double ATime, const std::vector<double>& AOthers);
// The times, each followed by a space, for the test's log.
std::string TimesList(const std::vector<double>& ATimes);
