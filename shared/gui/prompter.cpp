/*
 * Provides the real message boxes and file dialogs behind prompter(). A Prompter installed with
 * setPrompter takes precedence until nullptr is installed again.
 */
#include "prompter.h"

#include <QFileDialog>
#include <QMessageBox>

namespace zt {

namespace {

// None, and any value not listed, gives a box without an icon.
QMessageBox::Icon boxIcon(Prompter::Icon icon)
{
    switch (icon) {
    case Prompter::Icon::Information:
        return QMessageBox::Information;
    case Prompter::Icon::Warning:
        return QMessageBox::Warning;
    case Prompter::Icon::Critical:
        return QMessageBox::Critical;
    case Prompter::Icon::Question:
        return QMessageBox::Question;
    case Prompter::Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

class DialogPrompter final : public Prompter
{
public:
    void message(QWidget *parent, const QString &title, const QString &text, Icon icon) override
    {
        // exec runs the box modally and blocks until the user answers.
        QMessageBox box(boxIcon(icon), title, text, QMessageBox::Ok, parent);
        box.exec();
    }
    bool question(QWidget *parent, const QString &title, const QString &text, Icon icon) override
    {
        QMessageBox box(boxIcon(icon), title, text, QMessageBox::Yes | QMessageBox::No, parent);
        return box.exec() == QMessageBox::Yes;
    }
    QString openFile(QWidget *parent, const QString &title, const QString &folder,
                     const QString &filter) override
    {
        return QFileDialog::getOpenFileName(parent, title, folder, filter);
    }
    QString saveFile(QWidget *parent, const QString &title, const QString &folder,
                     const QString &filter) override
    {
        return QFileDialog::getSaveFileName(parent, title, folder, filter);
    }
};

// This pointer does not own the prompter; the caller keeps it alive while it is installed.
Prompter *g_installed = nullptr;

} // namespace

Prompter &prompter()
{
    // A function-local static, built on the first call and shared by every later one.
    static DialogPrompter dialogs;
    return g_installed ? *g_installed : dialogs;
}

// Passing nullptr brings back the real dialogs.
void setPrompter(Prompter *p) { g_installed = p; }

} // namespace zt
