// A form of the layout table as a Windows window: its controls made from
// the table, placed and given the design font at the window's DPI, and
// Tab, Alt and the letters moving and pressing as the table says.
#pragma once

#include "form/FormLayout.h"

#include <string>
#include <string_view>
#include <vector>
#include <windows.h>

namespace wandlo {

// UTF-8 of the layout table as UTF-16.
std::wstring Wide(std::string_view utf8);

class FormWindow {
public:
    explicit FormWindow(const FormTable& form) : form_(form) {}
    virtual ~FormWindow();
    FormWindow(const FormWindow&) = delete;
    FormWindow& operator=(const FormWindow&) = delete;

    HWND Handle() const { return window_; }
    // The control of that design name.
    HWND Control(std::string_view name) const;
    // Its design name's id, as WM_COMMAND gives it.
    static int IdOf(const FormTable& form, std::string_view name);
    // The window's DPI and a design length at it.
    int Scale(int length) const { return MulDiv(length, dpi_, 96); }
    HFONT Font() const { return font_; }

    // A control's caption; a one-line label widens to its text, its design
    // width the least.
    void SetCaption(std::string_view name, const std::wstring& text);

    // What the pump asks first: true when the form took the message.
    virtual bool PreTranslate(MSG& message);

protected:
    // Makes the window, hidden, with `style`, and its controls.
    void Create(const wchar_t* className, DWORD style, HWND owner);
    // The window's own messages; unhandled ones go to DefWindowProc.
    virtual LRESULT OnMessage(UINT message, WPARAM w, LPARAM l);
    // Every control at its design place and the fonts at `dpi`.
    void Layout(int dpi);
    const FormTable& Table() const { return form_; }

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM w, LPARAM l);
    void MakeFonts();
    void FitLabel(std::size_t i);
    bool IsPushButton(HWND control) const;
    HWND MakeControl(const ControlRow& control, int id);

    const FormTable& form_;
    HWND window_ = nullptr;
    std::vector<HWND> controls_;  // in the table's order
    HFONT font_ = nullptr, bold_ = nullptr, link_ = nullptr;
    int dpi_ = 96;
};

// Lets every waiting message through; a WM_QUIT is posted again for the
// main loop.
void PumpMessages();
// Waits for messages and lets them through until `done` or WM_QUIT.
void RunMessages(const bool& done);

}  // namespace wandlo
