// Runs a saved project through the real main window, offscreen, for the
// benchmark: the list and boxes are filled from the project, then the run
// button is clicked.
#include "app/Application.h"
#include "app/Bytes.h"
#include "app/Ersetzen.h"
#include "controls/HListBox.h"
#include "engine/text/ProjectFiles.h"

#include <QCheckBox>
#include "controls/Label.h"
#include <QPlainTextEdit>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    const bool caseSensitive = argc == 3 && std::strcmp(argv[1], "-c") == 0;
    if (argc != 2 && !caseSensitive) {
        std::fprintf(stderr, "usage: window_bench [-c] LISTFILE\n");
        return 2;
    }
    const std::string list = argv[argc - 1];
    TForm1 form;
    Form1 = &form;
    form.show();
    for (const std::string& entry : wandlo::LoadListFile(list))
        form.ListBox1->AddLine(wandlo::FromBytes(entry));
    form.Memo1->setPlainText(wandlo::FromBytes(wandlo::LoadBoxFile(wandlo::OldLinesPath(list))));
    form.Memo2->setPlainText(wandlo::FromBytes(wandlo::LoadBoxFile(wandlo::NewLinesPath(list))));
    form.CheckBox1->setChecked(caseSensitive);
    form.BtnErs->click();
    std::printf("Ersetzungen gesamt: %s\n", qPrintable(form.LZahl->text()));
    return 0;
}
