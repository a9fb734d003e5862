#include "folder_picker.h"

#include <shobjidl.h>

#include <stdexcept>

#include "handles.h"

namespace ostrevel::app {
namespace {

std::optional<std::wstring> FileSystemPath(IShellItem& item) {
    wchar_t* raw = nullptr;
    if (FAILED(item.GetDisplayName(SIGDN_FILESYSPATH, &raw))) {
        return std::nullopt;
    }
    const CoTaskString path(raw);
    return std::wstring(path.Get());
}

// Keeps the folder box naming the folder shown, whole, as Windows' own picker
// names it: confirming without choosing picks the folder shown (which Wine's
// dialog, with an empty box, would refuse), choosing a subfolder names it.
// It lives on the stack for the dialog's whole life; the count is nominal.
// A COM object is never deleted through its interface, whose destructor is
// therefore not virtual.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class FolderNamer final : public IFileDialogEvents {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IFileDialogEvents)) {
            *object = static_cast<IFileDialogEvents*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE OnFolderChange(IFileDialog* dialog) override {
        IShellItem* raw = nullptr;
        std::optional<std::wstring> path;
        if (SUCCEEDED(dialog->GetFolder(&raw))) {
            const ComPtr<IShellItem> folder(raw);
            path = FileSystemPath(*folder.Get());
        }
        // A folder with no path of its own (This PC) names none, not the last.
        dialog->SetFileName(path ? path->c_str() : L"");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnFileOk(IFileDialog* /*dialog*/) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnFolderChanging(IFileDialog* /*dialog*/,
                                               IShellItem* /*folder*/) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnSelectionChange(IFileDialog* /*dialog*/) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShareViolation(IFileDialog* /*dialog*/, IShellItem* /*item*/,
                                               FDE_SHAREVIOLATION_RESPONSE* response) override {
        *response = FDESVR_DEFAULT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnTypeChange(IFileDialog* /*dialog*/) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnOverwrite(IFileDialog* /*dialog*/, IShellItem* /*item*/,
                                          FDE_OVERWRITE_RESPONSE* response) override {
        *response = FDEOR_DEFAULT;
        return S_OK;
    }
};
#pragma GCC diagnostic pop

void Check(HRESULT result, const char* what) {
    if (FAILED(result)) {
        throw std::runtime_error(std::string("The folder picker cannot be shown: ") + what +
                                 " failed (error " +
                                 std::to_string(static_cast<unsigned long>(result)) + ")");
    }
}

}  // namespace

std::optional<std::wstring> PickFolder(HWND owner, const std::wstring& title,
                                       const std::wstring& start) {
    IFileOpenDialog* raw = nullptr;
    Check(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IFileOpenDialog, reinterpret_cast<void**>(&raw)),
          "CoCreateInstance");
    const ComPtr<IFileOpenDialog> dialog(raw);
    FILEOPENDIALOGOPTIONS options = 0;
    Check(dialog.Get()->GetOptions(&options), "GetOptions");
    Check(dialog.Get()->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM |
                                   FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR),
          "SetOptions");
    Check(dialog.Get()->SetTitle(title.c_str()), "SetTitle");
    if (!start.empty()) {
        IShellItem* folder = nullptr;
        // A folder that is gone is no reason not to pick another.
        if (SUCCEEDED(::SHCreateItemFromParsingName(start.c_str(), nullptr, IID_IShellItem,
                                                    reinterpret_cast<void**>(&folder)))) {
            const ComPtr<IShellItem> owned(folder);
            dialog.Get()->SetFolder(owned.Get());
        }
    }
    FolderNamer namer;
    DWORD cookie = 0;
    const bool advised = SUCCEEDED(dialog.Get()->Advise(&namer, &cookie));
    const HRESULT shown = dialog.Get()->Show(owner);
    if (advised) {
        dialog.Get()->Unadvise(cookie);
    }
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        return std::nullopt;
    }
    Check(shown, "Show");
    IShellItem* chosen = nullptr;
    Check(dialog.Get()->GetResult(&chosen), "GetResult");
    const ComPtr<IShellItem> result(chosen);
    return FileSystemPath(*result.Get());
}

}  // namespace ostrevel::app
