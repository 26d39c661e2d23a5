#pragma once
// The main window: Start/Stop, the choices, the preview and the capture ticks; the recording
// itself is the session's (TRecordingSession).
#include <QCoreApplication>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <vector>

#include "app/session/RecordingSession.h"
#include "app/settings/RecordSettings.h"
#include "app/settings/SoundInputs.h"
#include "platform/graphics/Graphics.h"
#include "platform/rtl/Component.h"

class QCloseEvent;
class QComboBox;
class QLabel;
class QSpinBox;
class QVBoxLayout;
class TScreenPicker;
class TSettingsStore;
class QPushButton;
class QScrollArea;
class TIdleCheck;
class TImage;
class TTimer;

// The one window. Main-thread object: created and destroyed on the main thread, after the
// application object and with the screen and wave-in backends installed. Owns its
// components; closing or destroying it while a recording runs finishes the file first.
class TfmMain : public QWidget, public TComponent, private IRecordingListener {
  Q_DECLARE_TR_FUNCTIONS(TfmMain)

public:
  explicit TfmMain(TComponent* AOwner);
  ~TfmMain() override;

  // The form's controls. The button handlers get the window as Sender.
  QWidget* Panel1;
  QPushButton* btStart;
  QPushButton* btStop;
  QPushButton* btPause;
  QScrollArea* ScrollBox1;
  TImage* Image;
  TTimer* Timer;
  // The choices, next to Stop; disabled while recording. Each change is saved at once.
  QComboBox* cbSource;  // area, each monitor, the window or region chosen, "Window…", "Region…"
  QSpinBox* seFps;
  QComboBox* cbAudio;   // default, none, mix, each sound input
  QComboBox* cbOutput;  // Test.avi next to the program, the file or folder chosen, "File…", "Folder…"
  QComboBox* cbFormat;   // AVI, MP4, MKV
  QComboBox* cbQuality;  // the bit rate, the named constant-quality levels, a CRF given elsewhere
  QPushButton* btDefaults;
  QLabel* lbFile;  // the file being written, or the one the next Start writes

  // On: the preview fits ScrollBox1 (aspect kept) and, while idle and in sight, shows the
  // chosen source a few times a second, with the chosen input open for the level meter. Off
  // (the default): the preview shows each recorded picture at its own size, nothing before.
  void SetLivePreview(bool AValue);
  TIdleCheck& IdleCheck() { return *FIdle; }
  // Puts AWidget (a child of Panel1) in the column at the panel's right end, top row first;
  // the choices share what is left of the panel's width.
  void AddPanelColumn(QWidget* AWidget);
  // The picker "Window…" or "Region…" opened, while it is open.
  TScreenPicker* Picker() const noexcept { return FPicker; }
  // Asks for the output file (okFile) or folder (okFolder); "" when the user cancels. A file
  // dialog unless replaced (tests).
  std::function<std::string(TOutputKind AKind)> OnAskOutputPath;
  // The file dialog's filter: the files of the chosen format ("MP4 files (*.mp4)").
  QString OutputFileFilter() const;

  // Where the file and folder dialogs open when no file or folder is chosen yet.
  void SetStartFolder(const std::string& AFolder) { FStartFolder = AFolder; }
  // Start clicked: runs this instead of btStartClick when set (the controls' countdown).
  std::function<void()> OnStartClicked;
  // Stop clicked: runs this instead of btStopClick when set (a countdown is cancelled too).
  std::function<void()> OnStopClicked;

  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  // Ignored while a file is open.
  void btStartClick(TObject* Sender);
  // Ignored while no file is open.
  void btStopClick(TObject* Sender);
  // Pauses a running recording or resumes a paused one; ignored while no file is open. The
  // paused span reaches neither stream: the sound input is stopped and the pacing loop
  // writes nothing until a picture captured after Resume is in the staging bitmap.
  void btPauseClick(TObject* Sender);

  bool Recording() const { return FSession->Recording(); }
  bool Paused() const { return FSession->Paused(); }
  // The recording itself.
  TRecordingSession& Session() { return *FSession; }
  // The counts of the recording running or last finished.
  TRecordingGate& Gate() { return FSession->Gate(); }
  // Main thread: what the library counts of the open file's frames (those showing their own
  // picture, those repeating the one before because the encoder was behind); false, and
  // nothing set, while no file is open.
  bool VideoFrameCounts(int64_t& AWritten, int64_t& ARepeated) {
    return FSession->VideoFrameCounts(AWritten, ARepeated);
  }
  // The file of the recording running or last finished ("" before the first Start).
  const std::string& OutputPath() const { return FSession->OutputPath(); }
  // Main thread, after a recording started, paused, resumed or stopped. Empty: not called.
  std::function<void()> OnRecordingChanged;
  // Main thread, when a lasting problem starts (AText says what) or ends (AText ""), keyed
  // "sound" or "write", for a status line and a tray. Empty: not called.
  std::function<void(const std::string& AKey, const std::string& AText)> OnWarning;
  // What the choices show for a window: its title as the window list gives it, "" when it is
  // not on the screen now.
  std::string WindowTitle(HWND AWindow) const;

  // What the next Start records; a plain window records the defaults. Ignored while
  // recording (the choices of a running recording stay as they were at its Start).
  const TRecordSettings& Settings() const noexcept { return FSettings; }
  void SetSettings(const TRecordSettings& AValue);
  // Where the choices made in the window are saved; none (the default) saves nothing.
  void SetSettingsStore(std::shared_ptr<TSettingsStore> AStore) { FStore = std::move(AStore); }
  // The file of the running or last recording; "" before the first Start.
  const std::string& RecordingPath() const noexcept { return FSession->Plan().Path; }
  const TRecordPlan& Plan() const noexcept { return FSession->Plan(); }
  // The error code of the last createVideoFile, and what closeVideoFile reported last.
  int32_t CreateErrorCode() const noexcept { return FSession->CreateErrorCode(); }
  int32_t CloseResult() const noexcept { return FSession->CloseResult(); }
  // Once a recording's audio presentation time reaches AMs, AOnReached runs once on the
  // main thread (through the event loop). 0 switches it off. Set before Start.
  void SetStopAfter(double AMs, std::function<void()> AOnReached) {
    FSession->SetStopAfter(AMs, std::move(AOnReached));
  }

  // For a process that ends without its event loop (exit() after the display was lost): runs
  // the Stop steps of a running recording, telling the user on stderr only. Never raises.
  void FinishBeforeExit() noexcept;
  // Whether the last recording was kept under its name; false when it ended before its first
  // frame (or its name was taken) and the file that was there before stays.
  bool LastRecordingKept() const noexcept { return FSession->LastRecordingKept(); }

protected:
  void closeEvent(QCloseEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
  void on_Timer(TObject* Sender);
  // The form description, in the order the controls are made and connected.
  void create_Buttons(QVBoxLayout* ALayout);
  void create_Choices();
  void create_Preview(QVBoxLayout* ALayout);
  void connect_Controls();
  // The choices spread over Panel1's width: the drop-downs take what the fixed controls leave.
  void layout_Panel();
  // A saved window that is gone is not a failed Start: the area is recorded, with a note.
  void fall_BackFromVanishedWindow();
  void remember_WindowTitle(HWND AWindow);
  // Tells AText in the status line (or on stderr without one) under AKey; "" clears it.
  void note(const std::string& AKey, const std::string& AText);

  // Whether a grab goes to the preview: always for small frames; for larger ones while the
  // window can be seen.
  bool is_PreviewDue(bool ASmallFrame) const;

  // The controls show FSettings; a user's change goes into FSettings and the store.
  void refresh_Choices();
  void refresh_FileLine();
  void choose_Settings(const TRecordSettings& AValue);
  void on_SourceChosen(int AIndex);
  void on_AudioChosen(int AIndex);
  void on_OutputChosen(int AIndex);
  void on_FormatChosen(int AIndex);
  void on_QualityChosen(int AIndex);
  void on_Picked(const TRecordSettings& ABefore, bool APicked, const TSourceSetting& ASource);
  void recording_Changed();

  // What the session tells the window.
  void RecordingOpened() override;
  void Tell(const std::string& AMsg, const std::string& ADetail, TFindingKind AKind, TTell AHow) override;
  void Warning(const std::string& AKey, const std::string& AText) override;
  void StopWanted() override;
  void PictureCaptured(const TBitmap* APicture, bool ASmallFrame) override;

  TRecordingSession* FSession = nullptr;  // owned as a component
  TRecordSettings FSettings;
  std::shared_ptr<TSettingsStore> FStore;
  TScreenPicker* FPicker = nullptr;
  bool FRefreshing = false;
  std::vector<TSoundSource> FSoundSources;
  bool FSoundSourcesRead = false;
  std::vector<QWidget*> FPanelColumn;
  std::unique_ptr<TIdleCheck> FIdle;
  std::string FStartFolder;
  // Titles of the windows seen when the choices were last shown or one was picked, so a
  // window that is gone can still be named.
  std::vector<std::pair<HWND, std::string>> FWindowTitles;
};

// The one window instance, set by the program entry.
extern TfmMain* fmMain;
