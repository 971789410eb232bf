#include "cli/Recover.h"

#include "cli/Messages.h"
#include "engine/KeptOriginals.h"
#include "engine/TemporaryRecords.h"

#include <iostream>

namespace wandlo::cli {
namespace {

void ReportUnstarted(const std::vector<InterruptedWrite>& dropped)
{
    for (const InterruptedWrite& write : dropped)
        std::cerr << Text("wandlo-run: Schreiben nicht begonnen, Datei unverändert: ") << write.target
                  << Text(" (unvollständige Kopie ") << write.copy << Text(" entfernt)\n");
}

}  // namespace

void ReportInterruptedWrites()
{
    for (const std::string& problem : StateDirectoryProblems())
        std::cerr << Text("wandlo-run: nicht benutzt: ") << problem << '\n';
    ReportUnstarted(DropUnstartedWrites());
    for (const InterruptedWrite& write : FindInterruptedWrites())
        std::cerr << Text("wandlo-run: Schreiben unterbrochen: ") << write.target << Text(" (Original in ") << write.copy
                  << Text(write.proven ? "; wandlo-run --recover stellt es wieder her)\n"
                                       : ", nicht als vollständig belegt; wandlo-run --recover schreibt es nicht "
                                         "zurück)\n");
}

std::size_t RemoveLeftTemporaries(bool verbose)
{
    const std::vector<std::string> removed = RemoveStaleTemporaries();
    if (verbose)
        for (const std::string& path : removed)
            std::cout << Text("übrig gebliebene temporäre Datei entfernt: ") << Name(path) << '\n';
    return removed.size();
}

int Recover()
{
    const std::vector<RecoveredWrite> done = RecoverInterruptedWrites();
    if (RemoveLeftTemporaries(true) == 0 && done.empty())
        std::cout << Text("Nichts wiederherzustellen.\n");
    int code = StateDirectoryProblems().empty() ? 0 : 1;
    for (const RecoveredWrite& r : done) {
        switch (r.outcome) {
        case Recovery::Restored: std::cout << Text("wiederhergestellt: ") << r.write.target << '\n'; break;
        case Recovery::WasComplete: std::cout << Text("war fertig geschrieben: ") << r.write.target << '\n'; break;
        case Recovery::NotStarted:
            std::cout << Text("nicht begonnen, Datei unverändert: ") << r.write.target << Text(" (Kopie entfernt)\n");
            break;
        case Recovery::Left:
            std::cerr << Text("nicht wiederhergestellt (Datei fehlt oder ist eine andere): ") << r.write.target
                      << Text(", Original bleibt in ") << r.write.copy << '\n';
            code = 1;
            break;
        case Recovery::Unproven:
            std::cerr << Text("nicht wiederhergestellt (Kopie nicht als vollständig belegt, Datei belassen): ")
                      << r.write.target << Text(", Kopie bleibt in ") << r.write.copy << '\n';
            code = 1;
            break;
        }
    }
    return code;
}

}  // namespace wandlo::cli
