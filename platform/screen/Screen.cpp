/*
 * Answers monitor, window and cursor queries by asking the installed device afresh on each call.
 * The local shared_ptr keeps that device alive for the call even if another is installed
 * meanwhile.
 */
#include "Screen.h"

#include "platform/rtl/Exceptions.h"

namespace {
TScreen GScreen;
}

TScreen* const Screen = &GScreen;

int32_t TScreen::MonitorCount() const {
  auto Device = ScreenDevice();
  if (!Device) return 0;
  return static_cast<int32_t>(Device->Monitors().size());
}

TMonitor TScreen::Monitors(int32_t AIndex) const {
  auto Device = ScreenDevice();
  if (!Device) throw EListError(AIndex);
  // One snapshot serves both the check and the access, so a layout change between them cannot
  // matter.
  const auto List = Device->Monitors();
  if (AIndex < 0 || AIndex >= static_cast<int32_t>(List.size())) throw EListError(AIndex);
  return TMonitor(AIndex, List[static_cast<size_t>(AIndex)]);
}

bool GetCursorInfo(CURSORINFO& pci) {
  if (pci.cbSize != sizeof(CURSORINFO)) return false;
  auto Device = ScreenDevice();
  if (!Device) return false;
  TCursorState State;
  if (!Device->GetCursorState(State)) return false;
  pci.flags = State.Showing ? CURSOR_SHOWING : 0;
  pci.hCursor = State.Handle;
  pci.ptScreenPos = State.Position;
  return true;
}

bool GetWindowRect(HWND AWindow, TRect& ARect) {
  if (AWindow == 0) return false;
  auto Device = ScreenDevice();
  if (!Device) return false;
  // A local, so a device that fails midway leaves ARect untouched.
  TRect R;
  if (!Device->GetWindowRect(AWindow, R)) return false;
  ARect = R;
  return true;
}
