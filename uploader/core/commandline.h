// zt-uploader --no-gui FILE: the update without a window. The state line and
// the progress go to standard error as lines, the messages as their texts; the
// exit status says how it ended.
#pragma once

#include "uploader/core/updateengine.h"

#include <QObject>
#include <QStringList>

#include <cstdio>

namespace zt::uploader {

// Exit status of the command-line form.
enum ExitStatus : int {
    kExitSuccess = 0,
    kExitRejected = 1, // the device answered "$NO"
    kExitAborted = 2,  // time-out or lost connection during the transfer (and wrong
                       // arguments: status 2, as in every program of the suite)
    kExitNoDevice = 3,
    kExitBadFile = 4, // missing, unreadable or not an update file
};

int exitStatusOf(UpdateResult result);

// zt-uploader [--no-gui] [FILE] [--help]
struct CommandLine
{
    bool noGui = false;
    bool help = false;
    QString file;  // absolute; "" when none was given
    QString error; // set when the arguments make no sense
};

// arguments as QCoreApplication::arguments() gives them, program name first.
CommandLine parseCommandLine(const QStringList &arguments);
// What the update does and its exit statuses, for --help.
QString usageText();

// Nobody can be asked on the command line: questions get No and Cancel, file
// dialogs nothing; only the messages the update shows are printed.
class CommandLineUpdate : public QObject, private Prompter
{
    Q_OBJECT
public:
    explicit CommandLineUpdate(SecondClock *clock, std::FILE *out = stderr,
                               QObject *parent = nullptr);

    // Runs the whole update of file and completes with the exit status.
    QCoro::Task<int> run(QString file);

private:
    void message(QWidget *owner, const QString &title, const QString &text, Icon icon) override;
    bool question(QWidget *, const QString &, const QString &, Icon) override { return false; }
    bool confirm(QWidget *, const QString &, const QString &, Icon) override { return false; }
    QString openFile(QWidget *, const QString &, const QString &, const QString &) override
    {
        return {};
    }
    QString saveFile(QWidget *, const QString &, const QString &, const QString &) override
    {
        return {};
    }
    void printLine(const QString &line);

    std::FILE *m_out;
    UpdateEngine m_engine;
};

} // namespace zt::uploader
