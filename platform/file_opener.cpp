#include "file_system.h"

namespace ostrevel::platform {
namespace {

class OneByOneOpener final : public FileOpener {
public:
    explicit OneByOneOpener(FileSystem& fileSystem) : fileSystem_(fileSystem) {}

    void OpenAndRead(std::span<BatchedOpen> files) override {
        for (BatchedOpen& file : files) {
            file.opened = fileSystem_.OpenExclusive(*file.file);
            file.headerRead =
                file.opened.file ? file.opened.file->ReadAt(0, file.header) : IoResult{};
        }
    }

private:
    FileSystem& fileSystem_;
};

}  // namespace

std::unique_ptr<FileOpener> FileSystem::CreateFileOpener() {
    return std::make_unique<OneByOneOpener>(*this);
}

}  // namespace ostrevel::platform
