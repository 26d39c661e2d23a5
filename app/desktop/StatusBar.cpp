/*
 * Lays out the bottom row and fits its text to the width at hand. SetLine keeps the full text and
 * link, and show_Fitting derives the shown text from them, both then and after each resize, so a
 * widened window brings back what was cut.
 */
#include "app/desktop/StatusBar.h"

#include <QHBoxLayout>
#include <QTextDocumentFragment>

#include "app/window/LevelMeterView.h"

namespace {
// Room for the link's text beside the line; the label's own margins are inside its width.
constexpr int LINK_GAP = 6;
}  // namespace

TStatusLine::TStatusLine(QWidget* AParent) : QLabel(AParent) {
  setObjectName("StatusLabel");
  setWordWrap(false);
  setTextFormat(Qt::RichText);
  // The line may be as narrow as the window; its text adapts instead of widening the window.
  setMinimumWidth(1);
  // Ignored keeps the text's own width out of the layout, so setting a new text during a resize
  // does not ask for another width.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TStatusLine::SetLine(const QString& APlain, const QString& ALinkHtml) {
  if (APlain == FPlain && ALinkHtml == FLink) return;
  FPlain = APlain;
  FLink = ALinkHtml;
  QString Tip = FPlain;
  if (!FLink.isEmpty()) Tip += " · " + QTextDocumentFragment::fromHtml(FLink).toPlainText();
  setToolTip(Tip);
  show_Fitting();
}

QString TStatusLine::WholeText() const { return FLink.isEmpty() ? FPlain : FPlain + " · " + FLink; }

// Measures without the markup, since the tags of the link take no room on screen.
int TStatusLine::ShownTextWidth() const {
  return fontMetrics().horizontalAdvance(QTextDocumentFragment::fromHtml(text()).toPlainText());
}

void TStatusLine::resizeEvent(QResizeEvent* AEvent) {
  QLabel::resizeEvent(AEvent);
  show_Fitting();
}

void TStatusLine::show_Fitting() {
  const QFontMetrics M = fontMetrics();
  const QString LinkText = QTextDocumentFragment::fromHtml(FLink).toPlainText();
  const QString Sep = FLink.isEmpty() ? QString() : QString(" · ");
  // The link's room is taken off first: 300 pixels inside, no margin and 90 for separator and link
  // leave 300 - 90 - 6 = 204 for the text.
  const int Room =
      std::max(0, contentsRect().width() - 2 * margin() - (FLink.isEmpty() ? 0 : M.horizontalAdvance(Sep + LinkText) + LINK_GAP));
  const QString Shown = M.elidedText(FPlain, Qt::ElideRight, Room);
  FElided = Shown != FPlain;
  // Escaped only after eliding; the other way round, the cut could split an entity such as "&amp;"
  // and the widths would be measured on markup.
  setText(Shown.toHtmlEscaped() + Sep + FLink);
}

TStatusBar::TStatusBar(QWidget* AParent) : QWidget(AParent) {
  setObjectName("StatusBar");
  auto* Layout = new QHBoxLayout(this);
  Layout->setContentsMargins(8, 2, 8, 2);
  Layout->setSpacing(8);
  Line = new TStatusLine(this);
  Layout->addWidget(Line, 1);
  Meter = new TLevelMeterView(this);
  Meter->setFixedSize(120, 18);
  Layout->addWidget(Meter, 0);
}
