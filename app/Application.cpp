#include "app/Application.h"

#include "app/Bytes.h"
#include "engine/base/Failure.h"

#include <QFont>
#include <QLibraryInfo>
#include <QStyleFactory>
#include <QTranslator>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv), dialogs_(std::make_unique<QtDialogs>())
{
    // The name only: a display name would be appended to every window's title.
    setApplicationName(QStringLiteral("Wandlo"));
    setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The window's fonts, by their design names, on this system's metric-compatible faces.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    // The toolkit's own texts (file dialogs, standard buttons) in German like the rest.
    auto* german = new QTranslator(this);
    if (german->load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(german);
}

TApplication* TApplication::Instance() { return static_cast<TApplication*>(QCoreApplication::instance()); }

void TApplication::ReportFailure(std::exception_ptr failure)
{
    const QString message = wandlo::FromBytes(wandlo::WithFullStop(wandlo::MessageOf(failure)));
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

QStringList wandlo::ArgumentsAsWritten(int argc, const char* const* argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << wandlo::FromBytes(argv[i]);
    return arguments;
}

void wandlo::ReportEscaped(std::exception_ptr failure) { TApplication::Instance()->ReportFailure(failure); }
