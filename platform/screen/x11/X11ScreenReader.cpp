/*
 * Fetches areas of the root window and converts them to the pixel layout the callers expect. Open
 * must run first, because it sets the visual, depth and row padding that the later steps rely on.
 * Read then fetches an image and returns a pointer this object still owns, and Put converts that
 * image into the caller's memory. After Open, FUseShm only ever goes from true to false, so one
 * refusal moves later reads to plain requests. In-place grabs bypass both: NewGrabSegment makes
 * the segment and ReadInto fills it.
 */
#include "platform/screen/x11/X11ScreenReader.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstring>

#include "platform/screen/x11/PixelConversion.h"
#include "platform/screen/x11/X11Display.h"
#include "platform/screen/x11/XErrorTrap.h"

void TX11ScreenReader::Open(Display* ADisplay, int AScreen, Window ARoot, bool AUseShm) {
  FDisplay = ADisplay;
  FScreen = AScreen;
  FRoot = ARoot;
  FVisual = DefaultVisual(ADisplay, AScreen);
  FDepth = DefaultDepth(ADisplay, AScreen);
  int Count = 0;
  TPixmapFormatsPtr Formats(XListPixmapFormats(ADisplay, &Count));
  // Depth counts only the meaningful bits, while the server's format list gives the storage size:
  // a depth of 24 is commonly stored in 32 bits. The depth itself stands in when the list is
  // missing or has no entry for it.
  FBitsPerPixel = FDepth;
  for (int I = 0; Formats && I < Count; ++I) {
    if (Formats.get()[I].depth == FDepth) {
      FBitsPerPixel = Formats.get()[I].bits_per_pixel;
      FScanlinePad = Formats.get()[I].scanline_pad;
    }
  }
  FUseShm = AUseShm && ServerHasExtension(ADisplay, "MIT-SHM") && XShmQueryExtension(ADisplay);
}

TX11ScreenReader::~TX11ScreenReader() {
  FPlain.reset();
  FShm.reset();  // detaches before the connection closes
}

bool TX11ScreenReader::DirectColour() const { return IsDirectVisual(FVisual); }

const XImage* TX11ScreenReader::Read(const TRect& AArea) {
  if (FUseShm) {
    if (const XImage* Img = read_Shm(AArea)) return Img;
    // The plain retry happens within the same call, so the caller still gets its picture. If it
    // fails too, the cause may not be shared memory, and FUseShm is left as it is.
    const XImage* Img = read_Plain(AArea);
    // Shared memory failed where a plain read works: stop trying it.
    if (Img != nullptr) FUseShm = false;
    return Img;
  }
  return read_Plain(AArea);
}

void TX11ScreenReader::Put(const TRect& ASource, const TRect& AInside, const XImage* AImage, uint8_t* ADest,
                           int64_t AStride) {
  // Widened to 64 bits before subtracting, so coordinates far apart cannot overflow.
  const int64_t W = static_cast<int64_t>(ASource.Right) - ASource.Left;
  const int64_t H = static_cast<int64_t>(ASource.Bottom) - ASource.Top;
  // Black wherever the area leaves the root window.
  const int64_t InTop = AInside.IsEmpty() ? H : AInside.Top - static_cast<int64_t>(ASource.Top);
  // With nothing inside the root window, InTop and InBottom both equal H, so each row counts as
  // above the picture and is blackened whole.
  const int64_t InBottom = AInside.IsEmpty() ? H : AInside.Bottom - static_cast<int64_t>(ASource.Top);
  // Offsets count from ASource's own corner: for source columns -10 to 90 and inside columns 0 to
  // 90, InLeft is 10 and InRight is 100, which gives ten black pixels on the left and none on the
  // right.
  const int64_t InLeft = AInside.IsEmpty() ? 0 : AInside.Left - static_cast<int64_t>(ASource.Left);
  const int64_t InRight = AInside.IsEmpty() ? 0 : AInside.Right - static_cast<int64_t>(ASource.Left);
  for (int64_t Y = 0; Y < H; ++Y) {
    uint8_t* Row = ADest + Y * AStride;
    if (Y < InTop || Y >= InBottom) {
      std::memset(Row, 0, static_cast<size_t>(W * 4));
    } else {
      std::memset(Row, 0, static_cast<size_t>(InLeft * 4));
      std::memset(Row + InRight * 4, 0, static_cast<size_t>((W - InRight) * 4));
    }
  }
  if (AImage != nullptr) {
    // Fetched again for each picture, because clients can change colour map entries between grabs.
    if (!IsDirectVisual(FVisual)) load_Palette();
    ConvertImage(*AImage, FVisual, FPalette, ADest + InTop * AStride + InLeft * 4, AStride);
  }
  // An image that came from read_Plain is gone after this; the shared segment stays for the next
  // read.
  FPlain.reset();
}

std::unique_ptr<TShmImage> TX11ScreenReader::NewGrabSegment(int32_t AWidth, int32_t AHeight) {
  if (!FUseShm || FBitsPerPixel != 32) return nullptr;
  const size_t Bytes = static_cast<size_t>(AWidth) * 4 * static_cast<size_t>(AHeight);
  bool Refused = false;
  std::unique_ptr<TShmImage> Shm = TShmImage::Make(FDisplay, FVisual, FDepth, AWidth, AHeight, Bytes, Refused);
  // Only a refusal turns shared memory off for good; failing to make this one segment otherwise
  // leaves it on.
  if (Refused) FUseShm = false;
  if (!Shm) return nullptr;
  // Rows as the bitmap lays them out, and pixels as the seam gives them: nothing to convert.
  // Otherwise detached here, under the connection's lock, like every segment.
  if (!IsBgrx(*Shm->Image(), FVisual) || Shm->Image()->bytes_per_line != AWidth * 4) return nullptr;
  return Shm;
}

bool TX11ScreenReader::ReadInto(const TRect& AArea, XImage* AImage) {
  // The size travels in AImage itself, so only the origin is taken from AArea.
  return XShmGetImage(FDisplay, FRoot, AImage, AArea.Left, AArea.Top, AllPlanes) != False;
}

const XImage* TX11ScreenReader::read_Shm(const TRect& AArea) {
  const int W = AArea.Width();
  const int H = AArea.Height();
  // Rounds a row up to whole scanline units: 101 pixels of 24 bits are 2424 bits, which with a pad
  // of 32 takes 76 units, or 304 bytes.
  const size_t RowBytes = ((static_cast<size_t>(W) * FBitsPerPixel + FScanlinePad - 1) / FScanlinePad) *
                          (FScanlinePad / 8);
  const size_t Bytes = RowBytes * static_cast<size_t>(H);
  // A segment that is large enough is reshaped for the new size, so smaller areas do not cause a
  // new allocation. Otherwise the old one is released before its replacement is made, and the two
  // never exist together.
  if (!FShm || FShm->Bytes() < Bytes || !FShm->Reshape(FDisplay, FVisual, FDepth, W, H)) {
    FShm.reset();
    bool Refused = false;
    FShm = TShmImage::Make(FDisplay, FVisual, FDepth, W, H, Bytes, Refused);
    if (Refused) FUseShm = false;
    if (!FShm) return nullptr;
  }
  // Must be open before the request: a server error then becomes a nullptr instead of ending the
  // process.
  TXErrorTrap T(FDisplay);
  if (!XShmGetImage(FDisplay, FRoot, FShm->Image(), AArea.Left, AArea.Top, AllPlanes) || T.Failed()) return nullptr;
  return FShm->Image();
}

const XImage* TX11ScreenReader::read_Plain(const TRect& AArea) {
  FPlain.reset();
  TXErrorTrap T(FDisplay);
  TXImagePtr Img(XGetImage(FDisplay, FRoot, AArea.Left, AArea.Top, static_cast<unsigned>(AArea.Width()),
                           static_cast<unsigned>(AArea.Height()), AllPlanes, ZPixmap));
  if (!Img || T.Failed()) return nullptr;
  FPlain = std::move(Img);
  return FPlain.get();
}

void TX11ScreenReader::load_Palette() {
  // Emptied first, so a failed query leaves no colours of an earlier map behind.
  FPalette.clear();
  const int N = FVisual->map_entries;
  if (IsDirectVisual(FVisual) || N <= 0) return;
  std::vector<XColor> Colors(static_cast<size_t>(N));
  for (int I = 0; I < N; ++I) {
    Colors[static_cast<size_t>(I)].pixel = static_cast<unsigned long>(I);
    Colors[static_cast<size_t>(I)].flags = DoRed | DoGreen | DoBlue;
  }
  TXErrorTrap T(FDisplay);
  XQueryColors(FDisplay, DefaultColormap(FDisplay, FScreen), Colors.data(), N);
  if (T.Failed()) return;
  FPalette.resize(static_cast<size_t>(N));
  // X gives 16 bits per channel and the high byte is kept: red 0xFFFF, green 0x8000 and blue 0
  // become 0xFF8000.
  for (size_t I = 0; I < Colors.size(); ++I)
    FPalette[I] = static_cast<uint32_t>(Colors[I].red >> 8) << 16 | static_cast<uint32_t>(Colors[I].green >> 8) << 8 |
                  static_cast<uint32_t>(Colors[I].blue >> 8);
}
