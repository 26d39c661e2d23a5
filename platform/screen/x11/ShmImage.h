#pragma once
// A shared-memory image: segment, local attach, image, server attach. The members are declared
// in that order so that destruction undoes the steps in reverse. Internal to the X11 backend;
// used under the lock of the connection it was made on.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstddef>
#include <memory>

#include "platform/screen/x11/XHandles.h"

class TShmImage {
public:
  // Nullptr when any step fails; AServerRefused tells that the X server would not attach a
  // segment (a remote display, another IPC namespace), which will not get better.
  static std::unique_ptr<TShmImage> Make(Display* ADisplay, Visual* AVisual, int ADepth, int AWidth, int AHeight,
                                         size_t ABytes, bool& AServerRefused);

  TShmImage(const TShmImage&) = delete;
  TShmImage& operator=(const TShmImage&) = delete;

  size_t Bytes() const { return FBytes; }
  XImage* Image() const { return FImage.get(); }

  // A new image header over the same segment; false when the picture would not fit.
  bool Reshape(Display* ADisplay, Visual* AVisual, int ADepth, int AWidth, int AHeight);

private:
  TShmImage() = default;

  struct TSegment {
    int Id = -1;
    bool Removed = false;
    ~TSegment();
  };
  struct TLocalAttach {
    void* Addr = nullptr;
    ~TLocalAttach();
  };
  struct TServerAttach {
    Display* Dpy = nullptr;
    XShmSegmentInfo* Info = nullptr;
    ~TServerAttach();
  };

  TSegment FSegment;
  TLocalAttach FAttach;
  XShmSegmentInfo FInfo{};
  size_t FBytes = 0;
  TXImagePtr FImage;
  TServerAttach FServer;
};
