#include "held_file_system.h"

#include <windows.h>

#include <atomic>
#include <mutex>

#include "background_run.h"
#include "platform/win32/unique_handle.h"
#include "support/forwarding_file_system.h"

namespace ostrevel::test {
namespace {

// One hold at a time, armed by a HeldFile or a HeldFolder.
struct Hold {
    std::mutex lock;
    std::wstring name;        // empty: none
    int folderCountdown = 0;  // 0: none
    std::atomic<int> foldersOpened{0};
    platform::UniqueKernelHandle reached{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    platform::UniqueKernelHandle release{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};

    void Arm(std::wstring file, int folder) {
        const std::lock_guard guard(lock);
        ::ResetEvent(reached.Get());
        ::ResetEvent(release.Get());
        name = std::move(file);
        folderCountdown = folder;
    }

    void Disarm() {
        ::SetEvent(release.Get());
        const std::lock_guard guard(lock);
        name.clear();
        folderCountdown = 0;
    }

    void WaitIf(bool held) {
        if (held) {
            ::SetEvent(reached.Get());
            ::WaitForSingleObject(release.Get(), INFINITE);
        }
    }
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
        hold.WaitIf(held);
        return ForwardingFileSystem::OpenExclusive(file);
    }

    platform::FolderOpening ListFolder(const PathString& path) override {
        WaitIfHeldFolder();
        return ForwardingFileSystem::ListFolder(path);
    }

    platform::FolderOpening ListSubfolder(const platform::OpenFolder& parent, const PathChar* name,
                                          const PathString& path) override {
        WaitIfHeldFolder();
        return ForwardingFileSystem::ListSubfolder(parent, name, path);
    }

private:
    static void WaitIfHeldFolder() {
        Hold& hold = TheHold();
        ++hold.foldersOpened;
        bool held = false;
        {
            const std::lock_guard guard(hold.lock);
            held = hold.folderCountdown > 0 && --hold.folderCountdown == 0;
        }
        hold.WaitIf(held);
    }
};

}  // namespace

HeldFile::HeldFile(std::wstring name) {
    TheHold().Arm(std::move(name), 0);
}

HeldFile::~HeldFile() {
    TheHold().Disarm();
}

bool HeldFile::WaitUntilHeld() {
    return ::WaitForSingleObject(TheHold().reached.Get(), 30000) == WAIT_OBJECT_0;
}

void HeldFile::Release() {
    ::SetEvent(TheHold().release.Get());
}

HeldFolder::HeldFolder(int nth) {
    TheHold().Arm({}, nth);
}

HeldFolder::~HeldFolder() {
    TheHold().Disarm();
}

bool HeldFolder::WaitUntilHeld() {
    return ::WaitForSingleObject(TheHold().reached.Get(), 30000) == WAIT_OBJECT_0;
}

void HeldFolder::Release() {
    ::SetEvent(TheHold().release.Get());
}

int HeldFolder::FoldersOpened() {
    return TheHold().foldersOpened.load();
}

}  // namespace ostrevel::test

namespace ostrevel::app {

platform::FileSystem& RunFileSystem() {
    static test::HoldingFileSystem fileSystem;
    return fileSystem;
}

}  // namespace ostrevel::app
