// A label of the program's own: one line of plain text that sizes itself to
// it, with the design width as the least (or, with word wrap, text wrapped
// within its design size). Setting a caption only stores it
// and asks for a repaint, so a caption that changes at every substitution
// costs next to nothing.
#pragma once

#include <QWidget>
#include <cstdint>

class TLabel : public QWidget {
    Q_OBJECT
public:
    TLabel(const QString& caption, QWidget* owner, const QRect& design);

    QString text() const;
    void setText(const QString& text);
    // Wraps the text within the design size instead of widening.
    void setWordWrap(bool on);
    // Shows "&x" as an underlined x, as a caption with an accelerator.
    void setShowAccelChar(bool on);
    // The flags the text is drawn with.
    int TextFlags() const;
    // The caption `number` in plain decimal digits. A run's total changes at
    // every substitution, faster than a string could be made for it; the
    // digits are written out only when they are painted or read.
    void setNumber(std::uint32_t number)
    {
        if (!isNumber_ || number < digitsFrom_ || number > digitsTo_)
            return SetNumberAndMeasure(number);
        number_ = number;  // as many digits as before: the width stays
        if (updatesEnabled())
            update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void SetNumberAndMeasure(std::uint32_t number);
    void FitWidth();

    QString text_;
    std::uint32_t number_ = 0;
    std::uint32_t digitsFrom_ = 0, digitsTo_ = 0;  // the numbers with number_'s count of digits
    bool isNumber_ = false;
    bool wordWrap_ = false;
    bool showAccelChar_ = false;
    const int designWidth_;
};
