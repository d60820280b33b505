// The files built into the program from assets/: the two Be Vietnam Pro faces and the logo.
// The bytes live as long as the program.
#pragma once
#include <cstdint>
#include <span>

namespace setup::assets {

[[nodiscard]] std::span<const std::uint8_t> regular_face();   // Be Vietnam Pro Regular (400)
[[nodiscard]] std::span<const std::uint8_t> semibold_face();  // Be Vietnam Pro SemiBold (600)
[[nodiscard]] std::span<const std::uint8_t> logo_png();       // 256 by 256, 8-bit RGBA

} // namespace setup::assets
