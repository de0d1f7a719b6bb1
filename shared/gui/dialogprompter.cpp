// The real message boxes and file dialogs behind prompter(). Nothing calls into
// this file: it registers its dialogs as the default while the program starts,
// and the build links it into every program that has windows.
#include "shared/prompter.h"

#include <QFileDialog>
#include <QMessageBox>

namespace zt {

namespace {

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
        QMessageBox box(boxIcon(icon), title, text, QMessageBox::Ok, parent);
        box.exec();
    }
    bool question(QWidget *parent, const QString &title, const QString &text, Icon icon) override
    {
        QMessageBox box(boxIcon(icon), title, text, QMessageBox::Yes | QMessageBox::No, parent);
        return box.exec() == QMessageBox::Yes;
    }
    bool confirm(QWidget *parent, const QString &title, const QString &text, Icon icon) override
    {
        QMessageBox box(boxIcon(icon), title, text, QMessageBox::Ok | QMessageBox::Cancel, parent);
        return box.exec() == QMessageBox::Ok;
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

DialogPrompter g_dialogs;
// Constant-initialised pointers on the other side: the order of start-up does not matter.
[[maybe_unused]] const bool g_registered = [] {
    setDefaultPrompter(&g_dialogs);
    return true;
}();

} // namespace

} // namespace zt
