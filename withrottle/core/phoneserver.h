// The WiThrottle apps' TCP server: accepts phones, cuts their bytes into lines,
// keeps a phone's connection honest (keep-alive, a bound on what waits in either
// direction, the connection that never says a word, the heartbeat) and hands
// each phone and its commands to the bridge's locomotives.
#pragma once

#include "withrottle/core/protocol.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <map>
#include <memory>

class QTcpSocket;

namespace zt {
class SecondClock;
}

namespace zt::withrottle {

class Locomotives;

class PhoneServer : public QObject
{
    Q_OBJECT
public:
    // A phone that reads nothing while this much waits for it is cut off.
    static constexpr qint64 kMaxPendingOutput = 256 * 1024;
    // What the server reads of a phone before it handled it; the socket holds the rest.
    static constexpr qint64 kMaxPendingInput = 64 * 1024;
    // A connection that has sent no line at all after this many seconds is no phone.
    static constexpr int kSilentConnectionSeconds = 30;
    // A phone whose network dies without a FIN is found by TCP keep-alive: probes
    // after 10 s of silence, every 2 s, 3 unanswered ones end the connection.
    static constexpr int kKeepAliveIdleSeconds = 10;
    static constexpr int kKeepAliveIntervalSeconds = 2;
    static constexpr int kKeepAliveProbes = 3;

    PhoneServer(Locomotives &locos, SecondClock &clock, QObject *parent = nullptr);
    ~PhoneServer() override;

    bool listen(const QHostAddress &address, quint16 port);
    quint16 serverPort() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }
    // The web throttle's port, announced in the greeting (PW); 0 announces none.
    void setWebPort(quint16 port) { m_webPort = port; }

private:
    class TcpPhone;

    void onNewConnection();
    void onReadyRead(TcpPhone *phone);
    void dropPhone(TcpPhone *phone, bool vanished);
    // Ends the phone from the event loop: it failed while the bridge was busy with it.
    void dropLater(QTcpSocket *socket);
    void handleLine(TcpPhone &phone, const QString &line);
    void onSecond();

    Locomotives &m_locos;
    SecondClock &m_clock;
    QTcpServer m_server;
    std::map<QTcpSocket *, std::unique_ptr<TcpPhone>> m_phones;
    quint16 m_webPort = 0;
};

// Keep-alive on a phone's socket, so that a phone whose network dies without a
// FIN ends its connection instead of holding its trains forever. The user time-out
// covers the same for data the phone no longer acknowledges.
void keepPhoneAlive(QAbstractSocket &socket);

} // namespace zt::withrottle
