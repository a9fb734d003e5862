#pragma once

#include <windows.h>

#include "handles.h"

namespace ostrevel::app {

// The form's values are in pixels at 96 DPI, the scale of 100%.
inline constexpr UINT DesignDpi = 96;

inline int Scale(int value, UINT dpi) {
    return ::MulDiv(value, static_cast<int>(dpi), static_cast<int>(DesignDpi));
}

// The DPI that applies to a window: its monitor's with per-monitor awareness.
UINT DpiOfWindow(HWND window);
UINT SystemDpi();

// The window size that gives the client size at this DPI.
SIZE WindowSizeForClient(SIZE client, DWORD style, DWORD exStyle, UINT dpi);

// The font of message boxes and dialogs at this DPI.
UniqueFont MessageFont(UINT dpi);

}  // namespace ostrevel::app
