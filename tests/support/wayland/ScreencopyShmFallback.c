/* Preloaded into xdg-desktop-portal-wlr in the headless test session.
 *
 * On a machine without a GPU the compositor's pixman renderer offers screen copies in
 * shared memory only, and never sends zwlr_screencopy_frame_v1.linux_dmabuf. xdpw 0.7
 * refuses to start a cast without that event. This library hooks wl_proxy_add_listener:
 * for screencopy frames it sits between libwayland and xdpw's listener and, when a
 * frame's buffer_done arrives with no linux_dmabuf before it, hands xdpw one made-up
 * linux_dmabuf event first. xdpw has no GBM device to allocate such a buffer with, so it
 * offers PipeWire shared-memory buffers, which the compositor fills. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

struct wl_proxy;
const char* wl_proxy_get_class(struct wl_proxy* proxy);

/* The event order of zwlr_screencopy_frame_v1, version 3. */
struct TFrameListener {
  void (*Buffer)(void*, struct wl_proxy*, uint32_t, uint32_t, uint32_t, uint32_t);
  void (*Flags)(void*, struct wl_proxy*, uint32_t);
  void (*Ready)(void*, struct wl_proxy*, uint32_t, uint32_t, uint32_t);
  void (*Failed)(void*, struct wl_proxy*);
  void (*Damage)(void*, struct wl_proxy*, uint32_t, uint32_t, uint32_t, uint32_t);
  void (*LinuxDmabuf)(void*, struct wl_proxy*, uint32_t, uint32_t, uint32_t);
  void (*BufferDone)(void*, struct wl_proxy*);
};

/* A few frames are alive at a time; a small ring keyed by the frame is enough. */
#define FRAME_SLOTS 64
struct TFrameState {
  struct wl_proxy* Frame;
  const struct TFrameListener* Listener;
  uint32_t Width, Height;
  int SawDmabuf;
};
static struct TFrameState GFrames[FRAME_SLOTS];
static unsigned GNextSlot;

static struct TFrameState* FindFrame(struct wl_proxy* AFrame) {
  for (unsigned I = 0; I < FRAME_SLOTS; ++I)
    if (GFrames[I].Frame == AFrame) return &GFrames[I];
  return NULL;
}

static void OnBuffer(void* AData, struct wl_proxy* AFrame, uint32_t AFormat, uint32_t AWidth, uint32_t AHeight,
                     uint32_t AStride) {
  struct TFrameState* S = FindFrame(AFrame);
  if (!S) return;
  S->Width = AWidth;
  S->Height = AHeight;
  if (S->Listener->Buffer) S->Listener->Buffer(AData, AFrame, AFormat, AWidth, AHeight, AStride);
}
static void OnFlags(void* AData, struct wl_proxy* AFrame, uint32_t AFlags) {
  struct TFrameState* S = FindFrame(AFrame);
  if (S && S->Listener->Flags) S->Listener->Flags(AData, AFrame, AFlags);
}
static void OnReady(void* AData, struct wl_proxy* AFrame, uint32_t AHi, uint32_t ALo, uint32_t ANsec) {
  struct TFrameState* S = FindFrame(AFrame);
  if (S && S->Listener->Ready) S->Listener->Ready(AData, AFrame, AHi, ALo, ANsec);
}
static void OnFailed(void* AData, struct wl_proxy* AFrame) {
  struct TFrameState* S = FindFrame(AFrame);
  if (S && S->Listener->Failed) S->Listener->Failed(AData, AFrame);
}
static void OnDamage(void* AData, struct wl_proxy* AFrame, uint32_t AX, uint32_t AY, uint32_t AW, uint32_t AH) {
  struct TFrameState* S = FindFrame(AFrame);
  if (S && S->Listener->Damage) S->Listener->Damage(AData, AFrame, AX, AY, AW, AH);
}
static void OnLinuxDmabuf(void* AData, struct wl_proxy* AFrame, uint32_t AFormat, uint32_t AWidth, uint32_t AHeight) {
  struct TFrameState* S = FindFrame(AFrame);
  if (!S) return;
  S->SawDmabuf = 1;
  if (S->Listener->LinuxDmabuf) S->Listener->LinuxDmabuf(AData, AFrame, AFormat, AWidth, AHeight);
}
static void OnBufferDone(void* AData, struct wl_proxy* AFrame) {
  struct TFrameState* S = FindFrame(AFrame);
  if (!S) return;
  const uint32_t XRGB8888 = 0x34325258; /* 'XR24' */
  if (!S->SawDmabuf && S->Listener->LinuxDmabuf) S->Listener->LinuxDmabuf(AData, AFrame, XRGB8888, S->Width, S->Height);
  if (S->Listener->BufferDone) S->Listener->BufferDone(AData, AFrame);
}

static const struct TFrameListener GOurListener = {OnBuffer,  OnFlags,       OnReady,     OnFailed,
                                                   OnDamage, OnLinuxDmabuf, OnBufferDone};

int wl_proxy_add_listener(struct wl_proxy* proxy, void (**implementation)(void), void* data) {
  static int (*Next)(struct wl_proxy*, void (**)(void), void*);
  if (!Next) Next = (int (*)(struct wl_proxy*, void (**)(void), void*))dlsym(RTLD_NEXT, "wl_proxy_add_listener");
  const char* Class = wl_proxy_get_class(proxy);
  if (!Class || strcmp(Class, "zwlr_screencopy_frame_v1") != 0) return Next(proxy, implementation, data);
  struct TFrameState* S = FindFrame(proxy);
  if (!S) {
    S = &GFrames[GNextSlot];
    GNextSlot = (GNextSlot + 1) % FRAME_SLOTS;
  }
  S->Frame = proxy;
  S->Listener = (const struct TFrameListener*)implementation;
  S->Width = S->Height = 0;
  S->SawDmabuf = 0;
  return Next(proxy, (void (**)(void))&GOurListener, data);
}
