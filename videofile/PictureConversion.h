#pragma once
// The caller's BGRX frames into the encoder's planar YUV 4:2:0, in one pass over the source.
// Levels are BT.601 limited range (16..235 luma, 16..240 chroma), the ones the encoder
// signals by default; each chroma sample is the mean of its 2 x 2 pixels.
#include <cstdint>

// ASource: AHeight rows of AWidth pixels (blue, green, red, unused), top row first,
// ASourceStride bytes apart. ADest/ADestStride: the Y, U and V planes. Both sizes even.
// Reads and writes nothing outside the rows and planes given; any thread.
void ConvertBgrxToYuv420(const uint8_t* ASource, int ASourceStride, int AWidth, int AHeight, uint8_t* const ADest[3],
                         const int ADestStride[3]);
