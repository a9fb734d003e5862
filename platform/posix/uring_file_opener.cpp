#include "uring_file_opener.h"

#include <fcntl.h>
#include <liburing.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "posix_open_file.h"

namespace ostrevel::platform {
namespace {

constexpr unsigned RingEntries = 256;
constexpr std::size_t ChunkSize = 64;

// What a completion belongs to: the kind in the high half, the file's place in
// the chunk in the low half.
enum Operation : std::uint64_t { OpenOperation = 1, ReadOperation = 2, CloseOperation = 3 };

std::uint64_t Tag(Operation operation, std::size_t index) {
    return (static_cast<std::uint64_t>(operation) << 32) | index;
}

class UringFileOpener final : public FileOpener, private FdCloser {
public:
    UringFileOpener() = default;
    UringFileOpener(const UringFileOpener&) = delete;
    UringFileOpener& operator=(const UringFileOpener&) = delete;

    bool Start() {
        queuedCloses_.reserve(RingEntries);
        started_ = ::io_uring_queue_init(RingEntries, &ring_, 0) == 0;
        return started_ && SupportsOperations();
    }

    ~UringFileOpener() override {
        if (started_) {
            SubmitAndReap();
            ::io_uring_queue_exit(&ring_);
        }
    }

    void FlushCloses() override { SubmitAndReap(); }
    std::size_t FilesAtOnce() const override { return ChunkSize; }

    void OpenAndRead(std::span<BatchedOpen> files) override {
        while (!files.empty()) {
            const std::size_t count = std::min(files.size(), ChunkSize);
            OpenAndReadChunk(files.first(count));
            files = files.subspan(count);
        }
    }

private:
    bool SupportsOperations() {
        io_uring_probe* probe = ::io_uring_get_probe_ring(&ring_);
        if (probe == nullptr) {
            return false;
        }
        const bool supported = ::io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                               ::io_uring_opcode_supported(probe, IORING_OP_READ) &&
                               ::io_uring_opcode_supported(probe, IORING_OP_CLOSE);
        ::io_uring_free_probe(probe);
        return supported;
    }

    static int FolderFd(const BatchedOpen& file) { return FolderFdOf(*file.file); }
    static const char* NameIn(const BatchedOpen& file) { return platform::NameIn(*file.file); }

    void OpenAndReadChunk(std::span<BatchedOpen> files) {
        // An operation without a completion counts as one the ring could not
        // do, and is done the ordinary way.
        results_.fill(-EAGAIN);
        // The closes queued since the last chunk go with these opens.
        for (std::size_t i = 0; i < files.size(); ++i) {
            io_uring_sqe* entry = NextEntry();
            if (entry == nullptr) {
                break;
            }
            ::io_uring_prep_openat(entry, FolderFd(files[i]), NameIn(files[i]), ExclusiveOpenFlags,
                                   0);
            ::io_uring_sqe_set_data64(entry, Tag(OpenOperation, i));
        }
        SubmitAndReap();

        std::array<int, ChunkSize> fds{};
        const std::array<int, ChunkSize> opens = results_;
        results_.fill(-EAGAIN);
        for (std::size_t i = 0; i < files.size(); ++i) {
            fds[i] = -1;
            int fd = opens[i];
            if (fd == -EAGAIN) {
                fd = ::openat(FolderFd(files[i]), NameIn(files[i]), ExclusiveOpenFlags);
                if (fd < 0) {
                    fd = -errno;
                }
            }
            if (fd < 0) {
                files[i].opened = ClassifyFailedOpen(FolderFd(files[i]), NameIn(files[i]), -fd);
                continue;
            }
            // io_uring has no lock operation: the lock, and the type check where
            // the listing did not answer it, are calls of their own.
            OpenResult opened = CheckAndLock(UniqueFd(fd), files[i].file->listedAsFile, this);
            if (opened.status != OpenStatus::Opened) {
                files[i].opened = std::move(opened);
                continue;
            }
            fds[i] = fd;
            files[i].opened = std::move(opened);
            if (io_uring_sqe* entry = NextEntry()) {
                ::io_uring_prep_read(entry, fd, files[i].header.data(),
                                     static_cast<unsigned>(files[i].header.size()), 0);
                ::io_uring_sqe_set_data64(entry, Tag(ReadOperation, i));
            }
        }
        SubmitAndReap();

        for (std::size_t i = 0; i < files.size(); ++i) {
            if (fds[i] < 0) {
                continue;
            }
            // A read the ring could not do (it may refuse to wait for the disk
            // on a non-blocking descriptor) is done the ordinary way.
            files[i].headerRead = results_[i] >= 0
                                      ? IoResult{static_cast<std::size_t>(results_[i]), {}}
                                      : files[i].opened.file->ReadAt(0, files[i].header);
        }
    }

    // Queued, and sent with the next batch: closing costs no call of its own.
    void Close(int fd) override {
        io_uring_sqe* entry = NextEntry();
        if (entry == nullptr) {
            ::close(fd);
            return;
        }
        ::io_uring_prep_close(entry, fd);
        ::io_uring_sqe_set_data64(entry, Tag(CloseOperation, 0));
        queuedCloses_.push_back({outstanding_ - 1, fd});
    }

    // A free entry of the ring; null once the ring is given up.
    io_uring_sqe* NextEntry() {
        if (broken_) {
            return nullptr;
        }
        io_uring_sqe* entry = ::io_uring_get_sqe(&ring_);
        if (entry == nullptr) {
            SubmitAndReap();
            entry = broken_ ? nullptr : ::io_uring_get_sqe(&ring_);
        }
        if (entry != nullptr) {
            ++outstanding_;
        }
        return entry;
    }

    // Sends everything queued and waits until every operation sent has
    // completed. Entries the kernel did not take would stay queued and run
    // later, on descriptors and buffers in other use by then: the ring is
    // then given up for good. What it did not do is done the ordinary way,
    // the closes here, the opens and reads by their callers.
    void SubmitAndReap() {
        if (outstanding_ == 0) {
            return;
        }
        int submitted = 0;
        if (!broken_) {
            do {
                submitted = ::io_uring_submit_and_wait(&ring_, outstanding_);
            } while (submitted == -EINTR);
        }
        if (submitted != static_cast<int>(outstanding_)) {
            broken_ = true;
        }
        unsigned sent = submitted > 0 ? static_cast<unsigned>(submitted) : 0;
        for (const QueuedClose& close : queuedCloses_) {
            if (close.entry >= sent) {
                ::close(close.fd);
            }
        }
        queuedCloses_.clear();
        outstanding_ = 0;
        while (sent > 0) {
            io_uring_cqe* completion = nullptr;
            const int waited = ::io_uring_wait_cqe(&ring_, &completion);
            if (waited == -EINTR) {
                continue;
            }
            if (waited != 0) {
                // What it did not finish is redone; its buffers are not
                // used again through it.
                broken_ = true;
                return;
            }
            const std::uint64_t tag = ::io_uring_cqe_get_data64(completion);
            const auto operation = static_cast<Operation>(tag >> 32);
            if (operation == OpenOperation || operation == ReadOperation) {
                results_[tag & 0xFFFFFFFFu] = completion->res;
            }
            ::io_uring_cqe_seen(&ring_, completion);
            --sent;
        }
    }

    // A close in the queue: which entry it is since the last submission.
    struct QueuedClose {
        unsigned entry = 0;
        int fd = -1;
    };

    io_uring ring_{};
    bool started_ = false;
    bool broken_ = false;
    unsigned outstanding_ = 0;
    std::array<int, ChunkSize> results_{};
    std::vector<QueuedClose> queuedCloses_;
};

}  // namespace

std::unique_ptr<FileOpener> CreateUringFileOpener() {
    auto opener = std::make_unique<UringFileOpener>();
    if (!opener->Start()) {
        return nullptr;
    }
    return opener;
}

}  // namespace ostrevel::platform
