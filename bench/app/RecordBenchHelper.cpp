// Helper of bench/app/record-bench.
//   record_bench_helper show SECONDS [WIDTH HEIGHT]
//       a moving picture (640 x 480 unless given) at the screen's top-left, flashed white with a
//       click into the sink "spk" every ~2 s
//   record_bench_helper measure FILE
//       frames (video chunks, empty ones included), pictures decoded, audio length and the
//       flash/click offsets of FILE; reads the file as a stream, so big recordings fit
//   record_bench_helper still SECONDS WIDTH HEIGHT
//       a page of text filling WIDTH x HEIGHT with a blinking text cursor, nothing else moving;
//       the clicks into "spk" as for show
//   record_bench_helper terminal SECONDS WIDTH HEIGHT
//       the page of still, with a terminal on it that prints TERMINAL_LINES_PER_SECOND lines a
//       second, scrolling up by a line for each, and blinks its cursor; the clicks as for show
//   record_bench_helper encode WIDTH HEIGHT FPS BITRATE THREADS FRAMES
//       x264 alone: FRAMES of the pictures show draws, made in memory in the encoder's own
//       format, encoded with the recorders' settings as fast as it takes them; prints
//       "cpu=SECONDS wall=SECONDS frames=N bytes=N"
//   record_bench_helper threads PID OUT
//       samples the CPU time of each thread of PID until PID ends and writes
//       "TID NAME SECONDS" lines to OUT, the last figure seen for each thread
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "tests/support/e2e/AvDecoding.h"
#include "tests/support/e2e/E2ESupport.h"
#include "videofile/AvHandles.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

// Xlib last: its macros clash with the rest.
#include <X11/Xlib.h>

namespace {

// The flash is read here, above the moving squares.
constexpr int32_t ProbeX = 100, ProbeY = 100;
constexpr int32_t Square = 60;

std::vector<double> ClickTimes(double ASeconds) {
  std::vector<double> T;
  for (double C = 2.0; C < ASeconds - 1.0; C += 2.15) T.push_back(C);
  return T;
}

// The same moving picture, in the encoder's YUV 4:2:0, for x264 alone: squares as show
// draws them at the frame's time, the flash every 2.15 s for 300 ms.
struct TYuv {
  uint8_t Y, U, V;
};
TYuv YuvOf(uint32_t ARgb) {
  const double R = (ARgb >> 16) & 0xFF, G = (ARgb >> 8) & 0xFF, B = ARgb & 0xFF;
  return {static_cast<uint8_t>(16 + (65.481 * R + 128.553 * G + 24.966 * B) / 255 + 0.5),
          static_cast<uint8_t>(128 + (-37.797 * R - 74.203 * G + 112.0 * B) / 255 + 0.5),
          static_cast<uint8_t>(128 + (112.0 * R - 93.786 * G - 18.214 * B) / 255 + 0.5)};
}

void FillYuv(AVFrame& AF, int32_t X, int32_t Y, int32_t W, int32_t H, uint32_t ARgb) {
  const TYuv C = YuvOf(ARgb);
  for (int32_t R = Y; R < Y + H; ++R) std::memset(AF.data[0] + R * AF.linesize[0] + X, C.Y, size_t(W));
  for (int32_t R = Y / 2; R < (Y + H) / 2; ++R) {
    std::memset(AF.data[1] + R * AF.linesize[1] + X / 2, C.U, size_t(W / 2));
    std::memset(AF.data[2] + R * AF.linesize[2] + X / 2, C.V, size_t(W / 2));
  }
}

int Encode(int32_t W, int32_t H, int32_t AFps, int64_t ABitrate, int32_t AThreads, int64_t AFrames) {
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* X264 = avcodec_find_encoder_by_name("libx264");
  if (!X264) {
    std::cerr << "record_bench_helper: libx264 is not available\n";
    return 1;
  }
  TCodecContextPtr Codec(avcodec_alloc_context3(X264));
  TFramePtr Picture(av_frame_alloc());
  TPacketPtr Packet(av_packet_alloc());
  if (!Codec || !Picture || !Packet) return 1;
  AVCodecContext* C = Codec.get();
  // The settings both recorders are given.
  C->width = W;
  C->height = H;
  C->pix_fmt = AV_PIX_FMT_YUV420P;
  C->time_base = AVRational{1, AFps};
  C->framerate = AVRational{AFps, 1};
  C->gop_size = AFps * 10;
  C->max_b_frames = 0;
  C->bit_rate = ABitrate;
  C->thread_count = AThreads;
  av_opt_set(C->priv_data, "preset", "veryfast", 0);
  av_opt_set(C->priv_data, "tune", "zerolatency", 0);
  if (AThreads > 1) av_opt_set(C->priv_data, "x264-params", "sliced-threads=0", 0);
  if (avcodec_open2(C, X264, nullptr) < 0) {
    std::cerr << "record_bench_helper: cannot open libx264\n";
    return 1;
  }
  Picture->format = C->pix_fmt;
  Picture->width = W;
  Picture->height = H;
  if (av_frame_get_buffer(Picture.get(), 0) < 0) return 1;
  std::vector<int32_t> Rows;
  for (int32_t Y = 300; Y + Square <= H; Y += 200) Rows.push_back(Y);
  const std::vector<double> Clicks = ClickTimes(static_cast<double>(AFrames) / AFps + 2);
  int64_t Bytes = 0;
  auto Drain = [&]() {
    while (avcodec_receive_packet(C, Packet.get()) == 0) {
      Bytes += Packet->size;
      av_packet_unref(Packet.get());
    }
  };
  rusage U0{}, U1{};
  getrusage(RUSAGE_SELF, &U0);
  const TClock::time_point T0 = TClock::now();
  for (int64_t N = 0; N < AFrames; ++N) {
    if (av_frame_make_writable(Picture.get()) < 0) return 1;
    const double T = static_cast<double>(N) / AFps;
    bool Lit = false;
    for (double Cl : Clicks) Lit |= T >= Cl && T < Cl + 0.3;
    FillYuv(*Picture, 0, 0, W, H, Lit ? 0xFFFFFF : 0x202020);
    if (!Lit)
      for (size_t K = 0; K < Rows.size(); ++K) {
        const int32_t X = static_cast<int32_t>(T * 120 * static_cast<double>(K + 1)) % (W - Square);
        FillYuv(*Picture, X & ~1, Rows[K], Square, Square, 0xFF8000);
      }
    Picture->pts = N;
    if (avcodec_send_frame(C, Picture.get()) < 0) return 1;
    Drain();
  }
  avcodec_send_frame(C, nullptr);
  Drain();
  const double Wall = std::chrono::duration<double>(TClock::now() - T0).count();
  getrusage(RUSAGE_SELF, &U1);
  auto Secs = [](const timeval& V) { return static_cast<double>(V.tv_sec) + static_cast<double>(V.tv_usec) / 1e6; };
  const double Cpu = Secs(U1.ru_utime) - Secs(U0.ru_utime) + Secs(U1.ru_stime) - Secs(U0.ru_stime);
  std::printf("cpu=%.2f wall=%.2f frames=%lld bytes=%lld\n", Cpu, Wall, static_cast<long long>(AFrames),
              static_cast<long long>(Bytes));
  return 0;
}

// AFrames of stereo sound from AStart seconds on: a 20 ms click of 3 kHz at each of ATimes,
// silence between.
void WriteClicks(const std::vector<double>& ATimes, double AStart, float* AChunk, int32_t AFrames) {
  for (int32_t I = 0; I < AFrames; ++I) {
    const double T = AStart + static_cast<double>(I) / 44100;
    float V = 0;
    for (double C : ATimes)
      if (T >= C && T < C + 0.02) V = static_cast<float>(0.7 * std::sin(2 * M_PI * 3000 * (T - C)));
    AChunk[2 * I] = AChunk[2 * I + 1] = V;
  }
}

// The clicks of show, into "spk", without a flash to go with them.
TTestSound Clicks(double ASeconds) {
  return TTestSound([Times = ClickTimes(ASeconds)](double AStart, float* AChunk, int32_t AFrames) {
    WriteClicks(Times, AStart, AChunk, AFrames);
  });
}

// ---- still and terminal ---------------------------------------------------------------------

constexpr int32_t CellW = 9, CellH = 18;
constexpr double CURSOR_BLINK_S = 0.53;
constexpr double TERMINAL_LINES_PER_SECOND = 3;
// The terminal's place on the page: 110 columns of 40 rows.
constexpr int32_t TermX = 120, TermY = 90, TermCols = 110, TermRows = 40;

struct TDisplayClose {
  void operator()(Display* D) const noexcept { XCloseDisplay(D); }
};

// A character cell's strokes: a letter-like pattern of two to four bars picked by ACode, so
// that lines of them look to an encoder much like text.
void AddGlyph(std::vector<XRectangle>& AOut, int32_t X, int32_t Y, uint32_t ACode) {
  uint32_t H = ACode * 2654435761u;
  const int Bars = 2 + static_cast<int>(H % 3);
  for (int I = 0; I < Bars; ++I) {
    H = H * 1103515245u + 12345u;
    const bool Tall = (H >> 8) & 1;
    const int16_t BX = static_cast<int16_t>(X + 1 + (H >> 9) % 6), BY = static_cast<int16_t>(Y + 3 + (H >> 12) % 8);
    AOut.push_back(Tall ? XRectangle{BX, static_cast<int16_t>(Y + 3), 1, 12}
                        : XRectangle{static_cast<int16_t>(X + 1), BY, static_cast<uint16_t>(2 + (H >> 15) % 5), 1});
  }
}

// Line number ALine of some made-up text, at (X, Y), cut at AMaxCols.
void AddLine(std::vector<XRectangle>& AOut, int32_t X, int32_t Y, uint32_t ALine, int32_t AMaxCols) {
  uint32_t H = ALine * 40503u + 7;
  const int32_t Length = std::min<int32_t>(AMaxCols, 12 + static_cast<int32_t>(H % 70));
  for (int32_t C = 0; C < Length; ++C) {
    H = H * 1664525u + 1013904223u;
    if ((H >> 24) % 7 == 0) continue;  // a space
    AddGlyph(AOut, X + C * CellW, Y, H);
  }
}

int Text(double ASeconds, int32_t W, int32_t H, bool ATerminal) {
  std::unique_ptr<Display, TDisplayClose> D(XOpenDisplay(nullptr));
  if (!D) {
    std::cerr << "record_bench_helper: no X display\n";
    return 1;
  }
  Display* Dpy = D.get();
  const int Scr = DefaultScreen(Dpy);
  XSetWindowAttributes A{};
  A.override_redirect = True;
  A.background_pixel = 0xF4F4F4;
  const Window Win = XCreateWindow(Dpy, RootWindow(Dpy, Scr), 0, 0, static_cast<unsigned>(W), static_cast<unsigned>(H),
                                   0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                   &A);
  XMapRaised(Dpy, Win);
  XGCValues V{};
  V.graphics_exposures = False;
  const GC Gc = XCreateGC(Dpy, Win, GCGraphicsExposures, &V);
  auto Fill = [&](int32_t X, int32_t Y, int32_t Wd, int32_t Ht, uint32_t Rgb) {
    XSetForeground(Dpy, Gc, Rgb);
    XFillRectangle(Dpy, Win, Gc, X, Y, static_cast<unsigned>(Wd), static_cast<unsigned>(Ht));
  };
  auto Strokes = [&](std::vector<XRectangle>& ARects, uint32_t Rgb) {
    XSetForeground(Dpy, Gc, Rgb);
    for (size_t I = 0; I < ARects.size(); I += 4096)
      XFillRectangles(Dpy, Win, Gc, ARects.data() + I, static_cast<int>(std::min<size_t>(4096, ARects.size() - I)));
    ARects.clear();
  };
  std::vector<XRectangle> R;
  // The page: a document in dark text on white, its cursor after the last line.
  const int32_t PageRows = (H - 40) / CellH, PageCols = (W - 80) / CellW;
  for (int32_t Row = 0; Row < PageRows; ++Row) AddLine(R, 40, 20 + Row * CellH, static_cast<uint32_t>(Row), PageCols);
  Strokes(R, 0x202020);
  int32_t CursorX = 40, CursorY = 20 + (PageRows - 1) * CellH;
  uint32_t CursorBg = 0xF4F4F4, CursorFg = 0x202020;
  uint32_t NextLine = 1000;
  const int32_t TW = TermCols * CellW, TH = TermRows * CellH;
  if (ATerminal) {
    // Full of output already, as a terminal in use is.
    Fill(TermX - 4, TermY - 4, TW + 8, TH + 8, 0x606060);
    Fill(TermX, TermY, TW, TH, 0x101010);
    for (int32_t Row = 0; Row < TermRows - 1; ++Row) AddLine(R, TermX, TermY + Row * CellH, NextLine++, TermCols);
    Strokes(R, 0xC8C8C8);
    CursorX = TermX;
    CursorY = TermY + (TermRows - 1) * CellH;
    CursorBg = 0x101010;
    CursorFg = 0xC8C8C8;
  }
  XSync(Dpy, False);
  TTestSound Sound = Clicks(ASeconds);
  try {
    Sound.Start();
  } catch (const std::exception& E) {
    std::cerr << "record_bench_helper: " << E.what() << "\n";
    return 1;
  }
  const TClock::time_point T0 = TClock::now();
  bool Shown = false;
  int64_t Printed = 0;
  for (;;) {
    const double T = std::chrono::duration<double>(TClock::now() - T0).count();
    if (T >= ASeconds) break;
    if (ATerminal && Printed < static_cast<int64_t>(T * TERMINAL_LINES_PER_SECOND)) {
      // A line printed: everything moves up by a line, the line appears where the cursor was.
      ++Printed;
      if (Shown) Fill(CursorX, CursorY + 2, CellW, CellH - 2, CursorBg);
      XCopyArea(Dpy, Win, Win, Gc, TermX, TermY + CellH, static_cast<unsigned>(TW), static_cast<unsigned>(TH - CellH),
                TermX, TermY);
      Fill(TermX, TermY + TH - CellH, TW, CellH, 0x101010);
      AddLine(R, TermX, TermY + TH - 2 * CellH, NextLine++, TermCols);
      Strokes(R, 0xC8C8C8);
      Shown = false;
    }
    const bool On = static_cast<int64_t>(T / CURSOR_BLINK_S) % 2 == 0;
    if (On != Shown) {
      Fill(CursorX, CursorY + 2, CellW, CellH - 2, On ? CursorFg : CursorBg);
      Shown = On;
    }
    XSync(Dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  XFreeGC(Dpy, Gc);
  XDestroyWindow(Dpy, Win);
  XSync(Dpy, False);
  return 0;
}

int Show(double ASeconds, int32_t W, int32_t H) {
  std::mutex Lock;
  std::vector<TClock::time_point> Flashes;
  const TClock::time_point T0 = TClock::now();
  // One square on the 640 x 480 picture, one more every 200 rows of a taller one, each
  // faster than the one above: some movement for the encoders besides the flashes.
  std::vector<int32_t> Rows;
  for (int32_t Y = 300; Y + Square <= H; Y += 200) Rows.push_back(Y);
  std::vector<int32_t> Drawn(Rows.size(), -1);
  int Pass = 0;
  bool WasLit = false;
  TTestWindow Picture(W, H, [&](TTestWindow::TSurface& S, double T) {
    const auto Now = T0 + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(T));
    bool Lit = false;
    {
      std::lock_guard L(Lock);
      for (const auto& At : Flashes) Lit |= Now >= At && Now < At + std::chrono::milliseconds(300);
    }
    // Only what changed is painted, so that the X server's work for the picture stays small
    // next to its work for the recorders; all of it now and then, in case of exposures.
    const bool Whole = Pass++ % 200 == 0 || Lit != WasLit;
    WasLit = Lit;
    if (Whole) {
      S.Fill(0, 0, W, H, Lit ? 0xFFFFFF : 0x202020);
      std::fill(Drawn.begin(), Drawn.end(), -1);
    }
    if (Lit) return;
    for (size_t K = 0; K < Rows.size(); ++K) {
      const int32_t X = static_cast<int32_t>(T * 120 * static_cast<double>(K + 1)) % (W - Square);
      if (X == Drawn[K]) continue;
      if (Drawn[K] >= 0) S.Fill(Drawn[K], Rows[K], Square, Square, 0x202020);
      S.Fill(X, Rows[K], Square, Square, 0xFF8000);
      Drawn[K] = X;
    }
  });
  const std::vector<double> Clicks = ClickTimes(ASeconds);
  TTestSound* SoundPtr = nullptr;
  TTestSound Sound([&](double AStart, float* AChunk, int32_t AFrames) {
    const double End = AStart + static_cast<double>(AFrames) / 44100;
    WriteClicks(Clicks, AStart, AChunk, AFrames);
    for (double C : Clicks)
      if (C >= AStart && C < End) {
        const double Ahead = SoundPtr->Latency() + (C - AStart);
        std::lock_guard L(Lock);
        Flashes.push_back(TClock::now() +
                          std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(Ahead)));
      }
  });
  SoundPtr = &Sound;
  try {
    Picture.Start();
    Sound.Start();
  } catch (const std::exception& E) {
    std::cerr << "record_bench_helper: " << E.what() << "\n";
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(ASeconds));
  return 0;
}

// ---- measure ------------------------------------------------------------------------------

struct TMeasured {
  int64_t Chunks = 0;         // the file's frames, those that repeat the picture before included
  int64_t EmptyChunks = 0;    // frames that repeat the picture before
  int64_t Pictures = 0;       // pictures decoded
  int64_t MovingRepeats = 0;  // repeats while the moving picture showed, not the flash
  double FrameRate = 0;
  int32_t SampleRate = 0;
  double AudioStart = 0;
  std::vector<double> FlashTimes;
  std::vector<float> Sound;  // the first channel
};

TMeasured ReadStream(const std::string& APath) {
  TMeasured M;
  TOpenedRecording File = OpenRecording(APath);
  // AVI's header holds the frame rate as its stream's time base; FFmpeg's guess from the
  // timestamps is thrown off by a still screen's repeats.
  const bool Avi = std::string(File.Format->iformat->name) == "avi";
  M.FrameRate = Avi ? av_q2d(av_inv_q(File.Video->time_base)) : av_q2d(File.Video->r_frame_rate);
  M.SampleRate = File.Audio->codecpar->sample_rate;
  bool Bright = false;
  TDecodeCalls Calls;
  Calls.VideoChunk = [&](bool ARepeat) {
    ++M.Chunks;
    if (ARepeat) ++M.EmptyChunks;
  };
  Calls.Picture = [&](const AVFrame& APicture, double ATime) {
    if (APicture.format != AV_PIX_FMT_YUV420P && APicture.format != AV_PIX_FMT_YUVJ420P)
      throw std::runtime_error("the video is not YUV 4:2:0");
    ++M.Pictures;
    // White is about 235 in luma, the dark background about 30.
    const bool Now = APicture.data[0][ProbeY * APicture.linesize[0] + ProbeX] > 128;
    if (Now && !Bright) M.FlashTimes.push_back(ATime);
    Bright = Now;
  };
  Calls.Sound = [&](const AVFrame& ASound, double AFirstSound) {
    M.AudioStart = AFirstSound;
    for (int I = 0; I < ASound.nb_samples; ++I) M.Sound.push_back(SampleAt(&ASound, 0, I));
  };
  int64_t LastFrame = -1;
  const auto Picture = Calls.Picture;
  Calls.Picture = [&](const AVFrame& APicture, double ATime) {
    const int64_t Index = std::llround(ATime * M.FrameRate);
    // The squares move at every frame: a repeat after a dark picture is a frame that got no
    // new picture. After a flashed one it is the flash, white for 300 ms.
    if (LastFrame >= 0 && !Bright && Index > LastFrame + 1) M.MovingRepeats += Index - LastFrame - 1;
    LastFrame = std::max(LastFrame, Index);
    Picture(APicture, ATime);
  };
  DecodeRecording(File, Calls);
  // A repeat is an empty chunk that the reader passes over, or a picture that lasts longer:
  // the frames are the stream's length (AVI's header counts every chunk), at least up to the
  // last picture.
  const AVStream* V = File.Video;
  const int64_t Length = V->duration != AV_NOPTS_VALUE
                             ? std::llround(static_cast<double>(V->duration) * av_q2d(V->time_base) * M.FrameRate)
                             : 0;
  M.Chunks = std::max({M.Chunks, Length, LastFrame + 1});
  if (!Bright && LastFrame >= 0) M.MovingRepeats += M.Chunks - 1 - LastFrame;
  M.EmptyChunks = M.Chunks - M.Pictures;
  return M;
}

int Measure(const std::string& APath) {
  TMeasured F;
  try {
    F = ReadStream(APath);
  } catch (const std::exception& E) {
    std::cerr << "record_bench_helper: " << APath << ": " << E.what() << "\n";
    return 1;
  }
  std::vector<double> Clicks;
  size_t Quiet = 0;
  for (size_t I = 0; I < F.Sound.size(); ++I) {
    const float A = std::fabs(F.Sound[I]);
    if (A > 0.2f && Quiet > 44100 / 20) Clicks.push_back(F.AudioStart + static_cast<double>(I) / F.SampleRate);
    // Quiet until the next onset: the MP3 pre-echo just ahead of a click rises above silence
    // but stays far below the onset level.
    Quiet = A <= 0.2f ? Quiet + 1 : 0;
  }
  // Each flash against the click nearest to it (flashes are 2.15 s apart).
  const double AudioSeconds = F.SampleRate > 0 ? static_cast<double>(F.Sound.size()) / F.SampleRate : 0.0;
  // Also the signed mean (picture after sound is positive) in the first and the last minute,
  // so that a long recording shows whether the two drift apart.
  double Sum = 0, Worst = 0, First = 0, Last = 0;
  int Pairs = 0, NFirst = 0, NLast = 0;
  std::vector<std::pair<double, int>> ByMinute;  // signed sum and pairs of each minute
  for (double Fl : F.FlashTimes) {
    double Best = 1e9;
    for (double C : Clicks)
      if (std::fabs(Fl - C) < std::fabs(Best)) Best = Fl - C;
    if (std::fabs(Best) > 1.0) continue;
    Sum += std::fabs(Best);
    Worst = std::max(Worst, std::fabs(Best));
    ++Pairs;
    if (Fl < 60) First += Best, ++NFirst;
    if (Fl >= AudioSeconds - 60) Last += Best, ++NLast;
    const size_t Minute = static_cast<size_t>(Fl / 60);
    if (ByMinute.size() <= Minute) ByMinute.resize(Minute + 1);
    ByMinute[Minute].first += Best, ++ByMinute[Minute].second;
  }
  std::string Minutes;
  for (const auto& [MinuteSum, MinutePairs] : ByMinute)
    Minutes += (Minutes.empty() ? "" : ",") + std::to_string(std::lround(MinutePairs ? MinuteSum / MinutePairs * 1000 : 0));
  std::printf(
      "frames=%lld empty=%lld late=%lld pictures=%lld video_s=%.2f audio_s=%.2f pairs=%d offset_mean_ms=%.0f "
      "offset_worst_ms=%.0f offset_first_minute_ms=%.0f offset_last_minute_ms=%.0f offset_by_minute_ms=%s\n",
      static_cast<long long>(F.Chunks), static_cast<long long>(F.EmptyChunks), static_cast<long long>(F.MovingRepeats),
      static_cast<long long>(F.Pictures), F.FrameRate > 0 ? static_cast<double>(F.Chunks) / F.FrameRate : 0.0,
      AudioSeconds, Pairs, Pairs ? Sum / Pairs * 1000 : -1.0, Pairs ? Worst * 1000 : -1.0,
      NFirst ? First / NFirst * 1000 : 0.0, NLast ? Last / NLast * 1000 : 0.0, Minutes.empty() ? "-" : Minutes.c_str());
  return 0;
}

// ---- threads ------------------------------------------------------------------------------

struct TThreadTime {
  std::string Name;
  double Seconds = 0;
  bool Ended = false;  // a zombie: its figures are no longer the thread's own
};

// The user + system time of one thread, false when it is gone.
bool ReadThread(const std::string& ATask, TThreadTime& AOut) {
  std::ifstream Stat(ATask + "/stat");
  std::string Line;
  if (!std::getline(Stat, Line)) return false;
  // The name sits in parentheses and may hold spaces; the fields after it are plain.
  const size_t Open = Line.find('('), Close = Line.rfind(')');
  if (Open == std::string::npos || Close == std::string::npos || Close < Open) return false;
  std::istringstream Rest(Line.substr(Close + 2));
  std::string Field;
  unsigned long long UTime = 0, STime = 0;
  // After the name: state (3), ppid ... utime is field 14, stime 15.
  for (int I = 3; I <= 15 && Rest >> Field; ++I) {
    if (I == 3) AOut.Ended = Field == "Z" || Field == "X";
    if (I == 14) UTime = std::stoull(Field);
    if (I == 15) STime = std::stoull(Field);
  }
  AOut.Name = Line.substr(Open + 1, Close - Open - 1);
  AOut.Seconds = static_cast<double>(UTime + STime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return true;
}

int Threads(pid_t APid, const std::string& AOut) {
  const std::string Tasks = "/proc/" + std::to_string(APid) + "/task";
  std::map<long, TThreadTime> Seen;
  for (;;) {
    std::unique_ptr<DIR, int (*)(DIR*)> Dir(opendir(Tasks.c_str()), closedir);
    if (!Dir) break;
    bool Any = false;
    while (dirent* E = readdir(Dir.get())) {
      if (E->d_name[0] == '.') continue;
      TThreadTime T;
      if (!ReadThread(Tasks + "/" + E->d_name, T) || T.Ended) continue;
      Any = true;
      // A thread's figure only grows; a later zero is a thread already reaped.
      TThreadTime& Old = Seen[std::atol(E->d_name)];
      if (T.Seconds >= Old.Seconds) Old = T;
    }
    // A process that ended may keep its folder for a moment, with nothing alive in it.
    if (!Any) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ofstream Out(AOut);
  for (const auto& [Tid, T] : Seen) {
    std::string Name = T.Name;
    std::replace(Name.begin(), Name.end(), ' ', '_');
    Out << Tid << ' ' << (Tid == APid ? "main" : Name) << ' ' << T.Seconds << '\n';
  }
  return Out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string Mode = argc > 2 ? argv[1] : "";
  if (Mode == "show" && argc == 3) return Show(std::atof(argv[2]), 640, 480);
  if (Mode == "show" && argc == 5) return Show(std::atof(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  if (Mode == "still" && argc == 5) return Text(std::atof(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), false);
  if (Mode == "terminal" && argc == 5) return Text(std::atof(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), true);
  if (Mode == "encode" && argc == 8)
    return Encode(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoll(argv[5]), std::atoi(argv[6]),
                  std::atoll(argv[7]));
  if (Mode == "measure") return Measure(argv[2]);
  if (Mode == "threads" && argc == 4) return Threads(static_cast<pid_t>(std::atol(argv[2])), argv[3]);
  std::cerr << "usage: record_bench_helper show SECONDS [WIDTH HEIGHT] | still|terminal SECONDS WIDTH HEIGHT |\n"
               "       encode WIDTH HEIGHT FPS BITRATE THREADS FRAMES | measure FILE | threads PID OUT\n";
  return 2;
}
