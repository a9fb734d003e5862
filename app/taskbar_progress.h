#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <cstdint>

#include "handles.h"

namespace ostrevel::app {

// The progress a window's taskbar button shows, as Windows' copy dialogs
// show theirs: moving while the amount of work is unknown, filling while it
// is known, red after a failure. Where the system offers no taskbar
// (ITaskbarList3 missing), nothing is shown and nothing fails.
class TaskbarProgress {
public:
    explicit TaskbarProgress(HWND button) : button_(button) {}

    void Indeterminate();
    void Value(std::int64_t done, std::int64_t total);
    // Red, filled as far as `done` of `total` (all of it when the total is unknown).
    void Error(std::int64_t done, std::int64_t total);
    void Clear();

private:
    ITaskbarList3* Taskbar();
    void Set(TBPFLAG state, std::int64_t done, std::int64_t total);

    HWND button_;
    ComPtr<ITaskbarList3> taskbar_;
    bool looked_ = false;
    TBPFLAG state_ = TBPF_NOPROGRESS;
};

}  // namespace ostrevel::app
