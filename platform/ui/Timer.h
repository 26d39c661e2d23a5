#pragma once
// A timer whose ticks come through the main thread's event loop.
#include <cstdint>
#include <memory>

#include "platform/rtl/Component.h"
#include "platform/rtl/Events.h"

class QTimer;

// Ticks while Enabled, Interval > 0 and OnTimer set. Setting or clearing OnTimer, or
// changing Enabled or Interval, starts the interval anew. An exception from OnTimer goes to
// the application's exception handling and ticks go on; a tick that comes while the
// handler is still running (e.g. inside its error dialog) is skipped, not nested.
// Main-thread object; needs a QApplication.
class TTimer : public TComponent {
public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;

  uint32_t Interval() const noexcept { return FInterval; }
  void SetInterval(uint32_t AValue);
  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool AValue);
  const TNotifyEvent& OnTimer() const noexcept { return FOnTimer; }
  void SetOnTimer(TNotifyEvent AValue);

private:
  void update_Timer();
  void Timer();

  uint32_t FInterval = 1000;
  bool FEnabled = true;
  bool FInHandler = false;
  TNotifyEvent FOnTimer;
  std::unique_ptr<QTimer> FTimer;
};
