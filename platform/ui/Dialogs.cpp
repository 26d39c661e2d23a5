#include "Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <utility>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace {

TMessageDlgHook& Hook() {
  static TMessageDlgHook H;
  return H;
}

struct TButtonMap {
  TMsgDlgBtn Btn;
  QMessageBox::StandardButton Qt;
  int32_t Result;
};

constexpr TButtonMap BUTTONS[] = {
    {mbYes, QMessageBox::Yes, mrYes},          {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},             {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},    {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore}, {mbAll, QMessageBox::NoButton, mrAll},
    {mbNoToAll, QMessageBox::NoToAll, mrNoToAll}, {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
    {mbHelp, QMessageBox::Help, mrHelp},       {mbClose, QMessageBox::Close, mrClose},
};

QMessageBox::Icon IconOf(TMsgDlgType AType) {
  switch (AType) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    case mtCustom: break;
  }
  return QMessageBox::NoIcon;
}

QString TitleOf(TMsgDlgType AType) {
  switch (AType) {
    case mtWarning: return QStringLiteral("Warning");
    case mtError: return QStringLiteral("Error");
    case mtInformation: return QStringLiteral("Information");
    case mtConfirmation: return QStringLiteral("Confirm");
    case mtCustom: break;
  }
  return QApplication::applicationDisplayName();
}

}  // namespace

void SetMessageDlgHook(TMessageDlgHook AHook) { Hook() = std::move(AHook); }

int32_t MessageDlgPosHelp(const std::string& AMsg, TMsgDlgType ADlgType, const TMsgDlgButtons& AButtons,
                          int32_t /*AHelpCtx*/, int32_t AX, int32_t AY, const std::string& /*AHelpFileName*/) {
  // Widgets live on the main thread only; a dialog from elsewhere would crash Qt.
  if (!qApp || QThread::currentThread() != qApp->thread())
    throw Exception("MessageDlgPosHelp: a dialog can be shown on the main thread only.");
  TMsgDlgButtons Buttons = AButtons.empty() ? TMsgDlgButtons{mbOK} : AButtons;
  if (Hook()) {
    // A copy: the hook may replace itself while it runs.
    TMessageDlgHook H = Hook();
    return H(TMessageDlgRecord{AMsg, ADlgType, Buttons});
  }

  QMessageBox Box(IconOf(ADlgType), TitleOf(ADlgType), QString::fromStdString(AMsg));
  std::vector<std::pair<QAbstractButton*, int32_t>> Results;
  for (const TButtonMap& M : BUTTONS) {
    if (!Buttons.count(M.Btn)) continue;
    // Qt has no standard "All" button.
    QAbstractButton* B = M.Qt == QMessageBox::NoButton
                             ? Box.addButton(QStringLiteral("&All"), QMessageBox::YesRole)
                             : Box.addButton(M.Qt);
    Results.emplace_back(B, M.Result);
  }
  if (AX != -1 || AY != -1) Box.move(AX, AY);
  Box.exec();
  for (const auto& [B, Result] : Results)
    if (Box.clickedButton() == B) return Result;
  // Closed by the window manager.
  return mrCancel;
}
