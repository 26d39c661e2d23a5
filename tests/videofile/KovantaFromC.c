/* The interface used from plain C: the header must compile as C. */
#include "kovanta.h"

#include <stdlib.h>
#include <string.h>

int32_t RecordFromC(const char* APath, int32_t AFrames) {
  int32_t Code = -1;
  void* H = createVideoFile(APath, 64, 48, 10, 100000, 44100, 2, 64000, &Code);
  if (Code != KOVANTA_OK) return Code;
  unsigned char* Frame = (unsigned char*)calloc(64 * 48, 4);
  int16_t* Block = (int16_t*)calloc((size_t)getAudioFrameSize(H), 2 * sizeof(int16_t));
  int32_t Result = KOVANTA_OK;
  for (int32_t F = 0; F < AFrames && Frame && Block; ++F) {
    memset(Frame, F * 20, 64 * 48 * 4);
    if (writeVideoFrame(H, Frame) != KOVANTA_OK || writeAudioFrame(H, Block) != KOVANTA_OK) Result = -2;
  }
  if (getVideoPTS(H) != AFrames * 100.0) Result = -3;
  free(Frame);
  free(Block);
  if (closeVideoFile(H) != KOVANTA_OK) Result = -4;
  return Result;
}
