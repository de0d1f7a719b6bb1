/*
 * Serves one TCP port two ways: each new connection's request head is peeked and either answered
 * as plain HTTP (static resource, page texts as JSON, or an error) and closed, or, for a WebSocket
 * upgrade to the socket path, handed to the WebSocket server, which reads the handshake itself.
 * m_requests holds connections still waiting for a whole head, with their start second, and
 * onSecond aborts those that wait too long. Each accepted WebSocket becomes a BrowserPhone owned
 * by m_browsers and attached to the locomotives. Page messages go through commandFromWeb to
 * m_locos.handle, and bridge lines go back through webMessageFromLine, until dropBrowser detaches
 * the phone.
 */
#include "withrottle/core/webserver.h"

#include "shared/langtable.h"
#include "shared/secondclock.h"
#include "withrottle/core/locomotives.h"
#include "withrottle/core/phoneserver.h"
#include "withrottle/core/webmessages.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QTcpSocket>
#include <QWebSocket>

// Debug messages such as the cut-off notice show only when this category is enabled below its
// warning threshold.
Q_LOGGING_CATEGORY(lcWeb, "zt.withrottle.web", QtWarningMsg)

namespace zt::withrottle {

namespace {

// The page's texts in withrottle.lang: k from here to the last one.
constexpr int kFirstPageText = 21;
// Seventeen entries, 21 through 37, are sent to the page.
constexpr int kLastPageText = 37;

// Where the page asks for its WebSocket.
constexpr char kSocketPath[] = "/socket";

struct Resource
{
    const char *path;
    const char *file;
    const char *type;
};
// Paths are compared exactly after the query is cut off, so "/" and "/index.html" both give the
// same file.
constexpr Resource kResources[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/index.html", ":/web/index.html", "text/html; charset=utf-8"},
    {"/throttle.js", ":/web/throttle.js", "text/javascript; charset=utf-8"},
    {"/throttle.css", ":/web/throttle.css", "text/css; charset=utf-8"},
};

// The reply always says Connection: close, since answer disconnects right after writing it.
QByteArray response(const QByteArray &status, const QByteArray &type, const QByteArray &body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n" + body;
}

// The page's texts in the language of `tag`, as {"21": "...", ...}.
QByteArray pageTexts(const QString &tag)
{
    // Loaded once, on the first call; entry 100 + base + k, so "fr-FR" (base 200) with k 21 reads
    // entry 321.
    static const LangTable table = LangTable::fromFile(QStringLiteral(":/lang/withrottle.lang"));
    const int base = langBaseForTag(tag);
    QJsonObject texts;
    for (int k = kFirstPageText; k <= kLastPageText; ++k)
        texts.insert(QString::number(k), table.entry(100 + base + k));
    return QJsonDocument(texts).toJson(QJsonDocument::Compact);
}

} // namespace

HttpRequest parseRequestHead(const QByteArray &bytes, qsizetype maxHead)
{
    HttpRequest r;
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0 || end > maxHead) {
        // With no end of head, or one beyond maxHead: Bad once more than maxHead bytes arrived,
        // else Incomplete. The caller peeks maxHead + 1 bytes, so an 8193-byte head without its
        // blank line is Bad.
        r.state = bytes.size() > maxHead ? HttpRequest::Bad : HttpRequest::Incomplete;
        return r;
    }
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    // Lines are split on '\n' and trimmed, which also drops each '\r'.
    const QList<QByteArray> first = lines.first().trimmed().split(' ');
    if (first.size() != 3 || !first[2].startsWith("HTTP/1.") || !first[1].startsWith('/')) {
        r.state = HttpRequest::Bad;
        return r;
    }
    r.state = HttpRequest::Complete;
    r.method = first[0];
    // "/texts/de.json?x=1" becomes "/texts/de.json".
    r.path = first[1].left(first[1].indexOf('?') < 0 ? first[1].size() : first[1].indexOf('?'));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Only Upgrade is looked at, case-insensitively in name and value; colon > 0 skips lines
        // with an empty name.
        if (colon > 0 && line.left(colon).trimmed().toLower() == "upgrade" &&
            line.mid(colon + 1).trimmed().toLower() == "websocket")
            r.webSocket = true;
    }
    return r;
}

int langBaseForTag(const QString &tag)
{
    // "FR-fr" gives "fr", index 2, base 200; "pt" matches nothing and gets 100, the same as "en".
    const QString language = tag.left(2).toLower();
    const char *order[] = {"de", "en", "fr", "nl", "it", "es"};
    for (int i = 0; i < 6; ++i)
        if (language == QLatin1String(order[i]))
            return 100 * i;
    return 100;
}

// One open page: what the bridge sends it goes out as JSON.
class WebServer::BrowserPhone : public PhoneLink
{
public:
    explicit BrowserPhone(WebServer &server, QWebSocket *s) : m_server(server), socket(s) {}

    void send(const QString &line) override
    {
        const QString message = webMessageFromLine(line);
        if (message.isEmpty() || !socket || socket->state() != QAbstractSocket::ConnectedState)
            return;
        // A page that does not read must not make the bridge hold its messages forever.
        if (pending > PhoneServer::kMaxPendingOutput) {
            qCDebug(lcWeb) << "page does not read; cut off";
            // Queued because dropBrowser erases the map entry that owns this BrowserPhone; doing
            // it here would destroy the object while send runs. The QPointer copy is checked again
            // when the call runs.
            QMetaObject::invokeMethod(
                &m_server,
                [server = &m_server, s = socket] {
                    if (s)
                        server->dropBrowser(s, true);
                },
                Qt::QueuedConnection);
            return;
        }
        // pending grows by what sendTextMessage reports and shrinks in the bytesWritten handler,
        // never below zero.
        pending += socket->sendTextMessage(message);
    }

    WebServer &m_server;
    QPointer<QWebSocket> socket;
    qint64 pending = 0; // bytes handed to the socket and not yet written
};

WebServer::WebServer(Locomotives &locos, SecondClock &clock, QObject *parent)
    : QObject(parent), m_locos(locos), m_clock(clock),
      m_webSockets(QStringLiteral("zt-withrottle"), QWebSocketServer::NonSecureMode)
{
    // The clock's second signal drives the timeout of connections that never send a whole head.
    connect(&m_server, &QTcpServer::newConnection, this, &WebServer::onNewConnection);
    connect(&m_webSockets, &QWebSocketServer::newConnection, this, &WebServer::onWebSocket);
    connect(&m_clock, &SecondClock::secondChanged, this, &WebServer::onSecond);
}

WebServer::~WebServer()
{
    // The locomotives go with the same bridge; nothing more is sent.
    for (auto &[socket, browser] : m_browsers)
        socket->disconnect(this);
    // Cutting these connections keeps socket signals raised during later teardown from reaching
    // lambdas that capture this.
    for (auto &[socket, since] : m_requests)
        socket->disconnect(this);
}

bool WebServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

void WebServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Limited so peek can see one byte past the allowed head, enough to call it Bad, without
        // the buffer growing further.
        socket->setReadBufferSize(kMaxRequestHead + 1);
        m_requests.emplace(socket, m_clock.seconds());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRequestData(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_requests.erase(socket);
            socket->deleteLater();
        });
    }
}

void WebServer::onRequestData(QTcpSocket *socket)
{
    // A socket already answered, handed over or timed out is no longer in m_requests and is
    // ignored.
    if (!m_requests.count(socket))
        return;
    // Only looked at: a WebSocket's handshake is read again by the WebSocket server.
    const HttpRequest request =
        parseRequestHead(socket->peek(kMaxRequestHead + 1), kMaxRequestHead);
    if (request.state == HttpRequest::Incomplete)
        return;
    // Decided either way, so the connection leaves the timeout check.
    m_requests.erase(socket);
    if (request.state == HttpRequest::Complete && request.webSocket &&
        request.path == kSocketPath) {
        // Cuts the readyRead and disconnected lambdas so the WebSocket server alone drives this
        // socket from now on; a read buffer of 0 lifts the head limit.
        socket->disconnect(this);
        keepPhoneAlive(*socket);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->setReadBufferSize(0);
        m_webSockets.handleConnection(socket);
        return;
    }
    answer(socket, request);
}

void WebServer::answer(QTcpSocket *socket, const HttpRequest &request)
{
    // Discards the head that was only peeked so far.
    socket->readAll();
    QByteArray reply;
    if (request.state == HttpRequest::Bad) {
        reply = response("400 Bad Request", "text/plain", "bad request\n");
    } else if (request.method != "GET") {
        reply = response("405 Method Not Allowed", "text/plain", "GET only\n");
    } else if (request.path.startsWith("/texts/")) {
        // "/texts/fr-FR.json" gives "fr-FR.json", then "fr-FR" before the first dot.
        const QString tag =
            QString::fromLatin1(request.path.mid(7)).section(QLatin1Char('.'), 0, 0);
        reply = response("200 OK", "application/json", pageTexts(tag));
    } else {
        reply = response("404 Not Found", "text/plain", "not found\n");
        for (const Resource &r : kResources) {
            if (request.path != r.path)
                continue;
            QFile file(QLatin1String(r.file));
            // A listed file that fails to open leaves the 404 reply in place.
            if (file.open(QIODevice::ReadOnly))
                reply = response("200 OK", r.type, file.readAll());
            break;
        }
    }
    socket->write(reply);
    // Pending data is written before closing; the disconnected lambda then deletes the socket.
    socket->disconnectFromHost();
}

void WebServer::onWebSocket()
{
    while (QWebSocket *socket = m_webSockets.nextPendingConnection()) {
        // Goes with the server at the latest.
        socket->setParent(this);
        auto browser = std::make_unique<BrowserPhone>(*this, socket);
        // When attach refuses, the BrowserPhone is freed at continue and the socket is deleted
        // once it disconnects.
        if (!m_locos.attach(*browser)) {
            // The page was told why; it is let go.
            socket->close(QWebSocketProtocol::CloseCodeNormal);
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        socket->setMaxAllowedIncomingFrameSize(kMaxWebMessageLength);
        socket->setMaxAllowedIncomingMessageSize(kMaxWebMessageLength);
        BrowserPhone *b = browser.get();
        m_browsers.emplace(socket, std::move(browser));
        qCDebug(lcWeb) << "page connected from" << socket->peerAddress();
        // b stays valid in these lambdas because dropBrowser disconnects them before erasing the
        // entry that owns it.
        connect(socket, &QWebSocket::bytesWritten, this,
                [b](qint64 n) { b->pending = std::max<qint64>(0, b->pending - n); });
        connect(socket, &QWebSocket::textMessageReceived, this, [this, b](const QString &text) {
            if (const auto c = commandFromWeb(text))
                m_locos.handle(*b, *c);
        });
        connect(socket, &QWebSocket::disconnected, this,
                [this, socket] { dropBrowser(socket, true); });
    }
}

void WebServer::dropBrowser(QWebSocket *socket, bool vanished)
{
    // A second call for the same socket, from the queued cut-off and from disconnected, finds
    // nothing and returns.
    const auto it = m_browsers.find(socket);
    if (it == m_browsers.end())
        return;
    m_locos.detach(*it->second, vanished);
    socket->disconnect(this);
    m_browsers.erase(it);
    // An already closed socket is deleted now; an open one is closed first and deleted on its
    // disconnected signal.
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
    } else {
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        socket->close();
    }
}

void WebServer::onSecond()
{
    const qint64 now = m_clock.seconds();
    // Collected first, since erasing from m_requests while iterating it would invalidate the loop.
    std::vector<QTcpSocket *> late;
    for (const auto &[socket, since] : m_requests)
        if (now - since >= kRequestSeconds)
            late.push_back(socket);
    for (QTcpSocket *socket : late) {
        m_requests.erase(socket);
        socket->disconnect(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->abort();
        socket->deleteLater();
    }
}

} // namespace zt::withrottle
