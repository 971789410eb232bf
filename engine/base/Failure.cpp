/*
 * Builds the German messages for failures and turns error causes and caught exceptions into text
 * for the user. The literals are UTF-8 and pass through the active code page when a message is
 * made, so a Failure keeps the bytes of the code page in force at that moment. Paths bypass the
 * conversion and keep their own bytes. The functions that return a Failure only build it;
 * CheckListIndex is the one that throws.
 */
#include "engine/base/Failure.h"

#include "engine/base/CodePage.h"

#include <cerrno>
#include <new>

namespace wandlo {
namespace {

std::string Utf8Text(std::string_view utf8) { return ActiveCodePage().FromUtf8(utf8); }

Failure Message(std::string_view utf8) { return Failure(Utf8Text(utf8)); }

// `before` is converted ahead of the constructor, so PathAt counts code page bytes: after "Datei "
// the path stands at 6.
Failure MessageWithPath(std::string_view before, const std::string& path, std::string_view after, int cause = 0)
{
    const CodePage& cp = ActiveCodePage();
    return Failure(cp.FromUtf8(before), path, cp.FromUtf8(after), cause);
}

}  // namespace

Failure CannotOpen(const std::string& path, int cause)
{
    return MessageWithPath("Datei ", path, " kann nicht geöffnet werden", cause);
}

Failure CannotCreate(const std::string& path, int cause)
{
    return MessageWithPath("Datei ", path, " kann nicht erstellt werden", cause);
}

Failure StreamWriteError(int cause) { return Failure(ActiveCodePage().FromUtf8("Stream-Write-Fehler"), cause); }

Failure ListIndexOutOfBounds(std::size_t index)
{
    return Message("Der Index der Liste überschreitet das Maximum (" + std::to_string(index) + ")");
}

Failure OutOfMemory() { return Message("Zu wenig Arbeitsspeicher"); }

Failure ListNamedLikeCompanion(const std::string& path)
{
    return MessageWithPath("Die Projektdatei ", path, " hätte denselben Namen wie ihre Datei .wvn oder .wto");
}

Failure CannotKeep(const std::string& path, int cause)
{
    return MessageWithPath("Das Original von ", path, " kann nicht im Journal aufbewahrt werden", cause);
}

Failure LineEndsWouldJoin(const std::string& path)
{
    return MessageWithPath("Die Zeilenenden von ", path,
                           " lassen sich nicht erhalten: eine Zeile zwischen einem einzelnen CR und einem LF "
                           "würde leer, und beide würden ein CR LF");
}

// With a count of 0 every index throws, and so does a negative number converted to size_t, as it
// becomes huge.
void CheckListIndex(std::size_t index, std::size_t count)
{
    if (index >= count)
        throw ListIndexOutOfBounds(index);
}

// `reading` matters for EACCES alone. The errno values, the two causes of our own and the range
// above kWindowsErrorBase must stay distinct, or the switch would not compile or would name the
// wrong cause.
std::string CauseText(int cause, bool reading)
{
    // The causes a user meets in everyday work; strerror would answer in
    // the locale's language, or in English.
    switch (cause) {
    case 0: return "";
    case EACCES: return Utf8Text(reading ? "keine Leseberechtigung" : "keine Schreibberechtigung");
    case EPERM: return Utf8Text("Vorgang nicht erlaubt");
    case EROFS: return Utf8Text("Dateisystem nur lesbar");
    case ENOSPC: return Utf8Text("kein Platz mehr auf dem Gerät");
#ifdef EDQUOT
    case EDQUOT: return Utf8Text("Speicherkontingent erschöpft");
#endif
    case ENOENT: return Utf8Text("Datei oder Verzeichnis nicht gefunden");
    case ENOTDIR: return Utf8Text("ein Teil des Pfades ist kein Verzeichnis");
    case EISDIR: return Utf8Text("ist ein Verzeichnis");
    case ENAMETOOLONG: return Utf8Text("Dateiname zu lang");
    case ELOOP: return Utf8Text("zu viele symbolische Verknüpfungen");
    case EBUSY: return Utf8Text("Gerät oder Ressource belegt");
    case ETXTBSY: return Utf8Text("Programmdatei wird gerade ausgeführt");
    case EIO: return Utf8Text("Ein-/Ausgabefehler");
    case EMFILE:
    case ENFILE: return Utf8Text("zu viele offene Dateien");
    case EFBIG: return Utf8Text("Datei zu groß");
    case ENOMEM: return Utf8Text("zu wenig Arbeitsspeicher");
    case EXDEV: return Utf8Text("nicht auf demselben Dateisystem");
    case EMLINK: return Utf8Text("hat mehrere harte Verknüpfungen");
    case kChangedSinceRead: return Utf8Text("seit dem Lesen von einem anderen Programm geändert");
    case ENOTRECOVERABLE: return Utf8Text("ihr Schreiben wurde unterbrochen, erst wandlo-run --recover");
    case kLockedByOtherProgram: return Utf8Text("von einem anderen Programm gesperrt");
    default:
        // Windows error 5 arrives as 0x20005 and is shown as 5; an errno without a case above
        // keeps its number.
        if (cause > kWindowsErrorBase)
            return Utf8Text("Systemfehler ") + std::to_string(cause - kWindowsErrorBase);
        return Utf8Text("Systemfehler ") + std::to_string(cause);
    }
}

// Rethrows to let the handlers sort the error by type, so `error` must not be null. bad_alloc
// derives from std::exception and has to be caught first. The text of other exceptions is returned
// unconverted, since a Failure already carries code page bytes.
std::string MessageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return OutOfMemory().what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return ActiveCodePage().FromUtf8("Unbekannter Fehler");
    }
}

std::string WithFullStop(std::string message)
{
    // Compared as unsigned, so a letter from 0x80 up counts as higher than "." even where char is
    // signed. The list index message ends in ")", 0x29, and stays as it is.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message += '.';
    return message;
}

}  // namespace wandlo
