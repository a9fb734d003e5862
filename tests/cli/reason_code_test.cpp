#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <set>

#ifdef _WIN32
#include <windows.h>
#endif

#include "cli/reason_code.h"
#include "platform/failure_reason.h"

namespace ostrevel::cli {
namespace {

using Source = ReasonCode::Source;

TEST(ReasonCode, OwnReasonsHaveDistinctNamesAndNoNumber) {
    std::set<std::string> names;
    for (int value = static_cast<int>(platform::Reason::InUse);
         value <= static_cast<int>(platform::Reason::FolderMoved); ++value) {
        const ReasonCode code = CodeOf({value, platform::ReasonCategory()});
        EXPECT_EQ(code.source, Source::Ostrevel) << value;
        EXPECT_FALSE(code.name.empty()) << value;
        EXPECT_EQ(code.number, 0) << value;
        names.insert(code.name);
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(platform::Reason::FolderMoved));
    EXPECT_EQ(CodeOf(platform::Reason::InUse).name, "in_use");
}

TEST(ReasonCode, SystemErrorsKeepTheirNumberAndName) {
#ifdef _WIN32
    const ReasonCode denied = CodeOf(platform::SystemError(ERROR_ACCESS_DENIED));
    EXPECT_EQ(denied.source, Source::Win32);
    EXPECT_EQ(denied.name, "ERROR_ACCESS_DENIED");
    EXPECT_EQ(denied.number, 5);
    // A file held by another program: named as on every system, with the
    // number Windows gave.
    for (const int held : {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION}) {
        const ReasonCode sharing = CodeOf(platform::SystemError(held));
        EXPECT_EQ(sharing.source, Source::Win32);
        EXPECT_EQ(sharing.name, "in_use");
        EXPECT_EQ(sharing.number, held);
        EXPECT_EQ(platform::DescribeError(platform::SystemError(held)),
                  "in use by another program");
    }
    const ReasonCode unnamed = CodeOf(platform::SystemError(99999));
    EXPECT_EQ(unnamed.source, Source::Win32);
    EXPECT_EQ(unnamed.name, "");
    EXPECT_EQ(unnamed.number, 99999);
    // The C library's errors are in another number space than Win32's.
    const ReasonCode io = CodeOf(std::make_error_code(std::errc::io_error));
    EXPECT_EQ(io.source, Source::Errno);
    EXPECT_EQ(io.number, EIO);
#else
    const ReasonCode denied = CodeOf(platform::SystemError(EACCES));
    EXPECT_EQ(denied.source, Source::Errno);
    EXPECT_EQ(denied.name, "EACCES");
    EXPECT_EQ(denied.number, EACCES);
    EXPECT_EQ(CodeOf(std::make_error_code(std::errc::no_space_on_device)).name, "ENOSPC");
    const ReasonCode unnamed = CodeOf(platform::SystemError(99999));
    EXPECT_EQ(unnamed.source, Source::Errno);
    EXPECT_EQ(unnamed.name, "");
    EXPECT_EQ(unnamed.number, 99999);
#endif
}

TEST(ReasonCode, NoReasonOrAnUnknownSourceGivesNothing) {
    for (const std::error_code& reason :
         {std::error_code(), std::make_error_code(std::future_errc::broken_promise)}) {
        const ReasonCode code = CodeOf(reason);
        EXPECT_EQ(code.source, Source::None);
        EXPECT_EQ(code.name, "");
        EXPECT_EQ(code.number, 0);
    }
}

}  // namespace
}  // namespace ostrevel::cli
