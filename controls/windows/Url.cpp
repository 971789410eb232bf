#include "controls/windows/Url.h"

#include <shellapi.h>

TUrl::TUrl(HWND label) : label_(label)
{
    SetWindowLongPtrW(label_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    previous_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(label_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TUrl::Proc)));
}

TUrl::~TUrl()
{
    SetWindowLongPtrW(label_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
}

void TUrl::Open()
{
    // ShellExecute's result is above 32 when a program took the link.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(GetAncestor(label_, GA_ROOT), L"open", link_.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32 && OnOpenFailed)
        OnOpenFailed(link_);
}

HBRUSH TUrl::Colour(HDC dc)
{
    SetTextColor(dc, RGB(0, 0, 255));
    SetBkMode(dc, TRANSPARENT);
    return GetSysColorBrush(COLOR_BTNFACE);
}

LRESULT CALLBACK TUrl::Proc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    auto* url = reinterpret_cast<TUrl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_SETCURSOR:
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
    case WM_LBUTTONUP:
        url->Open();
        return 0;
    default:
        return CallWindowProcW(url->previous_, window, message, w, l);
    }
}
