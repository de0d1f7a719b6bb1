/*
 * Parses a suite program's command line before any application object exists. Qt's window options
 * are stripped out first, then QCommandLineParser reads the rest, and --help and --version are
 * answered ahead of any parse error. The argc/argv overload decodes the arguments and forwards
 * them to the list overload. Every refusal goes through fail, which writes one line to standard
 * error and returns kExitUsage. The help text gets the program's name put in, because Qt cannot
 * know it yet.
 */
#include "shared/commandoptions.h"

#include "shared/version.h"

#include <cstdio>

namespace zt {

namespace {

// Flushes at once, since the callers of parse end the program right after the text is written.
void write(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Options that QGuiApplication and QApplication take out of the command line
// themselves; Qt accepts each with one dash or two.
const QStringList &qtOptionsWithValue()
{
    // Built once on first use; the names carry no dashes because withoutQtOptions strips one or
    // two before the lookup.
    static const QStringList names = {
        QStringLiteral("platform"),      QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"), QStringLiteral("plugin"),
        QStringLiteral("qmljsdebugger"), QStringLiteral("qwindowgeometry"),
        QStringLiteral("qwindowicon"),   QStringLiteral("qwindowtitle"),
        QStringLiteral("session"),       QStringLiteral("display"),
        QStringLiteral("geometry"),      QStringLiteral("style"),
        QStringLiteral("stylesheet"),    QStringLiteral("title"),
        QStringLiteral("icon"),          QStringLiteral("name"),
    };
    return names;
}

// These take no value, so only the option itself is dropped.
const QStringList &qtFlags()
{
    static const QStringList names = {QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                      QStringLiteral("nograb"), QStringLiteral("dograb"),
                                      QStringLiteral("sync")};
    return names;
}

} // namespace

QString suiteVersion()
{
    return QStringLiteral(ZT_SUITE_VERSION);
}

CommandOptions::CommandOptions(QString program, const QString &description)
    : m_program(std::move(program))
{
    m_parser.setApplicationDescription(description);
    // Not Qt's own help option: its --help-all lists Qt's window options, which
    // are Qt's business, not the program's.
    m_parser.addOptions({
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and end.")},
        {{QStringLiteral("v"), QStringLiteral("version")},
         QStringLiteral("Show the program's name and the suite's version and end.")},
    });
}

void CommandOptions::addOptions(const QList<QCommandLineOption> &options)
{
    m_parser.addOptions(options);
}

void CommandOptions::addPositionalArgument(const QString &name, const QString &description,
                                           const QString &syntax)
{
    m_parser.addPositionalArgument(name, description, syntax);
}

// For example, ["zt-server", "-style", "fusion", "--listen", "x"] gives ["zt-server", "--listen",
// "x"]. A joined form such as "-style=fusion" matches no name and is kept.
QStringList CommandOptions::withoutQtOptions(const QStringList &arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        // Past "--" nothing is an option, so "--" and everything after it are kept as they stand.
        if (arg == QLatin1String("--")) {
            kept += arguments.mid(i);
            break;
        }
        // A word without a dash gets an empty name and can never match either list.
        QString name = arg;
        if (name.startsWith(QLatin1String("--")))
            name.remove(0, 2);
        else if (name.startsWith(QLatin1Char('-')))
            name.remove(0, 1);
        else
            name.clear();
        // i > 0 keeps the program name even if it looks like a Qt option. When the option is the
        // last argument, ++i runs past the end and the loop simply stops.
        if (i > 0 && !name.isEmpty() && qtOptionsWithValue().contains(name)) {
            ++i; // its value goes with it
            continue;
        }
        if (i > 0 && !name.isEmpty() && qtFlags().contains(name))
            continue;
        kept.append(arg);
    }
    return kept;
}

// Each argv entry is decoded in the local 8-bit encoding, the same one that write uses for output.
std::optional<int> CommandOptions::parse(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return parse(arguments);
}

std::optional<int> CommandOptions::parse(const QStringList &arguments)
{
    const bool parsed = m_parser.parse(withoutQtOptions(arguments));
    // --help and --version answer even when the rest of the line is wrong.
    if (m_parser.isSet(QStringLiteral("help"))) {
        write(stdout, helpText());
        return 0;
    }
    if (m_parser.isSet(QStringLiteral("version"))) {
        write(stdout, m_program + QLatin1Char(' ') + suiteVersion() + QLatin1Char('\n'));
        return 0;
    }
    if (!parsed)
        return fail(m_parser.errorText());
    const QStringList positional = m_parser.positionalArguments();
    // m_maxPositional is 0 unless setMaxPositional was called, so by default any positional
    // argument is refused. With a maximum of 1 and the arguments "a" and "b", the message names
    // "b".
    if (positional.size() > m_maxPositional)
        return fail(QStringLiteral("unexpected argument \"%1\"").arg(positional[m_maxPositional]));
    // nullopt tells the caller to go on running.
    return std::nullopt;
}

QString CommandOptions::helpText() const
{
    // Without an application object Qt cannot know the program's name.
    QString text = m_parser.helpText();
    // Qt writes this placeholder where the program's name belongs.
    text.replace(QLatin1String("<executable_name>"), m_program);
    return text;
}

// Surrounding spaces are ignored. An empty text means every interface, and "localhost" is matched
// in any case.
std::optional<QHostAddress> parseListenAddress(const QString &text)
{
    const QString address = text.trimmed();
    if (address.isEmpty())
        return QHostAddress(QHostAddress::Any);
    if (address.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    QHostAddress parsed;
    // setAddress also takes a scope ("fe80::1%eth0"); a name or a range is refused.
    if (!parsed.setAddress(address))
        return std::nullopt;
    return parsed;
}

// The message is trimmed and its line breaks become spaces, so the output stays one line, e.g.
// "zt-server: unknown option (see zt-server --help)".
int CommandOptions::fail(const QString &message) const
{
    QString line = message.trimmed();
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    write(stderr, QStringLiteral("%1: %2 (see %1 --help)\n").arg(m_program, line));
    return kExitUsage;
}

} // namespace zt
