#pragma once
// The window's bottom row, across its whole width: one status line that is never cut off
// unseen (what does not fit is elided, the whole line is its tooltip), an optional link that
// always stays in sight after it, and the sound level meter at the right. Main-thread widget.
#include <QLabel>
#include <QString>
#include <QWidget>

class TLevelMeterView;

// A one-line label that shows as much of its text as fits, with "…" where it is cut, and
// carries the whole text in its tooltip. A link given with it is shown in full after the text.
class TStatusLine : public QLabel {
public:
  explicit TStatusLine(QWidget* AParent = nullptr);

  // APlain is shown as text (never read as markup); ALinkHtml, when not empty, is an
  // "<a href=…>…</a>" put after it.
  void SetLine(const QString& APlain, const QString& ALinkHtml = {});
  // The line as given, with its link: what the tooltip and a reader of the status get.
  QString WholeText() const;
  const QString& PlainText() const { return FPlain; }
  // Whether the text shown is cut.
  bool Elided() const { return FElided; }
  // The width in pixels the shown text takes.
  int ShownTextWidth() const;

protected:
  void resizeEvent(QResizeEvent* AEvent) override;

private:
  void show_Fitting();
  QString FPlain;
  QString FLink;
  bool FElided = false;
};

class TStatusBar : public QWidget {
public:
  explicit TStatusBar(QWidget* AParent = nullptr);
  TStatusLine* Line = nullptr;
  TLevelMeterView* Meter = nullptr;
};
