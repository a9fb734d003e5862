#pragma once

#include <memory>

#include "forwarding_file_system.h"

namespace ostrevel::test {

// The native file system whose every swap is refused as another program's
// change (ModifiedDuringChange), after the new file was written in full: the
// way back of whatever wrote before the swap.
class RefusedSwap final : public ForwardingFileSystem {
public:
    class Refused final : public platform::ReplacementFile {
    public:
        explicit Refused(std::unique_ptr<platform::ReplacementFile> inner)
            : inner_(std::move(inner)) {}
        platform::IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
            return inner_->WriteAt(offset, data);
        }
        platform::CommitResult Commit(std::unique_ptr<platform::OpenFile>) override {
            return {platform::CommitStatus::ChangedByOthers,
                    platform::Reason::ModifiedDuringChange,
                    {},
                    {}};
        }

    private:
        std::unique_ptr<platform::ReplacementFile> inner_;
    };

    platform::ReplacementStart CreateReplacement(const platform::FileRef& file,
                                                 platform::OpenFile& original) override {
        platform::ReplacementStart start = ForwardingFileSystem::CreateReplacement(file, original);
        if (start.file) {
            start.file = std::make_unique<Refused>(std::move(start.file));
        }
        return start;
    }
};

}  // namespace ostrevel::test
