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
inline constexpr std::int32_t Rgba16161616F = 24;
inline constexpr std::int32_t Rgba32323232F = 29;
inline constexpr std::int32_t R8 = 69;
inline constexpr std::int32_t Bc7 = 70;
inline constexpr std::int32_t Bc6h = 71;
inline constexpr std::int32_t NoFormat = -1;

// Bytes of one width x height x depth image. Unknown formats (which the tests
// use to show that they are refused) are written at one byte a pixel.
std::uint64_t TestImageBytes(std::int32_t format, std::uint32_t width, std::uint32_t height,
                             std::uint32_t depth = 1);

}  // namespace ostrevel::test
