/*
 * Builds a window from a form description and runs it. Create reads the description into
 * components bound to the form's published fields, then makes the window, its child controls and,
 * last, its size and layout for the DPI. From then on HandleMessage passes each message to an On…
 * method, and changes of size or DPI come back to LayoutControls. Sizes stay as designed at 96 DPI
 * and are scaled by dpi_ on use, so dpi_ and font_ must be current before a layout. components_
 * owns the components; controls_ only points to those that are controls, in tab order.
 */
#include "form.h"

#include <algorithm>
#include <set>

#include <windowsx.h>

#include "dpi.h"
#include "platform/path_string.h"

namespace ostrevel::app {
namespace {

// Control IDs start above IDOK and IDCANCEL, which dialog navigation sends on
// Enter and Escape.
constexpr int FirstControlId = 100;

struct BorderStyleInfo {
    std::string_view name;
    DWORD style;
    DWORD exStyle;
};

// Names are matched exactly, case included. WS_THICKFRAME, which WS_OVERLAPPEDWINDOW contains, is
// what makes a form sizeable later on, so a new entry with that bit also changes how ApplyDpi
// treats the window.
constexpr BorderStyleInfo BorderStyles[] = {
    {"bsNone", WS_POPUP, 0},
    {"bsSingle", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0},
    {"bsSizeable", WS_OVERLAPPEDWINDOW, 0},
    {"bsDialog", WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME},
    {"bsToolWindow", WS_CAPTION | WS_SYSMENU, WS_EX_TOOLWINDOW},
    {"bsSizeToolWin", WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, WS_EX_TOOLWINDOW},
};

const BorderStyleInfo* FindBorderStyle(std::string_view name) {
    for (const BorderStyleInfo& info : BorderStyles) {
        if (info.name == name) {
            return &info;
        }
    }
    return nullptr;
}

void RegisterFormClass(const std::wstring& className, WNDPROC procedure) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    // Forms of one class share a window class, and registering the same name twice fails, so a
    // class already known is left as it is.
    if (::GetClassInfoExW(instance, className.c_str(), &windowClass)) {
        return;
    }
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A system colour given as a class brush is its index plus one, which keeps index 0 apart from
    // a null brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    windowClass.hIcon = ::LoadIconW(instance, L"MAINICON");
    windowClass.lpszClassName = className.c_str();
    if (::RegisterClassExW(&windowClass) == 0) {
        throw std::runtime_error("The window class cannot be registered (error " +
                                 std::to_string(::GetLastError()) + ")");
    }
}

// Both tests are needed: the low style bits mean other things in other window classes, and check
// boxes are of class Button too. Eight characters hold "Button" with its terminator; a longer
// class name is cut to seven characters and so still differs.
bool IsPushButton(HWND window) {
    wchar_t className[8] = {};
    ::GetClassNameW(window, className, 8);
    const DWORD type = static_cast<DWORD>(::GetWindowLongW(window, GWL_STYLE)) & BS_TYPEMASK;
    return ::lstrcmpiW(className, L"Button") == 0 &&
           (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

}  // namespace

TForm::~TForm() {
    // The host drops its reference while the form is still whole, before the window goes.
    host_.Forget(*this);
    DetachAndDestroy();
}

void TForm::SetProperty(const Property& property, const MethodResolver& methods) {
    const std::string& name = property.name;
    if (name == "Left") {
        // Left and Top go to CreateWindowExW as they are; unlike the client sizes below they are
        // not scaled by DPI.
        left_ = IntegerOf(property);
    } else if (name == "Top") {
        top_ = IntegerOf(property);
    } else if (name == "ClientWidth") {
        clientSize_.cx = IntegerOf(property);
    } else if (name == "ClientHeight") {
        clientSize_.cy = IntegerOf(property);
    } else if (name == "Constraints.MinClientWidth") {
        minClientSize_.cx = IntegerOf(property);
    } else if (name == "Constraints.MinClientHeight") {
        minClientSize_.cy = IntegerOf(property);
    } else if (name == "Caption") {
        caption_ = TextOf(property);
    } else if (name == "BorderStyle") {
        borderStyle_ = IdentifierOf(property);
        // Style and ExStyle use the lookup's result without a null check, so an unknown name has
        // to be stopped here. The initial value of borderStyle_ must be in the table for the same
        // reason.
        if (FindBorderStyle(borderStyle_) == nullptr) {
            throw FormDescriptionError(property.line, "unknown BorderStyle " + borderStyle_);
        }
    } else {
        TComponent::SetProperty(property, methods);
    }
}

TNotifyEvent TForm::ResolveMethod(const Property& property) {
    // The value must already be known to be an Identifier; for another type std::get throws
    // std::bad_variant_access, not a FormDescriptionError with a line.
    const std::string& name = std::get<Identifier>(property.value).name;
    for (PublishedMethod& method : PublishedMethods()) {
        if (method.name == name) {
            // The handler is moved out of the list, so two properties can share a method only if
            // PublishedMethods builds its list anew on each call.
            return std::move(method.handler);
        }
    }
    throw FormDescriptionError(property.line,
                               std::string(ClassName()) + " has no published method " + name);
}

// The order matters: the window needs the caption, border style and controls from the description,
// and OnCreated can then rely on bound fields and a window that has its size. Without an owner the
// form is owned by the host's window.
void TForm::Create(const ComponentDescription& description, HWND owner) {
    ReadDescription(description);
    CreateWindowHandle(owner != nullptr ? owner : host_.Handle());
    OnCreated();
}

void TForm::ReadDescription(const ComponentDescription& description) {
    if (description.className != ClassName()) {
        throw FormDescriptionError(description.line, "the description is of class " +
                                                         description.className + ", not " +
                                                         std::string(ClassName()));
    }
    Name = description.name;
    const MethodResolver methods = [this](const Property& property) {
        return ResolveMethod(property);
    };
    for (const Property& property : description.properties) {
        SetProperty(property, methods);
    }

    std::vector<PublishedField> fields = PublishedFields();
    std::set<std::string> bound;
    for (const ComponentDescription& child : description.children) {
        // Descriptions are one level deep: the form holds components, and those hold none.
        if (!child.children.empty()) {
            throw FormDescriptionError(child.children.front().line,
                                       child.name + " cannot hold other components");
        }
        std::unique_ptr<TComponent> component = CreateComponent(child.className);
        if (!component) {
            throw FormDescriptionError(child.line, "unknown class " + child.className);
        }
        component->Name = child.name;
        for (const Property& property : child.properties) {
            component->SetProperty(property, methods);
        }
        const auto field = std::find_if(fields.begin(), fields.end(), [&](const PublishedField& f) {
            return f.name == child.name;
        });
        if (field == fields.end()) {
            throw FormDescriptionError(
                child.line, std::string(ClassName()) + " has no published field " + child.name);
        }
        // bind sets the form's field to this component and reports false when the field is of
        // another class. The component already has its properties by then.
        if (!field->bind(*component)) {
            throw FormDescriptionError(child.line, child.name + " is a " + child.className +
                                                       ", but " + std::string(ClassName()) + "." +
                                                       child.name + " is a " +
                                                       std::string(field->className));
        }
        bound.insert(child.name);
        // The pointer stays valid when the unique_ptr is moved into components_ below, since only
        // ownership moves, not the object. Components that are not controls, such as a folder
        // dialog, get no window.
        if (auto* control = dynamic_cast<TControl*>(component.get())) {
            controls_.push_back(control);
        }
        components_.push_back(std::move(component));
    }
    for (const PublishedField& field : fields) {
        if (bound.count(field.name) == 0) {
            throw FormDescriptionError(0, "the form description has no component for " +
                                              std::string(ClassName()) + "." + field.name);
        }
    }
    // Controls without a tab order keep their place after those with one.
    std::stable_sort(controls_.begin(), controls_.end(), [](const TControl* a, const TControl* b) {
        // Tab orders 2, -1, 0 sort as 0, 2, -1: a negative one counts as INT_MAX. CreateHandle is
        // later called in this order, and Tab moves through controls in the order they were
        // created.
        const auto key = [](const TControl* c) {
            return c->TabOrder() < 0 ? INT_MAX : c->TabOrder();
        };
        return key(a) < key(b);
    });
}

DWORD TForm::Style() const {
    // WS_CLIPCHILDREN keeps the form's background from being painted over its controls, which
    // would flicker on resizing.
    return FindBorderStyle(borderStyle_)->style | WS_CLIPCHILDREN;
}

DWORD TForm::ExStyle() const {
    return FindBorderStyle(borderStyle_)->exStyle;
}

bool TForm::Sizeable() const {
    return (Style() & WS_THICKFRAME) != 0;
}

void TForm::CreateWindowHandle(HWND owner) {
    const std::wstring className = FromUtf8(ClassName());
    RegisterFormClass(className, &BaseWindow<TForm>::WindowProc);
    // Owned: no taskbar button of its own, always in front of its owner.
    ::CreateWindowExW(ExStyle(), className.c_str(), caption_.c_str(), Style(), left_, top_, 0, 0,
                      owner, nullptr, ::GetModuleHandleW(nullptr), this);
    // The result of CreateWindowExW is not used: hwnd_ must have been set from the `this` passed
    // along while the call was still handling its first messages.
    if (hwnd_ == nullptr) {
        throw std::runtime_error("The window " + Name + " cannot be created (error " +
                                 std::to_string(::GetLastError()) + ")");
    }
    host_.Remember(*this);
    int id = FirstControlId;
    for (TControl* control : controls_) {
        // IDs run 100, 101, 102 in tab order. OnGetDefaultId hands them to dialog navigation, so
        // they must be unique within the form.
        control->CreateHandle(hwnd_, id++);
    }
    // The window was created with size 0 by 0, because its DPI is known only once it exists; this
    // call gives it its real size, and the controls their places.
    ApplyDpi(DpiOfWindow(hwnd_), true);
}

SIZE TForm::WindowSizeFor(SIZE designed) const {
    // Client size in, whole window size out, frame included: a designed width of 400 at 144 DPI
    // becomes a client width of 600, to which the borders are added. It reads dpi_, which must be
    // set first.
    return WindowSizeForClient({Scale(designed.cx, dpi_), Scale(designed.cy, dpi_)}, Style(),
                               ExStyle(), dpi_);
}

// At creation, and for a window the user cannot size, the window takes its
// designed client size; a sizeable one keeps the size the system gave it.
void TForm::ApplyDpi(UINT dpi, bool designedSize) {
    dpi_ = dpi;
    font_ = MessageFont(dpi);
    if (designedSize || !Sizeable()) {
        const SIZE client{Scale(clientSize_.cx, dpi), Scale(clientSize_.cy, dpi)};
        SIZE window = WindowSizeFor(clientSize_);
        ::SetWindowPos(hwnd_, nullptr, 0, 0, window.cx, window.cy,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT clientRect{};
        ::GetClientRect(hwnd_, &clientRect);
        // Where the frame drawn is not the frame computed for this DPI (a
        // system that scales only the client area), the window is corrected
        // by the difference.
        if (clientRect.right != client.cx || clientRect.bottom != client.cy) {
            // With 600 wanted and 590 measured, the window grows by 10; a client area that is too
            // large gives a negative difference and shrinks it.
            window.cx += client.cx - clientRect.right;
            window.cy += client.cy - clientRect.bottom;
            ::SetWindowPos(hwnd_, nullptr, 0, 0, window.cx, window.cy,
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    // Needed even after SetWindowPos, which sends no WM_SIZE when the size stays the same, while
    // the font and scale may still have changed.
    LayoutControls();
}

void TForm::LayoutControls() {
    // WM_SIZE can arrive during window creation, before ApplyDpi has made a font; the layout then
    // waits for ApplyDpi.
    if (hwnd_ == nullptr || font_.Get() == nullptr) {
        return;
    }
    RECT clientRect{};
    ::GetClientRect(hwnd_, &clientRect);
    const LayoutContext layout{dpi_,           font_.Get(),   clientRect.right, clientRect.bottom,
                               clientSize_.cx, clientSize_.cy};
    for (TControl* control : controls_) {
        control->ApplyLayout(layout);
    }
}

void TForm::Show() {
    ::ShowWindow(hwnd_, SW_SHOW);
    ::UpdateWindow(hwnd_);
}

void TForm::Hide() {
    // OnHiding runs while the window can still be seen, and not at all for a form already hidden,
    // so repeated calls do not repeat it.
    if (hwnd_ != nullptr && ::IsWindowVisible(hwnd_)) {
        OnHiding();
        ::ShowWindow(hwnd_, SW_HIDE);
    }
}

LRESULT TForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            OnCommand(wParam, lParam);
            return 0;
        case WM_NOTIFY:
            return OnNotify(*reinterpret_cast<const NMHDR*>(lParam));
        case WM_ACTIVATE:
            // Not passed on to DefWindowProcW, which would set the focus to the form itself and
            // undo the choice made in OnActivate.
            OnActivate(wParam);
            return 0;
        case WM_DPICHANGED:
            OnDpiChanged(wParam, lParam);
            return 0;
        case WM_SIZE:
            // A minimized window has an empty client area, and anchored controls would be laid out
            // for a size of zero.
            if (wParam != SIZE_MINIMIZED) {
                LayoutControls();
            }
            return 0;
        case WM_GETMINMAXINFO:
            OnGetMinMaxInfo(*reinterpret_cast<MINMAXINFO*>(lParam));
            return 0;
        case WM_CLOSE:
            // DefWindowProcW would destroy the window at once; here OnCloseRequest decides what
            // closing means.
            OnCloseRequest();
            return 0;
        case DM_GETDEFID:
            return OnGetDefaultId();
        case WM_CONTEXTMENU: {
            // Opened by keyboard, the menu has no mouse position: `screen` is then (-1, -1) and
            // not a place to show it. Otherwise the coordinates are signed, as monitors left of or
            // above the primary one have negative ones.
            const bool byKeyboard = lParam == -1;
            POINT screen{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            OnContextMenu(reinterpret_cast<HWND>(wParam), screen, byKeyboard);
            return 0;
        }
        case WM_DESTROY:
            OnDestroy();
            return 0;
        default:
            return ::DefWindowProcW(hwnd_, message, wParam, lParam);
    }
}

void TForm::OnException(const std::exception& error) {
    host_.HandleException(error);
    OnErrorReported();
}

void TForm::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Escape and Enter, as dialog navigation reports them; commands of menus.
    if (lParam == 0 && HIWORD(wParam) == 0) {
        switch (LOWORD(wParam)) {
            case IDCANCEL:
                OnEscape();
                return;
            case IDOK:
                OnEnter();
                return;
            default:
                OnMenuCommand(LOWORD(wParam));
                return;
        }
    }
    if (HIWORD(wParam) != BN_CLICKED) {
        return;
    }
    const HWND sender = reinterpret_cast<HWND>(lParam);
    for (TControl* control : controls_) {
        if (control->Handle() == sender) {
            // The cast also takes in check boxes, as TCheckBox derives from TButton; a click code
            // from another kind of control is ignored.
            if (auto* button = dynamic_cast<TButton*>(control)) {
                button->Click();
            }
            return;
        }
    }
}

HWND TForm::FocusedPushButton() const {
    const HWND focus = ::GetFocus();
    for (const TControl* control : controls_) {
        // Without the null test, a control that has no window yet would match when nothing has the
        // focus.
        if (control->Handle() == focus && focus != nullptr && IsPushButton(focus)) {
            return focus;
        }
    }
    return nullptr;
}

// Dialog navigation asks which button Enter presses: the push button with
// the focus, as in a dialog. Without one, Enter comes as IDOK (OnEnter).
LRESULT TForm::OnGetDefaultId() const {
    const HWND button = FocusedPushButton();
    // Zero means there is no default button, so Enter on a disabled button does not press it.
    if (button == nullptr || !::IsWindowEnabled(button)) {
        return 0;
    }
    return MAKELRESULT(::GetDlgCtrlID(button), DC_HASDEFID);
}

void TForm::ShowFocusedButtonAsDefault() {
    const HWND focused = FocusedPushButton();
    for (const TControl* control : controls_) {
        const HWND button = control->Handle();
        // Check boxes must be skipped: BM_SETSTYLE with a push button type would turn them into
        // push buttons.
        if (button == nullptr || !IsPushButton(button)) {
            continue;
        }
        const DWORD type = button == focused ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        // The style is sent only where it differs, since each BM_SETSTYLE here redraws the button.
        if ((static_cast<DWORD>(::GetWindowLongW(button, GWL_STYLE)) & BS_TYPEMASK) != type) {
            ::SendMessageW(button, BM_SETSTYLE, type, TRUE);
        }
    }
}

LRESULT TForm::OnNotify(const NMHDR& header) {
    for (TControl* control : controls_) {
        // Asked through Sends and not by comparing handles, because a control may override it to
        // claim notifications from further windows.
        if (control->Sends(header.hwndFrom)) {
            return control->OnNotify(header);
        }
    }
    return 0;
}

// Keyboard focus returns to the control that had it when the window was last
// active, or goes to the first control that takes it.
void TForm::OnActivate(WPARAM wParam) {
    if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = ::GetFocus();
        // Focus on the form itself is not remembered, so focused_ keeps the last control that had
        // it.
        if (focus != nullptr && ::IsChild(hwnd_, focus)) {
            focused_ = focus;
        }
        return;
    }
    HWND target = focused_;
    // The remembered control may have been disabled, hidden or destroyed since; the first tab stop
    // then takes over, and the form itself if there is none.
    if (target == nullptr || !::IsWindowEnabled(target) || !::IsWindowVisible(target)) {
        target = ::GetNextDlgTabItem(hwnd_, nullptr, FALSE);
    }
    ::SetFocus(target != nullptr ? target : hwnd_);
}

void TForm::OnDpiChanged(WPARAM wParam, LPARAM lParam) {
    // Set before SetWindowPos, which sends WM_SIZE and WM_GETMINMAXINFO while it runs; their
    // handlers would otherwise use the old scale and font.
    dpi_ = HIWORD(wParam);
    font_ = MessageFont(dpi_);
    const auto* suggested = reinterpret_cast<const RECT*>(lParam);
    ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    // A sizeable window keeps the suggested size and only has its controls laid out again; a fixed
    // one is set to its designed size at the new DPI.
    ApplyDpi(dpi_, false);
}

void TForm::OnGetMinMaxInfo(MINMAXINFO& info) const {
    // Both minimums must be given: with only one set, the system's own limits stay. The tracking
    // size is for the whole window, hence the conversion from client size.
    if (minClientSize_.cx > 0 && minClientSize_.cy > 0) {
        const SIZE minimum = WindowSizeFor(minClientSize_);
        info.ptMinTrackSize = {minimum.cx, minimum.cy};
    }
}

// Closing the main window ends the program.
void TForm::OnDestroy() {
    // A form hidden through Hide has already had its OnHiding call; this one is for a window
    // destroyed while visible.
    if (::IsWindowVisible(hwnd_)) {
        OnHiding();
    }
    if (host_.IsMainForm(*this)) {
        ::PostQuitMessage(0);
    }
}

std::string LoadFormDescription(std::string_view className) {
    std::wstring resourceName = FromUtf8(className);
    // The resource is looked up under the class name in capitals, so TButton would become TBUTTON.
    std::transform(resourceName.begin(), resourceName.end(), resourceName.begin(), ::towupper);
    const HMODULE module = ::GetModuleHandleW(nullptr);
    const HRSRC resource = ::FindResourceW(module, resourceName.c_str(), RT_RCDATA);
    const HGLOBAL loaded = resource != nullptr ? ::LoadResource(module, resource) : nullptr;
    const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (data == nullptr) {
        throw FormDescriptionError(0, "the program holds no form description " +
                                          ToUtf8(resourceName) + " for class " +
                                          std::string(className));
    }
    // The length comes from the resource, whose data need not end in a zero. The string is a copy;
    // the resource itself stays with the module and is not freed.
    return std::string(static_cast<const char*>(data), ::SizeofResource(module, resource));
}

}  // namespace ostrevel::app
