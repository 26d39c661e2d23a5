#pragma once
// The recorder's side of a wave-in device in tests: a PCM format, a header with a block of
// its own, and a callback that logs every message with what the header held at that moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wavein/WaveInApi.h"

inline WAVEFORMATEX Pcm(uint16_t AChannels, uint32_t ARate, uint16_t ABits = 16) {
  WAVEFORMATEX F{};
  F.wFormatTag = WAVE_FORMAT_PCM;
  F.nChannels = AChannels;
  F.nSamplesPerSec = ARate;
  F.wBitsPerSample = ABits;
  F.nBlockAlign = static_cast<uint16_t>(AChannels * ABits / 8);
  F.nAvgBytesPerSec = F.nBlockAlign * ARate;
  return F;
}

// What a callback saw, at the moment it was called.
struct TSeen {
  HWAVEIN Handle;
  uint32_t Msg;
  WAVEHDR* Header;
  uint32_t Bytes;
  uint32_t Flags;
  std::vector<char> Data;
  std::thread::id Thread;
};

// The callback's log; pass &TCallbackLog::Proc with the log's address as the instance.
struct TCallbackLog {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<TSeen> Seen;
  // Optional work inside the callback, before the message is logged (runs without the lock).
  std::function<void(HWAVEIN, uint32_t, WAVEHDR*)> OnMessage;
  // Gives each filled header straight back, as a recorder does (read under the lock).
  bool Requeue = false;

  static void Proc(HWAVEIN hwi, uint32_t uMsg, uintptr_t dwInstance, uintptr_t dwParam1, uintptr_t) {
    auto* Log = reinterpret_cast<TCallbackLog*>(dwInstance);
    auto* H = reinterpret_cast<WAVEHDR*>(dwParam1);
    TSeen S{hwi, uMsg, H, 0, 0, {}, std::this_thread::get_id()};
    if (uMsg == WIM_DATA) {
      S.Bytes = H->dwBytesRecorded;
      S.Flags = H->dwFlags;
      S.Data.assign(H->lpData, H->lpData + H->dwBytesRecorded);
    }
    if (Log->OnMessage) Log->OnMessage(hwi, uMsg, H);
    bool Again;
    {
      std::lock_guard L(Log->Lock);
      Log->Seen.push_back(std::move(S));
      Again = Log->Requeue;
      Log->Changed.notify_all();
    }
    if (Again && uMsg == WIM_DATA) waveInAddBuffer(hwi, H, sizeof(WAVEHDR));
  }
  // Waits until ACount messages of any kind have come.
  bool WaitCount(size_t ACount, std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) {
    std::unique_lock L(Lock);
    return Changed.wait_for(L, ATimeout, [&] { return Seen.size() >= ACount; });
  }
  // Waits until ACount WIM_DATA messages have come.
  bool WaitData(size_t ACount, std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) {
    std::unique_lock L(Lock);
    return Changed.wait_for(L, ATimeout, [&] {
      return size_t(std::count_if(Seen.begin(), Seen.end(), [](const TSeen& S) { return S.Msg == WIM_DATA; })) >=
             ACount;
    });
  }
  std::vector<TSeen> Data() {
    std::lock_guard L(Lock);
    std::vector<TSeen> Out;
    for (auto& S : Seen)
      if (S.Msg == WIM_DATA) Out.push_back(S);
    return Out;
  }
  std::vector<uint32_t> Messages() {
    std::lock_guard L(Lock);
    std::vector<uint32_t> Out;
    for (auto& S : Seen) Out.push_back(S.Msg);
    return Out;
  }
  // The recorded bytes as 16-bit samples, in order.
  std::vector<int16_t> Samples() {
    std::vector<int16_t> Out;
    for (auto& S : Data()) {
      size_t N = S.Data.size() / 2;
      size_t At = Out.size();
      Out.resize(At + N);
      std::memcpy(Out.data() + At, S.Data.data(), N * 2);
    }
    return Out;
  }
};

// A header with its own block.
struct THeader {
  explicit THeader(uint32_t ALength) : Block(ALength, '\0') {
    H = WAVEHDR{};
    H.lpData = Block.data();
    H.dwBufferLength = ALength;
  }
  std::vector<char> Block;
  WAVEHDR H;
};

// Prepares AHeader and adds it to the device's queue.
inline void Queue(HWAVEIN AH, THeader& AHeader) {
  ASSERT_EQ(waveInPrepareHeader(AH, &AHeader.H, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInAddBuffer(AH, &AHeader.H, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
}
