/*
 * Picks the Prompter that prompter() returns: one installed with setPrompter, else one registered
 * with setDefaultPrompter, else a function-local LoggingPrompter. Both pointers are plain globals,
 * read on every call and never owned, so an installed prompter must outlive its use or be reset
 * with nullptr.
 */
#include "shared/prompter.h"

#include <QLoggingCategory>

namespace zt {

namespace {

// Warnings are enabled by default in this category, so the qCWarning below is shown without any
// extra logging rules.
Q_LOGGING_CATEGORY(lcNotices, "zt.notices", QtWarningMsg)

// Without windows nobody can be asked: the text goes to the log, and every
// question gets the answer that changes nothing.
class LoggingPrompter final : public Prompter
{
public:
    void message(QWidget *, const QString &title, const QString &text, Icon) override
    {
        qCWarning(lcNotices).noquote() << title << ':' << text;
    }
    bool question(QWidget *parent, const QString &title, const QString &text, Icon icon) override
    {
        message(parent, title, text, icon);
        // Both questions answer false, which callers read as No or Cancel; the file dialogs answer
        // "", read as cancelled.
        return false;
    }
    bool confirm(QWidget *parent, const QString &title, const QString &text, Icon icon) override
    {
        message(parent, title, text, icon);
        return false;
    }
    QString openFile(QWidget *, const QString &, const QString &, const QString &) override
    {
        return {};
    }
    QString saveFile(QWidget *, const QString &, const QString &, const QString &) override
    {
        return {};
    }
};

Prompter *g_installed = nullptr;
Prompter *g_default = nullptr;

} // namespace

Prompter &prompter()
{
    static LoggingPrompter logging;
    if (g_installed)
        return *g_installed;
    return g_default ? *g_default : logging;
}

void setPrompter(Prompter *p)
{
    g_installed = p;
}

void setDefaultPrompter(Prompter *p)
{
    g_default = p;
}

} // namespace zt
