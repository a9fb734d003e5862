#include "cli_run.h"

#include <cstdio>
#include <cstring>

#include "cli_options.h"
#include "json_events.h"
#include "path_display.h"
#include "platform/process.h"
#include "patcher/run/folder_run.h"
#include "patcher/run/run_targets.h"
#include "patcher/run/path_join.h"
#include "patcher/run/status_text.h"
#include "progress_line.h"

#ifndef OSTREVEL_VERSION
#error "OSTREVEL_VERSION must be defined by the build"
#endif

namespace ostrevel::cli {
namespace {

constexpr std::string_view ProgramName = "ostrevel-cli";

std::string FlagsNote(const RunItem& item);

class CliObserver final : public RunObserver {
public:
    CliObserver(Console& console, const CliOptions& options)
        : console_(console),
          options_(options),
          progress_(console, !options.quiet && console.ErrIsTerminal(), options.dryRun) {}

    void OnHexed(const RunItem& item) override {
        if (options_.json) {
            progress_.Clear();
            console_.Out(LoweredEvent(item));
        } else if (options_.print0) {
            std::string line = ToUtf8(item.Display());
            line += '\0';
            console_.Out(line);
        } else if (options_.verbose) {
            progress_.Clear();
            console_.Out(DisplayPath(item.Display()) + FlagsNote(item) + "\n");
        }
    }

    void OnSkipped(const RunItem& item, const std::string& reason) override {
        if (options_.json) {
            progress_.Clear();
            console_.Out(SkippedEvent(item, reason));
        }
        if (!options_.quiet) {
            progress_.Clear();
            console_.Err(std::string(ProgramName) + ": warning: skipped \"" +
                         DisplayPath(item.Display()) + "\": " + reason + "\n");
        }
    }

    // A file or archive named on its own that needed nothing: the user named
    // it, so the user is told why it is as it was, as a note.
    void OnLeftAlone(const RunItem& item, const std::string& reason) override {
        if (options_.json) {
            progress_.Clear();
            console_.Out(UnchangedEvent(item, reason));
        }
        if (!options_.quiet) {
            progress_.Clear();
            console_.Err(std::string(ProgramName) + ": note: unchanged \"" +
                         DisplayPath(item.Display()) + "\": " + reason + "\n");
        }
    }

    void OnLeftover(const PathString& path, const std::string& holds) override {
        const std::string note = LeftoverNote(holds);
        if (options_.json) {
            progress_.Clear();
            console_.Out(LeftoverEvent(path, note));
        }
        if (!options_.quiet) {
            progress_.Clear();
            console_.Err(std::string(ProgramName) + ": note: \"" + DisplayPath(path) +
                         "\": " + note + "\n");
        }
    }

    // As coreutils and fd say it: what failed, then the system's reason.
    // With --json the line still goes to standard error, as -q keeps it: an
    // error reaches the user even when a script reads standard output.
    void OnFailed(const FileFailure& failure) override {
        progress_.Clear();
        if (options_.json) {
            console_.Out(FailedEvent(failure));
        }
        std::string line = std::string(ProgramName) + ": " + DisplayMessage(failure);
        if (const std::string reason = failure.ReasonText(); !reason.empty()) {
            line += ": " + reason;
        }
        console_.Err(line + "\n");
    }

    void OnChecked(const RunSummary& soFar) override {
        progress_.Update(soFar.checked, soFar.HexedCount);
    }

    // Ctrl-C and the like, or output that can no longer be written: the files
    // in hand are finished, no new one is started. Asked on every thread.
    bool StopRequested() override {
        return platform::InterruptSignal() != 0 || console_.OutError() != 0;
    }

    void Finish() { progress_.Clear(); }

private:
    Console& console_;
    const CliOptions& options_;
    ProgressLine progress_;
};

// What -v adds to a lowered file's line when its flags were translated, so
// that the change a 7.4 reader sees is not hidden: " (flags 0x00080004 ->
// 0x00000044)".
std::string FlagsNote(const RunItem& item) {
    if (item.translatedFlags == nullptr) {
        return {};
    }
    char note[48];
    std::snprintf(note, sizeof note, " (flags 0x%08x -> 0x%08x)",
                  static_cast<unsigned>(item.translatedFlags->before),
                  static_cast<unsigned>(item.translatedFlags->after));
    return note;
}

// What the folder runs did not enter, so that no archive or hidden folder is
// passed over without a word.
void PrintPassedOver(Console& console, const RunSummary& totals) {
    if (totals.archivesNotSearched > 0) {
        console.Err(std::string(ProgramName) +
                    ": note: " + ArchivesNotSearched(totals.archivesNotSearched) +
                    (totals.archivesNotSearched == 1 ? " (name it" : " (name them") +
                    " or add --archives to lower the textures inside)\n");
    }
    if (totals.hiddenFoldersSkipped > 0) {
        console.Err(std::string(ProgramName) +
                    ": note: " + HiddenFoldersSkipped(totals.hiddenFoldersSkipped) + "\n");
    }
}

int UsageError(Console& console, const std::string& message) {
    console.Err(std::string(ProgramName) + ": " + message + "\n" + "Try '" +
                std::string(ProgramName) + " --help' for more information.\n");
    return ExitUsage;
}

// Every path is looked at before any is run, so a typo runs nothing.
bool CheckTargets(const std::vector<Target>& targets, Console& console) {
    bool allRunnable = true;
    for (const Target& target : targets) {
        const char* problem = nullptr;
        switch (target.kind) {
            case TargetKind::NotFound:
                problem = "does not exist";
                break;
            case TargetKind::NotATexture:
                problem = "is neither a folder nor a .vtf, .vpk or .bsp file";
                break;
            case TargetKind::Folder:
            case TargetKind::Texture:
            case TargetKind::Archive:
            case TargetKind::Unreadable:  // the run reports it with the system's reason
                break;
        }
        if (problem != nullptr) {
            allRunnable = false;
            console.Err(std::string(ProgramName) + ": \"" + DisplayPath(target.path) + "\" " +
                        problem + "\n");
        }
    }
    return allRunnable;
}

}  // namespace

int RunCommandLine(const std::vector<PathString>& args, platform::FileSystem& fileSystem,
                   Console& console) {
    const ParseResult parsed = ParseCliOptions(args);
    if (!parsed.options) {
        return UsageError(console, parsed.error);
    }
    CliOptions options = *parsed.options;
    // Every path printed names the folder or file given in the system's own form.
    for (PathString& target : options.targets) {
        target = WithPreferredSeparators(target);
    }
    if (options.help) {
        console.Out(UsageText());
        return ExitSuccess;
    }
    if (options.version) {
        console.Out(std::string(ProgramName) + " " + OSTREVEL_VERSION + "\n");
        return ExitSuccess;
    }
    const std::vector<Target> targets = LookUpTargets(fileSystem, options.targets);
    if (!CheckTargets(targets, console)) {
        return ExitUsage;
    }

    const RunOptions runOptions{options.dryRun ? PatchMode::DryRun : PatchMode::Write,
                                !options.skipNewerFormats, options.archives,
                                options.jobs != 0 ? options.jobs : platform::DefaultWorkerCount()};
    CliObserver observer(console, options);
    RunSummary totals;
    RunTargets(fileSystem, targets, runOptions, observer, totals);
    observer.Finish();

    const bool interrupted = platform::InterruptSignal() != 0;
    if (options.json) {
        // Last, even after an interruption: a script learns whether the run
        // was whole.
        console.Out(SummaryEvent(totals, options.dryRun, interrupted));
    }
    if (interrupted) {
        // What was printed so far is sent on; the caller ends the process as
        // the signal would have.
        console.Flush();
        console.Err(std::string(ProgramName) + ": interrupted after " +
                    Counted(totals.HexedCount, "file", "files") + " hexed\n");
        return ExitFileFailed;
    }
    if (!options.quiet) {
        PrintPassedOver(console, totals);
    }
    if (!options.quiet && totals.unusedArchiveBytes != 0) {
        console.Err(std::string(ProgramName) +
                    ": note: " + std::to_string(totals.unusedArchiveBytes) +
                    " bytes of textures replaced inside archives " +
                    (options.dryRun ? "would stay there unused\n"
                                    : "stay there unused; repacking the archives frees them\n"));
    }
    if (!options.quiet) {
        // The window's sentence, with every problem counted. With --print0
        // or --json, standard output carries those alone.
        StatusCounts counts;
        counts.hexed = totals.HexedCount;
        counts.skipped = totals.skipped;
        counts.failed = totals.failed;
        counts.unreadableFolders = totals.unreadableFolders;
        const std::string status =
            StatusText(options.dryRun ? RunEnding::DryRun : RunEnding::Finished, counts) + "\n";
        options.print0 || options.json ? console.Err(status) : console.Out(status);
    }
    if (!console.Flush()) {
        if (platform::InterruptSignal() != 0) {
            return ExitFileFailed;
        }
        console.Err(std::string(ProgramName) +
                    ": error writing standard output: " + std::strerror(console.OutError()) + "\n");
        return ExitFileFailed;
    }
    return totals.failed == 0 && totals.unreadableFolders == 0 ? ExitSuccess : ExitFileFailed;
}

}  // namespace ostrevel::cli
