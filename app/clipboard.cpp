#include "clipboard.h"

#include <cstring>

#include "handles.h"

namespace ostrevel::app {

bool CopyToClipboard(HWND owner, const std::wstring& text) {
    if (!::OpenClipboard(owner)) {
        return false;
    }
    ::EmptyClipboard();
    bool copied = false;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    UniqueGlobalMemory memory(::GlobalAlloc(GMEM_MOVEABLE, bytes));
    bool filled = false;
    if (memory) {
        const GlobalLock locked(memory.Get());
        if (locked.Get() != nullptr) {
            std::memcpy(locked.Get(), text.c_str(), bytes);
            filled = true;
        }
    }
    // The clipboard owns the memory once it has taken it.
    if (filled && ::SetClipboardData(CF_UNICODETEXT, memory.Get()) != nullptr) {
        memory.Release();
        copied = true;
    }
    ::CloseClipboard();
    return copied;
}

}  // namespace ostrevel::app
