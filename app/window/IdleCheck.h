#pragma once
// What the window shows before Start: the chosen source, grabbed a few times a second into the
// preview, and the level of the chosen input. It runs only while it is switched on, the window
// can be seen and no file is open, so an idle window hidden in the tray costs nothing.
// Main-thread object; the sound arrives on the wave-in's thread and is only measured there.
#include <QObject>

#include <memory>
#include <string>

#include "app/settings/RecordSettings.h"
#include "audio/LevelMeter.h"

class QTimer;
class QWidget;
class TImage;
class TScreenCapture;
class TWaveIn;

class TIdleCheck {
public:
  // A grab every PREVIEW_MS while idle: enough to see what will be recorded, at a cost a
  // person does not notice.
  static constexpr int PREVIEW_MS = 500;

  // AWindow is the window whose visibility counts; AImage gets the pictures.
  TIdleCheck(QWidget* AWindow, TImage* AImage);
  ~TIdleCheck();
  TIdleCheck(const TIdleCheck&) = delete;
  TIdleCheck& operator=(const TIdleCheck&) = delete;

  void SetEnabled(bool AValue);
  bool Enabled() const { return FEnabled; }
  // The choices to show; a change shows at once.
  void SetSettings(const TRecordSettings& ASettings);
  // A recording holds the screen and the input: nothing runs while AValue is true.
  void SetRecording(bool AValue);
  // Whether pictures and sound are being taken now.
  bool Running() const { return FRunning; }
  // Whether the chosen input is open for the meter now.
  bool Listening() const;
  // The input's levels since the last call.
  TLevels TakeLevels() { return FMeter.Read(); }
  // How many pictures went to the preview.
  int64_t Grabs() const { return FGrabs; }
  // Looks again whether it should run (the window was shown, hidden or minimised).
  void Update();

private:
  void grab();
  void start_Sound();
  void stop_Sound();
  void configure_Capture();
  QWidget* FWindow;
  TImage* FImage;
  std::unique_ptr<QObject> FOwner;  // the event filter and the timer's parent
  QTimer* FTimer = nullptr;
  std::unique_ptr<TScreenCapture> FCapture;
  std::unique_ptr<TWaveIn> FWaveIn;
  TLevelMeter FMeter;
  TRecordSettings FSettings;
  std::string FListeningTo;  // the Audio choice the open input is for; "" when none is open
  bool FEnabled = false;
  bool FRecording = false;
  bool FRunning = false;
  int64_t FGrabs = 0;
};
