/*
 * Makes an image whose pixels lie in memory shared with the X server. Make creates the segment,
 * maps it, builds the header through Reshape and then attaches the server; an early return lets
 * the destructors undo just the steps taken.
 */
#include "platform/screen/x11/ShmImage.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/screen/x11/XErrorTrap.h"

std::unique_ptr<TShmImage> TShmImage::Make(Display* ADisplay, Visual* AVisual, int ADepth, int AWidth, int AHeight,
                                           size_t ABytes, bool& AServerRefused) {
  AServerRefused = false;
  std::unique_ptr<TShmImage> S(new TShmImage());
  S->FSegment.Id = shmget(IPC_PRIVATE, ABytes, IPC_CREAT | 0600);
  if (S->FSegment.Id == -1) return nullptr;
  void* Addr = shmat(S->FSegment.Id, nullptr, 0);
  if (Addr == reinterpret_cast<void*>(-1)) return nullptr;
  S->FAttach.Addr = Addr;
  S->FBytes = ABytes;
  S->FInfo.shmid = S->FSegment.Id;
  S->FInfo.shmaddr = static_cast<char*>(Addr);
  S->FInfo.readOnly = False;
  if (!S->Reshape(ADisplay, AVisual, ADepth, AWidth, AHeight)) return nullptr;
  {
    TXErrorTrap T(ADisplay);
    Status Ok = XShmAttach(ADisplay, &S->FInfo);
    // The attach request is only queued; the sync brings any error in while the trap still stands.
    XSync(ADisplay, False);
    if (!Ok || T.Failed()) {
      AServerRefused = true;
      return nullptr;
    }
  }
  // Set only after success, so a failed Make never asks the server to detach.
  S->FServer.Dpy = ADisplay;
  S->FServer.Info = &S->FInfo;
  // Both sides are attached: from here the segment goes away with the last detach, even when
  // the process dies.
  if (shmctl(S->FSegment.Id, IPC_RMID, nullptr) == 0) S->FSegment.Removed = true;
  return S;
}

bool TShmImage::Reshape(Display* ADisplay, Visual* AVisual, int ADepth, int AWidth, int AHeight) {
  if (FImage && FImage->width == AWidth && FImage->height == AHeight) return true;
  // The old header goes first, so after a failure Image() is null.
  FImage.reset();
  TXImagePtr Img(XShmCreateImage(ADisplay, AVisual, static_cast<unsigned>(ADepth), ZPixmap, nullptr, &FInfo,
                                 static_cast<unsigned>(AWidth), static_cast<unsigned>(AHeight)));
  if (!Img) return false;
  // The server's row padding counts: 400 bytes a line by 50 rows needs 20000.
  if (static_cast<size_t>(Img->bytes_per_line) * static_cast<size_t>(AHeight) > FBytes) return false;
  Img->data = FInfo.shmaddr;
  FImage = std::move(Img);
  return true;
}

TShmImage::TSegment::~TSegment() {
  if (Id != -1 && !Removed) shmctl(Id, IPC_RMID, nullptr);
}

TShmImage::TLocalAttach::~TLocalAttach() {
  if (Addr != nullptr) shmdt(Addr);
}

TShmImage::TServerAttach::~TServerAttach() {
  if (Dpy == nullptr) return;
  TXErrorTrap T(Dpy);
  XShmDetach(Dpy, Info);
  // The server lets go before the segment may vanish with the local detach.
  XSync(Dpy, False);
}
