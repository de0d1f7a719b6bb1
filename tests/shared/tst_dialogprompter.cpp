// The real dialogs behind prompter() in a program with windows: they are there
// without anyone installing them, and each call shows the box it names with the
// buttons, icon, title and pattern it was given.
#include "shared/prompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace zt;

namespace {

// Runs handle on the modal dialog as soon as it is up; the dialog's own event loop
// runs the timer, so the check happens while the call is still waiting.
class DialogHandler : public QObject
{
public:
    // The 10 ms timer keeps polling until a modal widget is active, then stops before calling
    // handle, so handle runs only once, for the first dialog it finds.
    explicit DialogHandler(std::function<void(QWidget *)> handle) : m_handle(std::move(handle))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (QWidget *dialog = QApplication::activeModalWidget()) {
                m_timer.stop();
                m_handle(dialog);
            }
        });
        m_timer.start(10);
    }

private:
    // Called with whatever modal widget is up; it has to answer or close that widget, or the call
    // under test never returns.
    std::function<void(QWidget *)> m_handle;
    // A member of the handler, so polling stops when the handler goes out of scope at the end of
    // the test.
    QTimer m_timer;
};

} // namespace

// Uses real message boxes and file dialogs, so it needs the QApplication that QTEST_MAIN creates.
class TestDialogPrompter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row names the call, the icon passed, the buttons the box must show, the button to
    // click, the call's answer and the icon the box must show; Prompter::Icon::None gives a box
    // without an icon.
    void boxes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("clicked");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("shownIcon");

        const int yesNo = QMessageBox::Yes | QMessageBox::No;
        const int okCancel = QMessageBox::Ok | QMessageBox::Cancel;
        QTest::newRow("message") << "message" << int(Prompter::Icon::Critical)
                                 << int(QMessageBox::Ok) << int(QMessageBox::Ok) << true
                                 << int(QMessageBox::Critical);
        QTest::newRow("question yes")
            << "question" << int(Prompter::Icon::Question) << yesNo << int(QMessageBox::Yes) << true
            << int(QMessageBox::Question);
        QTest::newRow("question no") << "question" << int(Prompter::Icon::None) << yesNo
                                     << int(QMessageBox::No) << false << int(QMessageBox::NoIcon);
        QTest::newRow("confirm ok")
            << "confirm" << int(Prompter::Icon::Information) << okCancel << int(QMessageBox::Ok)
            << true << int(QMessageBox::Information);
        QTest::newRow("confirm cancel")
            << "confirm" << int(Prompter::Icon::Warning) << okCancel << int(QMessageBox::Cancel)
            << false << int(QMessageBox::Warning);
    }
    void boxes()
    {
        QFETCH(QString, kind);
        QFETCH(int, icon);
        QFETCH(int, buttons);
        QFETCH(int, clicked);
        QFETCH(bool, answer);
        QFETCH(int, shownIcon);

        // Only checks that the box is parented to the widget given to the call; the owner itself
        // is never shown.
        QWidget owner;
        QString seen;
        DialogHandler handler([&](QWidget *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            // A dialog of the wrong kind is closed so that the call returns and the comparison of
            // seen fails.
            if (!box) {
                seen = QStringLiteral("not a message box");
                dialog->close();
                return;
            }
            // Title, text, buttons and icon go into one string with the parent test as 1 or 0, so
            // a single comparison checks them all.
            seen = QStringLiteral("%1|%2|%3|%4|%5")
                       .arg(box->windowTitle(), box->text())
                       .arg(int(box->standardButtons()))
                       .arg(int(box->icon()))
                       .arg(box->parentWidget() == &owner);
            // The click closes the box and sets the answer of question and confirm: Yes and Ok
            // give true, No and Cancel false.
            box->button(QMessageBox::StandardButton(clicked))->click();
        });

        const auto boxIcon = Prompter::Icon(icon);
        const QString title = QStringLiteral("Title");
        const QString text = QStringLiteral("Text");
        // message returns nothing, so result keeps its true, which that row expects.
        bool result = true;
        if (kind == QLatin1String("message"))
            prompter().message(&owner, title, text, boxIcon);
        else if (kind == QLatin1String("question"))
            result = prompter().question(&owner, title, text, boxIcon);
        else
            result = prompter().confirm(&owner, title, text, boxIcon);

        QCOMPARE(seen, QStringLiteral("Title|Text|%1|%2|1").arg(buttons).arg(shownIcon));
        QCOMPARE(result, answer);
    }

    void fileDialogs_data()
    {
        QTest::addColumn<bool>("save");
        QTest::newRow("open") << false;
        QTest::newRow("save") << true;
    }
    void fileDialogs()
    {
        QFETCH(bool, save);
        // The temporary folder exists, so the dialog can open in it and its directory can be
        // compared.
        const QString folder = QDir::tempPath();
        QString seen;
        DialogHandler handler([&](QWidget *dialog) {
            auto *files = qobject_cast<QFileDialog *>(dialog);
            if (!files) {
                seen = QStringLiteral("not a file dialog");
                dialog->close();
                return;
            }
            // Both sides go through absolutePath, so two spellings of the same folder compare
            // equal.
            seen = QStringLiteral("%1|%2|%3|%4")
                       .arg(files->windowTitle(), QDir(files->directory()).absolutePath(),
                            files->nameFilters().join(QLatin1Char(';')))
                       .arg(files->acceptMode() == QFileDialog::AcceptSave);
            // Rejecting the dialog makes the call return an empty string.
            files->reject();
        });

        const QString title = QStringLiteral("Choose");
        const QString pattern = QStringLiteral("Update files (*.hex)");
        const QString chosen = save ? prompter().saveFile(nullptr, title, folder, pattern)
                                    : prompter().openFile(nullptr, title, folder, pattern);
        QCOMPARE(chosen, QString());
        QCOMPARE(seen, QStringLiteral("Choose|%1|Update files (*.hex)|%2")
                           .arg(QDir(folder).absolutePath())
                           .arg(save));
    }
};

// QTEST_MAIN rather than the GUI-less form, because the dialogs are widgets.
QTEST_MAIN(TestDialogPrompter)
#include "tst_dialogprompter.moc"
