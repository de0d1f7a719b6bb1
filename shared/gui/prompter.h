// The one door through which the programs show message boxes and file dialogs.
// Windows call prompter(); tests install a ScriptedPrompter, so that no test ever
// blocks on a modal dialog and every message shown can be checked.
#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace zt {

class Prompter
{
public:
    enum class Icon { None, Information, Warning, Critical, Question };

    virtual ~Prompter() = default;
    virtual void message(QWidget *parent, const QString &title, const QString &text, Icon icon) = 0;
    // Yes / No question; true for Yes.
    virtual bool question(QWidget *parent, const QString &title, const QString &text, Icon icon) = 0;
    // The chosen path, or "" when the user cancelled.
    virtual QString openFile(QWidget *parent, const QString &title, const QString &folder,
                             const QString &filter) = 0;
    virtual QString saveFile(QWidget *parent, const QString &title, const QString &folder,
                             const QString &filter) = 0;
};

// The prompter in use: real dialogs unless a test installed another.
Prompter &prompter();
// Installs p (not owned); nullptr goes back to the real dialogs.
void setPrompter(Prompter *p);

// For tests: records everything shown and answers from queues.
class ScriptedPrompter final : public Prompter
{
public:
    struct Shown
    {
        QString title;
        QString text;
        Icon icon;
    };
    QList<Shown> shown;         // messages and questions, in order
    QList<bool> answers;        // next question answers; Yes when empty
    QList<QString> files;       // next file dialog results; "" (cancel) when empty

    void message(QWidget *, const QString &title, const QString &text, Icon icon) override
    {
        shown.append({title, text, icon});
    }
    bool question(QWidget *, const QString &title, const QString &text, Icon icon) override
    {
        shown.append({title, text, icon});
        return answers.isEmpty() ? true : answers.takeFirst();
    }
    QString openFile(QWidget *, const QString &, const QString &, const QString &) override
    {
        return files.isEmpty() ? QString() : files.takeFirst();
    }
    QString saveFile(QWidget *, const QString &, const QString &, const QString &) override
    {
        return files.isEmpty() ? QString() : files.takeFirst();
    }
};

} // namespace zt
