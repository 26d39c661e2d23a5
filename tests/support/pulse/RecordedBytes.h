#pragma once
// The recorder's side of a wave-in device, as the pulse tests and their helper program use it:
// every filled header's bytes kept in order and the header given straight back.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/wavein/WaveInApi.h"

// Pass &TRecordedBytes::Proc with the object's address as the instance.
struct TRecordedBytes {
  std::mutex Lock;
  std::vector<char> Bytes;
  bool Requeue = true;

  static void Proc(HWAVEIN hwi, uint32_t uMsg, uintptr_t dwInstance, uintptr_t dwParam1, uintptr_t) {
    if (uMsg != WIM_DATA) return;
    auto* R = reinterpret_cast<TRecordedBytes*>(dwInstance);
    auto* H = reinterpret_cast<WAVEHDR*>(dwParam1);
    bool Again;
    {
      std::lock_guard L(R->Lock);
      R->Bytes.insert(R->Bytes.end(), H->lpData, H->lpData + H->dwBytesRecorded);
      Again = R->Requeue;
    }
    if (Again) waveInAddBuffer(hwi, H, sizeof(WAVEHDR));
  }
  // Headers filled from now on stay with the device: call before the reset that ends a recording.
  void StopRequeue() {
    std::lock_guard L(Lock);
    Requeue = false;
  }
  // The bytes as 16-bit samples.
  std::vector<int16_t> Samples() {
    std::lock_guard L(Lock);
    std::vector<int16_t> S(Bytes.size() / 2);
    std::memcpy(S.data(), Bytes.data(), S.size() * 2);
    return S;
  }
};
