// What the window tests share: dialogs the tests answer, a step run from
// the event loop, and a main that sets up the application object.
#pragma once

#include "app/Application.h"
#include "app/Ersetzen.h"
#include "app/Hinzufuegen.h"
#include "app/FileDialog.h"
#include "controls/Label.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QListWidget>
#include <QStyleOptionButton>

#include <QDialog>
#include <QTimer>
#include <QtTest>
#include <deque>
#include <functional>
#include <optional>

namespace wandlo::test {

class FakeDialogs : public Dialogs {
public:
    void ShowError(QWidget*, const QString& message) override
    {
        errors << message;
        if (whenError)
            whenError();
    }
    void ShowInformation(QWidget*, const QString& message, const QString& unbroken) override
    {
        notes << message;
        unbrokenParts << unbroken;
    }
    int ShowModal(QDialog* form) override
    {
        ++modals;
        return whenModal ? whenModal(form) : int(QDialog::Rejected);
    }
    Answer AskOverwrite(QWidget*) override
    {
        ++questions;
        return overwriteAnswer;
    }
    // Answers with the next of `files` (nothing: cancelled), and remembers
    // which dialog it was and what it showed.
    bool RunFileDialog(QWidget*, const FileDialogDescription& dialog, const QString& shownName, QString& chosen) override
    {
        shown << QString(dialog.kind == TFileDialog::Save ? "save:" : "open:") + shownName;
        if (files.empty())
            return false;
        const std::optional<QString> next = files.front();
        files.pop_front();
        if (!next)
            return false;
        chosen = *next;
        return true;
    }

    QStringList errors;
    std::function<void()> whenError;  // called as each error box would be up
    QStringList notes, unbrokenParts;  // the information boxes
    int modals = 0;
    std::function<int(QDialog*)> whenModal;  // unset: the form is not shown and counts as cancelled
    int questions = 0;
    Answer overwriteAnswer = Answer::Yes;
    std::deque<std::optional<QString>> files;
    QStringList shown;
};

// Puts fresh fake dialogs in place for a test.
inline FakeDialogs* InstallFakeDialogs()
{
    auto dialogs = std::make_unique<FakeDialogs>();
    FakeDialogs* fake = dialogs.get();
    TApplication::Instance()->SetDialogs(std::move(dialogs));
    return fake;
}

// Calls `step` at every event-loop turn until it answers true, or until
// `owner` (the test's window) goes.
inline void WhenReady(QObject* owner, std::function<bool()> step)
{
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        if (step())
            timer->deleteLater();
    });
    timer->start(0);
}

// The main window and its add-files dialog, made as the program makes
// them, the window shown; ShutMainWindow takes both down again.
inline TForm1* ShowMainWindow()
{
    auto* form = new TForm1;
    Form1 = form;
    AddForm = new TAddForm(form->ListBox1, form);
    form->show();
    return form;
}

inline void ShutMainWindow(TForm1*& form)
{
    delete form;
    form = nullptr;
    Form1 = nullptr;
    AddForm = nullptr;
}

// The texts of a list's items, in order.
inline QStringList ItemTexts(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// The captions of a window's own buttons, check boxes and labels that do
// not fit the room their control leaves for them.
inline QStringList ClippedCaptions(QWidget* window)
{
    QStringList clipped;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) {
        QStyleOptionButton option;
        option.initFrom(b);
        option.text = b->text();
        const bool check = qobject_cast<QCheckBox*>(b) != nullptr;
        const QRect room = b->style()->subElementRect(
            check ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents, &option, b);
        if (b->fontMetrics().horizontalAdvance(QString(b->text()).remove(QChar('&'))) > room.width())
            clipped << b->text();
    }
    for (TLabel* l : window->findChildren<TLabel*>(Qt::FindDirectChildrenOnly)) {
        const QRect need = l->fontMetrics().boundingRect(QRect(0, 0, l->width(), 10000), l->TextFlags(), l->text());
        if (need.width() > l->width() || need.height() > l->height())
            clipped << l->text();
    }
    return clipped;
}

// Answers the next modal dialog of type Dialog once it is up.
template <typename Dialog>
void WhenModal(QObject* owner, std::function<void(Dialog*)> answer)
{
    WhenReady(owner, [answer] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return false;
        answer(dialog);
        return true;
    });
}

}  // namespace wandlo::test

#define WANDLO_WINDOW_TEST_MAIN(TestClass)         \
    int main(int argc, char** argv)                \
    {                                              \
        qputenv("QT_QPA_PLATFORM", "offscreen");   \
        TApplication app(argc, argv);              \
        TestClass test;                            \
        return QTest::qExec(&test, argc, argv);    \
    }
