#pragma once

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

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

// A COM interface pointer, released once.
template <typename Interface>
struct ComTraits {
    using Handle = Interface*;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle handle) { handle->Release(); }
};

// A string the shell allocated with CoTaskMemAlloc.
struct CoTaskStringTraits {
    using Handle = wchar_t*;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle handle) { ::CoTaskMemFree(handle); }
};

// An item of the shell's namespace, as the shell allocated it.
struct PidlTraits {
    using Handle = PIDLIST_ABSOLUTE;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle handle) { ::ILFree(handle); }
};

struct MenuTraits {
    using Handle = HMENU;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle handle) { ::DestroyMenu(handle); }
};

struct RegistryKeyTraits {
    using Handle = HKEY;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle handle) { ::RegCloseKey(handle); }
};

// Global memory not yet handed to its taker (the clipboard).
struct GlobalMemoryTraits {
    using Handle = HGLOBAL;
    static Handle Invalid() { return nullptr; }
    static void Close(Handle handle) { ::GlobalFree(handle); }
};

using UniqueFont = UniqueHandle<FontTraits>;
using UniqueHook = UniqueHandle<HookTraits>;
template <typename Interface>
using ComPtr = UniqueHandle<ComTraits<Interface>>;
using CoTaskString = UniqueHandle<CoTaskStringTraits>;
using UniquePidl = UniqueHandle<PidlTraits>;
using UniqueMenu = UniqueHandle<MenuTraits>;
using UniqueRegistryKey = UniqueHandle<RegistryKeyTraits>;
using UniqueGlobalMemory = UniqueHandle<GlobalMemoryTraits>;

// Global memory locked for writing, unlocked when the object goes; Get() is
// null when it could not be locked.
class GlobalLock {
public:
    explicit GlobalLock(HGLOBAL memory) : memory_(memory), data_(::GlobalLock(memory)) {}
    ~GlobalLock() {
        if (data_ != nullptr) {
            ::GlobalUnlock(memory_);
        }
    }
    GlobalLock(const GlobalLock&) = delete;
    GlobalLock& operator=(const GlobalLock&) = delete;

    void* Get() const { return data_; }

private:
    HGLOBAL memory_;
    void* data_;
};

// A window's device context, released when the object goes.
class WindowDc {
public:
    explicit WindowDc(HWND window) : window_(window), dc_(::GetDC(window)) {}
    ~WindowDc() {
        if (dc_ != nullptr) {
            ::ReleaseDC(window_, dc_);
        }
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;

    HDC Get() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

// An object selected into a DC; the one it replaced is selected back when the
// object goes, before the DC is released or the object deleted.
class SelectedObject {
public:
    SelectedObject(HDC dc, HGDIOBJ object) : dc_(dc), previous_(::SelectObject(dc, object)) {}
    ~SelectedObject() {
        if (previous_ != nullptr) {
            ::SelectObject(dc_, previous_);
        }
    }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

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
