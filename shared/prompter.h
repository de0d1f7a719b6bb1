// The one door through which the programs show message boxes and file dialogs,
// and through which a core asks the user in the middle of an operation.
//
// Code calls prompter(); a program with windows answers with the real dialogs
// (shared/gui registers them when it is linked in), tests install a
// ScriptedPrompter, so that no test ever blocks on a modal dialog and every
// message shown can be checked. Nothing here needs Qt Widgets: the window that
// owns a dialog is passed as an opaque pointer, and a core that has no window
// passes nullptr.
#pragma once

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace zt {

class Prompter
{
public:
    enum class Icon { None, Information, Warning, Critical, Question };

    virtual ~Prompter() = default;
    // Returns once the user has closed the box.
    virtual void message(QWidget *parent, const QString &title, const QString &text, Icon icon) = 0;
    // Yes / No question; true for Yes.
    virtual bool question(QWidget *parent, const QString &title, const QString &text,
                          Icon icon) = 0;
    // OK / Cancel; true for OK.
    virtual bool confirm(QWidget *parent, const QString &title, const QString &text, Icon icon) = 0;
    // The chosen path, or "" when the user cancelled. filter is a dialog pattern
    // such as "Update files (*.hex)".
    virtual QString openFile(QWidget *parent, const QString &title, const QString &folder,
                             const QString &filter) = 0;
    virtual QString saveFile(QWidget *parent, const QString &title, const QString &folder,
                             const QString &filter) = 0;
};

// The prompter in use: the one installed, else the real dialogs of a program with
// windows, else one that only logs (nobody can be asked: No, Cancel, no file).
Prompter &prompter();
// Installs p (not owned); nullptr goes back to the default.
void setPrompter(Prompter *p);
// The default behind prompter(): the window library registers its dialogs here.
void setDefaultPrompter(Prompter *p);

// For tests: records everything shown and answers from queues.
class ScriptedPrompter final : public Prompter
{
public:
    enum class Kind { Message, Question, Confirm };
    struct Shown
    {
        QString title;
        QString text;
        Icon icon;
        Kind kind = Kind::Message;
    };
    struct FileDialog
    {
        QString title;
        QString folder;
        QString filter;
        bool save = false;
    };
    QList<Shown> shown;            // messages, questions and confirmations, in order
    QList<bool> answers;           // next Yes/No or OK/Cancel answers; Yes/OK when empty
    QList<QString> files;          // next file dialog results; "" (cancel) when empty
    QList<FileDialog> fileDialogs; // the file dialogs asked for, in order
    // Called after each message, question or confirmation is recorded (a test may
    // note its clock there).
    std::function<void()> whenShown;

    void message(QWidget *, const QString &title, const QString &text, Icon icon) override
    {
        record({title, text, icon, Kind::Message});
    }
    bool question(QWidget *, const QString &title, const QString &text, Icon icon) override
    {
        record({title, text, icon, Kind::Question});
        return nextAnswer();
    }
    bool confirm(QWidget *, const QString &title, const QString &text, Icon icon) override
    {
        record({title, text, icon, Kind::Confirm});
        return nextAnswer();
    }
    QString openFile(QWidget *, const QString &title, const QString &folder,
                     const QString &filter) override
    {
        fileDialogs.append({title, folder, filter, false});
        return nextFile();
    }
    QString saveFile(QWidget *, const QString &title, const QString &folder,
                     const QString &filter) override
    {
        fileDialogs.append({title, folder, filter, true});
        return nextFile();
    }

private:
    void record(const Shown &s)
    {
        shown.append(s);
        if (whenShown)
            whenShown();
    }
    bool nextAnswer() { return answers.isEmpty() ? true : answers.takeFirst(); }
    QString nextFile() { return files.isEmpty() ? QString() : files.takeFirst(); }
};

} // namespace zt
