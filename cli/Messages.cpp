#include "cli/Messages.h"

#include "engine/CodePage.h"
#include "engine/Failure.h"

#include <cerrno>

namespace wandlo::cli {

std::string Text(std::string_view utf8) { return ActiveCodePage().FromUtf8(utf8); }

std::string CauseText(int cause, bool reading)
{
    // The causes a user meets in everyday work; strerror would answer in
    // the locale's language, or in English.
    switch (cause) {
    case 0: return "";
    case EACCES: return Text(reading ? "keine Leseberechtigung" : "keine Schreibberechtigung");
    case EPERM: return Text("Vorgang nicht erlaubt");
    case EROFS: return Text("Dateisystem nur lesbar");
    case ENOSPC: return Text("kein Platz mehr auf dem Gerät");
    case EDQUOT: return Text("Speicherkontingent erschöpft");
    case ENOENT: return Text("Datei oder Verzeichnis nicht gefunden");
    case ENOTDIR: return Text("ein Teil des Pfades ist kein Verzeichnis");
    case EISDIR: return Text("ist ein Verzeichnis");
    case ENAMETOOLONG: return Text("Dateiname zu lang");
    case ELOOP: return Text("zu viele symbolische Verknüpfungen");
    case EBUSY: return Text("Gerät oder Ressource belegt");
    case ETXTBSY: return Text("Programmdatei wird gerade ausgeführt");
    case EIO: return Text("Ein-/Ausgabefehler");
    case EMFILE:
    case ENFILE: return Text("zu viele offene Dateien");
    case EFBIG: return Text("Datei zu groß");
    case ENOMEM: return Text("zu wenig Arbeitsspeicher");
    case EXDEV: return Text("nicht auf demselben Dateisystem");
    default: return Text("Systemfehler ") + std::to_string(cause);
    }
}

namespace {

bool EndsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

std::string FailureText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Failure& failure) {
        std::string message = failure.what();
        if (failure.Cause() != 0)
            message += ": " + CauseText(failure.Cause(), EndsWith(message, Text(" kann nicht geöffnet werden")));
        return WithFullStop(std::move(message));
    } catch (...) {
        return WithFullStop(MessageOf(std::current_exception()));
    }
}

}  // namespace wandlo::cli
