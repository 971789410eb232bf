// The main window: the file list, the old and the new box, the case option,
// the status line and the command buttons, and the run in the window.
#pragma once

#include "app/FileDialog.h"
#include "app/FormParts.h"
#include "form/ProjectCommands.h"

#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

class QCheckBox;
class QPlainTextEdit;
class THListBox;
class TLabel;
class TUrl;
namespace wandlo {
class PairSource;
class WindowHooks;
class WindowRun;
}

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // `arguments` is the command line, the program's own path first.
    explicit TForm1(const QStringList& arguments = {}, QWidget* owner = nullptr);
    ~TForm1() override;

    TButton* AddBtn;  // "Dateien &hinzufügen": opens the add-files dialog
    TButton* DelBtn;  // "Dateien ent&fernen": removes the selected entries
    QPlainTextEdit* Memo1;  // old box "Alt": the lines searched for
    QPlainTextEdit* Memo2;  // new box "Neu": line i replaces old line i
    TLabel* Label1;  // "Alt", heads the old box
    TLabel* Label2;  // "Neu", heads the new box
    TButton* BtnErs;  // run button "&Ersetzen"; its Tag is the cancel flag
    TLabel* Label3;  // "===>", between the two heads
    TLabel* Label4;  // "aktuelle Datei:"
    TLabel* Label5;  // "Ersetzungen gesamt:"
    TLabel* LFile;  // the current file of a run
    TLabel* LZahl;  // the running total
    TButton* BtnSave;  // "Projekt &speichern"
    TButton* BtnLoad;  // "Projekt &laden"
    TFileDialog OpenDialog2{TFileDialog::Open};  // project-open dialog; also holds the command-line project
    TFileDialog SaveDialog1{TFileDialog::Save};  // project-save dialog
    TLabel* Label6;  // "Ersetzen in", heads the file list
    TButton* BtnCancel;  // "A&bbruch", beneath the run button: raises the cancel flag
    THListBox* ListBox1;  // the file list: paths and masks, in the order added
    TLabel* Label7;  // footer: the program's name
    TUrl* Url1;  // footer link to the manual
    TLabel* Label8;  // footer: what the program does
    TButton* BtnSwitch;  // "&Vertauschen": exchanges the boxes' lines
    QCheckBox* CheckBox1;  // case option: on, letter case must match

    void DelBtnClick();
    void AddBtnClick();
    void BtnErsClick();
    void BtnCancelClick();
    void ListBox1KeyDown(int Key);
    void FormCreate(const QStringList& arguments);
    void BtnSaveClick();
    // With ListBox1 as Sender: the start-up mode, no dialog, list not emptied.
    void BtnLoadClick(QObject* Sender);
    bool Ersetzen(const std::string& path);
    void BtnSwitchClick();

    bool Running() const { return running_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void ConnectHandlers();
    void SetRunning(bool running);
    void PlaceCurrentFile();
    void EndRun();

    // The engine's view of the boxes and of the window.
    std::unique_ptr<wandlo::PairSource> pairs_;
    std::unique_ptr<wandlo::WindowHooks> hooks_;
    std::uint32_t Zahl = 0;
    std::unique_ptr<wandlo::WindowRun> run_;
    std::unique_ptr<wandlo::ProjectForm> projectForm_;
    std::unique_ptr<wandlo::ProjectCommands> projects_;  // the journal names runs by its project
    bool running_ = false;
    bool closeRequested_ = false;
    bool placed_ = false;  // centred and focused at the first showing
};

extern TForm1* Form1;
