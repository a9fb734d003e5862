#include "clipboard.h"

#include <cstring>

namespace ostrevel::app {

bool CopyToClipboard(HWND owner, const std::wstring& text) {
    if (!::OpenClipboard(owner)) {
        return false;
    }
    ::EmptyClipboard();
    bool copied = false;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        std::memcpy(::GlobalLock(memory), text.c_str(), bytes);
        ::GlobalUnlock(memory);
        // The clipboard owns the memory once it has taken it.
        copied = ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
        if (!copied) {
            ::GlobalFree(memory);
        }
    }
    ::CloseClipboard();
    return copied;
}

}  // namespace ostrevel::app
