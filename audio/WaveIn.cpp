#include "audio/WaveIn.h"

#include <cstring>
#include <utility>

#include "base/QuenloBase.h"
#include "containers/PacketBuffer.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Memory.h"
#include "threads/SimpleThread.h"

void waveInProc(HWAVEIN, uint32_t uMsg, uintptr_t dwInstance, uintptr_t dwParam1, uintptr_t) {
  if (uMsg != WIM_DATA) return;
  auto* Self = reinterpret_cast<TWaveIn*>(dwInstance);
  std::lock_guard L(Self->FCallbackCS);
  if (!Self->FActive.load()) return;
  try {
    Self->do_NewData(*reinterpret_cast<const WAVEHDR*>(dwParam1));
  } catch (...) {
    // The device's thread has nobody to report to; recording goes on.
  }
}

TWaveIn::TWaveIn(TComponent* AOwner) : TComponent(AOwner) {
  FActive = false;
  FBufferSize = 320;
  FSampleRate = 8000;
  FChannels = 1;
  FHeaderIndex = 0;
  try {
    for (WAVEHDR*& H : FHeaders) {
      H = static_cast<WAVEHDR*>(GetMem(sizeof(WAVEHDR)));
      std::memset(H, 0, sizeof(WAVEHDR));
      // Left untouched: its pages cost address space only until the device writes them.
      H->lpData = static_cast<char*>(GetMem(BUFFER_SIZE));
      H->dwBufferLength = static_cast<uint32_t>(FBufferSize);
    }
    init_WaveFormat();
    FPacketBuffer = new TPacketBuffer;
    FSimpleThread = TSimpleThread::Create([this](TObject* Sender) { on_SimpleThread(Sender); });
  } catch (...) {
    free_Headers();
    delete FPacketBuffer;
    throw;
  }
}

TWaveIn::~TWaveIn() {
  Stop();
  // The worker reads the recorder and its packet buffer until its loop ends.
  if (FSimpleThread) {
    FSimpleThread->Terminate();
    FSimpleThread->WakeUp();
    while (!FSimpleThread->WaitFor(1000)) {
    }
    FSimpleThread.reset();
  }
  free_Headers();
  if (FPacketBuffer) FPacketBuffer->Clear();
  FreeAndNil(FPacketBuffer);
}

void TWaveIn::free_Headers() {
  for (WAVEHDR*& H : FHeaders) {
    if (!H) continue;
    FreeMem(H->lpData);
    FreeMem(H);
    H = nullptr;
  }
}

void TWaveIn::init_WaveFormat() {
  FWaveFormat.wFormatTag = WAVE_FORMAT_PCM;
  FWaveFormat.nChannels = static_cast<uint16_t>(FChannels);
  FWaveFormat.nSamplesPerSec = static_cast<uint32_t>(FSampleRate);
  FWaveFormat.wBitsPerSample = 16;
  FWaveFormat.nBlockAlign = static_cast<uint16_t>(FWaveFormat.nChannels * 16 / 8);
  FWaveFormat.nAvgBytesPerSec = FWaveFormat.nBlockAlign * FWaveFormat.nSamplesPerSec;
  FWaveFormat.cbSize = 0;
}

void TWaveIn::SetBufferSize(int32_t Value) {
  if (Value > BUFFER_SIZE || Value <= 0)
    throw ExceptionWithErrorCode("TWaveIn.SetBufferSize: BufferSize가 제한 범위를 넘었습니다.", 0);
  if (FActive.load())
    throw ExceptionWithErrorCode("TWaveIn.SetBufferSize: TWaveIn가 Start 된 상테에서는 변경되지 않습니다.", 2);
  if (Value == FBufferSize) return;
  FBufferSize = Value;
  for (WAVEHDR* H : FHeaders) H->dwBufferLength = static_cast<uint32_t>(Value);
}

void TWaveIn::SetSampleRate(int32_t Value) {
  FSampleRate = Value;
  init_WaveFormat();
}

void TWaveIn::SetChannels(int32_t Value) {
  FChannels = Value;
  init_WaveFormat();
}

TDataEvent TWaveIn::OnNewData() const {
  std::lock_guard L(FEventCS);
  return FOnNewData;
}

void TWaveIn::SetOnNewData(TDataEvent Value) {
  std::lock_guard L(FEventCS);
  FOnNewData = std::move(Value);
}

const char* const NO_SOUND_SERVER_REASON =
    "No sound server answers (PulseAudio, or PipeWire's PulseAudio service, is not running); "
    "--audio none records without sound.";

EWaveInOpenError::EWaveInOpenError(const std::string& AMsg, std::string AReason)
    : ExceptionWithErrorCode(AMsg, 4), FReason(std::move(AReason)) {}

void TWaveIn::Start(int32_t AudioDeviceID) {
  if (FActive.load()) throw ExceptionWithErrorCode("TWaveIn.Start: 이미 TWaveIn가 Start 되었습니다.", 3);
  FPacketBuffer->Clear();
  const uint32_t Device = AudioDeviceID == -1 ? WAVE_MAPPER : static_cast<uint32_t>(AudioDeviceID);
  MMRESULT R = waveInOpen(&FHWaveIn, Device, &FWaveFormat, &waveInProc, reinterpret_cast<uintptr_t>(this),
                          CALLBACK_FUNCTION);
  FActive = R == MMSYSERR_NOERROR;
  if (!FActive.load())
    throw EWaveInOpenError("TWaveIn.Start: WaveOutOpen error.", R == MMSYSERR_NODRIVER ? NO_SOUND_SERVER_REASON : "");
  FActive = prepare_Headers();
  if (!FActive.load()) {
    // Headers already queued must come back before they are queued again or freed.
    release_Device();
    throw ExceptionWithErrorCode("TWaveIn.Start: waveInPrepareHeader error.", 5);
  }
  R = waveInStart(FHWaveIn);
  FActive = R == MMSYSERR_NOERROR;
  if (!FActive.load()) {
    release_Device();
    throw ExceptionWithErrorCode("TWaveIn.Start: waveInStart error.", 6);
  }
}

void TWaveIn::Stop() {
  if (!FActive.load()) return;
  FActive = false;
  // A callback that passed its test before the flag changed finishes its block first.
  { std::lock_guard L(FCallbackCS); }
  FPacketBuffer->Clear();
  waveInStop(FHWaveIn);
  release_Device();
  FPaused = false;
}

void TWaveIn::Pause() {
  if (!FActive.load() || FPaused.load()) return;
  waveInStop(FHWaveIn);
  FPaused = true;
}

void TWaveIn::Resume() {
  if (!FActive.load() || !FPaused.load()) return;
  if (waveInStart(FHWaveIn) != MMSYSERR_NOERROR) throw ExceptionWithErrorCode("TWaveIn.Resume: waveInStart error.", 6);
  FPaused = false;
}

void TWaveIn::release_Device() {
  // A stopped device still holds its empty headers; a reset hands them all back, so they
  // can be unprepared and the device can close.
  waveInReset(FHWaveIn);
  unprepare_Headers();
  waveInClose(FHWaveIn);
}

bool TWaveIn::prepare_Headers() {
  for (WAVEHDR* H : FHeaders) {
    H->dwBytesRecorded = 0;
    H->dwUser = 0;
    H->dwFlags = 0;
    H->dwLoops = 0;
    if (waveInPrepareHeader(FHWaveIn, H, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return false;
    if (waveInAddBuffer(FHWaveIn, H, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return false;
  }
  FHeaderIndex = HEADER_COUNT - 1;
  return true;
}

void TWaveIn::unprepare_Headers() {
  for (WAVEHDR* H : FHeaders) waveInUnprepareHeader(FHWaveIn, H, sizeof(WAVEHDR));
}

void TWaveIn::do_NewData(const WAVEHDR& Header) {
  try {
    FPacketBuffer->Add(Header.lpData, static_cast<int32_t>(Header.dwBytesRecorded));
  } catch (const EOutOfMemory&) {
    // This block is lost; its header still goes back so recording goes on.
  }
  FSimpleThread->WakeUp();

  // Give one finished header back, found by ring order and flags.
  for (int32_t Step = 0; Step < HEADER_COUNT; ++Step) {
    FHeaderIndex = (FHeaderIndex + 1) % HEADER_COUNT;
    WAVEHDR* H = FHeaders[FHeaderIndex];
    if ((H->dwFlags & WHDR_DONE) == 0 || (H->dwFlags & WHDR_PREPARED) == 0) continue;
    waveInUnprepareHeader(FHWaveIn, H, sizeof(WAVEHDR));
    H->dwFlags = 0;
    if (waveInPrepareHeader(FHWaveIn, H, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
      H->dwFlags = WHDR_DONE | WHDR_PREPARED;  // retried when a later walk comes here
      continue;
    }
    if (waveInAddBuffer(FHWaveIn, H, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
      H->dwFlags = WHDR_DONE | WHDR_PREPARED;
      continue;
    }
    break;
  }
}

void TWaveIn::on_SimpleThread(TObject* Sender) {
  // The thread that runs us, not FSimpleThread: this may run before the field is set.
  auto* Thread = dynamic_cast<TSimpleThread*>(Sender);
  if (!Thread) return;
  while (!Thread->Terminated()) {
    void* Data = nullptr;
    int32_t Size = 0;
    while (FActive.load() && !Thread->Terminated() && FPacketBuffer->GetPacket(Data, Size)) {
      std::unique_ptr<void, decltype(&FreeMem)> Block(Data, &FreeMem);  // freed also when the handler raises
      TDataEvent Handler = OnNewData();
      if (Handler) Handler(this, Data, Size);
    }
    Thread->SleepTight();
  }
}
