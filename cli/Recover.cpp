#include "cli/Recover.h"

#include "cli/Messages.h"
#include "engine/KeptOriginals.h"
#include "engine/TemporaryRecords.h"

#include <iostream>

namespace wandlo::cli {

void ReportInterruptedWrites()
{
    for (const InterruptedWrite& write : FindInterruptedWrites())
        std::cerr << Text("wandlo-run: Schreiben unterbrochen: ") << write.target << Text(" (Original in ") << write.copy
                  << Text("; wandlo-run --recover stellt es wieder her)\n");
}

std::size_t RemoveLeftTemporaries(bool verbose)
{
    const std::vector<std::string> removed = RemoveStaleTemporaries();
    if (verbose)
        for (const std::string& path : removed)
            std::cout << Text("übrig gebliebene temporäre Datei entfernt: ") << path << '\n';
    return removed.size();
}

int Recover()
{
    const std::vector<RecoveredWrite> done = RecoverInterruptedWrites();
    if (RemoveLeftTemporaries(true) == 0 && done.empty())
        std::cout << Text("Nichts wiederherzustellen.\n");
    int code = 0;
    for (const RecoveredWrite& r : done) {
        switch (r.outcome) {
        case Recovery::Restored: std::cout << Text("wiederhergestellt: ") << r.write.target << '\n'; break;
        case Recovery::WasComplete: std::cout << Text("war fertig geschrieben: ") << r.write.target << '\n'; break;
        case Recovery::Left:
            std::cerr << Text("nicht wiederhergestellt (Datei fehlt oder ist eine andere): ") << r.write.target
                      << Text(", Original bleibt in ") << r.write.copy << '\n';
            code = 1;
            break;
        }
    }
    return code;
}

}  // namespace wandlo::cli
