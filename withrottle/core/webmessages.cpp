/*
 * Translates between a browser tab's JSON messages and WiThrottle lines. commandFromWeb checks the
 * JSON's types and ranges, builds the line an app would send on throttle kWebThrottle, and runs it
 * through parseLine, so a tab's command goes through the same checks as an app's.
 * webMessageFromLine goes the other way: it takes a line the bridge built and maps its prefix, and
 * for M lines its op and action, to a JSON object. The helpers check whole numbers, write compact
 * JSON, and build the type and address pair that most replies share.
 */
#include "withrottle/core/webmessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace zt::withrottle {

namespace {

// A whole number in [low, high]; JSON numbers are doubles, so 3.5 is none.
std::optional<int> whole(const QJsonValue &v, int low, int high)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The range test runs first, so the cast to int only sees values in [low, high]. 3.0 passes,
    // and 3.5 fails because truncating it changes it.
    if (d < low || d > high || d != static_cast<double>(static_cast<int>(d)))
        return std::nullopt;
    return static_cast<int>(d);
}

QString json(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QJsonObject typed(const char *type, int address)
{
    return {{QStringLiteral("type"), QLatin1String(type)}, {QStringLiteral("address"), address}};
}

} // namespace

std::optional<Command> commandFromWeb(const QString &message)
{
    // The length is counted in QChars, and nothing is parsed beyond it.
    if (message.size() > kMaxWebMessageLength)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QString type = o.value(QStringLiteral("type")).toString();

    if (type == QLatin1String("power")) {
        const QJsonValue on = o.value(QStringLiteral("on"));
        if (!on.isBool())
            return std::nullopt;
        // Power goes through parseLine, so it yields the same Power command as an app's "PPA1".
        return parseLine(on.toBool() ? QStringLiteral("PPA1") : QStringLiteral("PPA0"));
    }
    // Every other message names a locomotive: 1..9999, as the apps' keys allow.
    const auto address = whole(o.value(QStringLiteral("address")), 1, 9999);
    if (!address)
        return std::nullopt;
    // Address 3 gives "S3" and 500 gives "L500", the key an app would send.
    const QString key = keyOf(*address);
    const QString head = QLatin1Char('M') + QLatin1String(kWebThrottle);
    const QString sep = QLatin1String(kKeySeparator);
    QString line;
    if (type == QLatin1String("acquire")) {
        // The key is written on both sides of the separator, because parseLine refuses an acquire
        // or steal whose two keys differ.
        line = head + QLatin1Char('+') + key + sep + key;
    } else if (type == QLatin1String("steal")) {
        line = head + QLatin1Char('S') + key + sep + key;
    } else if (type == QLatin1String("release")) {
        // A release carries "r" after the separator, as an app's release line does.
        line = head + QLatin1Char('-') + key + sep + QLatin1Char('r');
    } else {
        QString what;
        if (type == QLatin1String("stop")) {
            what = QStringLiteral("X");
        } else if (type == QLatin1String("speed")) {
            const auto v = whole(o.value(QStringLiteral("value")), 0, 126);
            if (!v)
                return std::nullopt;
            what = QStringLiteral("V%1").arg(*v);
        } else if (type == QLatin1String("direction")) {
            const QJsonValue f = o.value(QStringLiteral("forward"));
            if (!f.isBool())
                return std::nullopt;
            what = f.toBool() ? QStringLiteral("R1") : QStringLiteral("R0");
        } else if (type == QLatin1String("function")) {
            const auto f = whole(o.value(QStringLiteral("function")), 0, 28);
            const QJsonValue pressed = o.value(QStringLiteral("pressed"));
            if (!f || !pressed.isBool())
                return std::nullopt;
            // Pressed function 12 gives "F112", with the flag before the number as parseAction
            // expects.
            what = QStringLiteral("F%1%2").arg(pressed.toBool() ? 1 : 0).arg(*f);
        } else if (type == QLatin1String("steps")) {
            const auto s = whole(o.value(QStringLiteral("steps")), 14, 128);
            // Only the four step counts the protocol codes are accepted. 28 becomes code 2, so the
            // action is "s2".
            if (!s || (*s != 14 && *s != 27 && *s != 28 && *s != 128))
                return std::nullopt;
            what = QStringLiteral("s%1").arg(modeCodeFromSteps(*s));
        } else {
            return std::nullopt;
        }
        // {"type":"speed","address":3,"value":50} gives "MWAS3<;>V50".
        line = head + QLatin1Char('A') + key + sep + what;
    }
    const Command c = parseLine(line);
    // parseLine gets the last word, so a line it rejects is reported as nullopt.
    if (c.kind == Command::Unknown)
        return std::nullopt;
    return c;
}

QString webMessageFromLine(const QString &line)
{
    // The state is the number after "PPA": "PPA2" gives state 2.
    if (line.startsWith(QLatin1String("PPA")))
        return json({{QStringLiteral("type"), QStringLiteral("power")},
                     {QStringLiteral("state"), line.mid(3).toInt()}});
    if (line.startsWith(QLatin1String("HM")))
        return json({{QStringLiteral("type"), QStringLiteral("message")},
                     {QStringLiteral("text"), line.mid(2)}});
    if (line.startsWith(QLatin1String("RL"))) {
        QJsonArray locos;
        // The first piece is "RL<n>" and is skipped. Each later piece is name, address and key
        // letter, and the letter is dropped.
        const QStringList entries = line.split(QLatin1String("]\\["));
        for (qsizetype i = 1; i < entries.size(); ++i) {
            const QStringList fields = entries[i].split(QLatin1String("}|{"));
            if (fields.size() >= 2)
                locos.append(QJsonObject{{QStringLiteral("name"), fields[0]},
                                         {QStringLiteral("address"), fields[1].toInt()}});
        }
        return json(
            {{QStringLiteral("type"), QStringLiteral("roster")}, {QStringLiteral("locos"), locos}});
    }
    // Other lines, such as the heartbeat "*10" or the web port "PW...", end here with an empty
    // message.
    if (!line.startsWith(QLatin1Char('M')) || line.size() < 3)
        return {};
    const qsizetype separator = line.indexOf(QLatin1String(kKeySeparator), 3);
    if (separator < 0)
        return {};
    const auto key = parseKey(line.mid(3, separator - 3));
    // A key of "*" names no single address, so it gives no message.
    if (!key || key->all)
        return {};
    const int address = key->address;
    const QString rest = line.mid(separator + 3);
    switch (line[2].unicode()) {
    case '+':
        return json(typed("acquired", address));
    case '-':
        return json(typed("released", address));
    case 'S':
        return json(typed("steal", address));
    case 'L': {
        QJsonObject o = typed("labels", address);
        QStringList labels = rest.split(QLatin1String("]\\["));
        labels.removeFirst(); // what comes before the first separator
        o.insert(QStringLiteral("labels"), QJsonArray::fromStringList(labels));
        return json(o);
    }
    case 'A':
        break;
    default:
        return {};
    }
    if (rest.isEmpty())
        return {};
    const QChar what = rest[0];
    QJsonObject o;
    if (what == QLatin1Char('V')) {
        o = typed("speed", address);
        // A speed that is not a number reads as 0, since toInt gives 0 on failure.
        o.insert(QStringLiteral("value"), rest.mid(1).toInt());
    } else if (what == QLatin1Char('R')) {
        o = typed("direction", address);
        // Forward is true only for exactly "1".
        o.insert(QStringLiteral("forward"), rest.mid(1) == QLatin1String("1"));
    } else if (what == QLatin1Char('F') && rest.size() >= 3) {
        o = typed("function", address);
        // "F112" gives function 12 with on true; the flag is at rest[1] and the number starts at
        // index 2.
        o.insert(QStringLiteral("function"), rest.mid(2).toInt());
        o.insert(QStringLiteral("on"), rest[1] == QLatin1Char('1'));
    } else if (what == QLatin1Char('s')) {
        o = typed("steps", address);
        // "s2" gives 28 steps, and a code that is none of the four gives 0.
        o.insert(QStringLiteral("steps"), stepsFromModeCode(rest.mid(1).toInt()));
    } else {
        return {};
    }
    return json(o);
}

} // namespace zt::withrottle
