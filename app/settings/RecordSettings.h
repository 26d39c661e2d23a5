#pragma once
// What a recording records: the one settings value shared by the window, the command line and
// the saved settings. Plain data; every value is checked in PlanRecording, which refuses a bad
// one with one sentence naming it (ESettingsError) before any file is made.
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Types.h"
#include "platform/screen/ScreenDevice.h"

// A refused setting; Message() is one sentence for the user naming the value.
class ESettingsError : public Exception {
public:
  using Exception::Exception;
  std::string ClassName() const override { return "ESettingsError"; }
};

enum TSourceKind : uint8_t {
  skArea,     // 640 x 480 at the top-left of monitor 0
  skMonitor,  // the whole monitor MonitorNo
  skWindow,   // the outer rectangle of Window, followed as it moves
  skRegion    // X, Y, Width, Height in screen coordinates
};

struct TSourceSetting {
  TSourceKind Kind = skArea;
  int32_t MonitorNo = 0;
  HWND Window = 0;
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const TSourceSetting&) const = default;
};

enum TOutputKind : uint8_t {
  okBesideProgram,  // Test.avi in the folder of the executable
  okFile,           // OutputPath is the file
  okFolder          // OutputPath is a folder; each recording gets a date-and-time name there
};

// The file's container: AVI (H.264 + MP3, the plain Start's), MP4 (H.264 + AAC, in fragments,
// which web browsers play) or Matroska (H.264 + AAC).
enum TFileFormat : uint8_t { ffAvi, ffMp4, ffMkv };

// The video quality: QUALITY_BITRATE keeps a mean bit rate (VideoBitrate, or the scaled one);
// 0 .. MAX_QUALITY_CRF is x264's constant quality (CRF, lower is better) with the bit rate as
// its ceiling. The named levels are the CRF numbers of the video file library's levels.
inline constexpr int32_t QUALITY_BITRATE = -1;
inline constexpr int32_t MAX_QUALITY_CRF = 51;
inline constexpr int32_t QUALITY_LOW = 28;
inline constexpr int32_t QUALITY_MEDIUM = 23;
inline constexpr int32_t QUALITY_HIGH = 18;
inline constexpr int32_t QUALITY_NEAR_LOSSLESS = 12;

// What a plain Start records: the area of SCREEN_WIDTH x SCREEN_HEIGHT at the top-left of
// monitor 0, at DEFAULT_FRAME_RATE, into DEFAULT_FILE_NAME next to the program.
inline constexpr int32_t SCREEN_WIDTH = 640;
inline constexpr int32_t SCREEN_HEIGHT = 480;
inline constexpr int32_t DEFAULT_FRAME_RATE = 10;
inline constexpr const char* DEFAULT_FILE_NAME = "Test.avi";
// The longest "start in" (--delay and the window's box), in seconds.
inline constexpr int32_t MAX_START_DELAY = 10;

constexpr int32_t MIN_FRAME_RATE = 1;
constexpr int32_t MAX_FRAME_RATE = 60;
// What the video file library takes.
constexpr int32_t MIN_VIDEO_BITRATE = 10000;
constexpr int32_t MAX_VIDEO_BITRATE = 100000000;
constexpr int32_t MAX_FRAME_SIDE = 4096;

struct TRecordSettings {
  TSourceSetting Source;
  int32_t FrameRate = DEFAULT_FRAME_RATE;
  int32_t VideoBitrate = 0;  // bit/s; 0: scaled from the frame size and rate (ScaledVideoBitrate)
  // "default" (the system's default input), "none" (silence at the clock rate), "mix" (the
  // default input with the default output's sound), a source name, or "SOURCE1+SOURCE2".
  std::string Audio = "default";
  TOutputKind Output = okBesideProgram;
  std::string OutputPath;
  TFileFormat Format = ffAvi;  // an okFile whose extension names a format is written in that one
  int32_t Quality = QUALITY_BITRATE;  // or a CRF, 0 .. MAX_QUALITY_CRF
  bool operator==(const TRecordSettings&) const = default;
};

// "avi", "mp4", "mkv": the words of --format and of the saved settings.
const char* FormatWord(TFileFormat AFormat);
// ".avi", ".mp4", ".mkv".
const char* FormatExtension(TFileFormat AFormat);
// The reverse of FormatWord; raises ESettingsError naming the text.
TFileFormat ParseFormat(const std::string& AText);
// The format a file name's extension names (any case), if it names one.
std::optional<TFileFormat> FormatOfPath(const std::string& APath);

// "low", "medium", "high", "near-lossless" for the levels, the CRF number otherwise, "" for
// the bit-rate mode.
std::string QualityText(int32_t AQuality);
// A level's name or a CRF number 0 .. MAX_QUALITY_CRF; "" is the bit-rate mode. Raises
// ESettingsError naming the text.
int32_t ParseQuality(const std::string& AText);

// AText as a message shows a value: whole when short, otherwise cut (at a character's
// boundary) with "…" and its length, so that no message becomes a page.
std::string MessageValue(const std::string& AText);

// The folder a plain Start writes DEFAULT_FILE_NAME into: AProgramFolder when it can be
// written, otherwise the user's videos folder ($XDG_VIDEOS_DIR, the one named in
// user-dirs.dirs, else ~/Videos), made when missing. Both end in "/". AInVideos says which.
// Raises ESettingsError when neither can be written.
std::string BesideProgramFolder(const std::string& AProgramFolder, bool& AInVideos);

// Runs at the start of every PlanRecording, before the screen is read, to have the screen
// there (a portal asks the user for it then); raises ESettingsError with its sentence when
// it cannot be had. Empty (the default): the screen installed is used as it is. Main thread.
void SetScreenPreparer(std::function<void()> APrepare);

// "area", "monitor:1", "window:0x1a00007", "region:10,20,640,360".
std::string SourceText(const TSourceSetting& ASource);
// The reverse of SourceText; a window id may be decimal or 0x-hex. Raises ESettingsError for
// text that is none of the four forms.
TSourceSetting ParseSource(const std::string& AText);

// Rounded down to the next even number (H.264 takes 4:2:0 pictures of even sizes only).
int32_t EvenDown(int32_t AValue);

// The video bit rate for a frame size and rate: 400 000 bit/s for 640 x 480 at 10 fps, grown
// with (pixels x frames per second) to the power 0.75, rounded to 1 000 bit/s and kept within
// 100 000 .. 20 000 000 bit/s.
int32_t ScaledVideoBitrate(int32_t AWidth, int32_t AHeight, int32_t AFrameRate);

// AFolder + "/Vistrel YYYY-MM-DD HH-MM-SS.avi" in local time, or with " (2)", " (3)", ... before
// ".avi" while ATaken says the name is taken; AExtension in place of ".avi" where given.
std::string DateTimeFileName(const std::string& AFolder, std::time_t ANow,
                             const std::function<bool(const std::string&)>& ATaken,
                             const char* AExtension = ".avi");

// A recording as the recorder carries it out, worked out from the settings at Start.
struct TRecordPlan {
  TSourceKind Kind = skArea;
  int32_t MonitorNo = 0;
  HWND Window = 0;
  TPoint Position;                // the area's top-left corner on the screen at Start
  int32_t Width = 0, Height = 0;  // the frame size: even, 2 .. MAX_FRAME_SIDE
  int32_t FrameRate = DEFAULT_FRAME_RATE;
  int32_t VideoBitrate = 400000;
  int32_t AudioDevice = -1;  // for TWaveIn::Start; -1 is WAVE_MAPPER
  std::string Path;
  TFileFormat Format = ffAvi;
  int32_t Quality = QUALITY_BITRATE;
  // A constant quality's bit-rate ceiling: the bit rate chosen; 0, none chosen: the video
  // file library's own (it grows with the frame size).
  int32_t VideoBitrateCeiling = 0;
  // okBesideProgram only: the program's folder could not be written, so Path is in the
  // user's videos folder.
  bool InVideosFolder = false;
};

// The checks that need nothing but the values themselves (ranges, sizes, the forms of the
// sound input and output); raises ESettingsError with the sentence for the first value refused.
void CheckSettings(const TRecordSettings& ASettings);

// Checks every setting (CheckSettings first) against the screen, the sound inputs and the file system as they are
// now and works out the recording; raises ESettingsError with the sentence for the first value
// refused. ANow names date-and-time files. Main thread.
TRecordPlan PlanRecording(const TRecordSettings& ASettings, std::time_t ANow);
