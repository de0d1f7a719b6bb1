// `cmake --install` into a private prefix: every file a Debian user expects is
// there, and the desktop entries, manual pages and the user unit pass the
// checks of their own tools.
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace zt;

namespace {

// Each program here gets an executable and a compressed manual page; the windowed ones below also
// get a desktop entry and an icon.
const QStringList kPrograms = {"zt-server",   "dekodo", "tramix",       "zt-konfig",
                               "zt-uploader", "zt-sim", "zt-withrottle"};
const QStringList kWindowed = {"zt-server", "dekodo", "tramix", "zt-konfig", "zt-uploader"};

} // namespace

// initTestCase installs once into m_prefix, and every test reads only from that prefix through
// installed(), so no test runs against a failed install.
class TestInstall : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    // QTemporaryDir removes the prefix, with everything installed into it, when the test object is
    // destroyed.
    QTemporaryDir m_prefix;

    struct Run
    {
        // Stays -1 when the program timed out or did not exit normally, so any check for status 0
        // then fails.
        int status = -1;
        QByteArray out;
        QByteArray err;
    };
    static Run run(const QString &program, const QStringList &arguments,
                   const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProgram(program);
        process.setArguments(arguments);
        QSignalSpy finished(&process, &QProcess::finished);
        process.start();
        // The two-minute limit also covers cmake --install; a program still running is killed and
        // reported as a default Run.
        if (!finished.wait(120000)) {
            process.kill();
            return {};
        }
        if (process.exitStatus() != QProcess::NormalExit)
            return {};
        return {process.exitCode(), process.readAllStandardOutput(),
                process.readAllStandardError()};
    }
    // Every path used by the tests below is joined to the prefix here.
    QString installed(const QString &relative) const { return m_prefix.filePath(relative); }
    static QString bin() { return QStringLiteral(ZT_INSTALL_BINDIR); }
    static QString data() { return QStringLiteral(ZT_INSTALL_DATADIR); }
    static QString man() { return QStringLiteral(ZT_INSTALL_MANDIR); }
    // The "key=value" lines of a desktop entry or unit file, keys with their group
    // ("Desktop Entry/Name[de]").
    static QHash<QString, QString> keyFile(const QString &path)
    {
        // For example, after "[Desktop Entry]" a line "Name[de]=X" is stored under "Desktop
        // Entry/Name[de]"; only the first '=' splits the line, so a value keeps any further '='. A
        // later duplicate key replaces the earlier one, a key before any group is stored as
        // "/key", and an unreadable file gives an empty hash, so every value looked up is empty.
        QHash<QString, QString> values;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return values;
        QString group;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
                group = line.mid(1, line.size() - 2);
            else if (line.contains(QLatin1Char('=')) && !line.startsWith(QLatin1Char('#')))
                values.insert(group + QLatin1Char('/') + line.section(QLatin1Char('='), 0, 0),
                              line.section(QLatin1Char('='), 1));
        }
        return values;
    }
    static QString tool(const char *name)
    {
        const QString path = QStandardPaths::findExecutable(QLatin1String(name));
        // An empty path only warns here; each caller then fails through its own QVERIFY on the
        // result.
        if (path.isEmpty())
            qWarning("%s is missing: scripts/install-deps.sh installs it", name);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_prefix.isValid());
        // A failing install stops the whole class here, with cmake's error output as the message.
        const Run install = run(QStringLiteral(ZT_CMAKE_COMMAND),
                                {QStringLiteral("--install"), QStringLiteral(ZT_BUILD_DIR),
                                 QStringLiteral("--prefix"), m_prefix.path()});
        QVERIFY2(install.status == 0, install.err.constData());
    }

    void everyFileIsThere_data()
    {
        QTest::addColumn<QString>("path");
        // True only for the programs, so the test fails both for a data file installed as
        // executable and for a program that is not executable.
        QTest::addColumn<bool>("executable");
        for (const QString &program : kPrograms) {
            QTest::newRow(qPrintable(program)) << bin() + QLatin1Char('/') + program << true;
            QTest::newRow(qPrintable(program + QLatin1String(".1.gz")))
                << QStringLiteral("%1/man1/%2.1.gz").arg(man(), program) << false;
        }
        for (const QString &program : kWindowed) {
            QTest::newRow(qPrintable(program + QLatin1String(".desktop")))
                << QStringLiteral("%1/applications/%2.desktop").arg(data(), program) << false;
            QTest::newRow(qPrintable(program + QLatin1String(".svg")))
                << QStringLiteral("%1/icons/hicolor/scalable/apps/%2.svg").arg(data(), program)
                << false;
        }
        for (const char *file :
             {"Hersteller.lst", "STANDARD_DE.DEC", "STANDARD_EN.DEC", "STANDARD_FR.DEC",
              "STANDARD_NL.DEC", "STANDARD_IT.DEC", "STANDARD_ES.DEC"})
            QTest::newRow(file) << QStringLiteral("%1/zt-usb/%2").arg(data(), QLatin1String(file))
                                << false;
        for (const char *file : {"copyright", "changelog.Debian.gz"})
            QTest::newRow(file)
                << QStringLiteral("%1/doc/zt-usb/%2").arg(data(), QLatin1String(file)) << false;
        // User units go under lib/systemd/user directly below the prefix, not under the data
        // folder.
        for (const char *unit : {"zt-server.service", "zt-withrottle.service"})
            QTest::newRow(unit) << QStringLiteral("lib/systemd/user/%1").arg(QLatin1String(unit))
                                << false;
    }
    void everyFileIsThere()
    {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        const QFileInfo file(installed(path));
        QVERIFY2(file.isFile(), qPrintable(file.filePath()));
        // An empty file passes isFile, so the size check catches an install that wrote nothing.
        QVERIFY(file.size() > 0);
        QCOMPARE(file.isExecutable(), executable);
    }

    // Only the editor's data goes there, nothing that merely sits beside it.
    void dataFolderHoldsTheEditorsData()
    {
        const QDir folder(installed(data() + QStringLiteral("/zt-usb")));
        // entryList sorts by name, which puts ES before FR, unlike the order in
        // everyFileIsThere_data; QDir::Hidden makes a stray dot file fail too.
        QCOMPARE(
            folder.entryList(QDir::Files | QDir::Hidden, QDir::Name),
            QStringList({"Hersteller.lst", "STANDARD_DE.DEC", "STANDARD_EN.DEC", "STANDARD_ES.DEC",
                         "STANDARD_FR.DEC", "STANDARD_IT.DEC", "STANDARD_NL.DEC"}));
    }

    void desktopEntries_data()
    {
        QTest::addColumn<QString>("program");
        for (const QString &program : kWindowed)
            QTest::newRow(qPrintable(program)) << program;
    }
    void desktopEntries()
    {
        QFETCH(QString, program);
        const QString path =
            installed(QStringLiteral("%1/applications/%2.desktop").arg(data(), program));
        const QString validate = tool("desktop-file-validate");
        QVERIFY(!validate.isEmpty());
        const Run result = run(validate, {path});
        QCOMPARE(result.status, 0);
        // The validator must print nothing, so a warning fails the test just as an error does.
        QCOMPARE(result.out + result.err, QByteArray());

        const QHash<QString, QString> entry = keyFile(path);
        auto value = [&entry](const char *key) {
            return entry.value(QLatin1String("Desktop Entry/") + QLatin1String(key));
        };
        for (const char *key :
             {"Name", "Name[de]", "GenericName", "GenericName[de]", "Comment", "Comment[de]"})
            QVERIFY2(!value(key).isEmpty(), key);
        QVERIFY(value("Categories").split(QLatin1Char(';')).contains(QStringLiteral("Utility")));
        // The program it starts and its icon are installed.
        const QString exec = value("Exec").section(QLatin1Char(' '), 0, 0);
        QCOMPARE(exec, program);
        QVERIFY(QFileInfo(installed(bin() + QLatin1Char('/') + exec)).isExecutable());
        QCOMPARE(value("Icon"), program);
    }

    // Same rows as the desktop entries: one icon per windowed program.
    void iconsAreScalable_data() { desktopEntries_data(); }
    void iconsAreScalable()
    {
        QFETCH(QString, program);
        QFile icon(installed(
            QStringLiteral("%1/icons/hicolor/scalable/apps/%2.svg").arg(data(), program)));
        QVERIFY(icon.open(QIODevice::ReadOnly));
        QXmlStreamReader svg(&icon);
        QVERIFY(svg.readNextStartElement());
        QCOMPARE(svg.name(), QLatin1String("svg"));
        // The root element must be svg with exactly this view box; reading on to the end then
        // turns an XML error anywhere later in the file into a failure.
        QCOMPARE(svg.attributes().value(QLatin1String("viewBox")), QLatin1String("0 0 48 48"));
        while (!svg.atEnd())
            svg.readNext();
        QVERIFY2(!svg.hasError(), qPrintable(svg.errorString()));
    }

    void manPages_data()
    {
        QTest::addColumn<QString>("program");
        for (const QString &program : kPrograms)
            QTest::newRow(qPrintable(program)) << program;
    }
    void manPages()
    {
        QFETCH(QString, program);
        const QString manProgram = tool("man");
        QVERIFY(!manProgram.isEmpty());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A fixed width makes the layout of the rendered page, which the NAME check below relies
        // on, independent of the console.
        env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
        env.insert(QStringLiteral("MAN_KEEP_FORMATTING"), QString());
        // --warnings makes the formatter report problems on standard error, which must stay empty;
        // -l reads the given file instead of searching the manual path.
        const Run page = run(manProgram,
                             {QStringLiteral("--warnings"), QStringLiteral("-l"),
                              installed(QStringLiteral("%1/man1/%2.1.gz").arg(man(), program))},
                             env);
        QCOMPARE(page.status, 0);
        QCOMPARE(page.err, QByteArray());
        const QString text = QString::fromUtf8(page.out);
        // Under the NAME heading the program's name follows seven spaces of indent and is itself
        // followed by a space, so a page for a longer name does not match.
        QVERIFY2(text.contains(QStringLiteral("NAME\n       %1 ").arg(program)), page.out);
        // Every page says what --help and --version do, and which version it belongs to.
        QVERIFY(text.contains(QLatin1String("--version")));
        // Adjacent string literals join, so this is "zt-usb " followed by the expected version.
        QVERIFY(text.contains(QLatin1String("zt-usb " ZT_EXPECTED_VERSION)));
    }

    // Manual pages and the changelog are compressed as Debian keeps them, without
    // a time stamp, so that the same sources make the same package.
    void compressedWithoutTimeStamp_data()
    {
        QTest::addColumn<QString>("path");
        for (const QString &program : kPrograms)
            QTest::newRow(qPrintable(program))
                << QStringLiteral("%1/man1/%2.1.gz").arg(man(), program);
        QTest::newRow("changelog") << data() + QStringLiteral("/doc/zt-usb/changelog.Debian.gz");
    }
    void compressedWithoutTimeStamp()
    {
        QFETCH(QString, path);
        QFile file(installed(path));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(8);
        // A gzip file starts with the bytes 1f 8b; bytes 4 to 7 hold its modification time, and
        // zero there means that no time was stored.
        QCOMPARE(head.left(2), QByteArray("\x1f\x8b"));
        QCOMPARE(head.mid(4, 4), QByteArray(4, '\0'));
    }

    // The licence in Debian's machine-readable form, and a changelog whose
    // newest entry is this version.
    void licenceAndChangelog()
    {
        QFile copyright(installed(data() + QStringLiteral("/doc/zt-usb/copyright")));
        QVERIFY(copyright.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString licence = QString::fromUtf8(copyright.readAll());
        QVERIFY(licence.startsWith(QLatin1String(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")));
        QVERIFY(licence.contains(QLatin1String("\nFiles: *\n")));
        QVERIFY(licence.contains(QLatin1String("\nLicense: GPL-3+\n")));
        QVERIFY(licence.contains(QLatin1String("/usr/share/common-licenses/GPL-3")));

        const QString gzip = tool("gzip");
        QVERIFY(!gzip.isEmpty());
        const Run changelog =
            run(gzip, {QStringLiteral("-dc"),
                       installed(data() + QStringLiteral("/doc/zt-usb/changelog.Debian.gz"))});
        QCOMPARE(changelog.status, 0);
        const QString text = QString::fromUtf8(changelog.out);
        // The newest entry comes first, and its version is followed by a dash and the package
        // revision.
        QVERIFY2(text.startsWith(QLatin1String("zt-usb (" ZT_EXPECTED_VERSION "-")), changelog.out);
        // The maintainer's line that ends the entry: " -- name <address>  date".
        static const QRegularExpression trailer(
            QStringLiteral("\n -- [^<\n]+ <[^>\n]+@[^>\n]+>  \\w{3}, \\d{1,2} \\w{3} \\d{4} "
                           "\\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\n"));
        // The pattern needs exactly one space before "--" and two before the weekday; the day may
        // have one or two digits, the year four, and the zone is a signed four-digit offset.
        QVERIFY2(trailer.match(text).hasMatch(), changelog.out);
    }

    // The README's commands, run as written from a folder that is not the
    // installation's, with only the installed programs on PATH. "/usr" in them
    // stands for the prefix of this installation.
    void readmeCommandsFromAnyFolder_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output"); // a piece of what it prints
        QTest::newRow("zt-server --help") << "zt-server --help" << 0 << "--start";
        QTest::newRow("zt-server --version")
            << "zt-server --version" << 0 << "zt-server " ZT_EXPECTED_VERSION;
        QTest::newRow("dekodo --show") << "dekodo --show /usr/share/zt-usb/STANDARD_EN.DEC" << 0
                                       << "cv,name,category,min,max,default,bits,value";
        QTest::newRow("zt-sim --help") << "zt-sim --help" << 0 << "--port";
        QTest::newRow("zt-uploader --help") << "zt-uploader --help" << 0 << "--no-gui";
        QTest::newRow("zt-withrottle --help") << "zt-withrottle --help" << 0 << "--no-mdns";
        QTest::newRow("tramix --version")
            << "tramix --version" << 0 << "tramix " ZT_EXPECTED_VERSION;
        QTest::newRow("zt-konfig --version")
            << "zt-konfig --version" << 0 << "zt-konfig " ZT_EXPECTED_VERSION;
        QTest::newRow("man zt-server") << "man zt-server" << 0 << "zt-server.log";
        QTest::newRow("zt-server --listen, not an address")
            << "zt-server --listen nowhere" << 2 << "is not an IP address";
    }
    void readmeCommandsFromAnyFolder()
    {
        QFETCH(QString, command);
        QFETCH(int, status);
        QFETCH(QString, output);
        // A fresh empty folder serves as the working directory, so no path relative to the build
        // or the sources can be found from it.
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The installed programs come first on PATH; /usr/bin and /bin stay on it for the shell,
        // man and its pager.
        env.insert(QStringLiteral("PATH"), installed(bin()) + QStringLiteral(":/usr/bin:/bin"));
        env.insert(QStringLiteral("MANPATH"), installed(man()));
        env.insert(QStringLiteral("MANPAGER"), QStringLiteral("cat"));
        env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("100"));
        // Removed so that no setting from the test's environment points the programs at data
        // outside the prefix.
        env.remove(QStringLiteral("ZT_DATA_DIR"));
        // Only "/usr/" with its trailing slash is replaced: "/usr/share/zt-usb/STANDARD_EN.DEC"
        // becomes the prefix followed by "/share/zt-usb/STANDARD_EN.DEC".
        command.replace(QLatin1String("/usr/"), m_prefix.path() + QLatin1Char('/'));

        QProcess shell;
        shell.setProcessEnvironment(env);
        shell.setWorkingDirectory(elsewhere.path());
        // Both streams are merged, so the expected piece may come from either; the error text of
        // the last row is printed on standard error.
        shell.setProcessChannelMode(QProcess::MergedChannels);
        QSignalSpy finished(&shell, &QProcess::finished);
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        QVERIFY(finished.wait(60000));
        const QByteArray said = shell.readAll();
        QVERIFY2(shell.exitCode() == status, said.constData());
        // Removing every character that is followed by a backspace undoes man's overstriking: a
        // bold "N\bN" leaves "N", so the piece is looked for in plain text.
        QVERIFY2(QString::fromUtf8(said)
                     .remove(QRegularExpression(QStringLiteral(".\b")))
                     .contains(output),
                 said.constData());
    }

    void userUnit_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("arguments"); // what ExecStart adds to the program
        // The arguments carry their leading space because they are appended directly to the
        // program's installed path.
        QTest::newRow("zt-server") << "zt-server"
                                   << " --headless";
        QTest::newRow("zt-withrottle") << "zt-withrottle"
                                       << "";
    }
    void userUnit()
    {
        QFETCH(QString, program);
        QFETCH(QString, arguments);
        const QString path = installed(QStringLiteral("lib/systemd/user/%1.service").arg(program));
        const QHash<QString, QString> unit = keyFile(path);
        // ExecStart must name the program by its path inside the prefix.
        QCOMPARE(unit.value(QStringLiteral("Service/ExecStart")),
                 installed(bin() + QLatin1Char('/') + program) + arguments);
        QCOMPARE(unit.value(QStringLiteral("Service/Restart")), QStringLiteral("on-failure"));
        QCOMPARE(unit.value(QStringLiteral("Install/WantedBy")), QStringLiteral("default.target"));

        const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
        // The test is skipped rather than failed, after the key checks above have already run.
        if (analyze.isEmpty())
            QSKIP("systemd-analyze is not installed: the unit file is not verified");
        // A user manager's check needs a runtime folder; the manual page it names
        // is looked up in the prefix.
        QTemporaryDir runtime;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("MANPATH"), installed(man()));
        const Run verify =
            run(analyze, {QStringLiteral("verify"), QStringLiteral("--user"), path}, env);
        QVERIFY2(verify.status == 0, (verify.out + verify.err).constData());
        // Like the desktop validator, systemd-analyze must print nothing, so a warning fails the
        // test too.
        QCOMPARE(verify.out + verify.err, QByteArray());
    }

    void installedServerAnswers()
    {
        const Run version =
            run(installed(bin() + QStringLiteral("/zt-server")), {QStringLiteral("--version")});
        QCOMPARE(version.status, 0);
        // The installed server must print exactly its name and version on a single line.
        QCOMPARE(version.out, QByteArray("zt-server " ZT_EXPECTED_VERSION "\n"));
    }
};

// Every program under test runs as a separate process, so the runner needs no application with a
// display.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
