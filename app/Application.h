// The application object: its title, its dialogs, and the error report for
// every failure that escapes a command.
#pragma once

#include "app/Dialogs.h"
#include "app/Guarded.h"

#include <QApplication>
#include <QStringList>
#include <exception>
#include <memory>

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    static TApplication* Instance();
    Dialogs& dialogs() { return *dialogs_; }
    // Tests answer the dialogs themselves.
    void SetDialogs(std::unique_ptr<Dialogs> dialogs) { dialogs_ = std::move(dialogs); }

    // Shows the failure's message in the error box; the program goes on.
    void ReportFailure(std::exception_ptr failure);

    bool notify(QObject* receiver, QEvent* event) override;

private:
    std::unique_ptr<Dialogs> dialogs_;
};

namespace wandlo {

// The command line as the user wrote it, the program's path first, each
// argument's bytes kept as the boxes and lists keep them.
QStringList ArgumentsAsWritten(int argc, const char* const* argv);

}  // namespace wandlo
