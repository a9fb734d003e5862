#pragma once

#include <windows.h>

#include <exception>

namespace ostrevel::app {

// One object per window: the static thunk finds the object through
// GWLP_USERDATA and hands each message to Derived::HandleMessage. An exception
// that leaves a handler goes to Derived::OnException instead of unwinding
// through the system's frames, which C++ exceptions must not cross.
template <typename Derived>
class BaseWindow {
public:
    HWND Handle() const { return hwnd_; }

protected:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        Derived* self = nullptr;
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            self = static_cast<Derived*>(create->lpCreateParams);
            self->hwnd_ = hwnd;
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        } else {
            self = reinterpret_cast<Derived*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        }
        if (self == nullptr) {
            return ::DefWindowProcW(hwnd, message, wParam, lParam);
        }
        LRESULT result = 0;
        try {
            result = self->HandleMessage(message, wParam, lParam);
        } catch (const std::exception& error) {
            self->OnException(error);
        }
        if (message == WM_NCDESTROY) {
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            self->hwnd_ = nullptr;
        }
        return result;
    }

    // Before a destructor destroys the window: later messages must not reach a
    // half-destroyed object.
    void DetachAndDestroy() {
        if (hwnd_ != nullptr) {
            const HWND hwnd = hwnd_;
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            hwnd_ = nullptr;
            ::DestroyWindow(hwnd);
        }
    }

    HWND hwnd_ = nullptr;
};

}  // namespace ostrevel::app
