#include "controls/windows/HListBox.h"

#include <stdexcept>

namespace {

// Selects the list's font into a device context of its own for as long as
// it lives.
class ListDC {
public:
    explicit ListDC(HWND list)
        : list_(list), dc_(GetDC(list)),
          old_(SelectObject(dc_, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0))))
    {
    }
    ~ListDC()
    {
        SelectObject(dc_, old_);
        ReleaseDC(list_, dc_);
    }
    ListDC(const ListDC&) = delete;
    ListDC& operator=(const ListDC&) = delete;
    HDC get() const { return dc_; }

private:
    HWND list_;
    HDC dc_;
    HGDIOBJ old_;
};

}  // namespace

std::uint16_t THListBox::TextExtent(const std::wstring& text) const
{
    const ListDC dc(list_);
    SIZE size{};
    GetTextExtentPoint32W(dc.get(), text.c_str(), static_cast<int>(text.size()), &size);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc.get(), &metrics);
    return static_cast<std::uint16_t>(size.cx + metrics.tmAveCharWidth);
}

void THListBox::AddLine(const std::wstring& text)
{
    const int width = TextExtent(text);
    const LRESULT added = SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (added == LB_ERR || added == LB_ERRSPACE)
        throw std::runtime_error("Zu wenig Arbeitsspeicher für die Liste");
    if (width > FMaxExtent) {
        FMaxExtent = width;
        SendMessageW(list_, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(width), 0);
    }
}

void THListBox::ClearLines()
{
    FMaxExtent = 0;
    SendMessageW(list_, LB_SETHORIZONTALEXTENT, 0, 0);
    Clear();
}

void THListBox::Clear() { SendMessageW(list_, LB_RESETCONTENT, 0, 0); }

std::size_t THListBox::Count() const
{
    const LRESULT count = SendMessageW(list_, LB_GETCOUNT, 0, 0);
    return count < 0 ? 0 : static_cast<std::size_t>(count);
}

std::wstring THListBox::Line(std::size_t i) const
{
    const auto at = static_cast<WPARAM>(i);
    const LRESULT length = SendMessageW(list_, LB_GETTEXTLEN, at, 0);
    if (length < 0)
        return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT got = SendMessageW(list_, LB_GETTEXT, at, reinterpret_cast<LPARAM>(text.data()));
    text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return text;
}

bool THListBox::Selected(std::size_t i) const { return SendMessageW(list_, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0; }

void THListBox::Deselect(std::size_t i) { SendMessageW(list_, LB_SETSEL, FALSE, static_cast<LPARAM>(i)); }

void THListBox::DeleteSelected()
{
    std::size_t position = 0;
    while (position < Count()) {
        if (Selected(position))
            SendMessageW(list_, LB_DELETESTRING, static_cast<WPARAM>(position), 0);  // the next moves up
        else
            ++position;
    }
}
