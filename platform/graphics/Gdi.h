#pragma once
// Device contexts, bitmaps and icons as Win32-style handles.
// A handle names a reference-counted object in a process-wide table. A handle whose object
// has gone (or that never named one) is refused by every function here, so a stale or
// made-up handle fails instead of reaching freed memory. Handle values are not reused.
// Any thread may call these functions.
#include <cstdint>

#include "platform/screen/Screen.h"

struct HDC__;
struct HBITMAP__;
struct HICON__;
using HDC = HDC__*;
using HBITMAP = HBITMAP__*;
using HICON = HICON__*;

// Raster operations of the block transfers: the new target pixel from target and source.
constexpr uint32_t SRCCOPY = 0x00CC0020;    // source
constexpr uint32_t SRCPAINT = 0x00EE0086;   // target OR source
constexpr uint32_t SRCAND = 0x008800C6;     // target AND source
constexpr uint32_t SRCINVERT = 0x00660046;  // target XOR source

struct ICONINFO {
  bool fIcon = false;  // false for a cursor
  uint32_t xHotspot = 0;
  uint32_t yHotspot = 0;
  HBITMAP hbmMask = nullptr;   // 1 bit per pixel; a monochrome cursor's is twice as high as wide
  HBITMAP hbmColor = nullptr;  // 32 bits per pixel; nullptr for a monochrome cursor
};

// The device context of the whole screen (AWindow 0), backed by ScreenDevice(); nullptr
// without an installed screen, and for any other window. Give it back with ReleaseDC.
HDC GetDC(HWND AWindow);
// 1 when ADC came from GetDC and is now released, 0 otherwise.
int32_t ReleaseDC(HWND AWindow, HDC ADC);

// A new icon holding the picture of the cursor with this handle; nullptr when the screen
// cannot give it. The caller owns the icon (DestroyIcon).
HICON CopyIcon(HCURSOR ACursor);
// Fills AIconInfo with the hot spot and two new bitmaps that the caller owns (DeleteObject,
// or hand them to TBitmap::SetHandle). False, with AIconInfo unchanged, for an unknown icon
// or one whose picture has no usable mask.
bool GetIconInfo(HICON AIcon, ICONINFO& AIconInfo);
// False for a handle that is unknown or not the caller's to destroy.
bool DestroyIcon(HICON AIcon);
// Deletes a bitmap that the caller owns; false for an unknown bitmap or one that a TBitmap
// has taken over.
bool DeleteObject(HBITMAP ABitmap);

enum class TGdiObjectType { Bitmap, Icon, DC };
// Objects alive now, all kinds or one: tests read it to prove that nothing leaks.
int32_t LiveGdiHandleCount();
int32_t LiveGdiHandleCount(TGdiObjectType AType);
