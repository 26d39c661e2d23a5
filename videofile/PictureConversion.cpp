#include "PictureConversion.h"

#include <cstddef>

namespace {

// Fixed point with 16 fraction bits; the sums stay far inside 32 bits.
constexpr int32_t SHIFT = 16;
constexpr int32_t Y_R = 16829, Y_G = 33039, Y_B = 6416;    // 0.2568, 0.5041, 0.0979
constexpr int32_t U_R = -9714, U_G = -19071, U_B = 28785;  // -0.1482, -0.2910, 0.4392
constexpr int32_t V_R = 28785, V_G = -24103, V_B = -4681;  // 0.4392, -0.3678, -0.0714
constexpr int32_t Y_OFFSET = (16 << SHIFT) + (1 << (SHIFT - 1));
// Chroma from the sum of four pixels: two more bits to shift, the rounding with them.
constexpr int32_t C_OFFSET = (128 << (SHIFT + 2)) + (1 << (SHIFT + 1));

[[gnu::always_inline]] inline void luma_Row(const uint8_t* __restrict S, uint8_t* __restrict Y, int AWidth) {
  for (int X = 0; X < AWidth; ++X) {
    const int32_t B = S[4 * X], G = S[4 * X + 1], R = S[4 * X + 2];
    Y[X] = static_cast<uint8_t>((Y_R * R + Y_G * G + Y_B * B + Y_OFFSET) >> SHIFT);
  }
}

[[gnu::always_inline]] inline void chroma_Row(const uint8_t* __restrict S0, const uint8_t* __restrict S1,
                                              uint8_t* __restrict U, uint8_t* __restrict V, int AHalfWidth) {
  for (int X = 0; X < AHalfWidth; ++X) {
    const int32_t B = S0[8 * X] + S0[8 * X + 4] + S1[8 * X] + S1[8 * X + 4];
    const int32_t G = S0[8 * X + 1] + S0[8 * X + 5] + S1[8 * X + 1] + S1[8 * X + 5];
    const int32_t R = S0[8 * X + 2] + S0[8 * X + 6] + S1[8 * X + 2] + S1[8 * X + 6];
    U[X] = static_cast<uint8_t>((U_R * R + U_G * G + U_B * B + C_OFFSET) >> (SHIFT + 2));
    V[X] = static_cast<uint8_t>((V_R * R + V_G * G + V_B * B + C_OFFSET) >> (SHIFT + 2));
  }
}

}  // namespace

// The row loops are plain so that the compiler turns them into vector code; a processor
// with AVX2 gets a version of its own (about twice as fast again). Not under the thread
// sanitizer: the version is picked before its run time is ready, which crashes.
#if defined(__SANITIZE_THREAD__)
#define KOVANTA_VECTOR_VERSIONS
#else
#define KOVANTA_VECTOR_VERSIONS __attribute__((target_clones("avx2", "default")))
#endif
KOVANTA_VECTOR_VERSIONS
void ConvertBgrxToYuv420(const uint8_t* ASource, int ASourceStride, int AWidth, int AHeight, uint8_t* const ADest[3],
                         const int ADestStride[3]) {
  for (int Row = 0; Row + 1 < AHeight; Row += 2) {
    const uint8_t* S0 = ASource + static_cast<std::ptrdiff_t>(Row) * ASourceStride;
    const uint8_t* S1 = S0 + ASourceStride;
    luma_Row(S0, ADest[0] + static_cast<std::ptrdiff_t>(Row) * ADestStride[0], AWidth);
    luma_Row(S1, ADest[0] + static_cast<std::ptrdiff_t>(Row + 1) * ADestStride[0], AWidth);
    chroma_Row(S0, S1, ADest[1] + static_cast<std::ptrdiff_t>(Row / 2) * ADestStride[1],
               ADest[2] + static_cast<std::ptrdiff_t>(Row / 2) * ADestStride[2], AWidth / 2);
  }
}
