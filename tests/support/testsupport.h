// Small fixtures shared by the tests.
#pragma once

#include "shared/interfacetable.h"
#include "sim/pseudoterminal.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace zt::test {

// A private settings file and port directory for one test executable, set through
// ZT_SETTINGS and ZT_PORT_DIR before anything reads them.
class Sandbox
{
public:
    Sandbox();
    QString settingsFile() const { return m_dir.filePath(QStringLiteral("settings.ini")); }
    QString portDir() const { return m_dir.filePath(QStringLiteral("ports")); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Writes a file in the sandbox and returns its path.
    QString writeFile(const QString &name, const QByteArray &content) const;
    void resetSettings();

private:
    QTemporaryDir m_dir;
};

// Folder of the suite's built programs (zt-sim, zt-server, ...).
QString binDir();

inline QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

template <typename T> T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// The child of `parent` of type T named `name` (a widget's objectName). A test that
// asks for a control that is not there stops and names it.
template <typename T> T *child(const QObject &parent, const QString &name)
{
    T *found = parent.findChild<T *>(name);
    if (!found)
        qFatal("no %s named %s", T::staticMetaObject.className(), qPrintable(name));
    return found;
}

// For proving that something does NOT happen: lets the events of `ms` milliseconds
// run and returns whether `condition` held after each round of them. It returns
// false as soon as the condition fails. Something that must happen is waited for
// with QTRY_* or QSignalSpy::wait instead, never with a pause.
bool staysTrueFor(int ms, const std::function<bool()> &condition);

// A program run to its end: its exit status (-1 when it crashed or did not end in
// time) and what it wrote.
struct ProgramRun
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};
// Starts `process` (program, arguments and environment set) and waits until it
// ends; one still running after `ms` is killed.
ProgramRun runProgram(QProcess &process, int ms = 30000);

// Connects `client` to `port` on `host`; false when no connection came within `ms`.
bool connectClient(QTcpSocket &client, quint16 port, int ms = 30000,
                   const QHostAddress &host = QHostAddress(QHostAddress::LocalHost));
// Sends one request line (with its CR LF) and returns what came back up to a line
// end; what came, followed by "(no answer)", when no line end came within `ms`.
QByteArray ask(QTcpSocket &client, const QByteArray &line, int ms = 30000);

// A device on a pseudo-terminal, played by the test. It answers each request
// frame (FF FE + message) with whatever `answer` returns (nothing when empty).
class FakeDevice : public QObject
{
public:
    std::function<QByteArray(const QByteArray &)> answer;
    // Called after a request that gets no answer, so that a test can let the time
    // pass that the other side waits for.
    std::function<void()> onSilence;
    QByteArray received;
    QList<QByteArray> requests;
    sim::PseudoTerminal pty;

    FakeDevice(const QString &dir, int port)
    {
        connect(&pty, &sim::PseudoTerminal::received, this, [this](const QByteArray &bytes) {
            received += bytes;
            // Requests of this suite are at most 8 bytes; the length nibble is enough here.
            for (;;) {
                const qsizetype at = received.indexOf(iface::kRequestMarker);
                if (at < 0 || received.size() < at + 3)
                    return;
                const int length = iface::frameLength(static_cast<quint8>(received[at + 2]));
                if (received.size() < at + length)
                    return;
                const QByteArray message = received.mid(at + 2, length - 2);
                received.remove(0, at + length);
                requests.append(message);
                const QByteArray reply = answer ? answer(message) : QByteArray();
                if (!reply.isEmpty())
                    pty.write(reply);
                else if (onSilence)
                    onSilence();
            }
        });
        if (!pty.open(dir, port))
            qFatal("cannot open a pseudo-terminal: %s", qPrintable(pty.errorString()));
    }

    static QByteArray interface(const QByteArray &message)
    {
        if (message == iface::kProbe)
            return iface::kRequestMarker + iface::kProbeReply;
        return iface::kRequestMarker + iface::kAck;
    }
};

// zt-server, headless on the suite's fixed ports 5550 / 5551, for end-to-end
// tests of clients that run in the test itself.
class HeadlessServer
{
public:
    HeadlessServer();
    ~HeadlessServer();
    // Starts it and waits until it serves on both ports. Another test program may
    // hold them for a while (or take them between the check and the start): then
    // this server is ended and the start tried again, for up to a minute.
    bool start();
    // Ends it (SIGTERM) and waits until it has ended.
    bool stop();
    bool running() const;
    // What it wrote to its standard error since it was last started.
    QByteArray log();
    bool logged(const char *text) { return log().contains(text); }

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_log;
};

} // namespace zt::test
