// A list box whose horizontal scroll range follows the widest text added to
// it through AddLine, measured in the control's own font; deleting items
// leaves the range as it was, and only ClearLines brings it back to 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <windows.h>

class THListBox {
public:
    // Takes over `list`, a LISTBOX with WS_HSCROLL.
    explicit THListBox(HWND list) : list_(list) {}

    HWND Handle() const { return list_; }
    void AddLine(const std::wstring& text);
    void ClearLines();
    // The plain clear: the scroll range stays.
    void Clear();
    std::size_t Count() const;
    std::wstring Line(std::size_t i) const;
    bool Selected(std::size_t i) const;
    void Deselect(std::size_t i);
    // Removes every selected line; the scroll range stays.
    void DeleteSelected();
    // The text's width in the list's font plus one average character width,
    // reduced to 16 bits.
    std::uint16_t TextExtent(const std::wstring& text) const;
    int MaxExtent() const { return FMaxExtent; }

private:
    HWND list_;
    int FMaxExtent = 0;
};
