// A list whose horizontal scroll range follows the widest text added to it
// through AddLine, and only that: deleting items or the plain clear() leave
// the range as it was, and only ClearLines brings it back to 0.
#pragma once

#include <QListWidget>
#include <cstdint>

namespace wandlo {
// Removes every selected item, walking with a full-size position so that no
// list is too long for it; the scroll range stays.
void DeleteSelectedItems(QListWidget* list);
}  // namespace wandlo

class THListBox : public QListWidget {
    Q_OBJECT
public:
    explicit THListBox(QWidget* owner = nullptr);

    void AddLine(const QString& text);
    void ClearLines();
    // The text's width in the list's font plus one average character width,
    // reduced to 16 bits.
    std::uint16_t TextExtent(const QString& text) const;

    int MaxExtent() const { return FMaxExtent; }
    // The width the horizontal scroll bar covers.
    int HorizontalExtent() const { return extent_; }

protected:
    // The view would size its scroll range from the items; ours stays.
    void updateGeometries() override;

private:
    void SetHorizontalExtent(int width);

    int FMaxExtent = 0;
    int extent_ = 0;
};
