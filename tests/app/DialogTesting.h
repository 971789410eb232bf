// What the project dialog tests share: finding and double-clicking a listed
// name, typing letters beyond ASCII, running the real dialog with an answer
// that drives it, and the window to run it over.
#pragma once

#include "app/Bytes.h"
#include "app/Dialogs.h"
#include "app/FileDialog.h"
#include "app/ProjectDialog.h"
#include "support/TempDir.h"
#include "WindowTesting.h"

#include <QAbstractItemView>
#include <QtTest>
#include <functional>

namespace wandlo::test {

// The item of one of the dialog's lists that shows `name` (bytes), once it
// is listed; an invalid index when no list shows it within a few seconds.
inline std::pair<QAbstractItemView*, QModelIndex> Listed(QWidget* dialog, const std::string& name)
{
    for (int turn = 0; turn < 60; ++turn) {
        for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>()) {
            if (!view->isVisible() || !view->model())
                continue;
            const QModelIndex root = view->rootIndex();
            for (int row = 0; row < view->model()->rowCount(root); ++row) {
                const QModelIndex index = view->model()->index(row, 0, root);
                if (wandlo::ToBytes(index.data().toString().trimmed()) == name)
                    return {view, index};
            }
        }
        QTest::qWait(50);
    }
    return {nullptr, {}};
}

// Double-clicks the item that shows `name`, as the user does; false when
// it is not listed.
inline bool DoubleClickListed(QWidget* dialog, const std::string& name)
{
    const auto [view, index] = Listed(dialog, name);
    if (!view)
        return false;
    view->scrollTo(index);
    const QPoint middle = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, middle);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, middle);
    return true;
}

// Types `text` key by key, letters beyond ASCII included.
inline void TypeText(QWidget* widget, const QString& text)
{
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// The real dialogs, but the error box only noted.
class RealDialogsButErrors : public QtDialogs {
public:
    void ShowError(QWidget*, const QString& message) override { messages << message; }
    QStringList messages;
};

// What RunProjectDialog gives for a cancelled dialog.
inline const QString kCancelled = QStringLiteral("(abgebrochen)");

// Runs the real project dialog over `owner`; `answer` drives it as the
// user does. The path it returns, or kCancelled.
inline QString RunProjectDialog(QWidget* owner, TFileDialog::Kind kind, const QString& shownName,
                                const std::function<void(TProjectDialog*)>& answer)
{
    bool leftOpen = false;
    WhenModal<TProjectDialog>(owner, [&](TProjectDialog* box) {
        for (int turn = 0; turn < 100 && QApplication::activeWindow() != box; ++turn)
            QTest::qWait(10);
        answer(box);
        leftOpen = box->isVisible();
        if (leftOpen)
            box->reject();  // a failing answer must not hang the test
    });
    QString chosen;
    const bool confirmed = QtDialogs().RunFileDialog(owner, TFileDialog(kind), shownName, chosen);
    if (leftOpen)
        return QStringLiteral("(left open)");
    return confirmed ? chosen : kCancelled;
}

// What the dialog tests start from: a temporary directory and the main
// window shown, with the real dialogs but the error box only noted.
class DialogFixture : public QObject {
protected:
    void SetUp()
    {
        dir = std::make_unique<TempDir>();
        auto dialogs = std::make_unique<RealDialogsButErrors>();
        errors = dialogs.get();
        TApplication::Instance()->SetDialogs(std::move(dialogs));
        form = std::make_unique<TForm1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void TearDown()
    {
        form.reset();
        dir.reset();
    }
    QString Path(const char* name) const { return QString::fromStdString(dir->path() + "/" + name); }

    std::unique_ptr<TempDir> dir;
    std::unique_ptr<TForm1> form;
    RealDialogsButErrors* errors = nullptr;
};

}  // namespace wandlo::test
