/* The interface used from plain C: the header must compile as C. */
#include "kovanta.h"

#include <stdlib.h>
#include <string.h>

/* Returns KOVANTA_OK, the library's own code when the file cannot be created, or a negative number
   for the step that failed. The checks run on after a failure and share one result, so the last
   failure wins: a failed write (-2) followed by a failed close reports -4. */
int32_t RecordFromC(const char* APath, int32_t AFrames) {
  int32_t Code = -1;
  void* H = createVideoFile(APath, 64, 48, 10, 100000, 44100, 2, 64000, &Code);
  if (Code != KOVANTA_OK) return Code;
  unsigned char* Frame = (unsigned char*)calloc(64 * 48, 4);
  int16_t* Block = (int16_t*)calloc((size_t)getAudioFrameSize(H), 2 * sizeof(int16_t));
  int32_t Result = KOVANTA_OK;
  for (int32_t F = 0; F < AFrames && Frame && Block; ++F) {
    /* Each frame is one flat shade; memset keeps only the low byte, so frame 13 (260) wraps to 4. */
    memset(Frame, F * 20, 64 * 48 * 4);
    if (writeVideoFrame(H, Frame) != KOVANTA_OK || writeAudioFrame(H, Block) != KOVANTA_OK) Result = -2;
  }
  /* At 10 frames a second each frame lasts 100 ms, so 5 frames must give 500.0. */
  if (getVideoPTS(H) != AFrames * 100.0) Result = -3;
  free(Frame);
  free(Block);
  if (closeVideoFile(H) != KOVANTA_OK) Result = -4;
  return Result;
}

/* The same through the settings struct, into an MP4 of constant quality. */
int32_t RecordMp4FromC(const char* APath, int32_t AFrames) {
  struct KovantaFileSettings S;
  /* Fields not set below, such as MaxVideoBitrate and ThreadLimit, stay 0. */
  memset(&S, 0, sizeof S);
  S.StructSize = sizeof S;
  S.Container = KOVANTA_CONTAINER_MP4;
  S.Width = 64;
  S.Height = 48;
  S.FrameRate = 10;
  S.QualityMode = KOVANTA_QUALITY_CONSTANT;
  S.Crf = KOVANTA_CRF_MEDIUM;
  S.SampleRate = 44100;
  S.Channels = 2;
  S.AudioCodec = KOVANTA_AUDIO_DEFAULT;
  S.AudioBitrate = 64000;
  int32_t Code = -1;
  void* H = createVideoFileEx(APath, &S, &Code);
  if (Code != KOVANTA_OK) return Code;
  unsigned char* Frame = (unsigned char*)calloc(64 * 48, 4);
  int16_t* Block = (int16_t*)calloc((size_t)getAudioFrameSize(H), 2 * sizeof(int16_t));
  /* The default sound in MP4 is AAC, with 1024 samples per channel in a block. */
  int32_t Result = getAudioFrameSize(H) == 1024 ? KOVANTA_OK : -5;
  for (int32_t F = 0; F < AFrames && Frame && Block; ++F) {
    memset(Frame, F * 20, 64 * 48 * 4);
    if (writeVideoFrame(H, Frame) != KOVANTA_OK || writeAudioFrame(H, Block) != KOVANTA_OK) Result = -2;
  }
  struct KovantaFrameCounts Counts;
  memset(&Counts, 0, sizeof Counts);
  Counts.StructSize = sizeof Counts;
  /* Counts are read while the handle is still open. */
  if (getVideoFrameCountsEx(H, &Counts) != KOVANTA_OK || Counts.Written != AFrames) Result = -3;
  free(Frame);
  free(Block);
  if (closeVideoFile(H) != KOVANTA_OK) Result = -4;
  return Result;
}
