#pragma once

#include <windows.h>

namespace ostrevel::app {

// The program's own window messages, one value for each meaning, whichever
// window receives them.
inline constexpr UINT WM_ACTIVATE_LAST_POPUP = WM_APP + 1;  // the application's window
inline constexpr UINT WM_RUN_FINISHED = WM_APP + 2;         // Form1, from the run's worker
inline constexpr UINT WM_START_PENDING_RUN = WM_APP + 3;    // Form1, once its loop runs
inline constexpr UINT WM_FIT_COLUMNS = WM_APP + 4;          // the results, after a column moved

}  // namespace ostrevel::app
