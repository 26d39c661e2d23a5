#pragma once
// Pixel conversion from the server's image formats to the seam's 32-bit BGRX, and the XFixes
// cursor image to a cursor picture. Internal to the X11 backend.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>
#include <vector>

#include "platform/screen/ScreenDevice.h"

bool IsDirectVisual(const Visual* AVisual);
// The normal case: 32 bits a pixel, blue in the lowest byte, on a little-endian host.
bool IsBgrx(const XImage& AImage, const Visual* AVisual);
// Converts the whole of AImage into ADest (top row first, AStride bytes a row, negative for a
// bottom-up target). APalette maps pixel values of an indexed visual to 0x00RRGGBB.
void ConvertImage(const XImage& AImage, const Visual* AVisual, const std::vector<uint32_t>& APalette, uint8_t* ADest,
                  int64_t AStride);
TCursorPicture ToPicture(const XFixesCursorImage& AImage);
