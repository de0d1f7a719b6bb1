/*
 * Maps update results to exit statuses and runs an update without a window. CommandLineUpdate owns
 * an UpdateEngine and prints each of its state changes. run awaits the engine's StartUpdate and
 * converts the result, and messages go out line by line, each flushed at once.
 */
#include "commandline.h"

#include "registry.h"

namespace zt::upd {

int exitStatusOf(UpdateResult result)
{
    switch (result) {
    case UpdateResult::Success:
        return kExitSuccess;
    case UpdateResult::Rejected:
        return kExitRejected;
    case UpdateResult::Aborted:
    // An engine already running an update counts as broken off, status 2 like an abort.
    case UpdateResult::Busy:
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

CommandLineUpdate::CommandLineUpdate(SecondClock *clock, std::FILE *out, QObject *parent)
    : QObject(parent), m_out(out), m_engine(clock, this)
{
    // Only the stored text "1" turns acceptance on; a missing value reads as "0".
    m_engine.setAcceptAllFiles(ReadRegValue(QLatin1String(kUpdaterSettingsKey),
                                            QStringLiteral("AcceptAll"), QStringLiteral("0"))
                               == QLatin1String("1"));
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

void CommandLineUpdate::message(Icon, const QString &text)
{
    // Messages carry the program's name, so that they stand out from the state lines.
    const QStringList lines = text.split(QLatin1Char('\n'));
    // A text with two lines, A and B, prints "zt-uploader: A" and then "zt-uploader: B", each line
    // trimmed.
    for (const QString &line : lines)
        printLine(QLatin1String("zt-uploader: ") + line.trimmed());
}

void CommandLineUpdate::printLine(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

} // namespace zt::upd
