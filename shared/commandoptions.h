// The command line of every program of the suite, written once: --help and
// --version answered the same way everywhere, and a wrong option refused with
// one line on standard error and exit status 2.
#pragma once

#include <QCommandLineParser>
#include <QHostAddress>
#include <QStringList>

#include <optional>

namespace zt {

// The suite's version, as the build gives it ("1.0.0").
QString suiteVersion();

// The address a program serves on, as written after --listen or in a "Listen"
// setting: an IPv4 or IPv6 address, or "localhost"; "" is every interface.
// nullopt for anything else (a host name, an address with a port).
std::optional<QHostAddress> parseListenAddress(const QString &text);

// Exit status of a wrong command line, the same in every program.
inline constexpr int kExitUsage = 2;

class CommandOptions
{
public:
    // program: the executable's name, as the user types it ("zt-server").
    CommandOptions(QString program, const QString &description);

    void addOptions(const QList<QCommandLineOption> &options);
    // A positional argument, for the help text; at most maxPositional are taken.
    void addPositionalArgument(const QString &name, const QString &description,
                               const QString &syntax = QString());
    void setMaxPositional(int count) { m_maxPositional = count; }

    // Parses the arguments (program name first). Works before any application
    // object exists, so --help and --version need no display. Qt's own window
    // options (-platform, -style, -geometry ...) are left for QApplication.
    // Returns the exit status when the program is to end at once: 0 after --help
    // or --version (written to standard output), kExitUsage after a wrong
    // command line (one line on standard error); nullopt to go on.
    std::optional<int> parse(const QStringList &arguments);
    std::optional<int> parse(int argc, char **argv);

    bool isSet(const QString &name) const { return m_parser.isSet(name); }
    QString value(const QString &name) const { return m_parser.value(name); }
    QStringList positionalArguments() const { return m_parser.positionalArguments(); }

    QString helpText() const;
    // Writes "<program>: <message>" to standard error and returns kExitUsage, for
    // a value that the program itself finds wrong.
    int fail(const QString &message) const;

    // The arguments without Qt's window options and their values.
    static QStringList withoutQtOptions(const QStringList &arguments);

private:
    QString m_program;
    QCommandLineParser m_parser;
    int m_maxPositional = 0;
};

} // namespace zt
