#include "app/desktop/GlobalHotkeys.h"

#include <QSocketNotifier>

#include "platform/screen/x11/X11Hotkeys.h"

namespace {
enum { TOGGLE_ID = 1, PAUSE_ID = 2 };
}

TGlobalHotkeys::TGlobalHotkeys(std::function<void()> AOnToggle, std::function<void()> AOnPause, const char* ADisplay)
    : FOnToggle(std::move(AOnToggle)), FOnPause(std::move(AOnPause)), FKeys(std::make_unique<TX11Hotkeys>(ADisplay)) {
  FNotifier = std::make_unique<QSocketNotifier>(FKeys->ConnectionFd(), QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
    FKeys->Dispatch([this](int AId) {
      if (AId == TOGGLE_ID && FOnToggle) FOnToggle();
      if (AId == PAUSE_ID && FOnPause) FOnPause();
    });
  });
}

// The notifier goes before the connection whose descriptor it watches.
TGlobalHotkeys::~TGlobalHotkeys() { FNotifier.reset(); }

QStringList TGlobalHotkeys::Install(const QString& AToggle, const QString& APause) {
  QStringList Problems;
  const std::pair<int, QString> Keys[] = {{TOGGLE_ID, AToggle}, {PAUSE_ID, APause}};
  for (const auto& [Id, Text] : Keys) {
    FKeys->Ungrab(Id);
    if (Text.isEmpty()) continue;
    const std::string Why = FKeys->Grab(Id, Text.toStdString());
    if (!Why.empty()) Problems.append(QString::fromStdString(Why));
  }
  // Events read from the connection while grabbing are waiting in Xlib's queue, where the
  // notifier cannot see them.
  FKeys->Dispatch([this](int AId) {
    if (AId == TOGGLE_ID && FOnToggle) FOnToggle();
    if (AId == PAUSE_ID && FOnPause) FOnPause();
  });
  return Problems;
}
