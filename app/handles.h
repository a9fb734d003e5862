#pragma once

#include <windows.h>
#include <objbase.h>

#include "platform/win32/unique_handle.h"

namespace ostrevel::app {

using platform::UniqueHandle;

struct FontTraits {
    using Handle = HFONT;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle handle) { ::DeleteObject(handle); }
};

struct HookTraits {
    using Handle = HHOOK;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle handle) { ::UnhookWindowsHookEx(handle); }
};

using UniqueFont = UniqueHandle<FontTraits>;
using UniqueHook = UniqueHandle<HookTraits>;

// COM on this thread for as long as the object lives.
class ComApartment {
public:
    ComApartment() = default;
    explicit ComApartment(DWORD model)
        : initialized_(SUCCEEDED(::CoInitializeEx(nullptr, model))) {}
    ComApartment(ComApartment&& other) noexcept : initialized_(other.initialized_) {
        other.initialized_ = false;
    }
    ComApartment& operator=(ComApartment&& other) noexcept {
        if (this != &other) {
            Release();
            initialized_ = other.initialized_;
            other.initialized_ = false;
        }
        return *this;
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() { Release(); }

private:
    void Release() {
        if (initialized_) {
            ::CoUninitialize();
            initialized_ = false;
        }
    }
    bool initialized_ = false;
};

}  // namespace ostrevel::app
