// BGRX into YUV 4:2:0: the levels of known colours, chroma as the mean of each 2 x 2 block,
// strides honoured, nothing written outside the planes, and the same picture as FFmpeg's own
// converter gives on screen-like content.
#include "PictureConversion.h"

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct TRgb {
  uint8_t R, G, B;
};

// A picture of BGRX rows with some bytes of padding after each.
struct TSource {
  int Width, Height, Stride;
  std::vector<uint8_t> Bytes;
  TSource(int AWidth, int AHeight, int APad = 0)
      : Width(AWidth), Height(AHeight), Stride(AWidth * 4 + APad), Bytes(size_t(Stride) * AHeight, 0xEE) {}
  void Set(int X, int Y, TRgb C) {
    uint8_t* P = &Bytes[size_t(Y) * Stride + size_t(X) * 4];
    P[0] = C.B, P[1] = C.G, P[2] = C.R, P[3] = 0x5A;  // the unused byte must not matter
  }
};

// The three planes, each row followed by a guard band that must stay untouched.
struct TPlanes {
  static constexpr uint8_t GUARD = 0xA5;
  static constexpr int PAD = 16;
  int Width, Height;
  int Stride[3];
  std::vector<uint8_t> Plane[3];
  uint8_t* Data[3];
  TPlanes(int AWidth, int AHeight) : Width(AWidth), Height(AHeight) {
    for (int I = 0; I < 3; ++I) {
      const int W = I == 0 ? AWidth : AWidth / 2, H = I == 0 ? AHeight : AHeight / 2;
      Stride[I] = W + PAD;
      Plane[I].assign(size_t(Stride[I]) * H, GUARD);
      Data[I] = Plane[I].data();
    }
  }
  uint8_t At(int APlane, int X, int Y) const { return Plane[APlane][size_t(Y) * Stride[APlane] + X]; }
  bool GuardsIntact() const {
    for (int I = 0; I < 3; ++I) {
      const int W = I == 0 ? Width : Width / 2;
      for (size_t R = 0; R < Plane[I].size() / Stride[I]; ++R)
        for (int X = W; X < Stride[I]; ++X)
          if (Plane[I][R * Stride[I] + X] != GUARD) return false;
    }
    return true;
  }
};

void Convert(const TSource& S, TPlanes& P) {
  ConvertBgrxToYuv420(S.Bytes.data(), S.Stride, S.Width, S.Height, P.Data, P.Stride);
}

struct TColourCase {
  const char* Name;
  TRgb Colour;
  int Y, U, V;  // BT.601 limited range
};

TEST(PictureConversion, KnownColoursGiveTheirLevels) {
  const TColourCase Cases[] = {
      {"black", {0, 0, 0}, 16, 128, 128},      {"white", {255, 255, 255}, 235, 128, 128},
      {"red", {255, 0, 0}, 82, 90, 240},       {"green", {0, 255, 0}, 145, 54, 34},
      {"blue", {0, 0, 255}, 41, 240, 110},     {"grey", {128, 128, 128}, 126, 128, 128},
      {"orange", {255, 128, 0}, 146, 53, 193}, {"dark", {32, 32, 32}, 44, 128, 128},
  };
  for (const TColourCase& C : Cases) {
    TSource S(8, 4);
    for (int Y = 0; Y < S.Height; ++Y)
      for (int X = 0; X < S.Width; ++X) S.Set(X, Y, C.Colour);
    TPlanes P(S.Width, S.Height);
    Convert(S, P);
    for (int Y = 0; Y < S.Height; ++Y)
      for (int X = 0; X < S.Width; ++X) EXPECT_NEAR(P.At(0, X, Y), C.Y, 1) << C.Name << " luma " << X << "," << Y;
    for (int Y = 0; Y < S.Height / 2; ++Y)
      for (int X = 0; X < S.Width / 2; ++X) {
        EXPECT_NEAR(P.At(1, X, Y), C.U, 1) << C.Name << " U " << X << "," << Y;
        EXPECT_NEAR(P.At(2, X, Y), C.V, 1) << C.Name << " V " << X << "," << Y;
      }
  }
}

TEST(PictureConversion, ChromaIsTheMeanOfItsBlockAndLumaStaysPerPixel) {
  // Each 2 x 2 block holds white and black in a different pattern; a block of one white
  // pixel in four must come out a quarter of the way, one of three in four three quarters.
  TSource S(8, 2);
  const TRgb W{255, 255, 255}, K{0, 0, 0}, R{255, 0, 0};
  const TRgb Pattern[4][4] = {{W, K, K, K}, {W, W, K, W}, {R, R, R, R}, {R, K, K, K}};
  for (int B = 0; B < 4; ++B) {
    S.Set(2 * B, 0, Pattern[B][0]);
    S.Set(2 * B + 1, 0, Pattern[B][1]);
    S.Set(2 * B, 1, Pattern[B][2]);
    S.Set(2 * B + 1, 1, Pattern[B][3]);
  }
  TPlanes P(8, 2);
  Convert(S, P);
  EXPECT_EQ(P.At(0, 0, 0), 235);
  EXPECT_EQ(P.At(0, 1, 0), 16);
  EXPECT_EQ(P.At(0, 3, 1), 235);
  EXPECT_NEAR(P.At(0, 4, 1), 82, 1);
  // Grey blocks keep neutral chroma whatever their mix.
  EXPECT_EQ(P.At(1, 0, 0), 128);
  EXPECT_EQ(P.At(2, 1, 0), 128);
  // All red against a quarter red: the distance from neutral falls to a quarter.
  EXPECT_NEAR(P.At(2, 2, 0), 240, 1);
  EXPECT_NEAR(P.At(2, 3, 0), 128 + (240 - 128) / 4, 1);
  EXPECT_NEAR(P.At(1, 3, 0), 128 - (128 - 90) / 4, 1);
}

TEST(PictureConversion, StridesAreHonouredAndNothingOutsideIsWritten) {
  // Wide enough for the vector loops and an odd number of pixel pairs left over.
  struct TCase {
    int Width, Height, SourcePad;
  };
  for (const TCase C : {TCase{2, 2, 0}, TCase{6, 4, 12}, TCase{70, 6, 4}, TCase{198, 10, 40}}) {
    TSource S(C.Width, C.Height, C.SourcePad);
    for (int Y = 0; Y < C.Height; ++Y)
      for (int X = 0; X < C.Width; ++X) S.Set(X, Y, TRgb{uint8_t(X * 7 + Y), uint8_t(255 - X * 3), uint8_t(Y * 20)});
    TPlanes P(C.Width, C.Height);
    Convert(S, P);
    EXPECT_TRUE(P.GuardsIntact()) << C.Width << "x" << C.Height;
    // The last pixel of the last row is converted like any other.
    const int X = C.Width - 1, Y = C.Height - 1;
    const double Expected = 16 + 0.2568 * uint8_t(X * 7 + Y) + 0.5041 * uint8_t(255 - X * 3) + 0.0979 * uint8_t(Y * 20);
    EXPECT_NEAR(P.At(0, X, Y), Expected, 1) << C.Width << "x" << C.Height;
  }
}

// The rounding is unbiased: over many blocks of varied colour the mean
// error against the exact BT.601 values (real numbers, chroma from the mean
// of each 2 x 2 block) stays within a tenth of a level, each value within
// one. A bias of one level in a few lanes of the vector loop moves the mean
// by a third of a level, which the per-value limit of one lets through.
TEST(PictureConversion, MeanErrorAgainstExactValuesIsUnbiased) {
  constexpr int W = 262, H = 64;  // past several vector widths, with pairs left over
  TSource S(W, H);
  uint32_t State = 12345u;
  auto Next = [&] {
    State = State * 1664525u + 1013904223u;
    return uint8_t(State >> 24);
  };
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) S.Set(X, Y, TRgb{Next(), Next(), Next()});
  TPlanes P(W, H);
  Convert(S, P);
  auto Rgb = [&](int X, int Y, int C) { return double(S.Bytes[size_t(Y) * S.Stride + size_t(X) * 4 + 2 - C]); };
  double LumaSum = 0, ChromaSum[2] = {0, 0};
  double WorstLuma = 0, WorstChroma = 0;
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) {
      const double Exact = 16 + (65.481 * Rgb(X, Y, 0) + 128.553 * Rgb(X, Y, 1) + 24.966 * Rgb(X, Y, 2)) / 255;
      const double E = P.At(0, X, Y) - Exact;
      LumaSum += E;
      WorstLuma = std::max(WorstLuma, std::abs(E));
    }
  for (int Y = 0; Y < H / 2; ++Y)
    for (int X = 0; X < W / 2; ++X) {
      double Mean[3];
      for (int C = 0; C < 3; ++C)
        Mean[C] = (Rgb(2 * X, 2 * Y, C) + Rgb(2 * X + 1, 2 * Y, C) + Rgb(2 * X, 2 * Y + 1, C) +
                   Rgb(2 * X + 1, 2 * Y + 1, C)) /
                  4;
      const double U = 128 + (-37.797 * Mean[0] - 74.203 * Mean[1] + 112.0 * Mean[2]) / 255;
      const double V = 128 + (112.0 * Mean[0] - 93.786 * Mean[1] - 18.214 * Mean[2]) / 255;
      const double EU = P.At(1, X, Y) - U, EV = P.At(2, X, Y) - V;
      ChromaSum[0] += EU;
      ChromaSum[1] += EV;
      WorstChroma = std::max({WorstChroma, std::abs(EU), std::abs(EV)});
    }
  const double Blocks = double(W / 2) * (H / 2);
  EXPECT_NEAR(LumaSum / (double(W) * H), 0.0, 0.1) << "luma rounds with a bias";
  EXPECT_NEAR(ChromaSum[0] / Blocks, 0.0, 0.1) << "U rounds with a bias";
  EXPECT_NEAR(ChromaSum[1] / Blocks, 0.0, 0.1) << "V rounds with a bias";
  EXPECT_LE(WorstLuma, 1.0);
  EXPECT_LE(WorstChroma, 1.0);
}

struct TSwsFree {
  void operator()(SwsContext* P) const noexcept { sws_freeContext(P); }
};

TEST(PictureConversion, MatchesFfmpegOnScreenLikeContent) {
  // Flat areas, hard edges every few pixels and a gradient, as on a desktop; FFmpeg's own
  // converter (area filter, exact rounding) is the reference.
  constexpr int W = 320, H = 240;
  TSource S(W, H);
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) {
      TRgb C{uint8_t(X * 255 / W), uint8_t(Y * 255 / H), 90};
      if ((X / 16 + Y / 16) % 3 == 0) C = TRgb{240, 240, 240};
      if (X >= 200 && Y >= 100 && Y < 140) C = TRgb{20, 60, 200};
      S.Set(X, Y, C);
    }
  TPlanes Own(W, H);
  Convert(S, Own);
  std::unique_ptr<SwsContext, TSwsFree> Sws(sws_getContext(W, H, AV_PIX_FMT_BGR0, W, H, AV_PIX_FMT_YUV420P,
                                                           SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
  ASSERT_TRUE(Sws);
  TPlanes Ref(W, H);
  const uint8_t* Src[4] = {S.Bytes.data(), nullptr, nullptr, nullptr};
  const int SrcStride[4] = {S.Stride, 0, 0, 0};
  uint8_t* Dst[4] = {Ref.Data[0], Ref.Data[1], Ref.Data[2], nullptr};
  const int DstStride[4] = {Ref.Stride[0], Ref.Stride[1], Ref.Stride[2], 0};
  sws_scale(Sws.get(), Src, SrcStride, 0, H, Dst, DstStride);
  int WorstLuma = 0;
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) WorstLuma = std::max(WorstLuma, std::abs(Own.At(0, X, Y) - Ref.At(0, X, Y)));
  EXPECT_LE(WorstLuma, 1);
  // Away from the block edges (where the two may site chroma differently) chroma agrees too.
  int WorstChroma = 0;
  for (int I = 1; I < 3; ++I)
    for (int Y = 0; Y < H / 2; ++Y)
      for (int X = 0; X < W / 2; ++X) {
        if (X % 8 < 1 || X % 8 > 6 || Y % 8 < 1 || Y % 8 > 6 || (X >= 99 && X <= 100) || Y == 50 || Y == 49 ||
            Y == 69 || Y == 70)
          continue;
        WorstChroma = std::max(WorstChroma, std::abs(Own.At(I, X, Y) - Ref.At(I, X, Y)));
      }
  EXPECT_LE(WorstChroma, 2);
}

}  // namespace
