#pragma once

#include <cstdint>

namespace ostrevel::test {

// The image formats the tests write, sized here independently of the product.
inline constexpr std::int32_t Rgba8888 = 0;
inline constexpr std::int32_t Bgr888 = 3;
inline constexpr std::int32_t I8 = 5;
inline constexpr std::int32_t P8 = 7;
inline constexpr std::int32_t Dxt1 = 13;
inline constexpr std::int32_t Dxt3 = 14;
inline constexpr std::int32_t Dxt5 = 15;
inline constexpr std::int32_t Bgrx8888 = 16;
inline constexpr std::int32_t Rgba16161616F = 24;
inline constexpr std::int32_t Rgba16161616 = 25;
inline constexpr std::int32_t Rgba32323232F = 29;
// Numbered as the 7.5 writers number them.
inline constexpr std::int32_t Rg1616F = 30;
inline constexpr std::int32_t Rg3232F = 31;
inline constexpr std::int32_t Rgbx8888 = 32;
inline constexpr std::int32_t Ati2nOf75 = 34;
inline constexpr std::int32_t Ati1nOf75 = 35;
inline constexpr std::int32_t Rgba1010102 = 36;
inline constexpr std::int32_t Bgra1010102 = 37;
inline constexpr std::int32_t R16F = 38;
// Numbered as the 7.4 readers number them.
inline constexpr std::int32_t Ati2n = 37;
inline constexpr std::int32_t Ati1n = 38;
inline constexpr std::int32_t R8 = 69;
inline constexpr std::int32_t Bc7 = 70;
inline constexpr std::int32_t Bc6h = 71;
inline constexpr std::int32_t NoFormat = -1;

// Bytes of one width x height x depth image. Unknown formats (which the tests
// use to show that they are refused) and P8 are written at one byte a pixel.
// 37 and
// 38 are BGRA1010102 and R16F, or with `numbered74` ATI2N and ATI1N.
std::uint64_t TestImageBytes(std::int32_t format, std::uint32_t width, std::uint32_t height,
                             std::uint32_t depth = 1, bool numbered74 = false);

}  // namespace ostrevel::test
