// The program block: the application object, the main window, the add-files
// dialog, then the event loop.
#include "app/Application.h"
#include "app/Ersetzen.h"
#include "app/Hinzufuegen.h"

int main(int argc, char** argv)
{
    // Taken before the toolkit sees them, which would remove what it reads
    // as its own options (-reverse, -style ...) and decode the rest.
    const QStringList arguments = wandlo::ArgumentsAsWritten(argc, argv);
    int toolkitArgc = 1;  // the program's name only
    TApplication application(toolkitArgc, argv);
    TForm1 form(arguments);
    Form1 = &form;
    TAddForm addForm(form.ListBox1, &form);
    AddForm = &addForm;
    form.show();
    return application.exec();
}
