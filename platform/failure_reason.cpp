#include "failure_reason.h"

namespace ostrevel::platform {
namespace {

class ReasonCategoryImpl final : public std::error_category {
public:
    const char* name() const noexcept override { return "ostrevel"; }

    std::string message(int value) const override {
        switch (static_cast<Reason>(value)) {
            case Reason::InUse:
                return "in use by another program";
            case Reason::FolderAppendOnly:
                return "its folder is append-only or immutable, so no file in it can be replaced";
            case Reason::OpenedDuringChange:
                return "another program opened it while it was being changed";
            case Reason::ReplacedDuringChange:
                return "its name led to another file by the time of the swap";
            case Reason::LinkedDuringChange:
                return "it gained another name (a hard link) while it was being changed";
            case Reason::AttributesChanged:
                return "its owner or access rights changed while it was being changed";
            case Reason::ModifiedDuringChange:
                return "another program modified it while it was being changed";
            case Reason::EndedEarly:
                return "it ends before the data its header announces";
            case Reason::FolderMoved:
                return "it was moved or replaced while the run went on";
        }
        return "unknown failure";
    }
};

}  // namespace

const std::error_category& ReasonCategory() {
    static const ReasonCategoryImpl category;
    return category;
}

std::string DescribeError(const std::error_code& error) {
    if (!error) {
        return {};
    }
    std::string text = error.message();
    // Windows' messages end in a full stop and a line break.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

}  // namespace ostrevel::platform
