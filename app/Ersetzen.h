// The main window: the file list, the old and the new box, the case option,
// the status line and the command buttons, and the run in the window.
#pragma once

#include "app/FileDialog.h"

#include <QPushButton>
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
class RunHooks;
}

// A push button with an integer Tag; the run button's Tag is the cancel flag.
class TButton : public QPushButton {
    Q_OBJECT
public:
    TButton(const QString& caption, QWidget* owner) : QPushButton(caption, owner) {}
    int Tag = 0;
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // `arguments` is the command line, the program's own path first.
    explicit TForm1(const QStringList& arguments = {}, QWidget* owner = nullptr);
    ~TForm1() override;

    TButton* AddBtn;
    TButton* DelBtn;
    QPlainTextEdit* Memo1;
    QPlainTextEdit* Memo2;
    TLabel* Label1;
    TLabel* Label2;
    TButton* BtnErs;
    TLabel* Label3;
    TLabel* Label4;
    TLabel* Label5;
    TLabel* LFile;
    TLabel* LZahl;
    TButton* BtnSave;
    TButton* BtnLoad;
    TFileDialog OpenDialog2{TFileDialog::Open};
    TFileDialog SaveDialog1{TFileDialog::Save};
    TLabel* Label6;
    TButton* BtnCancel;
    THListBox* ListBox1;
    TLabel* Label7;
    TUrl* Url1;
    TLabel* Label8;
    TButton* BtnSwitch;
    QCheckBox* CheckBox1;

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
    void SetTabOrder();
    void ConnectHandlers();
    void SetRunning(bool running);
    void PlaceCurrentFile();
    void EndRun();

    // The engine's view of the boxes and of the window.
    std::unique_ptr<wandlo::PairSource> pairs_;
    std::unique_ptr<wandlo::RunHooks> hooks_;
    std::uint32_t Zahl = 0;
    std::string project_;  // the list file last loaded or saved: the journal names runs by it
    bool running_ = false;
    bool closeRequested_ = false;
};

extern TForm1* Form1;
