// Start update: the prepared file goes to the interface's update loader.
//
// The engine finds the loader on serial ports 1 to 30 (the port stored as "LCP"
// first), wakes it, sends the header and the data byte by byte under XON/XOFF and
// reports the loader's verdict. Every wait is a coroutine waiting on one event for
// "something happened" (bytes in, bytes out, a new second, the port gone) with a
// limit counted in changes of the clock's second; nothing polls.
#pragma once

#include "shared/asyncevent.h"
#include "shared/asyncwait.h"
#include "shared/prompter.h"
#include "shared/secondclock.h"
#include "uploader/core/updatefile.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zt::uploader {

enum class UpdateResult {
    Success,        // the loader answered "$OK"
    Rejected,       // the loader answered "$NO"
    NoDevice,       // no loader answered on any port
    Aborted,        // time-out or lost port during the transfer
    NoFile,         // no file chosen
    InvalidFile,    // not an update file, or too large
    UnreadableFile, // cannot be opened or read
    Busy,           // an update is already running
    Ended,          // broken off by End: nothing more is shown
};

class UpdateEngine : public QObject
{
    Q_OBJECT
public:
    // The messages of the update go to notices (modal boxes owned by owner in the
    // window, lines on standard error from the command line), to the suite's
    // prompter() when notices is nullptr. Each returns once the user has seen it.
    UpdateEngine(SecondClock *clock, Prompter *notices, QWidget *owner = nullptr,
                 QObject *parent = nullptr);
    ~UpdateEngine() override;

    bool AcceptAllFiles() const { return m_acceptAllFiles; }
    void setAcceptAllFiles(bool on) { m_acceptAllFiles = on; }

    // Prepares the file, finds the loader, transfers and shows the verdict. Only one
    // update runs at a time: a call while one runs completes at once with Busy.
    QCoro::Task<UpdateResult> StartUpdate(QString selectedFile);
    bool isRunning() const { return m_running; }

    // End (the menu item, closing the window): closes the port, errors ignored; an
    // update that runs stops where it is, without a message.
    void End();
    void closePort();
    bool isPortOpen() const { return m_port.isOpen(); }

    // Everything received since the update started (bounded, see onReadyRead).
    const QByteArray &RxText() const { return m_rxText; }
    bool XoffActive() const { return m_xoffActive; }

    // The state line and the progress in percent, as last announced.
    QString state() const { return m_state; }
    int progress() const { return m_progress; }

Q_SIGNALS:
    void stateChanged(const QString &text);
    void progressChanged(int percent);
    void runningChanged(bool running);
    // The loader has released the sender with XON; the transfer goes on with the
    // next change of the clock's second.
    void waitingForNextSecond();

private:
    enum class TransferEnd { Accepted, Rejected, TimedOut, PortLost };

    QCoro::Task<UpdateResult> run(QString selectedFile);
    QCoro::Task<int> findDevice();
    // Opens the port and wakes the loader there; the port is closed again after it.
    QCoro::Task<bool> probe(int port);
    QCoro::Task<bool> wakeLoader(int port);
    QCoro::Task<TransferEnd> transfer(PreparedUpdate update);

    // Completes with true as soon as done() holds, with false once the clock's second
    // has changed secondChanges times since `since` (default: now) or the port is
    // closed.
    QCoro::Task<bool> waitUntil(std::function<bool()> done, int secondChanges,
                                std::optional<qint64> since = std::nullopt);
    // Writes one byte and waits until it has left the driver.
    QCoro::Task<bool> writeDrained(char byte, int secondChanges,
                                   std::optional<qint64> since = std::nullopt);
    bool outputDrained();
    // Nothing received waits unread, in Qt or in the driver.
    bool inputRead();
    // The paced line has room for the next byte; else a timer wakes the wait.
    bool lineReady();

    bool openPort(int n);
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    TransferEnd brokenOff() const;

    // The three kinds of message the update shows; an error is a critical box.
    enum class MessageIcon { Information, Warning, Error };
    void message(MessageIcon icon, const QString &text);
    void setState(const QString &text);
    void setProgress(int percent);
    void closingSteps();

    QPointer<SecondClock> m_clock;
    Prompter *m_notices;
    QWidget *m_owner;
    QSerialPort m_port;
    QByteArray m_rxText;
    bool m_xoffActive = false;
    bool m_xoffSeen = false; // an XOFF came since the last byte was let go
    bool m_acceptAllFiles = false;
    bool m_running = false;
    bool m_portLost = false;
    bool m_ended = false;
    QString m_state;
    int m_progress = 0;
    // Wakes a drain wait when the driver still holds bytes (see outputDrained).
    QTimer m_lineTimer;
    // When the line will have carried everything written so far (see lineReady).
    QElapsedTimer m_lineClock;
    qint64 m_lineFreeNs = 0;
    // Something a wait may be waiting for happened.
    AsyncEvent m_changed;
};

// Position (1-based) of a byte in the data as percent of the file size, truncated,
// never above 100 (the data can be longer than a file with bare LF line ends).
int progressPercent(qint64 position, qint64 fileSize);

} // namespace zt::uploader
