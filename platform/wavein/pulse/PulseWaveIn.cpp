/*
 * Maps device numbers to sources and opens devices on them. Small numbers are positions in the
 * server's current list and need a connection to resolve, while WAVE_MAPPER and the numbers from
 * PULSE_NAMED_DEVICE_FIRST up are resolved within the process. Open() checks the format first,
 * then gives a fresh connection to a new device, which does the rest in its own Connect().
 */
#include "platform/wavein/pulse/PulseWaveIn.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/wavein/pulse/PulseClient.h"
#include "platform/wavein/pulse/PulseDeviceRecords.h"
#include "platform/wavein/pulse/PulseSources.h"
#include "platform/wavein/pulse/PulseWaveInDevice.h"

uint32_t TPulseWaveInDriver::GetNumDevs() {
  std::unique_ptr<TPulseClient> Client;
  // No server and no sources both count as 0 devices.
  if (TPulseClient::Connect(Client) != MMSYSERR_NOERROR) return 0;
  TLoopLock L(Client->Loop());
  std::vector<TPulseSourceRecord> Sources;
  if (!Client->ListSources(Sources)) return 0;
  return static_cast<uint32_t>(Sources.size());
}

MMRESULT TPulseWaveInDriver::Open(HWAVEIN AHandle, uint32_t ADeviceID, const WAVEFORMATEX& AFormat,
                                  WAVEINPROC ACallback, uintptr_t AInstance, std::shared_ptr<IWaveInDevice>& ADevice) {
  pa_sample_spec Sample;
  // Wave formats store 8-bit samples unsigned and 16-bit ones signed.
  Sample.format = AFormat.wBitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
  Sample.rate = AFormat.nSamplesPerSec;
  Sample.channels = static_cast<uint8_t>(AFormat.nChannels);
  // The count is tested before narrowing as well: 258 channels would become 2 in the 8-bit field
  // and look valid.
  if (AFormat.nChannels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&Sample)) return WAVERR_BADFORMAT;
  pa_channel_map Map;
  // The channel order of the wave formats: front left, front right, centre, ...
  if (!pa_channel_map_init_auto(&Map, Sample.channels, PA_CHANNEL_MAP_WAVEEX)) return WAVERR_BADFORMAT;

  std::unique_ptr<TPulseClient> Client;
  if (MMRESULT R = TPulseClient::Connect(Client)) return R;
  auto Device = std::make_shared<TPulseWaveInDevice>(std::move(Client), AHandle, AFormat, Sample, Map, ACallback,
                                                     AInstance);
  if (MMRESULT R = Device->Connect(ADeviceID)) return R;
  // Set only on success; a device that failed to connect is released here and the caller's pointer
  // stays as it was.
  ADevice = std::move(Device);
  return MMSYSERR_NOERROR;
}

int32_t PulseSourceDeviceID(const std::string& AName) {
  if (AName == "@DEFAULT_MONITOR@") return PulseDefaultMonitorDeviceID();
  bool Known = false;
  // The name is looked up first, so an unknown one does not use up a number.
  for (const TPulseSourceInfo& S : ListPulseSources()) Known = Known || S.Name == AName;
  if (!Known) throw Exception("The sound server has no sound input named \"" + AName + "\".");
  return static_cast<int32_t>(NamePulseSource(AName));
}

int32_t PulseDefaultMonitorDeviceID() { return static_cast<int32_t>(PULSE_NAMED_DEVICE_FIRST); }

std::string PulseDeviceInputName(uint32_t ADeviceID) {
  // Must come before the range tests, since WAVE_MAPPER is the largest 32-bit value and would pass
  // as a named number.
  if (ADeviceID == WAVE_MAPPER) return "default";
  if (ADeviceID == PULSE_NAMED_DEVICE_FIRST) return "@DEFAULT_MONITOR@";
  if (ADeviceID > PULSE_NAMED_DEVICE_FIRST) return NamedPulseSource(ADeviceID);
  std::unique_ptr<TPulseClient> Client;
  if (TPulseClient::Connect(Client) != MMSYSERR_NOERROR) return {};
  TLoopLock L(Client->Loop());
  std::vector<TPulseSourceRecord> Sources;
  // The position counts in the list as it is now, so the same number can give another name after
  // sources come or go.
  if (!Client->ListSources(Sources) || ADeviceID >= Sources.size()) return {};
  return Sources[ADeviceID].Name;
}
