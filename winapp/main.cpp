// The Windows window: the main form, with the project named by the command line.
#include "engine/platform/WideNames.h"
#include "winapp/Dialogs.h"
#include "winapp/MainForm.h"

#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show)
{
    try {
        int count = 0;
        LPWSTR* written = CommandLineToArgvW(GetCommandLineW(), &count);
        std::vector<std::string> arguments;
        for (int i = 0; i < count; ++i)
            arguments.push_back(wandlo::BytesOf(written[i]));
        LocalFree(written);
        wandlo::MainForm form(arguments);
        form.Show(show);
        bool never = false;
        wandlo::RunMessages(never);
    } catch (...) {
        wandlo::ShowError(nullptr, std::current_exception());
        return 1;
    }
    return 0;
}
