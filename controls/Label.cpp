#include "controls/Label.h"

#include <QEvent>
#include <QPainter>

TLabel::TLabel(const QString& caption, QWidget* owner, const QRect& design)
    : QWidget(owner), text_(caption), designWidth_(design.width())
{
    setGeometry(design);
    FitWidth();
}

namespace {

int DecimalDigits(std::uint32_t number)
{
    int digits = 1;
    while (number >= 10) {
        number /= 10;
        ++digits;
    }
    return digits;
}

}  // namespace

QString TLabel::text() const { return isNumber_ ? QString::number(number_) : text_; }

void TLabel::setNumber(std::uint32_t number)
{
    if (isNumber_ && number == number_)
        return;
    const bool remeasure = !isNumber_ || DecimalDigits(number) != DecimalDigits(number_);
    number_ = number;
    isNumber_ = true;
    if (remeasure)
        FitWidth();
    update();
}

void TLabel::setText(const QString& text)
{
    if (!isNumber_ && text == text_)
        return;
    // Measuring is what costs; digits are all of one width, so a caption as
    // long as the one before keeps its width.
    const bool remeasure = isNumber_ || text.size() != text_.size();
    isNumber_ = false;
    text_ = text;
    if (remeasure)
        FitWidth();
    update();
}

void TLabel::FitWidth()
{
    const int width = qMax(designWidth_, fontMetrics().horizontalAdvance(text()));
    if (width != this->width())
        resize(width, height());
}

void TLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());
}

void TLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        FitWidth();
    QWidget::changeEvent(event);
}
