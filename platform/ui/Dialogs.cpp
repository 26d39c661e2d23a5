#include "Dialogs.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QScreen>
#include <QSpacerItem>
#include <QThread>

#include <algorithm>

#include <utility>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace {

TMessageDlgHook& Hook() {
  static TMessageDlgHook H;
  return H;
}

// The modal boxes now in exec(), innermost last, and the notices still shown; main thread.
std::vector<QPointer<QMessageBox>>& Modals() {
  static std::vector<QPointer<QMessageBox>> M;
  return M;
}
std::vector<QPointer<QMessageBox>>& Notices() {
  static std::vector<QPointer<QMessageBox>> N;
  return N;
}

void RequireMainThread() {
  // Widgets live on the main thread only; a dialog from elsewhere would crash Qt.
  if (!qApp || QThread::currentThread() != qApp->thread())
    throw Exception("MessageDlgPosHelp: a dialog can be shown on the main thread only.");
}

struct TButtonMap {
  TMsgDlgBtn Btn;
  QMessageBox::StandardButton Qt;
  int32_t Result;
};

constexpr TButtonMap BUTTONS[] = {
    {mbYes, QMessageBox::Yes, mrYes},
    {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},
    {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},
    {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
    {mbAll, QMessageBox::NoButton, mrAll},
    {mbNoToAll, QMessageBox::NoToAll, mrNoToAll},
    {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
    {mbHelp, QMessageBox::Help, mrHelp},
    {mbClose, QMessageBox::Close, mrClose},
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

// The title as the window manager shows it: Qt adds the program's name on X11.
QString ShownTitle(const QMessageBox& ABox) {
  const QString Title = ABox.windowTitle();
  const QString Name = QApplication::applicationDisplayName();
  if (Name.isEmpty() || Title == Name || Title.endsWith(Name)) return Title;
  return Title + QString::fromUtf8(" \u2014 ") + Name;
}

// A box as wide as its title needs, so the title bar never cuts it: the title in a bold font
// (title bars use one) plus room for the frame's icon and its three buttons, each about two
// lines high. Long text wraps (the box's own rule) within the screen's width.
void FitTitle(QMessageBox& ABox) {
  QFont Bold = ABox.font();
  Bold.setBold(true);
  const QFontMetrics Metrics(Bold);
  const int Frame = 4 * 2 * Metrics.height();
  int Width = Metrics.horizontalAdvance(ShownTitle(ABox)) + Frame;
  if (const QScreen* S = ABox.screen() ? ABox.screen() : QApplication::primaryScreen())
    Width = std::min(Width, S->availableGeometry().width() - 2 * Metrics.height());
  // The box sizes itself to its layout's minimum when shown: a spacer across it sets that.
  if (auto* Grid = qobject_cast<QGridLayout*>(ABox.layout()))
    Grid->addItem(new QSpacerItem(Width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), Grid->rowCount(), 0, 1,
                  std::max(1, Grid->columnCount()));
}

}  // namespace

void SetMessageDlgHook(TMessageDlgHook AHook) { Hook() = std::move(AHook); }

bool MessageDlgHookSet() { return static_cast<bool>(Hook()); }

namespace {

int32_t ShowModal(const std::string& AMsg, const std::string& ADetail, TMsgDlgType ADlgType,
                  const TMsgDlgButtons& AButtons, int32_t AX, int32_t AY) {
  RequireMainThread();
  TMsgDlgButtons Buttons = AButtons.empty() ? TMsgDlgButtons{mbOK} : AButtons;
  if (Hook()) {
    // A copy: the hook may replace itself while it runs.
    TMessageDlgHook H = Hook();
    return H(TMessageDlgRecord{AMsg, ADlgType, Buttons, ADetail, true});
  }

  QMessageBox Box(IconOf(ADlgType), TitleOf(ADlgType), QString::fromStdString(AMsg));
  if (!ADetail.empty()) Box.setInformativeText(QString::fromStdString(ADetail));
  std::vector<std::pair<QAbstractButton*, int32_t>> Results;
  for (const TButtonMap& M : BUTTONS) {
    if (!Buttons.count(M.Btn)) continue;
    // Qt has no standard "All" button.
    QAbstractButton* B = M.Qt == QMessageBox::NoButton ? Box.addButton(QStringLiteral("&All"), QMessageBox::YesRole)
                                                       : Box.addButton(M.Qt);
    Results.emplace_back(B, M.Result);
  }
  FitTitle(Box);
  if (AX != -1 || AY != -1) Box.move(AX, AY);
  Modals().emplace_back(&Box);
  struct TForget {
    ~TForget() { Modals().pop_back(); }
  } Forget;
  Box.exec();
  for (const auto& [B, Result] : Results)
    if (Box.clickedButton() == B) return Result;
  // Closed by the window manager.
  return mrCancel;
}

}  // namespace

int32_t MessageDlgPosHelp(const std::string& AMsg, TMsgDlgType ADlgType, const TMsgDlgButtons& AButtons,
                          int32_t /*AHelpCtx*/, int32_t AX, int32_t AY, const std::string& /*AHelpFileName*/) {
  return ShowModal(AMsg, "", ADlgType, AButtons, AX, AY);
}

int32_t MessageDlgDetail(const std::string& AMsg, const std::string& ADetail, TMsgDlgType ADlgType) {
  return ShowModal(AMsg, ADetail, ADlgType, {mbOK}, -1, -1);
}

void ShowNotice(const std::string& AMsg, const std::string& ADetail, TMsgDlgType ADlgType) {
  RequireMainThread();
  if (Hook()) {
    TMessageDlgHook H = Hook();
    H(TMessageDlgRecord{AMsg, ADlgType, {mbOK}, ADetail, false});
    return;
  }
  auto* Box = new QMessageBox(IconOf(ADlgType), TitleOf(ADlgType), QString::fromStdString(AMsg), QMessageBox::Ok);
  if (!ADetail.empty()) Box->setInformativeText(QString::fromStdString(ADetail));
  FitTitle(*Box);
  Box->setAttribute(Qt::WA_DeleteOnClose);
  Box->setModal(false);
  Box->setWindowModality(Qt::NonModal);
  // A notice must not keep the program alive once its window is closed.
  Box->setAttribute(Qt::WA_QuitOnClose, false);
  auto& N = Notices();
  N.erase(std::remove_if(N.begin(), N.end(), [](const QPointer<QMessageBox>& P) { return P.isNull(); }), N.end());
  N.emplace_back(Box);
  Box->show();
}

void CloseOpenDialogs() {
  RequireMainThread();
  // Innermost first: each done() only asks its exec() to return once control gets back there.
  for (auto It = Modals().rbegin(); It != Modals().rend(); ++It)
    if (*It) (*It)->done(QMessageBox::Cancel);
  for (const QPointer<QMessageBox>& B : Notices())
    if (B) B->close();
  Notices().clear();
}

int OpenModalDialogs() { return static_cast<int>(Modals().size()); }
