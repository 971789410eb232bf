#include "app/Application.h"

#include "app/Bytes.h"
#include "engine/Failure.h"

#include <QFont>
#include <QStyleFactory>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv), dialogs_(std::make_unique<QtDialogs>())
{
    setApplicationName(QStringLiteral("Wandlo"));
    setApplicationDisplayName(QStringLiteral("Wandlo"));
    setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The window's fonts, by their design names, on this system's metric-compatible faces.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
}

TApplication* TApplication::Instance() { return static_cast<TApplication*>(QCoreApplication::instance()); }

void TApplication::ReportFailure(std::exception_ptr failure)
{
    const QString message = FromBytes(wandlo::WithFullStop(wandlo::MessageOf(failure)));
    dialogs_->ShowError(activeWindow(), message);
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportFailure(std::current_exception());
        return true;
    }
}
