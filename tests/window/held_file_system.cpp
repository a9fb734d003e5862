#include "held_file_system.h"

#include <windows.h>

#include <mutex>

#include "background_run.h"
#include "platform/win32/unique_handle.h"
#include "support/forwarding_file_system.h"

namespace ostrevel::test {
namespace {

// One hold at a time, armed by a HeldFile.
struct Hold {
    std::mutex lock;
    std::wstring name;  // empty: none
    platform::UniqueKernelHandle reached{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    platform::UniqueKernelHandle release{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

Hold& TheHold() {
    static Hold hold;
    return hold;
}

class HoldingFileSystem : public ForwardingFileSystem {
public:
    platform::OpenResult OpenExclusive(const platform::FileRef& file) override {
        Hold& hold = TheHold();
        bool held = false;
        {
            const std::lock_guard guard(hold.lock);
            const std::wstring& name = hold.name;
            held = !name.empty() && file.path.size() > name.size() && file.path.ends_with(name) &&
                   file.path[file.path.size() - name.size() - 1] == L'\\';
        }
        if (held) {
            ::SetEvent(hold.reached.Get());
            ::WaitForSingleObject(hold.release.Get(), INFINITE);
        }
        return ForwardingFileSystem::OpenExclusive(file);
    }
};

}  // namespace

HeldFile::HeldFile(std::wstring name) {
    Hold& hold = TheHold();
    const std::lock_guard guard(hold.lock);
    ::ResetEvent(hold.reached.Get());
    ::ResetEvent(hold.release.Get());
    hold.name = std::move(name);
}

HeldFile::~HeldFile() {
    Release();
    Hold& hold = TheHold();
    const std::lock_guard guard(hold.lock);
    hold.name.clear();
}

bool HeldFile::WaitUntilHeld() {
    return ::WaitForSingleObject(TheHold().reached.Get(), 30000) == WAIT_OBJECT_0;
}

void HeldFile::Release() {
    ::SetEvent(TheHold().release.Get());
}

}  // namespace ostrevel::test

namespace ostrevel::app {

platform::FileSystem& RunFileSystem() {
    static test::HoldingFileSystem fileSystem;
    return fileSystem;
}

}  // namespace ostrevel::app
