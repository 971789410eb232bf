/*
 * Turns a layout table into a native window and keeps it in step with the DPI. Create registers
 * the class, makes the window and its controls, lets Layout size them and set the fonts, and last
 * enters the form in `forms`. Sent messages reach the form through Proc and OnMessage; queued ones
 * pass Dispatch, which offers them to the form's PreTranslate first. A control's index in
 * `controls_`, its row in the table and its id less 100 are the same number, and much of the code
 * relies on that.
 */
#include "winapp/FormWindow.h"

#include <algorithm>
#include <commctrl.h>
#include <stdexcept>

namespace wandlo {

namespace {

// Not owned: Create adds a form as its last step and the destructor takes it out.
std::vector<FormWindow*> forms;  // the open forms, for the pump

int CALLBACK FaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found)
{
    *reinterpret_cast<bool*>(found) = true;
    // Zero ends the enumeration, as one match is enough.
    return 0;
}

LOGFONTW MessageFace()
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    return metrics.lfMessageFont;
}

// Whether the face draws `look` bold: a raster face without a bold cut
// (Wine's "MS Sans Serif") draws it regular.
bool DrawsBold(LOGFONTW look)
{
    // `look` is a copy, so the caller's weight stays as it was. The metrics describe the font
    // Windows really chose, not the one asked for.
    look.lfWeight = FW_BOLD;
    HFONT font = CreateFontIndirectW(&look);
    HDC screen = GetDC(nullptr);
    const HGDIOBJ old = SelectObject(screen, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(screen, &metrics);
    // A font still selected into a device context can't be deleted, so the old one goes back
    // first.
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    DeleteObject(font);
    return metrics.tmWeight >= FW_SEMIBOLD;
}

// "MS Sans Serif" 8 pt where the system has it, and can draw the run
// button bold in it; else the system's message font at that size.
LOGFONTW DesignFace(int dpi)
{
    LOGFONTW look{};
    look.lfCharSet = DEFAULT_CHARSET;
    wcscpy(look.lfFaceName, L"MS Sans Serif");
    bool found = false;
    HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(screen, &look, FaceFound, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    // A negative height means the character height without internal leading. 8 pt at 96 DPI gives
    // -11, at 144 DPI -16.
    look.lfHeight = -MulDiv(8, dpi, 72);
    if (!found || !DrawsBold(look)) {
        look = MessageFace();
        look.lfHeight = -MulDiv(8, dpi, 72);
    }
    // Width 0 lets Windows pick the width that suits the height. The message font may bring its
    // own width and weight, and MakeFonts expects a regular face to start from.
    look.lfWidth = 0;
    look.lfWeight = FW_NORMAL;
    return look;
}

// What ClassOf picks for a kind of control; MakeControl adds the styles common to all children.
struct Made {
    const wchar_t* windowClass;
    DWORD style;
    DWORD exStyle;
};

Made ClassOf(const ControlRow& control)
{
    constexpr DWORD list = WS_VSCROLL | WS_HSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_BORDER;
    switch (control.kind) {
    case ControlKind::Label: {
        // Only a caption with an accelerator shows it; others show "&" as it is.
        const DWORD prefix = Accelerator(control.caption) ? 0 : SS_NOPREFIX;
        // A label up to 20 design units high stays on one line, a higher one wraps. FitLabel reads
        // this style back to tell the two apart.
        const DWORD wrap = control.place.height > 20 ? 0 : SS_LEFTNOWORDWRAP;
        return {L"STATIC", SS_LEFT | prefix | wrap, 0};
    }
    // Without SS_NOTIFY a static control lets mouse clicks fall through to its parent.
    case ControlKind::Url: return {L"STATIC", SS_LEFT | SS_NOPREFIX | SS_NOTIFY, 0};
    case ControlKind::Button: return {L"BUTTON", BS_PUSHBUTTON, 0};
    case ControlKind::CheckBox: return {L"BUTTON", BS_AUTOCHECKBOX, 0};
    case ControlKind::Memo:
        // ES_WANTRETURN keeps Enter as a line break in the memo, although PreTranslate passes its
        // keys through IsDialogMessageW.
        return {L"EDIT", ES_MULTILINE | ES_AUTOHSCROLL | ES_AUTOVSCROLL | ES_WANTRETURN | WS_HSCROLL, WS_EX_CLIENTEDGE};
    case ControlKind::Edit: return {L"EDIT", ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
    case ControlKind::ListBox: return {L"LISTBOX", list | LBS_EXTENDEDSEL, 0};
    case ControlKind::FileList: return {L"LISTBOX", list | LBS_EXTENDEDSEL, 0};
    case ControlKind::DirectoryList: return {L"LISTBOX", list, 0};
    case ControlKind::DriveCombo: return {L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL, 0};
    case ControlKind::Bevel: return {L"STATIC", SS_ETCHEDFRAME, 0};
    }
    throw std::logic_error("unknown kind of control");
}

}  // namespace

std::wstring Wide(std::string_view utf8)
{
    // MultiByteToWideChar treats a length of 0 as an error. The first call below measures, the
    // second fills; with the length given, no terminator is needed or counted.
    if (utf8.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

FormWindow::~FormWindow()
{
    // Out of the list first, so that the pump no longer finds a form that is going away. A form
    // whose Create threw was never entered, and the loop then finds nothing.
    for (auto at = forms.begin(); at != forms.end(); ++at)
        if (*at == this) {
            forms.erase(at);
            break;
        }
    // Messages sent by this call still arrive in Proc, but the derived part is gone by now, so
    // FormWindow's own OnMessage gets them. The fonts go after the window whose controls use them.
    if (window_)
        DestroyWindow(window_);
    for (HFONT font : {font_, bold_, link_})
        DeleteObject(font);
}

int FormWindow::IdOf(const FormTable& form, std::string_view name)
{
    // The row's position in the table plus 100: the third control has id 102. This keeps the ids
    // clear of IDOK (1) and IDCANCEL (2), which IsDialogMessageW sends by itself.
    return 100 + static_cast<int>(&wandlo::Control(form, name) - form.controls.data());
}

HWND FormWindow::Control(std::string_view name) const
{
    // Before Create has sized `controls_`, at() throws std::out_of_range.
    return controls_.at(static_cast<std::size_t>(IdOf(form_, name) - 100));
}

void FormWindow::Create(const wchar_t* className, DWORD style, HWND owner)
{
    static bool registered = false;
    if (!registered) {
        INITCOMMONCONTROLSEX common{sizeof common, ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&common);
        registered = true;
    }
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    // A class is registered once per process; a second form with the same class name finds it
    // here.
    if (!GetClassInfoExW(GetModuleHandleW(nullptr), className, &windowClass)) {
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &FormWindow::Proc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        windowClass.lpszClassName = className;
        windowClass.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
        if (!RegisterClassExW(&windowClass))
            throw std::runtime_error("Fensterklasse nicht registriert");
    }
    // `this` travels as the creation parameter to Proc, which stores it at WM_NCCREATE. The size
    // of 100 by 100 is provisional until Layout sets the real one.
    window_ = CreateWindowExW(WS_EX_CONTROLPARENT, className, Wide(form_.title).c_str(), style, CW_USEDEFAULT,
                              CW_USEDEFAULT, 100, 100, owner, nullptr, GetModuleHandleW(nullptr), this);
    if (!window_)
        throw std::runtime_error("Fenster nicht erstellt");
    HDC screen = GetDC(window_);
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(window_, screen);
    // Windows tabs in the order the controls lie, the first made on top:
    // the tab order's controls first, in that order, then the others from
    // the table's end, so that of two the later in the table lies on top.
    controls_.assign(form_.controls.size(), nullptr);
    // Each handle goes to its row's slot, whatever the order of making. With the slots in place
    // Proc already forwards to OnMessage, so an override can be called while some handles are
    // still null.
    for (const ControlRow* control : TabOrder(form_))
        controls_[static_cast<std::size_t>(control - form_.controls.data())] =
            MakeControl(*control, IdOf(form_, control->name));
    for (auto control = form_.controls.rbegin(); control != form_.controls.rend(); ++control)
        if (control->tabIndex < 0)
            controls_[static_cast<std::size_t>(&*control - form_.controls.data())] =
                MakeControl(*control, IdOf(form_, control->name));
    Layout(dpi_);
    forms.push_back(this);
}

HWND FormWindow::MakeControl(const ControlRow& control, int id)
{
    const Made made = ClassOf(control);
    const DWORD tab = control.tabIndex >= 0 ? WS_TABSTOP : 0;
    // Made 1 by 1 at the corner, since Layout places it. For a child window the menu parameter
    // carries the id.
    HWND handle = CreateWindowExW(made.exStyle, made.windowClass, Wide(control.caption).c_str(),
                                  WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | tab | made.style, 0, 0, 1, 1, window_,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (!handle)
        throw std::runtime_error("Steuerelement nicht erstellt");
    return handle;
}

void FormWindow::MakeFonts()
{
    // Layout calls this again at every DPI change, so the previous set is released here; Layout
    // then sends the controls the new handles.
    for (HFONT font : {font_, bold_, link_})
        if (font)
            DeleteObject(font);
    LOGFONTW look = DesignFace(dpi_);
    font_ = CreateFontIndirectW(&look);
    look.lfWeight = FW_BOLD;
    bold_ = CreateFontIndirectW(&look);
    // Back to regular, or the underlined link font would be bold too.
    look.lfWeight = FW_NORMAL;
    look.lfUnderline = TRUE;
    link_ = CreateFontIndirectW(&look);
}

void FormWindow::Layout(int dpi)
{
    // Set before anything else, because MakeFonts and Scale work from it: at 144 DPI a design
    // length of 100 becomes 150.
    dpi_ = dpi;
    MakeFonts();
    RECT outer{0, 0, Scale(form_.clientWidth), Scale(form_.clientHeight)};
    // Grows the client area by frame and caption. Left and top turn negative, hence the
    // differences below.
    AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE)));
    SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        const ControlRow& control = form_.controls[i];
        // A drop-down list's height is its open list's.
        const int height = control.kind == ControlKind::DriveCombo ? 200 : control.place.height;
        SetWindowPos(controls_[i], nullptr, Scale(control.place.left), Scale(control.place.top),
                     Scale(control.place.width), Scale(height), SWP_NOZORDER | SWP_NOACTIVATE);
        const HFONT font = control.bold ? bold_ : control.kind == ControlKind::Url ? link_ : font_;
        SendMessageW(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        // After WM_SETFONT, as the text is measured in the control's current font.
        FitLabel(i);
    }
}

void FormWindow::SetCaption(std::string_view name, const std::wstring& text)
{
    const auto i = static_cast<std::size_t>(IdOf(form_, name) - 100);
    SetWindowTextW(controls_[i], text.c_str());
    FitLabel(i);
}

// Widens a one-line label to its text, never below the design width. At 96 DPI, with a design
// width of 50, a text 80 wide gives 82 and one 30 wide gives 50, so a label also shrinks back.
void FormWindow::FitLabel(std::size_t i)
{
    const ControlRow& control = form_.controls[i];
    const bool oneLine = control.kind == ControlKind::Url ||
        (control.kind == ControlKind::Label && (GetWindowLongPtrW(controls_[i], GWL_STYLE) & SS_LEFTNOWORDWRAP));
    if (!oneLine)
        return;
    const std::wstring text = [&] {
        // One more character for the terminator GetWindowTextW writes; the resize then cuts to
        // what was copied.
        std::wstring caption(static_cast<std::size_t>(GetWindowTextLengthW(controls_[i])) + 1, L'\0');
        caption.resize(static_cast<std::size_t>(GetWindowTextW(controls_[i], caption.data(), static_cast<int>(caption.size()))));
        return caption;
    }();
    HDC dc = GetDC(controls_[i]);
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(controls_[i], WM_GETFONT, 0, 0)));
    RECT needed{0, 0, 0, 0};
    // Judged by the table's caption and not the current text, as in ClassOf, so that a label's "&"
    // is measured the way it is drawn.
    const UINT prefix = Accelerator(control.caption) ? 0 : DT_NOPREFIX;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed, DT_CALCRECT | DT_SINGLELINE | prefix);
    SelectObject(dc, old);
    ReleaseDC(controls_[i], dc);
    // The static control draws its text a pixel or two wider than measured.
    const int width = needed.right + Scale(2);
    SetWindowPos(controls_[i], nullptr, 0, 0, std::max<int>(Scale(control.place.width), width),
                 Scale(control.place.height), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool FormWindow::PreTranslate(MSG& message)
{
    // Enter presses the focused button, as Space does; no button is a
    // default button, so Enter elsewhere presses none.
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN && IsPushButton(message.hwnd)) {
        // Sent, not posted: the button's handler has finished when this returns.
        SendMessageW(message.hwnd, BM_CLICK, 0, 0);
        return true;
    }
    // When this is true, IsDialogMessageW has already dispatched the message, and the caller must
    // not do so again.
    return IsDialogMessageW(window_, &message) != FALSE;
}

bool FormWindow::IsPushButton(HWND control) const
{
    for (std::size_t i = 0; i < controls_.size(); ++i)
        if (controls_[i] == control)
            return form_.controls[i].kind == ControlKind::Button;
    return false;
}

LRESULT FormWindow::OnMessage(UINT message, WPARAM w, LPARAM l)
{
    // Per-monitor DPI: the window moves to the suggested place and its
    // layout follows the new DPI.
    if (message == 0x02E0 /* WM_DPICHANGED */) {
        const auto* suggested = reinterpret_cast<const RECT*>(l);
        // HIWORD holds the new DPI, 144 at 150 %. Layout computes the size itself, so only the
        // position is taken from the suggestion.
        Layout(HIWORD(w));
        SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        return 0;
    }
    return DefWindowProcW(window_, message, w, l);
}

LRESULT CALLBACK FormWindow::Proc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_NCCREATE) {
        auto* form = static_cast<FormWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        // Stored here because messages arrive before CreateWindowExW returns.
        form->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<FormWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Until Create has made the slots, Windows' default handling applies and no override is
    // called.
    if (!form || form->controls_.empty())
        return DefWindowProcW(window, message, w, l);
    return form->OnMessage(message, w, l);
}

namespace {

// The form the message is for asks first: its own keys, then Tab, Alt and
// the letters as in a dialog.
void Dispatch(MSG& message)
{
    for (FormWindow* form : forms) {
        if (message.hwnd != form->Handle() && !IsChild(form->Handle(), message.hwnd))
            continue;
        if (form->PreTranslate(message))
            return;
        // Nothing reads `forms` after PreTranslate, so a handler may open or end a form without
        // upsetting the loop.
        break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

}  // namespace

void PumpMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // PM_REMOVE took the WM_QUIT out of the queue. Returning at once matters, or this loop
            // would fetch the reposted one again and again.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        Dispatch(message);
    }
}

void RunMessages(const bool& done)
{
    MSG message;
    // `done` is a reference that a handler sets during Dispatch; it is looked at only between
    // messages, so a change made elsewhere waits for the next one.
    while (!done) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) {
            // 0 is WM_QUIT, passed on to the outer loop; -1 is an error and just ends the wait.
            if (got == 0)
                PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        Dispatch(message);
    }
}

}  // namespace wandlo
