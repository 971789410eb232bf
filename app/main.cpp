// The program block: the application object, the main window, the add-files
// dialog, then the event loop.
#include "app/Application.h"
#include "app/Ersetzen.h"
#include "app/Hinzufuegen.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    TForm1 form(application.arguments());
    Form1 = &form;
    TAddForm addForm(&form);
    AddForm = &addForm;
    form.show();
    return application.exec();
}
