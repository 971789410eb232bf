// A label that works as a hyperlink: blue, underlined, a hand cursor, and a
// click hands its target to the shell's "open" verb.
#pragma once

#include <functional>
#include <string>
#include <windows.h>

class TUrl {
public:
    // Takes over `label`, a STATIC with SS_NOTIFY, and draws it as a link.
    explicit TUrl(HWND label);
    ~TUrl();
    TUrl(const TUrl&) = delete;
    TUrl& operator=(const TUrl&) = delete;

    HWND Handle() const { return label_; }
    void SetLink(const std::wstring& link) { link_ = link; }
    const std::wstring& Link() const { return link_; }
    // Opens the link; calls OnOpenFailed when no program took it.
    void Open();
    // The parent's WM_CTLCOLORSTATIC for this label: blue text.
    static HBRUSH Colour(HDC dc);

    std::function<void(const std::wstring& link)> OnOpenFailed;

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM w, LPARAM l);

    HWND label_;
    WNDPROC previous_;
    std::wstring link_;
};
