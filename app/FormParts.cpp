#include "app/FormParts.h"

#include "app/FileControls.h"
#include "controls/HListBox.h"
#include "controls/Label.h"
#include "controls/Url.h"

#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <stdexcept>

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

namespace {

QPlainTextEdit* MakeMemo(QWidget* owner)
{
    auto* memo = new QPlainTextEdit(owner);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setTabChangesFocus(true);
    return memo;
}

QFrame* MakeBevel(QWidget* owner)
{
    auto* bevel = new QFrame(owner);
    bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    return bevel;
}

QWidget* MakeControl(QWidget* owner, const ControlRow& control)
{
    const QString caption = Caption(control);
    const QRect place = Place(control);
    switch (control.kind) {
    case ControlKind::Label: return new TLabel(caption, owner, place);
    case ControlKind::Url: {
        auto* url = new TUrl(owner, place);
        url->setText(caption);
        return url;
    }
    case ControlKind::Button: {
        TButton* button = MakeButton(owner, caption, place);
        if (control.bold)
            button->setFont(DesignFont(QStringLiteral("MS Sans Serif"), true));
        return button;
    }
    case ControlKind::Memo: return MakeMemo(owner);
    case ControlKind::ListBox: return new THListBox(owner);
    case ControlKind::CheckBox: return new QCheckBox(caption, owner);
    case ControlKind::Edit: return new QLineEdit(caption, owner);
    case ControlKind::DriveCombo: return new TDriveComboBox(owner);
    case ControlKind::DirectoryList: return new TDirectoryListBox(owner);
    case ControlKind::FileList: return new TFileListBox(owner);
    case ControlKind::Bevel: return MakeBevel(owner);
    }
    throw std::logic_error("unknown kind of control");
}

}  // namespace

QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

QString Caption(const ControlRow& control) { return Text(control.caption); }

QRect Place(const ControlRow& control)
{
    return {control.place.left, control.place.top, control.place.width, control.place.height};
}

void CreateControls(QWidget* owner, const FormTable& form)
{
    for (const ControlRow& control : form.controls) {
        QWidget* made = MakeControl(owner, control);
        made->setObjectName(Text(control.name));
        if (control.kind != ControlKind::Label && control.kind != ControlKind::Url)
            made->setGeometry(Place(control));  // labels size themselves from their design place
    }
    QWidget* previous = nullptr;
    for (const ControlRow* control : TabOrder(form)) {
        QWidget* next = Made<QWidget>(owner, control->name);
        if (previous)
            QWidget::setTabOrder(previous, next);
        previous = next;
    }
}

}  // namespace wandlo
