// What both forms build their controls from: the push button, the design
// font, the controls of the form's layout table, and the tab order.
#pragma once

#include "form/FormLayout.h"

#include <QPushButton>
#include <QFont>
#include <initializer_list>
#include <stdexcept>
#include <string>

class QKeyEvent;

// A push button with an integer Tag (the run button's Tag is the cancel
// flag). Enter presses it when it has the focus, as Space does.
class TButton : public QPushButton {
    Q_OBJECT
public:
    TButton(const QString& caption, QWidget* owner) : QPushButton(caption, owner) {}
    int Tag = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

namespace wandlo {

// A button at its design place. No button is a default button: Enter in an
// edit presses none.
TButton* MakeButton(QWidget* owner, const QString& caption, const QRect& place);

// The forms' fonts: 11 pixels high, as designed.
QFont DesignFont(const QString& family, bool bold = false);

// Tab moves through `controls` in this order.
void SetTabOrder(std::initializer_list<QWidget*> controls);

// A text of the layout table (UTF-8).
QString Text(std::string_view text);
// The caption and the place of a control of the layout table.
QString Caption(const ControlRow& control);
QRect Place(const ControlRow& control);

// Every control of `form` on `owner`, in the table's order, each named by
// its design name; then Tab moves through them in the table's order.
void CreateControls(QWidget* owner, const FormTable& form);

// The control of that design name that CreateControls made on `owner`.
template <typename T>
T* Made(QWidget* owner, std::string_view name)
{
    T* made = owner->findChild<T*>(Text(name), Qt::FindDirectChildrenOnly);
    if (!made)
        throw std::logic_error("no control " + std::string(name) + " of that kind");
    return made;
}

}  // namespace wandlo
