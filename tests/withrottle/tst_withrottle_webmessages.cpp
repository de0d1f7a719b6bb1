// The web throttle without sockets: the page's JSON messages read into WiThrottle
// commands (good ones, malformed, oversized, unknown, out of range), the bridge's
// lines built into the page's messages, an HTTP request's head, and the page's
// language from the browser's.
#include "withrottle/core/webmessages.h"
#include "withrottle/core/webserver.h"

#include <QTest>

using namespace zt::withrottle;

// Registered so these enums can serve as QTest data columns.
Q_DECLARE_METATYPE(Command::Kind)
Q_DECLARE_METATYPE(HttpRequest::State)

class TestWiThrottleWebMessages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fromPage_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<Command::Kind>("kind");
        QTest::addColumn<QString>("keyText");
        QTest::addColumn<QString>("text"); // the action, or the power as "0"/"1"

        // ok rows expect a command; bad rows expect none and fill the unused columns with Unknown
        // and empty strings.
        const auto ok = [](const char *name, const char *json, Command::Kind kind, const char *key,
                           const char *text) {
            QTest::newRow(name) << QString::fromUtf8(json) << true << kind << QString(key)
                                << QString(text);
        };
        const auto bad = [](const char *name, const QString &json) {
            QTest::newRow(name) << json << false << Command::Unknown << QString() << QString();
        };
        // The page sends only a number; address 3 becomes key "S3" and 341 becomes "L341", and
        // text repeats the key as in a line acquire.
        ok("acquire short", R"({"type":"acquire","address":3})", Command::Acquire, "S3", "S3");
        ok("acquire long", R"({"type":"acquire","address":341})", Command::Acquire, "L341", "L341");
        ok("steal", R"({"type":"steal","address":3})", Command::Steal, "S3", "S3");
        // A release gets "r" as its text, as a line release does.
        ok("release", R"({"type":"release","address":3})", Command::Release, "S3", "r");
        ok("speed", R"({"type":"speed","address":3,"value":63})", Command::Action, "S3", "V63");
        ok("speed top", R"({"type":"speed","address":3,"value":126})", Command::Action, "S3",
           "V126");
        ok("forward", R"({"type":"direction","address":3,"forward":true})", Command::Action, "S3",
           "R1");
        ok("reverse", R"({"type":"direction","address":3,"forward":false})", Command::Action, "S3",
           "R0");
        // A function message is built into "F", the pressed digit and the number: function 28
        // pressed gives "F128".
        ok("function pressed", R"({"type":"function","address":3,"function":28,"pressed":true})",
           Command::Action, "S3", "F128");
        ok("function let go", R"({"type":"function","address":3,"function":0,"pressed":false})",
           Command::Action, "S3", "F00");
        ok("stop", R"({"type":"stop","address":9999})", Command::Action, "L9999", "X");
        // 28 steps become mode code "s2", the same code table the line protocol uses.
        ok("steps", R"({"type":"steps","address":3,"steps":28})", Command::Action, "S3", "s2");
        // Power carries no address, so the key stays empty.
        ok("power on", R"({"type":"power","on":true})", Command::Power, "", "1");
        ok("power off", R"({"type":"power","on":false})", Command::Power, "", "0");
        ok("unknown fields ignored", R"({"type":"stop","address":3,"colour":"red"})",
           Command::Action, "S3", "X");

        bad("not JSON", QStringLiteral("V50"));
        bad("cut off", QStringLiteral("{\"type\":\"speed\",\"address\":3,\"val"));
        bad("an array", QStringLiteral(R"([{"type":"stop","address":3}])"));
        bad("empty", QString());
        bad("unknown type", QStringLiteral(R"({"type":"horn","address":3})"));
        bad("no type", QStringLiteral(R"({"address":3})"));
        bad("no address", QStringLiteral(R"({"type":"stop"})"));
        // The address must lie from 1 to 9999, as for lines.
        bad("address 0", QStringLiteral(R"({"type":"stop","address":0})"));
        bad("address 10000", QStringLiteral(R"({"type":"stop","address":10000})"));
        // The address must be a JSON number without a fraction; the string "3" and 3.5 are both
        // rejected.
        bad("address as text", QStringLiteral(R"({"type":"stop","address":"3"})"));
        bad("address with a fraction", QStringLiteral(R"({"type":"stop","address":3.5})"));
        // Unlike the line form, which clamps "V200", a web speed outside 0 to 126 is rejected.
        bad("speed 127", QStringLiteral(R"({"type":"speed","address":3,"value":127})"));
        bad("speed below 0", QStringLiteral(R"({"type":"speed","address":3,"value":-1})"));
        bad("function 29",
            QStringLiteral(R"({"type":"function","address":3,"function":29,"pressed":true})"));
        // A function message needs its pressed flag, and direction needs a JSON boolean, not 1.
        bad("function without pressed",
            QStringLiteral(R"({"type":"function","address":3,"function":1})"));
        bad("direction as number",
            QStringLiteral(R"({"type":"direction","address":3,"forward":1})"));
        bad("steps 100", QStringLiteral(R"({"type":"steps","address":3,"steps":100})"));
        bad("power as text", QStringLiteral(R"({"type":"power","on":"yes"})"));
        // The padding alone is kMaxWebMessageLength characters, so the whole message is longer
        // than the limit.
        bad("oversized", QStringLiteral(R"({"type":"stop","address":3,"pad":"%1"})")
                             .arg(QString(kMaxWebMessageLength, QLatin1Char('x'))));
    }
    // Power commands are compared by QString::number of their value; every other command must come
    // from the throttle id kWebThrottle.
    void fromPage()
    {
        QFETCH(QString, message);
        QFETCH(bool, valid);
        const auto c = commandFromWeb(message);
        QCOMPARE(c.has_value(), valid);
        if (!valid)
            return;
        QFETCH(Command::Kind, kind);
        QFETCH(QString, keyText);
        QFETCH(QString, text);
        QCOMPARE(c->kind, kind);
        if (kind == Command::Power) {
            QCOMPARE(QString::number(c->power), text);
            return;
        }
        QCOMPARE(c->throttle, QLatin1String(kWebThrottle));
        QCOMPARE(c->keyText, keyText);
        QCOMPARE(c->text, text);
    }

    // The expected JSON is compact with keys in alphabetical order; an empty string means the line
    // gives no message for the page.
    void toPage_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("json");
        const auto row = [](const char *name, const QString &line, const char *json) {
            QTest::newRow(name) << line << QString::fromUtf8(json);
        };
        row("power on", "PPA1", R"({"state":1,"type":"power"})");
        // The power state is passed through, 2 included.
        row("power unknown", "PPA2", R"({"state":2,"type":"power"})");
        // An "HM" line becomes a message whose text is the rest of the line.
        row("message", "HMLocomotive 3 was taken over by another phone.",
            R"({"text":"Locomotive 3 was taken over by another phone.","type":"message"})");
        row("empty roster", "RL0", R"({"locos":[],"type":"roster"})");
        // Each roster entry becomes its address and name only.
        row("roster", rosterLine({{"Shunter", 3, {}}, {"Big Boy", 4014, {}}}),
            R"({"locos":[{"address":3,"name":"Shunter"},{"address":4014,"name":"Big Boy"}],)"
            R"("type":"roster"})");
        row("acquired", acquiredLine("W", "S3"), R"({"address":3,"type":"acquired"})");
        row("released", releasedLine("W", "L341"), R"({"address":341,"type":"released"})");
        row("steal", stealLine("W", "S3"), R"({"address":3,"type":"steal"})");
        // Empty labels are kept as "" so the positions of the others still match their function
        // numbers.
        row("labels", labelsLine("W", "S3", {"Light", "", "Horn"}),
            R"({"address":3,"labels":["Light","","Horn"],"type":"labels"})");
        row("speed", stateLine("W", "S3", "V50"), R"({"address":3,"type":"speed","value":50})");
        // "R0" gives forward false, "F112" function 12 on and "s2" 28 steps, the reverse of the
        // mapping used for the page's messages.
        row("reverse", stateLine("W", "S3", "R0"),
            R"({"address":3,"forward":false,"type":"direction"})");
        row("function on", stateLine("W", "S3", "F112"),
            R"({"address":3,"function":12,"on":true,"type":"function"})");
        row("function off", stateLine("W", "S3", "F00"),
            R"({"address":3,"function":0,"on":false,"type":"function"})");
        row("steps", stateLine("W", "S3", "s2"), R"({"address":3,"steps":28,"type":"steps"})");
        // What a page has no use for gives nothing.
        row("version", "VN2.0", "");
        row("heartbeat", heartbeatLine(10), "");
        row("web port", webPortLine(12080), "");
        row("unknown action", stateLine("W", "S3", "Zzz"), "");
        // A state line for key "*" gives nothing, as does a line whose separator is missing.
        row("key of all", stateLine("W", "*", "V0"), "");
        row("no separator", "MWAS3V50", "");
    }
    void toPage()
    {
        QFETCH(QString, line);
        QFETCH(QString, json);
        QCOMPARE(webMessageFromLine(line), json);
    }

    // Each row is read with a head limit of 100 bytes; method, path and webSocket are only checked
    // for complete heads.
    void requestHead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<HttpRequest::State>("state");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("webSocket");
        QTest::newRow("page") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n")
                              << HttpRequest::Complete << QByteArray("GET") << QByteArray("/")
                              << false;
        // The query after "?" is dropped from the path.
        QTest::newRow("query dropped")
            << QByteArray("GET /texts/de.json?x=1 HTTP/1.1\r\n\r\n") << HttpRequest::Complete
            << QByteArray("GET") << QByteArray("/texts/de.json") << false;
        // The header name "upgrade" is matched regardless of case, and its value " WebSocket "
        // with its spaces and capitals still counts.
        QTest::newRow("WebSocket")
            << QByteArray("GET /socket HTTP/1.1\r\nConnection: Upgrade\r\nupgrade:  WebSocket \r\n"
                          "\r\n")
            << HttpRequest::Complete << QByteArray("GET") << QByteArray("/socket") << true;
        // Without the blank line that ends the head the request is Incomplete, not Bad.
        QTest::newRow("not yet whole")
            << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n") << HttpRequest::Incomplete
            << QByteArray() << QByteArray() << false;
        QTest::newRow("no HTTP") << QByteArray("HELLO\r\n\r\n") << HttpRequest::Bad << QByteArray()
                                 << QByteArray() << false;
        // A path that does not start with "/" makes the request Bad.
        QTest::newRow("relative path") << QByteArray("GET x HTTP/1.1\r\n\r\n") << HttpRequest::Bad
                                       << QByteArray() << QByteArray() << false;
        // 16 bytes of request line, "X: " and 200 bytes come to 219, past the 100 limit, so the
        // unfinished head is Bad rather than Incomplete.
        QTest::newRow("head too long") << QByteArray("GET / HTTP/1.1\r\nX: ") + QByteArray(200, 'a')
                                       << HttpRequest::Bad << QByteArray() << QByteArray() << false;
    }
    void requestHead()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(HttpRequest::State, state);
        const HttpRequest r = parseRequestHead(bytes, 100);
        QCOMPARE(r.state, state);
        if (state != HttpRequest::Complete)
            return;
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(bool, webSocket);
        QCOMPARE(r.method, method);
        QCOMPARE(r.path, path);
        QCOMPARE(r.webSocket, webSocket);
    }

    // The primary language is matched regardless of case and gives a base in steps of 100, German
    // 0 up to Spanish 500; an unknown or empty tag falls back to English's 100.
    void pageLanguage_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<int>("base");
        QTest::newRow("de-CH") << "de-CH" << 0;
        QTest::newRow("en") << "en" << 100;
        QTest::newRow("FR-fr") << "FR-fr" << 200;
        QTest::newRow("nl") << "nl" << 300;
        QTest::newRow("it-IT") << "it-IT" << 400;
        QTest::newRow("es-419") << "es-419" << 500;
        QTest::newRow("Polish: English") << "pl-PL" << 100;
        QTest::newRow("none: English") << "" << 100;
    }
    void pageLanguage()
    {
        QFETCH(QString, tag);
        QFETCH(int, base);
        QCOMPARE(langBaseForTag(tag), base);
    }
};

// Runs the slots without a GUI application; the moc include builds the Q_OBJECT class declared
// here.
QTEST_GUILESS_MAIN(TestWiThrottleWebMessages)
#include "tst_withrottle_webmessages.moc"
