/*
 * Draws the state icons and keeps the tray icon and its menu in step with the recording state. The
 * constructor builds the menu, then the icon that shows it, and ends in SetState, which sets the
 * picture and the enabled actions together. What the actions do is connected by the owner through
 * the public pointers.
 */
#include "app/desktop/TrayIcon.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

QIcon StateIcon(TRecordingState AState) {
  QIcon Icon;
  for (int Size : {16, 22, 32, 48, 64}) {
    QPixmap P(Size, Size);
    P.fill(Qt::transparent);
    QPainter G(&P);
    G.setRenderHint(QPainter::Antialiasing);
    // The lens ring of the program's icon, with the state in its middle.
    G.setPen(Qt::NoPen);
    G.setBrush(QColor(0x26, 0x32, 0x38));
    G.drawEllipse(QRectF(0, 0, Size, Size));
    const QColor Dot = AState == TRecordingState::Idle ? QColor(0x9e, 0x9e, 0x9e) : QColor(0xe5, 0x39, 0x35);
    G.setBrush(Dot);
    // Insets scale with the size: at 32 pixels the inset is 7.04, leaving a dot 17.92 across.
    const double M = Size * 0.22;
    G.drawEllipse(QRectF(M, M, Size - 2 * M, Size - 2 * M));
    if (AState == TRecordingState::Paused) {
      G.setBrush(Qt::white);
      // At 32 pixels each bar is 3.84 wide and 10.88 high; they start at 10.24 and 17.92, so the
      // gap equals one bar and the pair is centred.
      const double W = Size * 0.12, H = Size * 0.34, Y = (Size - H) / 2;
      G.drawRect(QRectF(Size / 2.0 - W * 1.5, Y, W, H));
      G.drawRect(QRectF(Size / 2.0 + W * 0.5, Y, W, H));
    }
    // The painter has to let go of the pixmap before the icon takes it.
    G.end();
    Icon.addPixmap(P);
  }
  return Icon;
}

TTrayIcon::TTrayIcon() : FMenu(std::make_unique<QMenu>()) {
  StartAction = FMenu->addAction(tr("Start"));
  StopAction = FMenu->addAction(tr("Stop"));
  PauseAction = FMenu->addAction(tr("Pause"));
  FMenu->addSeparator();
  ShowAction = FMenu->addAction(tr("Show window"));
  HideWhileRecordingAction = FMenu->addAction(tr("Hide the window while recording"));
  HideWhileRecordingAction->setCheckable(true);
  FMenu->addSeparator();
  QuitAction = FMenu->addAction(tr("Quit"));
  FIcon = std::make_unique<QSystemTrayIcon>();
  // The icon does not take ownership of the menu, so FMenu has to outlive it.
  FIcon->setContextMenu(FMenu.get());
  QObject::connect(FIcon.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason R) {
    // Only a plain click counts; OnActivated is looked up at each click, so it may be set after
    // construction.
    if (R == QSystemTrayIcon::Trigger && OnActivated) OnActivated();
  });
  SetState(TRecordingState::Idle);
}

// The icon goes before the menu it shows.
TTrayIcon::~TTrayIcon() { FIcon.reset(); }

bool TTrayIcon::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool TTrayIcon::Show() {
  if (!Available()) return false;
  FIcon->show();
  return true;
}

bool TTrayIcon::Visible() const { return FIcon->isVisible(); }

void TTrayIcon::SetState(TRecordingState AState) {
  FState = AState;
  FIcon->setIcon(StateIcon(AState));
  // Paused counts as open: the recording can still be stopped, and Start stays disabled.
  const bool Open = AState != TRecordingState::Idle;
  StartAction->setEnabled(!Open);
  StopAction->setEnabled(Open);
  PauseAction->setEnabled(Open);
  PauseAction->setText(AState == TRecordingState::Paused ? tr("Resume") : tr("Pause"));
}

void TTrayIcon::SetToolTip(const QString& AText) { FIcon->setToolTip(AText); }

void TTrayIcon::ShowMessage(const QString& ATitle, const QString& AText) {
  // Without a visible icon or message support the text is dropped silently, so callers can't rely
  // on it being seen.
  if (FIcon->isVisible() && QSystemTrayIcon::supportsMessages()) FIcon->showMessage(ATitle, AText);
}
