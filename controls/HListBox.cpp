#include "controls/HListBox.h"

#include <QFontMetrics>
#include <QScrollBar>

THListBox::THListBox(QWidget* owner) : QListWidget(owner)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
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

void THListBox::SetHorizontalExtent(int width)
{
    extent_ = width;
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
