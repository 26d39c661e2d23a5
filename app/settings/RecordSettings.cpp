/*
 * Turns what the user asked for into a plan a recording can start from, and converts sources,
 * formats and qualities between text and values. PlanRecording checks the settings on their own
 * first, then resolves the source against the live screen, the sound input against the installed
 * inputs and the output against the disk. What cannot be met raises ESettingsError with a sentence
 * meant for the user. The state kept between calls is the screen preparer and the set of file
 * names already handed out, the latter used under a lock.
 */
#include "app/settings/RecordSettings.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "app/settings/SoundInputs.h"
#include "base/Disk.h"
#include "platform/screen/Screen.h"

namespace {

// The reference point of ScaledVideoBitrate: this many pixels per second get BASE_BITRATE.
// Starting from a double keeps the product out of integer arithmetic.
constexpr double BASE_PIXEL_RATE = double{SCREEN_WIDTH} * SCREEN_HEIGHT * DEFAULT_FRAME_RATE;
constexpr double BASE_BITRATE = 400000;
constexpr int32_t BITRATE_FLOOR = 100000;
constexpr int32_t BITRATE_CAP = 20000000;
// The longest value a message shows whole, in bytes.
constexpr size_t MAX_MESSAGE_VALUE = 160;

// Appended rather than added up: GCC 12 sees an overlap that is not there in "\"" + S (-Wrestrict).
std::string Quoted(const std::string& AText) {
  std::string Q(1, '"');
  return Q.append(MessageValue(AText)).append(1, '"');
}

// Built on first use, so SetScreenPreparer works even while other static objects are still being
// constructed. It starts empty, which PlanRecording takes as nothing to prepare.
std::function<void()>& ScreenPreparer() {
  static std::function<void()> Prepare;
  return Prepare;
}

struct TFormatName {
  TFileFormat Format;
  const char* Word;
  const char* Extension;
};
// Extensions must be lower case and carry their dot, because FormatOfPath lowers the path's
// extension and compares it dot included. The words are matched exactly, so "MP4" is no format
// word.
constexpr TFormatName FORMAT_NAMES[] = {{ffAvi, "avi", ".avi"}, {ffMp4, "mp4", ".mp4"}, {ffMkv, "mkv", ".mkv"}};

struct TQualityName {
  int32_t Crf;
  const char* Word;
};
constexpr TQualityName QUALITY_NAMES[] = {
    {QUALITY_LOW, "low"}, {QUALITY_MEDIUM, "medium"}, {QUALITY_HIGH, "high"}, {QUALITY_NEAR_LOSSLESS, "near-lossless"}};

// A whole decimal number, or 0x-hex where AHex allows; nothing else around it.
template <class T>
bool ParseNumber(const std::string& AText, T& AValue, bool AHex = false) {
  const char* First = AText.data();
  const char* Last = First + AText.size();
  int Base = 10;
  // "0x" alone is not taken as hex: it goes on as decimal, stops at the x and is refused. "0x1f"
  // gives 31.
  if (AHex && AText.size() > 2 && AText[0] == '0' && (AText[1] == 'x' || AText[1] == 'X')) {
    First += 2;
    Base = 16;
  }
  if (First == Last) return false;
  const auto [End, Ec] = std::from_chars(First, Last, AValue, Base);
  // Both tests are needed: from_chars is content with "12a" and stores 12, and only End shows that
  // text was left over. AValue may therefore have changed even when the result is false.
  return Ec == std::errc{} && End == Last;
}

// Empty parts are kept and there is at least one part: "" gives one empty string, "a+" gives "a"
// and "". CheckSettings relies on this to find missing names.
std::vector<std::string> Split(const std::string& AText, char ASep) {
  std::vector<std::string> Parts;
  size_t From = 0;
  for (;;) {
    const size_t At = AText.find(ASep, From);
    Parts.push_back(AText.substr(From, At == std::string::npos ? std::string::npos : At - From));
    if (At == std::string::npos) return Parts;
    From = At + 1;
  }
}

std::string WindowText(HWND AWindow) {
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "0x%llx", static_cast<unsigned long long>(AWindow));
  return Buf;
}

std::string RegionText(const TSourceSetting& S) {
  return std::to_string(S.X) + "," + std::to_string(S.Y) + "," + std::to_string(S.Width) + "," +
         std::to_string(S.Height);
}

bool IsFolder(const std::string& APath) {
  struct stat St {};
  // stat follows symbolic links, so a link to a folder counts as a folder.
  return stat(APath.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

// Creating a file in a folder takes search permission as well as write permission, hence both
// bits.
bool Writable(const std::string& AFolder) { return access(AFolder.c_str(), W_OK | X_OK) == 0; }

// AWhat names the folder, quoted path included.
void CheckFolder(const std::string& AFolder, const std::string& AWhat) {
  struct stat St {};
  if (stat(AFolder.c_str(), &St) != 0) {
    // errno still belongs to the failed stat here; a call placed in between could overwrite it.
    // PATH_MAX counts the closing null byte, so the message gives one less.
    if (errno == ENAMETOOLONG)
      throw ESettingsError(AWhat + " is too long a path: a name in it takes at most " + std::to_string(NAME_MAX) +
                           " bytes, the whole path " + std::to_string(PATH_MAX - 1) + ".");
    if (errno == ENOTDIR) throw ESettingsError(AWhat + " cannot be reached: a part of its path is a file.");
    throw ESettingsError(AWhat + " does not exist.");
  }
  if (!S_ISDIR(St.st_mode))
    throw ESettingsError(AWhat + (S_ISREG(St.st_mode) ? " is a file, not a folder." : " is not a folder."));
  if (!Writable(AFolder)) throw ESettingsError(AWhat + " cannot be written to.");
}

std::string WithSlash(std::string AFolder) {
  if (AFolder.empty() || AFolder.back() != '/') AFolder += '/';
  return AFolder;
}

// An empty HOME is treated like a missing one; then the user database is asked, and the root
// folder is the last resort, so the result can be put in front of a path.
std::string HomeFolder() {
  if (const char* Home = std::getenv("HOME"); Home && *Home) return Home;
  if (const passwd* Pw = getpwuid(getuid()); Pw && Pw->pw_dir) return Pw->pw_dir;
  return "/";
}

// XDG_VIDEOS_DIR as user-dirs.dirs writes it: XDG_VIDEOS_DIR="$HOME/Videos" or an absolute
// path; "" when the file does not name it.
std::string VideosFolderOfUserDirs(const std::string& AHome) {
  const char* Config = std::getenv("XDG_CONFIG_HOME");
  const std::string File = (Config && *Config ? std::string(Config) : AHome + "/.config") + "/user-dirs.dirs";
  struct stat St {};
  // Only a regular file is opened: opening a named pipe would block until somebody writes to it.
  if (stat(File.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) return "";
  std::ifstream In(File);
  std::string Line;
  const std::string Key = "XDG_VIDEOS_DIR=";
  while (std::getline(In, Line)) {
    // The key must stand at the very start, which also skips lines commented out with #. The first
    // line that matches decides, even when its value turns out unusable.
    if (Line.rfind(Key, 0) != 0) continue;
    std::string V = Line.substr(Key.size());
    if (V.size() >= 2 && V.front() == '"' && V.back() == '"') V = V.substr(1, V.size() - 2);
    // The 5 is the length of "$HOME": with a home of /home/u, "$HOME/Videos" becomes
    // "/home/u/Videos". Other variables are not expanded, and a value that is still not absolute
    // gives "".
    if (V.rfind("$HOME", 0) == 0) V = AHome + V.substr(5);
    return !V.empty() && V.front() == '/' ? V : "";
  }
  return "";
}

std::string VideosFolder() {
  // A relative path in the variable is passed over, since it would depend on the current folder.
  if (const char* Dir = std::getenv("XDG_VIDEOS_DIR"); Dir && *Dir == '/') return Dir;
  const std::string Home = HomeFolder();
  const std::string Named = VideosFolderOfUserDirs(Home);
  return Named.empty() ? Home + "/Videos" : Named;
}

// Names handed out in this run: a recording whose file is not there yet keeps its name.
std::mutex NamesLock;
// Touched with NamesLock held. Names are added and not taken out, so a recording that fails to
// start still uses up its name for this run.
std::set<std::string>& IssuedNames() {
  static std::set<std::string> Names;
  return Names;
}

std::string BesideProgramName(TFileFormat AFormat) {
  if (AFormat == ffAvi) return DEFAULT_FILE_NAME;
  std::string Name = DEFAULT_FILE_NAME;
  // Cuts at the last dot to swap the extension, so DEFAULT_FILE_NAME must contain one; without it
  // resize would throw.
  Name.resize(Name.rfind('.'));
  return Name.append(FormatExtension(AFormat));
}

// Returns the path to write and creates no file. AInVideos is set by the beside-program case
// alone; the other cases leave it as the caller had it. For okFile the path comes back unchanged,
// even if its extension differs from S.Format.
std::string OutputPathOf(const TRecordSettings& S, std::time_t ANow, bool& AInVideos) {
  switch (S.Output) {
    case okBesideProgram: {
      std::string Path = BesideProgramFolder(GetExecPath(), AInVideos);
      return Path.append(BesideProgramName(S.Format));
    }
    case okFile: {
      if (IsFolder(S.OutputPath))
        throw ESettingsError("The output file " + Quoted(S.OutputPath) + " is a folder; give a file name.");
      std::string Folder = ExtractFilePath(S.OutputPath);
      if (Folder.empty()) Folder = ".";
      CheckFolder(Folder, "The folder " + Quoted(Folder) + " of the output file");
      return S.OutputPath;
    }
    case okFolder: {
      CheckFolder(S.OutputPath, "The output folder " + Quoted(S.OutputPath));
      // Held from the search to the insert, so two plans made in the same second cannot both find
      // the same name free. The disk check alone would not do, as the first file may not exist
      // yet.
      std::lock_guard L(NamesLock);
      const std::string Name = DateTimeFileName(
          S.OutputPath, ANow,
          [](const std::string& AName) { return IssuedNames().count(AName) > 0 || access(AName.c_str(), F_OK) == 0; },
          FormatExtension(S.Format));
      IssuedNames().insert(Name);
      return Name;
    }
  }
  throw ESettingsError("The output kind " + std::to_string(S.Output) + " is unknown.");
}

// Expects text that passed CheckSettings: one or two names, none empty. -1 stands for the default
// input, which is why "default" works without any installed ISoundInputs.
int32_t AudioDeviceOf(const std::string& AAudio) {
  if (AAudio == "default") return -1;
  std::shared_ptr<ISoundInputs> Inputs = InstalledSoundInputs();
  if (!Inputs)
    throw ESettingsError("The sound input " + Quoted(AAudio) +
                         " cannot be chosen here: only the default input is available.");
  if (AAudio == "none") return Inputs->SilenceDeviceID();
  if (AAudio == "mix") return Inputs->MixDeviceID(-1, Inputs->DefaultMonitorDeviceID());
  std::vector<int32_t> Devices;
  // In a pair each name is looked up alone, so the message can name the one that failed.
  // "default+NAME" mixes -1 with the device of NAME.
  for (const std::string& N : Split(AAudio, '+')) {
    try {
      Devices.push_back(N == "default" ? -1 : Inputs->SourceDeviceID(N));
    } catch (const std::exception&) {
      throw ESettingsError("The sound input " + Quoted(N) + " does not exist; vistrel --list-audio lists the inputs.");
    }
  }
  return Devices.size() == 1 ? Devices[0] : Inputs->MixDeviceID(Devices[0], Devices[1]);
}

// AWidth x AHeight as the screen has it; the frame is that rounded down to even sizes.
void CheckFrameSize(const std::string& AWhat, int32_t AWidth, int32_t AHeight) {
  // Messages give the size as measured, while the tests use the rounded one: a width of 3 passes
  // as 2, a width of 1 rounds to 0 and is refused.
  const std::string Size = std::to_string(AWidth) + " x " + std::to_string(AHeight);
  if (EvenDown(AWidth) < 2 || EvenDown(AHeight) < 2)
    throw ESettingsError(AWhat + " is " + Size + " pixels; a recording needs at least 2 x 2.");
  if (EvenDown(AWidth) > MAX_FRAME_SIDE || EvenDown(AHeight) > MAX_FRAME_SIDE)
    throw ESettingsError(AWhat + " is " + Size + " pixels, larger than the 4096 x 4096 a video file takes.");
}

}  // namespace

// Writes the form ParseSource reads, so a source survives being saved and read back. A kind
// outside the four is written as "area".
std::string SourceText(const TSourceSetting& ASource) {
  switch (ASource.Kind) {
    case skArea: return "area";
    case skMonitor: return "monitor:" + std::to_string(ASource.MonitorNo);
    case skWindow: return "window:" + WindowText(ASource.Window);
    case skRegion: return "region:" + RegionText(ASource);
  }
  return "area";
}

// Checks the form only. "monitor:-1" or a region of odd width parses here and is refused later, by
// PlanRecording or CheckSettings.
TSourceSetting ParseSource(const std::string& AText) {
  TSourceSetting S;
  const size_t Colon = AText.find(':');
  const std::string Kind = AText.substr(0, Colon);
  const std::string Rest = Colon == std::string::npos ? "" : AText.substr(Colon + 1);
  bool Ok = false;
  // "area" takes no argument, so "area:" is refused, while the other kinds are refused without
  // their colon.
  if (Kind == "area" && Colon == std::string::npos) {
    S.Kind = skArea;
    Ok = true;
  } else if (Kind == "monitor" && Colon != std::string::npos) {
    S.Kind = skMonitor;
    Ok = ParseNumber(Rest, S.MonitorNo);
  } else if (Kind == "window" && Colon != std::string::npos) {
    S.Kind = skWindow;
    unsigned long long Id = 0;
    Ok = ParseNumber(Rest, Id, true);
    S.Window = static_cast<HWND>(Id);
  } else if (Kind == "region" && Colon != std::string::npos) {
    S.Kind = skRegion;
    const std::vector<std::string> P = Split(Rest, ',');
    Ok = P.size() == 4 && ParseNumber(P[0], S.X) && ParseNumber(P[1], S.Y) && ParseNumber(P[2], S.Width) &&
         ParseNumber(P[3], S.Height);
  }
  if (!Ok)
    throw ESettingsError("The source " + Quoted(AText) + " is none of area, monitor:N, window:ID or region:X,Y,W,H.");
  return S;
}

const char* FormatWord(TFileFormat AFormat) {
  for (const TFormatName& N : FORMAT_NAMES)
    if (N.Format == AFormat) return N.Word;
  return "avi";
}

const char* FormatExtension(TFileFormat AFormat) {
  for (const TFormatName& N : FORMAT_NAMES)
    if (N.Format == AFormat) return N.Extension;
  return ".avi";
}

TFileFormat ParseFormat(const std::string& AText) {
  for (const TFormatName& N : FORMAT_NAMES)
    if (AText == N.Word) return N.Format;
  throw ESettingsError("The format " + Quoted(AText) + " is none of avi, mp4 or mkv.");
}

std::optional<TFileFormat> FormatOfPath(const std::string& APath) {
  const size_t Dot = APath.rfind('.');
  // A slash after the last dot means the dot belongs to a folder: "/a.b/clip" has no extension.
  if (Dot == std::string::npos || APath.find('/', Dot) != std::string::npos) return std::nullopt;
  std::string Ext = APath.substr(Dot);
  // tolower is undefined for negative values, which bytes of non-ASCII names can be as plain char;
  // the cast to unsigned char prevents that.
  for (char& C : Ext) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  for (const TFormatName& N : FORMAT_NAMES)
    if (Ext == N.Extension) return N.Format;
  return std::nullopt;
}

// The counterpart of ParseQuality: "" stands for QUALITY_BITRATE in both. A number equal to a
// named quality comes back as its word.
std::string QualityText(int32_t AQuality) {
  if (AQuality == QUALITY_BITRATE) return "";
  for (const TQualityName& N : QUALITY_NAMES)
    if (N.Crf == AQuality) return N.Word;
  return std::to_string(AQuality);
}

int32_t ParseQuality(const std::string& AText) {
  if (AText.empty()) return QUALITY_BITRATE;
  for (const TQualityName& N : QUALITY_NAMES)
    if (AText == N.Word) return N.Crf;
  int32_t Crf = 0;
  if (!ParseNumber(AText, Crf) || Crf < 0 || Crf > MAX_QUALITY_CRF)
    throw ESettingsError("The quality " + Quoted(AText) +
                         " is none of low, medium, high, near-lossless or a CRF number from 0 (best) to 51.");
  return Crf;
}

std::string MessageValue(const std::string& AText) {
  if (AText.size() <= MAX_MESSAGE_VALUE) return AText;
  // Leaves room for the ellipsis and the byte count. A plain ASCII value of 200 bytes shows its
  // first 120, then "… (200 bytes)".
  size_t Cut = MAX_MESSAGE_VALUE - 40;
  // Not inside a UTF-8 sequence: back to the byte that starts a character.
  while (Cut > 0 && (static_cast<unsigned char>(AText[Cut]) & 0xC0) == 0x80) --Cut;
  return AText.substr(0, Cut) + "… (" + std::to_string(AText.size()) + " bytes)";
}

// The program's own folder wins when it can be written to; otherwise the videos folder is used and
// created if needed. AInVideos becomes true only once that folder has passed its check.
std::string BesideProgramFolder(const std::string& AProgramFolder, bool& AInVideos) {
  AInVideos = false;
  if (Writable(AProgramFolder)) return WithSlash(AProgramFolder);
  const std::string Videos = VideosFolder();
  std::error_code Ec;
  // The error code is not looked at: it keeps the call from throwing, and CheckFolder then tells
  // the user what is wrong with the folder.
  std::filesystem::create_directories(Videos, Ec);
  CheckFolder(Videos, "The program's folder " + Quoted(AProgramFolder) +
                          " cannot be written to, and the videos folder " + Quoted(Videos));
  AInVideos = true;
  return WithSlash(Videos);
}

void SetScreenPreparer(std::function<void()> APrepare) { ScreenPreparer() = std::move(APrepare); }

// Rounds towards minus infinity, also below zero where % gives -1: 5 becomes 4 and -3 becomes -4.
int32_t EvenDown(int32_t AValue) { return AValue - (AValue % 2 + 2) % 2; }

int32_t ScaledVideoBitrate(int32_t AWidth, int32_t AHeight, int32_t AFrameRate) {
  const double PixelRate = std::max(0.0, static_cast<double>(AWidth) * AHeight * AFrameRate);
  // The power lets the rate grow more slowly than the picture: 16 times the base pixel rate gets 8
  // times the bits, 3200000. Four times gets about 1131371, rounded to 1131000. A pixel rate of
  // zero ends at BITRATE_FLOOR.
  const double Bits = BASE_BITRATE * std::pow(PixelRate / BASE_PIXEL_RATE, 0.75);
  const double Rounded = std::round(Bits / 1000) * 1000;
  return static_cast<int32_t>(std::clamp(Rounded, double{BITRATE_FLOOR}, double{BITRATE_CAP}));
}

std::string DateTimeFileName(const std::string& AFolder, std::time_t ANow,
                             const std::function<bool(const std::string&)>& ATaken, const char* AExtension) {
  std::tm Local{};
  localtime_r(&ANow, &Local);
  char Stamp[32];
  std::strftime(Stamp, sizeof Stamp, "%Y-%m-%d %H-%M-%S", &Local);
  std::string Folder = AFolder;
  if (Folder.empty() || Folder.back() != '/') Folder += '/';
  const std::string Stem = Folder + "Vistrel " + Stamp;
  std::string Name = Stem + AExtension;
  // Numbering starts at 2 because the plain name counts as the first. An empty ATaken accepts the
  // plain name at once; otherwise the loop runs until ATaken answers false.
  for (int N = 2; ATaken && ATaken(Name); ++N) Name = Stem + " (" + std::to_string(N) + ")" + AExtension;
  return Name;
}

// Needs neither screen, sound server nor disk, so it can be called before any of them is used. The
// first rule broken is the one reported.
void CheckSettings(const TRecordSettings& S) {
  if (S.FrameRate < MIN_FRAME_RATE || S.FrameRate > MAX_FRAME_RATE)
    throw ESettingsError("The frame rate " + std::to_string(S.FrameRate) + " is outside 1 to 60 frames per second.");
  // 0 is let through: it asks PlanRecording to work the rate out from the frame size.
  if (S.VideoBitrate != 0 && (S.VideoBitrate < MIN_VIDEO_BITRATE || S.VideoBitrate > MAX_VIDEO_BITRATE))
    throw ESettingsError("The video bit rate " + std::to_string(S.VideoBitrate) +
                         " is outside 10000 to 100000000 bit/s.");
  if (S.Source.Kind == skRegion) {
    const std::string What = "The region " + RegionText(S.Source);
    if (S.Source.Width < 2 || S.Source.Height < 2)
      throw ESettingsError(What + " is too small: width and height must be at least 2 pixels.");
    // A region is refused when odd, whereas monitors and windows are rounded down: its size was
    // given explicitly.
    if (S.Source.Width % 2 != 0 || S.Source.Height % 2 != 0)
      throw ESettingsError(What + " has an odd width or height; the video takes even sizes only.");
    if (S.Source.Width > MAX_FRAME_SIDE || S.Source.Height > MAX_FRAME_SIDE)
      throw ESettingsError(What + " is larger than the 4096 x 4096 a video file takes.");
    // Added in 64 bits, because the sum itself could overflow: X = 2147483647 with a width of 2
    // would wrap in 32 bits and slip past the test.
    if (static_cast<int64_t>(S.Source.X) + S.Source.Width > INT32_MAX ||
        static_cast<int64_t>(S.Source.Y) + S.Source.Height > INT32_MAX)
      throw ESettingsError(What + " reaches beyond the screen's coordinates.");
  }
  if (S.Audio.empty()) throw ESettingsError("No sound input was given; say default, none or a source name.");
  const std::vector<std::string> Names = Split(S.Audio, '+');
  if (Names.size() > 2) throw ESettingsError("The sound input " + Quoted(S.Audio) + " mixes more than two sources.");
  for (const std::string& N : Names)
    if (N.empty()) throw ESettingsError("The sound input " + Quoted(S.Audio) + " has an empty source name.");
  if (S.Output == okFile && S.OutputPath.empty()) throw ESettingsError("No output file was given.");
  if (S.Output == okFolder && S.OutputPath.empty()) throw ESettingsError("No output folder was given.");
  // This test and the next rely on okFolder and ffMkv being the highest values of their enums; a
  // value added after them is refused until these lines change.
  if (S.Output > okFolder) throw ESettingsError("The output kind " + std::to_string(S.Output) + " is unknown.");
  if (S.Format > ffMkv) throw ESettingsError("The format " + std::to_string(S.Format) + " is unknown.");
  if (S.Quality != QUALITY_BITRATE && (S.Quality < 0 || S.Quality > MAX_QUALITY_CRF))
    throw ESettingsError("The quality " + std::to_string(S.Quality) + " is outside 0 (best) to 51.");
}

TRecordPlan PlanRecording(const TRecordSettings& S, std::time_t ANow) {
  CheckSettings(S);
  // Must come before the first use of Screen or GetWindowRect below, and after CheckSettings, so
  // that bad settings are reported without touching the screen.
  if (const std::function<void()>& Prepare = ScreenPreparer()) Prepare();
  TRecordPlan P;

  P.Kind = S.Source.Kind;
  switch (S.Source.Kind) {
    case skArea: {
      if (Screen->MonitorCount() < 1) throw ESettingsError("The screen has no monitor to record.");
      // The area has a fixed size and starts at the first monitor's top left corner; it is not
      // compared with that monitor's size.
      const TMonitor M = Screen->Monitors(0);
      P.Position = Point(M.Left(), M.Top());
      P.Width = SCREEN_WIDTH;
      P.Height = SCREEN_HEIGHT;
      break;
    }
    case skMonitor: {
      const int32_t Count = Screen->MonitorCount();
      if (S.Source.MonitorNo < 0 || S.Source.MonitorNo >= Count)
        throw ESettingsError("There is no monitor " + std::to_string(S.Source.MonitorNo) + "; the screen has " +
                             std::to_string(Count) + (Count == 1 ? " monitor" : " monitors") + ", numbered from 0.");
      const TMonitor M = Screen->Monitors(S.Source.MonitorNo);
      const std::string What = "Monitor " + std::to_string(S.Source.MonitorNo);
      CheckFrameSize(What, M.Width(), M.Height());
      P.MonitorNo = S.Source.MonitorNo;
      P.Position = Point(M.Left(), M.Top());
      P.Width = EvenDown(M.Width());
      P.Height = EvenDown(M.Height());
      break;
    }
    case skWindow: {
      TRect R;
      if (S.Source.Window == 0 || !GetWindowRect(S.Source.Window, R))
        throw ESettingsError("There is no window " + WindowText(S.Source.Window) + " on the screen.");
      const int64_t W = static_cast<int64_t>(R.Right) - R.Left, H = static_cast<int64_t>(R.Bottom) - R.Top;
      // The differences are taken in 64 bits and clamped, so an inverted rectangle becomes 0 and
      // is refused by CheckFrameSize. A window from -5 to 800 is 805 wide and recorded at 804.
      const auto Side = [](int64_t V) { return static_cast<int32_t>(std::clamp<int64_t>(V, 0, INT32_MAX)); };
      CheckFrameSize("The window " + WindowText(S.Source.Window), Side(W), Side(H));
      P.Window = S.Source.Window;
      P.Position = Point(R.Left, R.Top);
      P.Width = EvenDown(Side(W));
      P.Height = EvenDown(Side(H));
      break;
    }
    case skRegion: {
      // Taken over as given: CheckSettings has already ensured even sizes within the limits.
      P.Position = Point(S.Source.X, S.Source.Y);
      P.Width = S.Source.Width;
      P.Height = S.Source.Height;
      break;
    }
    default: throw ESettingsError("The source kind " + std::to_string(S.Source.Kind) + " is unknown.");
  }
  P.FrameRate = S.FrameRate;
  P.VideoBitrate = S.VideoBitrate != 0 ? S.VideoBitrate : ScaledVideoBitrate(P.Width, P.Height, P.FrameRate);
  P.AudioDevice = AudioDeviceOf(S.Audio);
  // A file whose extension names a container is written in it: the name is what the user sees.
  const std::optional<TFileFormat> Named = FormatOfPath(S.Output == okFile ? S.OutputPath : std::string());
  P.Format = Named ? *Named : S.Format;
  P.Quality = S.Quality;
  // The user's own figure, not the computed one: it stays 0 when no bit rate was chosen.
  P.VideoBitrateCeiling = S.VideoBitrate;
  // Comes last because it has lasting effects: it may create the videos folder or use up a file
  // name, which a plan refused earlier should not do.
  P.Path = OutputPathOf(S, ANow, P.InVideosFolder);
  return P;
}
