#pragma once
// Modal message dialogs. Main thread only.
#include <cstdint>
#include <functional>
#include <set>
#include <string>

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp,
  mbClose
};
using TMsgDlgButtons = std::set<TMsgDlgBtn>;

// Modal results: which button closed the dialog.
constexpr int32_t mrNone = 0;
constexpr int32_t mrOk = 1;
constexpr int32_t mrCancel = 2;
constexpr int32_t mrAbort = 3;
constexpr int32_t mrRetry = 4;
constexpr int32_t mrIgnore = 5;
constexpr int32_t mrYes = 6;
constexpr int32_t mrNo = 7;
constexpr int32_t mrClose = 8;
constexpr int32_t mrHelp = 9;
constexpr int32_t mrAll = 12;
constexpr int32_t mrNoToAll = 13;
constexpr int32_t mrYesToAll = 14;

// Shows AMsg in a modal message box and returns the modal result of the button pressed.
// AX, AY: the dialog's top-left corner on the screen; -1, -1 centres it. There is no
// help system: AHelpCtx and AHelpFileName are accepted and not used. An empty AButtons
// gives one OK button. Raises Exception when called outside the main thread.
int32_t MessageDlgPosHelp(const std::string& AMsg, TMsgDlgType ADlgType, const TMsgDlgButtons& AButtons,
                          int32_t AHelpCtx, int32_t AX, int32_t AY, const std::string& AHelpFileName);

// As MessageDlgPosHelp with one OK button, centred, with ADetail (the path, the system's
// reason) shown under the message in smaller print.
int32_t MessageDlgDetail(const std::string& AMsg, const std::string& ADetail, TMsgDlgType ADlgType);

// Shows AMsg, with ADetail under it, in a message box with an OK button that does not wait:
// it returns at once and the box stays until the user closes it or CloseOpenDialogs runs.
// Raises Exception when called outside the main thread.
void ShowNotice(const std::string& AMsg, const std::string& ADetail, TMsgDlgType ADlgType);

// Closes every message box that is open: the modal ones (innermost first) return mrCancel,
// the notices go. For a signal that ends the program while a dialog waits. Main thread only.
void CloseOpenDialogs();
// How many modal message boxes are open now (nested ones count each).
int OpenModalDialogs();

// What a dialog would have shown.
struct TMessageDlgRecord {
  std::string Msg;
  TMsgDlgType DlgType = mtCustom;
  TMsgDlgButtons Buttons;
  std::string Detail;
  bool Modal = true;  // false for ShowNotice
};
// For tests: while a hook is set, MessageDlgPosHelp calls it instead of showing a dialog
// and returns its result. An empty hook restores the real dialog. Main thread only.
using TMessageDlgHook = std::function<int32_t(const TMessageDlgRecord& ARecord)>;
void SetMessageDlgHook(TMessageDlgHook AHook);
// Whether a hook is set (it then reports what the dialogs would have shown).
bool MessageDlgHookSet();
