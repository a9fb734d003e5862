/*
 * Holds a file open while a run works on it, and tells whether it may be changed and whether it is
 * still the same file. Open takes the file, sets the guard and reads the facts, in that order; the
 * HeldFile keeps those facts as the record CheckAsLeft compares against later. CheckAsLeft needs
 * the open file, so it has to come before Release gives that away. Both obstacle functions apply
 * one rule and share its wordings.
 */
#include "held_file.h"

namespace ostrevel {
namespace {

constexpr const char* SplitByNewFile = "has other hard links, which a new file would split from it";
constexpr const char* ChangedWithIt = "has other hard links, which would be changed with it";
constexpr const char* ThroughLink =
    "is reached through a symbolic link; it is changed only under its own name";

bool ReachedThroughLink(platform::FileSystem& fileSystem, const platform::FileRef& file) {
    return file.viaLink || fileSystem.IsSymbolicLink(file);
}

}  // namespace

std::string ReplacementObstacle(platform::FileSystem& fileSystem, const platform::FileRef& file,
                                const platform::FileFacts& facts) {
    // Hard links come first: a file with both kinds of link is reported for these, and the file
    // system is not asked.
    if (facts.links > 1) {
        return std::string("it ") + SplitByNewFile;
    }
    if (ReachedThroughLink(fileSystem, file)) {
        return std::string("it ") + ThroughLink;
    }
    return {};
}

HeldFile::Opening HeldFile::Open(platform::FileSystem& fileSystem, PathString path, bool guard) {
    platform::FileRef ref = platform::FileRef::AtPath(std::move(path));
    platform::OpenResult opened = fileSystem.OpenExclusive(ref);
    if (opened.status == platform::OpenStatus::NotRegularFile) {
        return {nullptr, true, {}};
    }
    // ref is moved only into the finished HeldFile, so each failure before that can still name its
    // path.
    if (!opened.file) {
        return {nullptr, false, {FailureKind::Open, ref.path, opened.error}};
    }
    // Held off before anything that decides a change is read.
    if (guard && opened.file->GuardAgainstSharing() == platform::SharingGuard::InUse) {
        return {nullptr, false, {FailureKind::Open, ref.path, platform::Reason::InUse}};
    }
    const platform::FactsResult facts = opened.file->Facts();
    if (!facts.facts) {
        return {nullptr, false, {FailureKind::Read, ref.path, facts.error}};
    }
    if (!facts.facts->regular) {
        return {nullptr, true, {}};
    }
    return {std::make_unique<HeldFile>(fileSystem, std::move(ref), std::move(opened.file),
                                       *facts.facts),
            false,
            {}};
}

HeldFile::HeldFile(platform::FileSystem& fileSystem, platform::FileRef ref,
                   std::unique_ptr<platform::OpenFile> file, platform::FileFacts facts)
    : fileSystem_(fileSystem),
      ref_(std::move(ref)),
      file_(std::move(file)),
      facts_(facts),
      size_(facts.size) {}

std::string HeldFile::ChangeObstacle(Change change) const {
    if (facts_.links > 1) {
        return change == Change::Replaced ? SplitByNewFile : ChangedWithIt;
    }
    if (ReachedThroughLink(fileSystem_, ref_)) {
        return ThroughLink;
    }
    return {};
}

std::error_code HeldFile::CheckAsLeft() {
    if (!file_) {
        return platform::Reason::ReplacedDuringChange;
    }
    if (!file_->GuardIntact()) {
        return platform::Reason::OpenedDuringChange;
    }
    const platform::FactsResult now = file_->Facts();
    if (!now.facts) {
        return now.error;
    }
    // One name fewer: saved over by a rename, or deleted; one more: linked.
    if (now.facts->links < facts_.links) {
        return platform::Reason::ReplacedDuringChange;
    }
    if (now.facts->links > facts_.links) {
        return platform::Reason::LinkedDuringChange;
    }
    // Compared with size_, not facts_.size: a file opened at 1000 bytes that the run made 1024,
    // and told SetSize so, passes at 1024 and fails at 1000.
    if (now.facts->size != size_) {
        return platform::Reason::ModifiedDuringChange;
    }
    // The facts above come from the open file and cannot show that its name now leads to another
    // one, so the name is looked up and its identity compared.
    const platform::NameFacts name = fileSystem_.LookAtName(ref_);
    if (name.error) {
        return name.error;
    }
    if (!name.identity || *name.identity != facts_.identity || name.symbolicLink) {
        return platform::Reason::ReplacedDuringChange;
    }
    return {};
}

}  // namespace ostrevel
