// Test pictures and sounds whose content can be checked after a round trip.
#pragma once

#include <cstdint>
#include <vector>

constexpr int TEST_WIDTH = 640;
constexpr int TEST_HEIGHT = 480;
constexpr int TEST_FPS = 10;
constexpr int TEST_VIDEO_BITRATE = 400000;
constexpr int TEST_SAMPLE_RATE = 44100;
constexpr int TEST_CHANNELS = 2;
constexpr int TEST_AUDIO_BITRATE = 64000;
constexpr std::size_t TEST_FRAME_BYTES = std::size_t(TEST_WIDTH) * TEST_HEIGHT * 4;

// BGRX, top row first. A red band along the top, a blue band along the
// bottom, colour bars and a gradient in between, and a white 96 px square
// that moves 24 px to the right each frame: a flipped picture, swapped blue
// and red, or the wrong frame all lose many dB against it.
std::vector<uint8_t> TestPicture(int AFrame);

// One block of APerBlock stereo sample frames of a 440 Hz sine at 44.1 kHz,
// continuing the phase of block ABlock.
std::vector<int16_t> ToneBlock(int64_t ABlock, int APerBlock, double AAmplitude = 8000);

// Power of AFrequency in channel AChannel (0 left, 1 right) of interleaved
// stereo, normalised by the number of samples (Goertzel).
double TonePower(const int16_t* AStereo, std::size_t AFrames, int AChannel, int ASampleRate, double AFrequency);

// Frequency estimated from the rising zero crossings of the left channel.
double ZeroCrossingFrequency(const int16_t* AStereo, std::size_t AFrames, int ASampleRate);
