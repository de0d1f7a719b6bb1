// The server's serial side: finding the interface, framing requests, waiting for
// each answer and handing broadcasts on.
#pragma once

#include "shared/asyncevent.h"
#include "shared/asyncwait.h"
#include "shared/secondclock.h"
#include "shared/serialports.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QTimer>

#include <functional>

#include <qcoro/qcorotask.h>

namespace zt::server {

class SerialLink : public QObject
{
    Q_OBJECT
public:
    explicit SerialLink(SecondClock *clock, QObject *parent = nullptr);

    // Sends FF FE + message to the interface and completes with the answer message
    // (without FF FE), or with 01 01 00 when the interface's port is not open (also
    // while a search probes other ports: nothing but the probe goes there) or no
    // answer came after the second change of the clock's second (the 60th while
    // programming mode is on). Exchanges never overlap: a second call waits until
    // the first is done. Answers that are in, whole or in part, before the request
    // is written are late answers to earlier requests and are dropped; after a
    // time-out the owed answer gets a short grace before the next request goes out.
    QCoro::Task<QByteArray> SendData(QByteArray message);

    // Looks for the interface: the port stored as "LCP" first, then ports 1 to 30.
    // Completes with true when it was found and its port is open ("LCP" is updated).
    // A search that starts while another runs waits for that one's end.
    QCoro::Task<bool> InitInterface();
    // Ends a running search at once: the port closes, the probe waiting on it ends
    // without an answer and the search completes with false.
    void abortSearch();

    bool isOpen() const { return m_port.isOpen(); }
    // The open port is the interface's: a request now goes to the interface.
    bool interfaceOpen() const { return m_watched && m_port.isOpen(); }
    int portNumber() const { return m_portNumber; }
    void closePort();

    bool ProgMode() const { return m_progMode; }
    void setProgMode(bool on) { m_progMode = on; }

    // Forwards every complete broadcast frame waiting in the input. Broadcasts pass
    // as soon as they are whole, also while an exchange waits for its answer.
    void broadcastStep();

    const QByteArray &InpStr() const { return m_inpStr; }
    // How the DSR line is read. A pseudo-terminal has none, so tests that play a
    // device with one put their own reader here.
    void setDsrReader(std::function<bool(const QSerialPort &)> reader)
    {
        m_dsrHigh = std::move(reader);
    }
    // The reply of the last exchange (01 01 00 when it got none).
    const QByteArray &lastReply() const { return m_lastReply; }

Q_SIGNALS:
    // A broadcast message from the command station (without FF FD).
    void broadcast(const QByteArray &message);
    // The search is about to probe this port.
    void searching(int port);
    // The interface's port went away (DSR low, hang-up, device error). Ports that
    // are only being probed are not watched.
    void portLost();
    // A port that exists could not be opened for lack of permission. Emitted once
    // per port for the life of this link, however often the search comes back to it.
    void portDenied(int port, const QString &device);

private:
    // interfaceOnly: a client's request, which only the interface's port may get.
    QCoro::Task<QByteArray> exchange(QByteArray message, bool interfaceOnly);
    QCoro::Task<void> owedAnswerGrace();
    static QCoro::Task<QByteArray> answeredAtOnce(QByteArray reply);
    QCoro::Task<bool> search();
    QCoro::Task<bool> probe(int n);
    bool openPort(int n);
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void checkDsr();

    QPointer<SecondClock> m_clock;
    std::function<bool(const QSerialPort &)> m_dsrHigh = dsrHigh;
    QSerialPort m_port;
    int m_portNumber = 0;
    QByteArray m_inpStr;
    // The beginning of an answer that was still arriving when a request was
    // written: its remaining bytes belong to an earlier request and are dropped.
    QByteArray m_lateAnswer;
    QByteArray m_lastReply;
    // The open port is the interface's (found by a search): losing it is reported.
    bool m_watched = false;
    bool m_closing = false; // inside closePort()
    AsyncLock m_searchLock;
    bool m_searchAborted = false;
    QList<int> m_deniedReported;
    // The last request timed out with the port open: its answer may still come.
    bool m_answerOwed = false;
    QTimer m_graceTimer;
    bool m_progMode = false;
    AsyncLock m_exchangeLock;
    // Something an exchange may be waiting for happened: bytes, a close.
    AsyncEvent m_progress;
};

} // namespace zt::server
