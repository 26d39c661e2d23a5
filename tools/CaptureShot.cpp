// capture-shot: one frame of the screen, taken with the capture component, written as PNG.
//
//   capture-shot [--region X,Y,W,H | --monitor N | --window ID] [--no-cursor] OUTPUT.png
//
// Default: the whole of monitor 0 with the cursor. Exit status 0 on success, 2 for bad
// arguments, 1 when the screen cannot be read or the file cannot be written.
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QString>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/ScreenCapture.h"
#include "platform/graphics/Graphics.h"
#include "platform/kernel/FileKind.h"
#include "platform/rtl/Exceptions.h"
#include "platform/screen/Screen.h"
#include "platform/screen/ScreenDevice.h"
#include "platform/screen/x11/X11Screen.h"

namespace {

constexpr const char* USAGE =
    "usage: capture-shot [--region X,Y,W,H | --monitor N | --window ID] [--no-cursor] OUTPUT.png";
// The X protocol's limit for one side of an area.
constexpr int64_t MAX_SIDE = 32767;

struct TArguments {
  TScreenSourceType Source = ssMonitor;
  TRect Region;
  int32_t Monitor = 0;
  HWND Window = 0;
  bool WithCursor = true;
  std::string Output;
  bool Help = false;
};

// A failure with its exit status; the message is one sentence for the user.
struct TFailure {
  int Status;
  std::string Message;
};

[[noreturn]] void BadArguments(const std::string& AProblem) { throw TFailure{2, AProblem + "; " + USAGE}; }

std::optional<int64_t> ParseInteger(const std::string& AText, bool AAllowHex) {
  if (AText.empty()) return std::nullopt;
  int Base = 10;
  const char* Begin = AText.c_str();
  if (AAllowHex && AText.size() > 2 && AText[0] == '0' && (AText[1] == 'x' || AText[1] == 'X')) {
    Base = 16;
    Begin += 2;
  }
  if (*Begin == '+' || std::isspace(static_cast<unsigned char>(*Begin))) return std::nullopt;
  if (Base == 16 && *Begin == '-') return std::nullopt;
  errno = 0;
  char* End = nullptr;
  const long long V = std::strtoll(Begin, &End, Base);
  if (errno != 0 || End == Begin || *End != '\0') return std::nullopt;
  return V;
}

TRect ParseRegion(const std::string& AText) {
  std::vector<std::string> Parts;
  size_t Start = 0;
  for (;;) {
    const size_t Comma = AText.find(',', Start);
    Parts.push_back(AText.substr(Start, Comma - Start));
    if (Comma == std::string::npos) break;
    Start = Comma + 1;
  }
  if (Parts.size() != 4) BadArguments("--region takes four numbers X,Y,W,H, not \"" + AText + "\"");
  int64_t V[4];
  for (int I = 0; I < 4; ++I) {
    const auto N = ParseInteger(Parts[static_cast<size_t>(I)], false);
    if (!N) BadArguments("--region takes four numbers X,Y,W,H, not \"" + AText + "\"");
    V[I] = *N;
  }
  if (V[0] < -MAX_SIDE * 2 || V[0] > MAX_SIDE * 2 || V[1] < -MAX_SIDE * 2 || V[1] > MAX_SIDE * 2)
    BadArguments("The region's corner lies far outside any screen");
  if (V[2] <= 0 || V[3] <= 0 || V[2] > MAX_SIDE || V[3] > MAX_SIDE)
    BadArguments("The region's width and height must be between 1 and 32767 pixels");
  return Rect(static_cast<int32_t>(V[0]), static_cast<int32_t>(V[1]), static_cast<int32_t>(V[0] + V[2]),
              static_cast<int32_t>(V[1] + V[3]));
}

TArguments ParseArguments(int argc, char** argv) {
  TArguments A;
  bool SourceGiven = false;
  const auto TakeSource = [&] {
    if (SourceGiven) BadArguments("Give only one of --region, --monitor and --window");
    SourceGiven = true;
  };
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    const auto Value = [&]() -> std::string {
      if (I + 1 >= argc) BadArguments(Arg + " needs a value");
      return argv[++I];
    };
    if (Arg == "--help" || Arg == "-h") {
      A.Help = true;
    } else if (Arg == "--region") {
      TakeSource();
      A.Source = ssRegion;
      A.Region = ParseRegion(Value());
    } else if (Arg == "--monitor") {
      TakeSource();
      const std::string V = Value();
      const auto N = ParseInteger(V, false);
      if (!N || *N < 0 || *N > INT32_MAX) BadArguments("--monitor takes a monitor number from 0 up, not \"" + V + "\"");
      A.Source = ssMonitor;
      A.Monitor = static_cast<int32_t>(*N);
    } else if (Arg == "--window") {
      TakeSource();
      const std::string V = Value();
      const auto N = ParseInteger(V, true);
      if (!N || *N <= 0) BadArguments("--window takes a window id such as 0x1a00007 or 27262983, not \"" + V + "\"");
      A.Source = ssWindow;
      A.Window = static_cast<HWND>(*N);
    } else if (Arg == "--no-cursor") {
      A.WithCursor = false;
    } else if (Arg.size() > 1 && Arg[0] == '-') {
      BadArguments("Unknown option " + Arg);
    } else if (!A.Output.empty()) {
      BadArguments("Give one output file, not \"" + A.Output + "\" and \"" + Arg + "\"");
    } else {
      A.Output = Arg;
    }
  }
  if (!A.Help && A.Output.empty()) BadArguments("The output file is missing");
  return A;
}

// The bitmap's rows (bottom-up in memory, pf32bit BGRX) as an opaque top-down image.
QImage ToImage(const TBitmap& ABitmap) {
  QImage Image(ABitmap.Width(), ABitmap.Height(), QImage::Format_RGB32);
  if (Image.isNull()) throw TFailure{1, "There is not enough memory for the picture."};
  for (int32_t Y = 0; Y < ABitmap.Height(); ++Y) {
    const auto* Src = static_cast<const uint8_t*>(ABitmap.ScanLine(Y));
    auto* Dst = reinterpret_cast<uint32_t*>(Image.scanLine(Y));
    for (int32_t X = 0; X < ABitmap.Width(); ++X) {
      uint32_t P;
      std::memcpy(&P, Src + 4 * X, 4);
      Dst[X] = 0xFF000000u | P;  // B, G, R in the low three bytes, as Qt keeps 0xffRRGGBB
    }
  }
  return Image;
}

// Written through a temporary file that replaces OUTPUT only when complete, so a failure never
// leaves a partial picture behind.
void WritePng(const QImage& AImage, const std::string& APath) {
  const QString Path = QString::fromStdString(APath);
  QSaveFile File(Path);
  if (!File.open(QIODevice::WriteOnly))
    throw TFailure{1, "Cannot write \"" + APath + "\": " + File.errorString().toStdString() + "."};
  QImageWriter Writer(&File, "png");
  if (!Writer.write(AImage)) {
    File.cancelWriting();
    throw TFailure{1, "Cannot write \"" + APath + "\": " + Writer.errorString().toStdString() + "."};
  }
  if (!File.commit()) throw TFailure{1, "Cannot write \"" + APath + "\": " + File.errorString().toStdString() + "."};
}

// The picture replaces OUTPUT through a rename: an existing device, FIFO or socket (or a link
// to one) would be replaced by a plain file, so such an output is refused before anything.
void RefuseSpecialOutput(const std::string& APath) {
  if (const std::string Kind = NonRegularFileKind(APath); !Kind.empty())
    throw TFailure{1, "\"" + APath + "\" is " + Kind +
                          ", not a regular file; give the name of a new or an existing regular file."};
}

std::string Hex(uint64_t AValue) {
  char Buf[24];
  std::snprintf(Buf, sizeof Buf, "0x%llx", static_cast<unsigned long long>(AValue));
  return Buf;
}

int Run(int argc, char** argv) {
  const TArguments A = ParseArguments(argc, argv);
  if (A.Help) {
    std::printf("%s\n", USAGE);
    return 0;
  }
  RefuseSpecialOutput(A.Output);

  InstallScreenDevice(CreateX11Screen());
  TScreenCapture Capture(nullptr);
  Capture.SetPixelFormat(pf32bit);
  Capture.SetWithCursor(A.WithCursor);
  switch (A.Source) {
    case ssRegion:
      Capture.SetScreenSourceType(ssRegion);
      Capture.SetX(A.Region.Left);
      Capture.SetY(A.Region.Top);
      Capture.SetWidth(A.Region.Width());
      Capture.SetHeight(A.Region.Height());
      break;
    case ssMonitor:
      if (A.Monitor >= Screen->MonitorCount())
        throw TFailure{1, "There is no monitor " + std::to_string(A.Monitor) + ": the screen has " +
                              std::to_string(Screen->MonitorCount()) + " (numbered from 0)."};
      Capture.SetMonitorNo(A.Monitor);
      break;
    case ssWindow: {
      TRect R;
      if (!GetWindowRect(A.Window, R)) throw TFailure{1, "There is no window with the id " + Hex(A.Window) + "."};
      Capture.SetScreenSourceType(ssWindow);
      Capture.SetTargetHandle(A.Window);
      break;
    }
  }
  Capture.Capture();
  const TBitmap& Bitmap = *Capture.Bitmap();
  // The window may have gone between the check and the capture.
  if (Bitmap.Empty()) throw TFailure{1, "The area to capture is empty."};
  WritePng(ToImage(Bitmap), A.Output);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int Status = 1;
  std::string Message;
  try {
    Status = Run(argc, argv);
  } catch (const TFailure& F) {
    Status = F.Status;
    Message = F.Message;
  } catch (const Exception& E) {
    Message = E.Message();
  } catch (const std::bad_alloc&) {
    Message = "There is not enough memory for the picture.";
  } catch (const std::exception& E) {
    Message = E.what();
  }
  InstallScreenDevice(nullptr);
  if (!Message.empty()) std::fprintf(stderr, "capture-shot: %s\n", Message.c_str());
  return Status;
}
