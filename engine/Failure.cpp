/*
 * Builds the program's failures from fixed German texts, converted from UTF-8 to the active code
 * page. Paths are put between them byte for byte, without conversion. The builders return the
 * Failure for the caller to throw; only the list index check throws by itself. A caught exception
 * can be turned back into its text here.
 */
#include "engine/Failure.h"

#include "engine/CodePage.h"

#include <new>

namespace wandlo {
namespace {

Failure Message(std::string_view utf8) { return Failure(ActiveCodePage().FromUtf8(utf8)); }

Failure MessageWithPath(std::string_view before, const std::string& path, std::string_view after, int cause = 0)
{
    const CodePage& cp = ActiveCodePage();
    return Failure(cp.FromUtf8(before) + path + cp.FromUtf8(after), cause);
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

void CheckListIndex(std::size_t index, std::size_t count)
{
    if (index >= count)
        throw ListIndexOutOfBounds(index);
}

std::string MessageOf(std::exception_ptr error)
{
    try {
        // Needs a non-null pointer. bad_alloc is caught before its base std::exception, or the
        // German text would never be used.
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
    // Bytes above '.' are letters, digits and, thanks to the cast, non-ASCII bytes; a text ending
    // in ')' or '.' stays as it is.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message += '.';
    return message;
}

}  // namespace wandlo
