#include "controls/HListBox.h"

#include <QFontMetrics>
#include <QScrollBar>

THListBox::THListBox(QWidget* owner) : QListWidget(owner)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(true);
}

std::uint16_t THListBox::TextExtent(const QString& S) const
{
    const QFontMetrics metrics(font());
    const int sum = metrics.horizontalAdvance(S) + metrics.averageCharWidth();
    return static_cast<std::uint16_t>(sum);
}

void THListBox::AddLine(const QString& S)
{
    const int width = TextExtent(S);
    if (width > FMaxExtent) {
        FMaxExtent = width;
        SetHorizontalExtent(width);
    }
    addItem(S);
}

void THListBox::ClearLines()
{
    FMaxExtent = 0;
    SetHorizontalExtent(0);
    horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
    clear();
}

// The bar shows while the extent is wider than the list. It is switched
// here only: left to the view, the view's own range and ours would keep
// showing and hiding it in turn.
void THListBox::SetHorizontalExtent(int width)
{
    extent_ = width;
    setHorizontalScrollBarPolicy(width > viewport()->width() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    updateGeometries();
}

void THListBox::updateGeometries()
{
    QListWidget::updateGeometries();
    QScrollBar* bar = horizontalScrollBar();
    const int page = viewport()->width();
    bar->setPageStep(page);
    bar->setSingleStep(8);
    bar->setRange(0, extent_ > page ? extent_ - page : 0);
}

void DeleteSelectedItems(QListWidget* list)
{
    int position = 0;
    while (position < list->count()) {
        if (list->item(position)->isSelected())
            delete list->takeItem(position);  // the next item moves up into this place
        else
            ++position;
    }
}
