#include "status_label.h"

#include <commctrl.h>

#include "dpi.h"
#include "model/status_hint.h"
#include "model/status_layout.h"
#include "model/text_elision.h"

namespace ostrevel::app {
namespace {

// The form's margin around the status, below its second line, and between
// the status and the link.
constexpr int Margin = 16;
constexpr int BottomMargin = 4;
constexpr int LinkGap = 8;
// A tooltip holds at most this many characters (INFOTIPSIZE, less the end).
constexpr std::size_t HintCharacters = 1023;
// The widest the tooltip grows, in design pixels, and its lines' margin.
constexpr int HintWidth = 600;
constexpr int HintPadding = 8;

// Text measured as a static control or a tooltip draws it with `font`.
class TextMeasure {
public:
    TextMeasure(HWND window, HFONT font)
        : dc_(window),
          font_(dc_.Get(),
                font != nullptr ? static_cast<HGDIOBJ>(font) : ::GetStockObject(SYSTEM_FONT)) {
        TEXTMETRICW metrics{};
        ::GetTextMetricsW(dc_.Get(), &metrics);
        lineHeight_ = metrics.tmHeight;
    }
    int Width(const std::wstring& text) const {
        RECT rect{0, 0, 0, 0};
        ::DrawTextW(dc_.Get(), text.c_str(), static_cast<int>(text.size()), &rect,
                    DT_LEFT | DT_NOPREFIX | DT_SINGLELINE | DT_CALCRECT);
        return static_cast<int>(rect.right);
    }
    int LineHeight() const { return lineHeight_; }

private:
    WindowDc dc_;
    SelectedObject font_;
    int lineHeight_ = 0;
};

RECT WorkAreaOf(HWND window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    return monitor.rcWork;
}

}  // namespace

// SS_LEFTNOWORDWRAP: the lines break where the layout breaks them, between
// phrases, never by the control. SS_NOTIFY: without it a static control is
// transparent to the mouse and its tooltip would never see the pointer.
// WS_CLIPSIBLINGS: the link beside a short last line lies inside the label's
// rectangle, and the label must not paint over it.
DWORD TStatusLabel::WindowStyle() const {
    return SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_NOTIFY | WS_CLIPSIBLINGS;
}

void TStatusLabel::SetStatus(std::vector<StatusForm> forms) {
    forms_ = std::move(forms);
    caption_ = forms_.empty() ? std::wstring() : JoinPhrases(forms_.front().phrases);
    if (handle_ != nullptr) {
        ApplyLayout(layout_);
    }
}

void TStatusLabel::ApplyLayout(const LayoutContext& layout) {
    layout_ = layout;
    ::SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(layout.font), FALSE);
    const RECT designed = ScaledBounds(layout);
    const TextMeasure measure(handle_, layout.font);
    const StatusArea area{static_cast<int>(designed.left),
                          static_cast<int>(designed.top),
                          Scale(Margin, layout.dpi),
                          layout.clientWidth - Scale(Margin, layout.dpi),
                          layout.clientHeight - Scale(BottomMargin, layout.dpi),
                          measure.LineHeight(),
                          Scale(LinkGap, layout.dpi)};
    // Before the first status, the link keeps the caption it was designed with.
    std::vector<StatusForm> forms = forms_;
    if (forms.empty()) {
        forms.push_back({{caption_}, {}});
        if (link_ != nullptr) {
            forms.front().links = {link_->Caption()};
        }
    }
    if (link_ == nullptr) {
        for (StatusForm& form : forms) {
            form.links.clear();
        }
    }
    const StatusPlacement placed = PlaceStatus(
        StatusChoices(forms), area, [&](const std::wstring& text) { return measure.Width(text); });
    ::SetWindowTextW(handle_, JoinLines(placed.lines).c_str());
    ::SetWindowPos(handle_, nullptr, placed.left, placed.top, placed.width,
                   static_cast<int>(placed.lines.size()) * measure.LineHeight(),
                   SWP_NOZORDER | SWP_NOACTIVATE);
    if (link_ != nullptr && link_->Handle() != nullptr) {
        ::SendMessageW(link_->Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(layout.font), FALSE);
        if (link_->Caption() != placed.link) {
            link_->SetCaption(placed.link);
        }
        // Above the label, which clips itself around it.
        ::SetWindowPos(link_->Handle(), HWND_TOP, placed.linkLeft, placed.linkTop, placed.linkWidth,
                       measure.LineHeight(), SWP_NOACTIVATE);
    }
    // The form's background behind the old, longer text has to be repainted too.
    ::InvalidateRect(::GetParent(handle_), nullptr, TRUE);
    UpdateHint();
}

void TStatusLabel::SetHint(const std::wstring& status, const std::vector<std::wstring>& targets) {
    hintStatus_ = status;
    hintTargets_ = targets;
    UpdateHint();
}

// Every line fits the tooltip's width, paths shortened in the middle, and
// the whole fits what a tooltip holds and the screen shows.
void TStatusLabel::UpdateHint() {
    if (handle_ == nullptr) {
        return;
    }
    const HWND parent = ::GetParent(handle_);
    if (hintWindow_ == nullptr && !hintStatus_.empty()) {
        hintWindow_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                        WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, parent,
                                        nullptr, ::GetModuleHandleW(nullptr), nullptr);
        if (hintWindow_ == nullptr) {
            return;
        }
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = parent;
        tool.uId = reinterpret_cast<UINT_PTR>(handle_);
        tool.lpszText = const_cast<wchar_t*>(L"");
        ::SendMessageW(hintWindow_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        // The list needs time to be read.
        ::SendMessageW(hintWindow_, TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(30000, 0));
    }
    if (hintWindow_ == nullptr) {
        return;
    }
    ::SendMessageW(hintWindow_, WM_SETFONT, reinterpret_cast<WPARAM>(layout_.font), FALSE);
    const RECT work = WorkAreaOf(parent);
    const int maxWidth =
        std::min(Scale(HintWidth, layout_.dpi),
                 static_cast<int>(work.right - work.left) - Scale(2 * HintPadding, layout_.dpi));
    const TextMeasure measure(hintWindow_, layout_.font);
    const auto widthOf = [&](const std::wstring& text) { return measure.Width(text); };
    std::vector<std::wstring> lines;
    for (const std::wstring& target : hintTargets_) {
        lines.push_back(ElideMiddle(target, maxWidth, widthOf));
    }
    const int lineHeight = std::max(1, measure.LineHeight());
    const auto maxLines = static_cast<std::size_t>(
        std::max(2, static_cast<int>(work.bottom - work.top) / lineHeight - 2));
    hint_ =
        StatusHint(ElideMiddle(hintStatus_, maxWidth, widthOf), lines, HintCharacters, maxLines);
    // Lines no wider than this are never broken by the tooltip.
    ::SendMessageW(hintWindow_, TTM_SETMAXTIPWIDTH, 0, maxWidth + Scale(HintPadding, layout_.dpi));
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = parent;
    tool.uId = reinterpret_cast<UINT_PTR>(handle_);
    tool.lpszText = hint_.data();
    ::SendMessageW(hintWindow_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    ::SendMessageW(hintWindow_, TTM_ACTIVATE, hintStatus_.empty() ? FALSE : TRUE, 0);
}

}  // namespace ostrevel::app
