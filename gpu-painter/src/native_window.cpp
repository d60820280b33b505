/*
 * Pairs a window handle with a callback that captures it by value and can therefore run long after
 * this function returns.
 */
#include "gpu-painter/src/native_window.hpp"

#include <windows.h>

namespace gpu_painter {

NativeWindow native_window(void* hwnd) {
  return NativeWindow{
      .handle = hwnd,
      .inner_size = [hwnd]() -> std::array<std::uint32_t, 2> {
        RECT client{};
        if (!GetClientRect(static_cast<HWND>(hwnd), &client)) return {0, 0};
        // Negative extents become 0 before the unsigned cast.
        return {static_cast<std::uint32_t>(std::max<LONG>(client.right - client.left, 0)),
                static_cast<std::uint32_t>(std::max<LONG>(client.bottom - client.top, 0))};
      },
  };
}

}  // namespace gpu_painter
