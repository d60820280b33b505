// A Win32 window as the painter takes it: its HWND and its client area in physical pixels.
#pragma once
#include "gpu-painter/src/records.hpp"

namespace gpu_painter {

// `hwnd` is an HWND; the size is read through GetClientRect whenever the painter asks.
[[nodiscard]] NativeWindow native_window(void* hwnd);

}  // namespace gpu_painter
