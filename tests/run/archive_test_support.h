#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "patcher/run/run_report.h"
#include "platform/file_system.h"
#include "support/temp_tree.h"

namespace ostrevel::test {

// Everything a run tells about archives, a line each, in the order told.
class ArchiveRecorder : public RunObserver {
public:
    void OnHexed(const RunItem& item) override { hexed.push_back(ToUtf8(item.Display())); }
    void OnSkipped(const RunItem& item, const std::string& reason) override {
        skipped.push_back(ToUtf8(item.Display()) + ": " + reason);
    }
    void OnLeftAlone(const RunItem& item, const std::string& reason) override {
        leftAlone.push_back(ToUtf8(item.Display()) + ": " + reason);
    }
    void OnFailed(const FileFailure& failure) override {
        const std::string reason = failure.ReasonText();
        failed.push_back(failure.Message() + (reason.empty() ? "" : ": " + reason));
    }
    void OnArchiveProgress(std::int64_t checked, std::int64_t textures) override {
        progress.push_back(std::to_string(checked) + "/" + std::to_string(textures));
    }
    bool StopRequested() override { return stop; }

    // Every line but the progress, each with what it is.
    std::vector<std::string> Said() const;

    std::vector<std::string> hexed, skipped, failed, leftAlone, progress;
    bool stop = false;
};

// The texture lowered as the loose-file run lowers it: what a copy of it
// inside an archive must become, byte for byte.
Bytes LoweredLoose(const Bytes& texture);

// Real textures: a 7.5 texture whose lowering is its version byte; one whose
// sRGB flag the 7.5 writers number 0x00080000, lowered with its flags; an
// environment map with six faces, which is converted.
Bytes PlainTexture(std::uint8_t fill = 1);
Bytes SrgbTexture();
Bytes CubeMapTexture();

// Every file under the tree's root (by its path from there) and its bytes.
std::map<std::string, Bytes> FilesIn(const TempTree& tree);

// Runs one archive named by the user, as a front end would.
RunSummary RunNamedArchive(platform::FileSystem& fileSystem, const PathString& path, PatchMode mode,
                           RunObserver& observer);

}  // namespace ostrevel::test
