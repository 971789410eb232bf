#include "controls/Label.h"

#include <QEvent>
#include <QPainter>

TLabel::TLabel(const QString& caption, QWidget* owner, const QRect& design)
    : QWidget(owner), text_(caption), designWidth_(design.width())
{
    setGeometry(design);
    FitWidth();
}

QString TLabel::text() const { return isNumber_ ? QString::number(number_) : text_; }

void TLabel::SetNumberAndMeasure(std::uint32_t number)
{
    number_ = number;
    isNumber_ = true;
    digitsFrom_ = 0;
    digitsTo_ = 9;
    while (number > digitsTo_) {
        digitsFrom_ = digitsTo_ + 1;
        digitsTo_ = digitsTo_ > UINT32_MAX / 10 ? UINT32_MAX : digitsTo_ * 10 + 9;
    }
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
    if (wordWrap_) {
        // Lines break between words; a word longer than the design width widens the label.
        int widest = designWidth_;
        for (const QString& word : text().split(QChar(' '), Qt::SkipEmptyParts))
            widest = qMax(widest, fontMetrics().horizontalAdvance(QString(word).remove(QChar('&'))) + 1);
        resize(widest, height());
        return;
    }
    // What painting covers, overhang of the last letter included.
    const QRect painted = fontMetrics().boundingRect(QRect(0, 0, 100000, height()), TextFlags(), text());
    const int width = qMax(designWidth_, qMax(painted.width(), fontMetrics().horizontalAdvance(text())));
    if (width != this->width())
        resize(width, height());
}

void TLabel::setWordWrap(bool on)
{
    wordWrap_ = on;
    FitWidth();
    update();
}

void TLabel::setShowAccelChar(bool on)
{
    showAccelChar_ = on;
    update();
}

int TLabel::TextFlags() const
{
    return Qt::AlignLeft | Qt::AlignTop | (wordWrap_ ? Qt::TextWordWrap : Qt::TextSingleLine) |
           (showAccelChar_ ? Qt::TextShowMnemonic : 0);
}

void TLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(rect(), TextFlags(), text());
}

void TLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        FitWidth();
    QWidget::changeEvent(event);
}
