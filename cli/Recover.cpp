/*
 * Tells the user about in-place writes that were cut short, and on --recover reports what became
 * of each. The engine finds, restores and removes; the code here turns its records into lines and
 * an exit code. ReportInterruptedWrites only gives notice on stderr and has no influence on the
 * exit code, while Recover splits its lines between stdout for settled cases and stderr for those
 * left open.
 */
#include "cli/Recover.h"

#include "cli/Messages.h"
#include "engine/files/KeptOriginals.h"

#include <iostream>

namespace wandlo::cli {
namespace {

// A copy cut short within its header names no file: its write never began.
void ReportHeaderless(const InterruptedWrite& write, std::ostream& out, const char* before)
{
    // `before` carries the program's name for stderr and is empty for the list that Recover writes
    // to stdout.
    out << Text(before) << Text("Kopie ohne vollständigen Kopf entfernt, ihr Schreiben hatte nicht begonnen: ")
        << Name(write.copy) << '\n';
}

void ReportUnstarted(const std::vector<InterruptedWrite>& dropped)
{
    for (const InterruptedWrite& write : dropped)
        if (write.target.empty())
            ReportHeaderless(write, std::cerr, "wandlo-run: ");
        else
            std::cerr << Text("wandlo-run: Schreiben nicht begonnen, Datei unverändert: ") << Name(write.target)
                      << Text(" (unvollständige Kopie ") << Name(write.copy) << Text(" entfernt)\n");
}

}  // namespace

void ReportInterruptedWrites()
{
    for (const std::string& problem : StateDirectoryProblems())
        std::cerr << Text("wandlo-run: nicht benutzt: ") << problem << '\n';
    // These copies are already gone when they are named, so the lines are information only; the
    // writes named after them still have their copy.
    ReportUnstarted(DropUnstartedWrites());
    for (const InterruptedWrite& write : FindInterruptedWrites())
        std::cerr << Text("wandlo-run: Schreiben unterbrochen: ") << Name(write.target) << Text(" (Original in ")
                  << Name(write.copy)
                  << Text(write.proven ? "; wandlo-run --recover stellt es wieder her)\n"
                                       : ", nicht als vollständig belegt; wandlo-run --recover schreibt es nicht "
                                         "zurück)\n");
}

int Recover()
{
    const std::vector<RecoveredWrite> done = RecoverInterruptedWrites();
    // The call must stay on the left of &&: on the right it would be skipped whenever a write was
    // recovered, and the temporary files would remain.
    if (RemoveLeftTemporaries(true) == 0 && done.empty())
        std::cout << Text("Nichts wiederherzustellen.\n");
    // A state directory that is not used makes the result 1 even if everything found was restored.
    int code = StateDirectoryProblems().empty() ? 0 : 1;
    for (const RecoveredWrite& r : done) {
        // There is no default, so a new outcome without a case would go unreported and leave the
        // code as it is.
        switch (r.outcome) {
        case Recovery::Restored: std::cout << Text("wiederhergestellt: ") << Name(r.write.target) << '\n'; break;
        case Recovery::WasComplete:
            std::cout << Text("war fertig geschrieben: ") << Name(r.write.target) << '\n';
            break;
        case Recovery::NotStarted:
            if (r.write.target.empty()) {
                ReportHeaderless(r.write, std::cout, "");
                break;
            }
            std::cout << Text("nicht begonnen, Datei unverändert: ") << Name(r.write.target)
                      << Text(" (Kopie entfernt)\n");
            break;
        // From here on the file was left alone and the copy kept. The path of the copy is printed
        // so that the user can compare and restore by hand, and the exit code becomes 1.
        case Recovery::Left:
            std::cerr << Text("nicht wiederhergestellt (Datei fehlt oder ist eine andere): ") << Name(r.write.target)
                      << Text(", Original bleibt in ") << Name(r.write.copy) << '\n';
            code = 1;
            break;
        case Recovery::Changed:
            std::cerr << Text("nicht wiederhergestellt (Datei geändert seit dem Abbruch, belassen): ")
                      << Name(r.write.target) << Text(", Original bleibt in ") << Name(r.write.copy) << '\n';
            code = 1;
            break;
        case Recovery::Unproven:
            std::cerr << Text("nicht wiederhergestellt (Kopie nicht als vollständig belegt, Datei belassen): ")
                      << Name(r.write.target) << Text(", Kopie bleibt in ") << Name(r.write.copy) << '\n';
            code = 1;
            break;
        }
    }
    return code;
}

}  // namespace wandlo::cli
