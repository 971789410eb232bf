// What the window tests share: dialogs the tests answer, a step run from
// the event loop, and a main that sets up the application object.
#pragma once

#include "app/Application.h"
#include "app/FileDialog.h"

#include <QDialog>
#include <QTimer>
#include <QtTest>
#include <deque>
#include <functional>
#include <optional>

namespace wandlo::test {

class FakeDialogs : public Dialogs {
public:
    void ShowError(QWidget*, const QString& message) override { errors << message; }
    int ShowModal(QDialog*) override
    {
        ++modals;
        return QDialog::Rejected;
    }
    Answer AskOverwrite(QWidget*) override
    {
        ++questions;
        return overwriteAnswer;
    }
    // Answers with the next of `files` (nothing: cancelled), and remembers
    // which dialog it was and what it showed.
    bool RunFileDialog(QWidget*, const TFileDialog& dialog, const QString& shownName, QString& chosen) override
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
    int modals = 0;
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

}  // namespace wandlo::test

#define WANDLO_WINDOW_TEST_MAIN(TestClass)         \
    int main(int argc, char** argv)                \
    {                                              \
        qputenv("QT_QPA_PLATFORM", "offscreen");   \
        TApplication app(argc, argv);              \
        TestClass test;                            \
        return QTest::qExec(&test, argc, argv);    \
    }
