#include "taskbar_progress.h"

#include <algorithm>

namespace ostrevel::app {

// Asked for at the first use, when the button surely exists, and once only.
ITaskbarList3* TaskbarProgress::Taskbar() {
    if (!looked_) {
        looked_ = true;
        ITaskbarList3* created = nullptr;
        if (SUCCEEDED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_ITaskbarList3, reinterpret_cast<void**>(&created)))) {
            ComPtr<ITaskbarList3> taskbar(created);
            if (SUCCEEDED(taskbar.Get()->HrInit())) {
                taskbar_ = std::move(taskbar);
            }
        }
    }
    return taskbar_.Get();
}

void TaskbarProgress::Set(TBPFLAG state, std::int64_t done, std::int64_t total) {
    ITaskbarList3* taskbar = Taskbar();
    if (taskbar == nullptr) {
        return;
    }
    if (state != state_) {
        taskbar->SetProgressState(button_, state);
        state_ = state;
    }
    if (state == TBPF_NORMAL || state == TBPF_ERROR) {
        taskbar->SetProgressValue(button_, static_cast<ULONGLONG>(done),
                                  static_cast<ULONGLONG>(total));
    }
}

void TaskbarProgress::Indeterminate() {
    Set(TBPF_INDETERMINATE, 0, 0);
}

void TaskbarProgress::Value(std::int64_t done, std::int64_t total) {
    Set(TBPF_NORMAL, std::min(done, total), total);
}

void TaskbarProgress::Error(std::int64_t done, std::int64_t total) {
    if (total > 0) {
        Set(TBPF_ERROR, std::min(done, total), total);
    } else {
        Set(TBPF_ERROR, 1, 1);
    }
}

void TaskbarProgress::Clear() {
    Set(TBPF_NOPROGRESS, 0, 0);
}

}  // namespace ostrevel::app
