/*
 * Turns update results into exit statuses, parses the command line and runs an update without a
 * window. parseCommandLine sorts the arguments into options and file names until "--", then checks
 * them together. CommandLineUpdate drives an UpdateEngine and prints its state changes and
 * messages as lines, and run completes with the status from exitStatusOf.
 */
#include "uploader/core/commandline.h"

#include "shared/registry.h"

#include <QFileInfo>

namespace zt::uploader {

int exitStatusOf(UpdateResult result)
{
    switch (result) {
    case UpdateResult::Success:
        return kExitSuccess;
    case UpdateResult::Rejected:
        return kExitRejected;
    case UpdateResult::Aborted:
    case UpdateResult::Busy:
    // An update cut short by End counts as broken off, like a time-out.
    case UpdateResult::Ended:
        return kExitAborted;
    case UpdateResult::NoDevice:
        return kExitNoDevice;
    case UpdateResult::NoFile:
    case UpdateResult::InvalidFile:
    case UpdateResult::UnreadableFile:
        return kExitBadFile;
    }
    return kExitAborted;
}

CommandLine parseCommandLine(const QStringList &arguments)
{
    CommandLine line;
    QStringList files;
    bool optionsEnd = false;
    // mid(1) drops the program name; options and file names may come in any order.
    for (const QString &arg : arguments.mid(1)) {
        // After "--" every argument is a file, even one starting with "-". A lone "-" is a file
        // name too, and with several unknown options the error names the last one.
        if (!optionsEnd && arg == QLatin1String("--"))
            optionsEnd = true;
        else if (!optionsEnd && arg == QLatin1String("--no-gui"))
            line.noGui = true;
        else if (!optionsEnd && (arg == QLatin1String("--help") || arg == QLatin1String("-h")))
            line.help = true;
        else if (!optionsEnd && arg.startsWith(QLatin1Char('-')) && arg.size() > 1)
            line.error = QStringLiteral("unknown option %1").arg(arg);
        else
            files.append(arg);
    }
    // These checks run only when no option error stands, so an unknown option's message wins. With
    // two files the error is set, but the first file is still made absolute.
    if (line.error.isEmpty() && files.size() > 1)
        line.error = QStringLiteral("only one update file, please");
    // --no-gui with --help and no file is not an error; the help request stands alone.
    if (line.error.isEmpty() && line.noGui && files.isEmpty() && !line.help)
        line.error = QStringLiteral("--no-gui needs the update file");
    // A relative name is resolved against the current directory.
    if (!files.isEmpty())
        line.file = QFileInfo(files.first()).absoluteFilePath();
    return line;
}

QString usageText()
{
    return QStringLiteral(
        "Loads new firmware into the ZT-USB interface from an update file (*.hex).\n"
        "Without --no-gui the window opens, with FILE chosen when it is given.\n"
        "With --no-gui the update runs without a window; the state, the progress and\n"
        "the messages go to standard error. Exit status: 0 update accepted,\n"
        "1 rejected by the device, 2 broken off (time-out, connection lost),\n"
        "3 no updateable device found, 4 no usable update file; 2 also for wrong\n"
        "arguments.");
}

CommandLineUpdate::CommandLineUpdate(SecondClock *clock, std::FILE *out, QObject *parent)
    : QObject(parent), m_out(out), m_engine(clock, this)
{
    m_engine.setAcceptAllFiles(ReadRegValue(QLatin1String(kUpdaterSettingsKey),
                                            QStringLiteral("AcceptAll"),
                                            QStringLiteral("0")) == QLatin1String("1"));
    // The state line as the window would show it; an emptied line says nothing.
    connect(&m_engine, &UpdateEngine::stateChanged, this, [this](const QString &state) {
        if (!state.trimmed().isEmpty())
            printLine(state.trimmed());
    });
}

QCoro::Task<int> CommandLineUpdate::run(QString file)
{
    co_return exitStatusOf(co_await m_engine.StartUpdate(std::move(file)));
}

void CommandLineUpdate::message(QWidget *, const QString &, const QString &text, Icon)
{
    // Messages carry the program's name, so that they stand out from the state lines.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines)
        printLine(QLatin1String("zt-uploader: ") + line.trimmed());
}

void CommandLineUpdate::printLine(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), m_out);
    std::fputc('\n', m_out);
    // Flushed after each line, so progress shows at once even when the stream is buffered.
    std::fflush(m_out);
}

} // namespace zt::uploader
