// The web throttle's server: one TCP port that serves the page (from the program's
// resources, nothing from any other host) over plain HTTP and takes the page's
// WebSocket. Each open page is one more phone of the bridge's locomotives, with
// the apps' limits: the phones of both kinds count together, a closed tab or a
// dead network stops its locomotives as a vanished phone does.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QWebSocketServer>

#include <map>
#include <memory>

class QTcpSocket;
class QWebSocket;

namespace zt {
class SecondClock;
}

namespace zt::withrottle {

class Locomotives;

// What the server needs of an HTTP request's head.
struct HttpRequest
{
    enum State { Incomplete, Bad, Complete };
    State state = Incomplete;
    QByteArray method;
    QByteArray path;        // without the query
    bool webSocket = false; // asks to become a WebSocket
};
// Reads the head of a request (up to its empty line) from what arrived so far.
// A head longer than `maxHead` without its end, or one that is no HTTP request,
// is Bad.
HttpRequest parseRequestHead(const QByteArray &bytes, qsizetype maxHead);

// The language base of the suite's tables (0 German .. 500 Spanish) for a browser's
// language tag ("de-CH", "en", "fr-FR"); English for any other.
int langBaseForTag(const QString &tag);

class WebServer : public QObject
{
    Q_OBJECT
public:
    // No browser sends a longer head; a longer one is refused.
    static constexpr qsizetype kMaxRequestHead = 8 * 1024;
    // A connection with no whole request after this many seconds is closed.
    static constexpr int kRequestSeconds = 10;

    WebServer(Locomotives &locos, SecondClock &clock, QObject *parent = nullptr);
    ~WebServer() override;

    bool listen(const QHostAddress &address, quint16 port);
    quint16 serverPort() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }

private:
    class BrowserPhone;

    void onNewConnection();
    void onRequestData(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const HttpRequest &request);
    void onWebSocket();
    void dropBrowser(QWebSocket *socket, bool vanished);
    void onSecond();

    Locomotives &m_locos;
    SecondClock &m_clock;
    QTcpServer m_server;
    QWebSocketServer m_webSockets;
    std::map<QTcpSocket *, qint64> m_requests; // connections whose request has not come, since
    std::map<QWebSocket *, std::unique_ptr<BrowserPhone>> m_browsers;
};

} // namespace zt::withrottle
