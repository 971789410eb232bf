#include "app/FormParts.h"

#include <QKeyEvent>

void TButton::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        click();
        return event->accept();
    }
    QPushButton::keyPressEvent(event);
}

namespace wandlo {

TButton* MakeButton(QWidget* owner, const QString& caption, const QRect& place)
{
    auto* button = new TButton(caption, owner);
    button->setGeometry(place);
    button->setAutoDefault(false);
    return button;
}

QFont DesignFont(const QString& family, bool bold)
{
    QFont font(family);
    font.setPixelSize(11);
    font.setBold(bold);
    return font;
}

void SetTabOrder(std::initializer_list<QWidget*> controls)
{
    QWidget* previous = nullptr;
    for (QWidget* control : controls) {
        if (previous)
            QWidget::setTabOrder(previous, control);
        previous = control;
    }
}

}  // namespace wandlo
