#include "Timer.h"

#include <QTimer>

#include <algorithm>
#include <cstdint>

#include "platform/ui/Application.h"

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner), FTimer(std::make_unique<QTimer>()) {
  // 10 ms ticks need better than Qt's default 5 % coarse timers.
  FTimer->setTimerType(Qt::PreciseTimer);
  QObject::connect(FTimer.get(), &QTimer::timeout, [this] { Timer(); });
}

TTimer::~TTimer() { FTimer->stop(); }

void TTimer::SetInterval(uint32_t AValue) {
  FInterval = AValue;
  update_Timer();
}

void TTimer::SetEnabled(bool AValue) {
  FEnabled = AValue;
  update_Timer();
}

void TTimer::SetOnTimer(TNotifyEvent AValue) {
  FOnTimer = std::move(AValue);
  update_Timer();
}

void TTimer::update_Timer() {
  FTimer->stop();
  if (FEnabled && FInterval != 0 && FOnTimer) FTimer->start(static_cast<int>(std::min<uint32_t>(FInterval, INT32_MAX)));
}

void TTimer::Timer() {
  if (FInHandler) return;
  // A copy: the handler may set or clear OnTimer while it runs.
  TNotifyEvent Handler = FOnTimer;
  if (!Handler) return;
  FInHandler = true;
  RunHandled(this, [&] { Handler(this); });
  FInHandler = false;
}
