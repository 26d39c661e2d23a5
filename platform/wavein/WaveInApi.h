#pragma once
// The wave-in device interface: open a capture device with a PCM format, queue headers
// for it to fill, start, stop, reset and close it. Every call dispatches to the installed
// driver (WaveInDriver.h); without one, opening fails with MMSYSERR_NODRIVER.
//
// Header life cycle: prepare -> add (queued, WHDR_INQUEUE) -> filled in the order added ->
// handed back with dwBytesRecorded and WHDR_DONE set, then the callback gets WIM_DATA with
// the header in dwParam1 -> add again, or unprepare. Callbacks run on a thread of the
// device, one at a time and in order, never under a lock of the device, so a callback may
// call the header functions (prepare, unprepare, add) of its own device.
// Any thread may call any function; an unknown or closed handle gives MMSYSERR_INVALHANDLE.
#include <cstdint>

using MMRESULT = uint32_t;
// A device handle as waveInOpen hands it out; 0 never names a device.
using HWAVEIN = intptr_t;

struct WAVEFORMATEX {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};

struct WAVEHDR {
  char* lpData;              // the block the device fills; belongs to the caller
  uint32_t dwBufferLength;   // its length in bytes
  uint32_t dwBytesRecorded;  // filled in by the device before WIM_DATA
  uintptr_t dwUser;          // the caller's own
  uint32_t dwFlags;          // WHDR_* bits
  uint32_t dwLoops;          // not used for input
  WAVEHDR* lpNext;           // reserved
  uintptr_t reserved;        // reserved
};

// Callback of a device opened with CALLBACK_FUNCTION: hwi the device, uMsg WIM_OPEN /
// WIM_DATA / WIM_CLOSE, dwInstance as given to waveInOpen, dwParam1 the WAVEHDR* of WIM_DATA.
using WAVEINPROC = void (*)(HWAVEIN hwi, uint32_t uMsg, uintptr_t dwInstance, uintptr_t dwParam1, uintptr_t dwParam2);

constexpr uint32_t WAVE_MAPPER = static_cast<uint32_t>(-1);  // the system's default device
constexpr uint16_t WAVE_FORMAT_PCM = 1;

// waveInOpen flags.
constexpr uint32_t CALLBACK_NULL = 0x00000000;
constexpr uint32_t CALLBACK_FUNCTION = 0x00030000;

// Header flags.
constexpr uint32_t WHDR_DONE = 0x00000001;
constexpr uint32_t WHDR_PREPARED = 0x00000002;
constexpr uint32_t WHDR_INQUEUE = 0x00000010;

// Callback messages.
constexpr uint32_t WIM_OPEN = 958;
constexpr uint32_t WIM_CLOSE = 959;
constexpr uint32_t WIM_DATA = 960;

// Results.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

// Number of capture devices; 0 when there is no sound server or no driver.
uint32_t waveInGetNumDevs();
// uDeviceID: 0 .. waveInGetNumDevs() - 1 or WAVE_MAPPER. fdwOpen: CALLBACK_FUNCTION (with
// dwCallback) or CALLBACK_NULL. Opened stopped; *phwi is set only on success.
// Fails with MMSYSERR_BADDEVICEID (no such device, no device at all), WAVERR_BADFORMAT,
// MMSYSERR_NODRIVER (no driver or no sound server), MMSYSERR_INVALPARAM / _INVALFLAG.
MMRESULT waveInOpen(HWAVEIN* phwi, uint32_t uDeviceID, const WAVEFORMATEX* pwfx, WAVEINPROC dwCallback,
                    uintptr_t dwInstance, uint32_t fdwOpen);
MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh);
// WAVERR_STILLPLAYING while the device still holds the header.
MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh);
// WAVERR_UNPREPARED for a header that is not prepared; WAVERR_STILLPLAYING if already queued.
MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh);
// Starting a started device does nothing.
MMRESULT waveInStart(HWAVEIN hwi);
// Ends recording; a partly filled header is handed back, empty ones stay queued.
// Returns once the callbacks for what it handed back have run (unless called from one).
MMRESULT waveInStop(HWAVEIN hwi);
// Ends recording and hands back every queued header; returns as waveInStop does.
MMRESULT waveInReset(HWAVEIN hwi);
// WAVERR_STILLPLAYING while headers are queued; otherwise WIM_CLOSE is the last callback.
MMRESULT waveInClose(HWAVEIN hwi);

// A sentence describing a result code.
const char* WaveInErrorText(MMRESULT AResult);
