#include "controls/HListBox.h"

#include <QFontMetrics>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

namespace {

// Every row is as wide as the extent, so that no text is cut where the
// first row's width would end.
class ExtentWideRows : public QStyledItemDelegate {
public:
    explicit ExtentWideRows(THListBox* list) : QStyledItemDelegate(list), list_(list) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QSize hint = QStyledItemDelegate::sizeHint(option, index);
        return {std::max(hint.width(), list_->HorizontalExtent()), hint.height()};
    }

private:
    THListBox* list_;
};

}  // namespace

THListBox::THListBox(QWidget* owner) : QListWidget(owner)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(true);
    setTextElideMode(Qt::ElideNone);  // a wide entry is scrolled to, never shortened
    setItemDelegate(new ExtentWideRows(this));
}

std::uint16_t THListBox::TextExtent(const QString& text) const
{
    const QFontMetrics metrics(font());
    const int sum = metrics.horizontalAdvance(text) + metrics.averageCharWidth();
    return static_cast<std::uint16_t>(sum);
}

void THListBox::AddLine(const QString& text)
{
    const int width = TextExtent(text);
    if (width > FMaxExtent) {
        FMaxExtent = width;
        SetHorizontalExtent(width);
    }
    addItem(text);
}

void THListBox::ClearLines()
{
    FMaxExtent = 0;
    SetHorizontalExtent(0);
    horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
    clear();
}

void THListBox::SetHorizontalExtent(int width)
{
    extent_ = width;
    scheduleDelayedItemsLayout();  // the rows take the new width
    updateGeometries();
}

// The bar shows while the extent is wider than the room the list leaves,
// whatever narrowed that room (a vertical bar that came later). It is
// switched by our extent only: left to the view, the view's own range and
// ours would keep showing and hiding it in turn. Showing it never widens
// the room, so the decision is stable.
void THListBox::updateGeometries()
{
    const Qt::ScrollBarPolicy policy = extent_ > viewport()->width() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (horizontalScrollBarPolicy() != policy)
        setHorizontalScrollBarPolicy(policy);
    QListWidget::updateGeometries();
    QScrollBar* bar = horizontalScrollBar();
    const int page = viewport()->width();
    bar->setPageStep(page);
    bar->setSingleStep(8);
    bar->setRange(0, extent_ > page ? extent_ - page : 0);
}

void wandlo::DeleteSelectedItems(QListWidget* list)
{
    int position = 0;
    while (position < list->count()) {
        if (list->item(position)->isSelected())
            delete list->takeItem(position);  // the next item moves up into this place
        else
            ++position;
    }
}
