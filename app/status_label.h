#pragma once

#include <string>
#include <vector>

#include "components.h"
#include "model/status_texts.h"

namespace ostrevel::app {

// The main window's status line: the status of a run and, beside it, the
// link to its record. It takes the longest form of the status that fits the
// window whole, on one line at its designed place or moved left, or on two
// lines broken only between phrases, and the link's longest text that fits
// with it; nothing it shows is ever cut. Hovering shows the status in full
// and the folders the run covered.
class TStatusLabel : public TLabel {
public:
    static constexpr std::string_view TypeName = "TStatusLabel";
    std::string_view ClassName() const override { return TypeName; }
    void ApplyLayout(const LayoutContext& layout) override;

    // The control it places beside the status, and whose caption it sets.
    void SetLink(TLinkLabel& link) { link_ = &link; }
    // The status in its forms, longest first, each with its link's texts.
    void SetStatus(std::vector<StatusForm> forms);
    // The tooltip: the status, then the folders and files of the run.
    void SetHint(const std::wstring& status, const std::vector<std::wstring>& targets);

protected:
    DWORD WindowStyle() const override;

private:
    void UpdateHint();

    TLinkLabel* link_ = nullptr;
    std::vector<StatusForm> forms_;
    std::wstring hintStatus_;
    std::vector<std::wstring> hintTargets_;
    std::wstring hint_;          // the tooltip holds a pointer to it
    HWND hintWindow_ = nullptr;  // owned by the form's window, destroyed with it
};

}  // namespace ostrevel::app
