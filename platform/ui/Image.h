#pragma once
// An image control that shows a TBitmap, and the picture that holds it.
#include <QElapsedTimer>
#include <QWidget>

#include <memory>

#include "platform/rtl/Component.h"
#include "platform/rtl/Events.h"

class TBitmap;
class QTimer;

// Holds one bitmap. Asking for the writable Bitmap() counts as a change (the caller is about
// to draw into it or assign it), and OnChange is called.
class TPicture : public TObject {
public:
  TPicture();
  ~TPicture() override;
  TBitmap* Bitmap();
  const TBitmap* Bitmap() const { return FBitmap.get(); }
  void SetOnChange(TNotifyEvent AValue) { FOnChange = std::move(AValue); }

private:
  std::unique_ptr<TBitmap> FBitmap;
  TNotifyEvent FOnChange;
};

// Shows Picture()->Bitmap() (bottom-up rows, 1, 24 or 32 bits a pixel) at its top-left
// corner. With AutoSize the control takes the bitmap's size. Changes are shown at most once
// per refresh of the screen, however often the picture changes. Main thread only.
class TImage : public QWidget {
public:
  explicit TImage(QWidget* AParent = nullptr);
  ~TImage() override;

  TPicture* Picture() { return FPicture.get(); }
  bool AutoSize() const noexcept { return FAutoSize; }
  void SetAutoSize(bool AValue);
  // Proportional: the picture is scaled down to fit the control (never up), its aspect kept,
  // centred; the rest of the control is background. Off by default (shown at its own size).
  bool Proportional() const noexcept { return FProportional; }
  void SetProportional(bool AValue);
  // Where the picture is drawn in the control.
  QRect PictureRect() const;
  // At most AFps repaints a second (0: once per refresh of the screen). The picture itself is
  // taken as often as it changes; only the painting waits.
  void SetMaxFrameRate(int32_t AFps);
  // How many times the control has painted its picture (for tests and benchmarks).
  int64_t PaintCount() const noexcept { return FPaintCount; }

protected:
  void paintEvent(QPaintEvent* AEvent) override;

private:
  void on_PictureChanged();
  void refresh();
  void adjust_Size();
  int32_t get_FrameIntervalMs() const;

  std::unique_ptr<TPicture> FPicture;
  bool FAutoSize = false;
  bool FProportional = false;
  bool FRefreshPending = false;
  int32_t FMaxFrameRate = 0;
  QTimer* FRefreshTimer;  // a child: single-shot, fires at the next free refresh slot
  QElapsedTimer FLastRefresh;
  int64_t FPaintCount = 0;
};
