/*
 * Implements the text protocol as pure functions, with one piece of state: LineReader keeps the
 * unfinished line and the skip flag between calls to feed. parseLine sorts a line by its first
 * characters into a Command; for M lines it uses parseKey and the digit reader to check the key,
 * and parseAction later reads the action text that follows the separator. The builders join
 * throttle, op and key around the same separator that parseLine splits on, so the lines they build
 * read back the same way. parseRoster reads the roster file into entries, and rosterLine and
 * labelsLine write them out with clean removing separators from names and labels.
 */
#include "withrottle/core/protocol.h"

#include "shared/interfacetable.h"
#include "shared/loco/speed.h"

#include <algorithm>

namespace zt::withrottle {

QStringList LineReader::feed(const QByteArray &bytes)
{
    QStringList lines;
    // Takes bytes[from, to) into the line being read, or skips them when the line
    // has grown beyond the limit.
    const auto take = [this, &bytes](qsizetype from, qsizetype to) {
        if (m_skipping)
            return;
        // The limit is checked before appending, so a kept line is at most kMaxLineLength bytes:
        // with 4000 bytes kept, a 100-byte piece gives 4100 and starts skipping. m_skipped then
        // counts once per overlong line, because the early return ignores every later piece until
        // the line ends.
        if (m_partial.size() + (to - from) > kMaxLineLength) {
            m_skipping = true;
            ++m_skipped;
            m_partial.clear();
            return;
        }
        m_partial += bytes.mid(from, to - from);
    };
    qsizetype start = 0;
    // Each CR or LF ends the current line, so "A\r\nB\n" yields "A", an empty line that is
    // dropped, then "B".
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\n' && c != '\r')
            continue;
        take(start, i);
        start = i + 1;
        // CR LF gives an empty line between the two, which is skipped like any other.
        if (!m_skipping && !m_partial.isEmpty())
            lines << QString::fromUtf8(m_partial);
        m_partial.clear();
        // Every line end clears the skip flag, so the line after an overlong one is read as usual.
        m_skipping = false;
    }
    // Bytes after the last line end stay in m_partial for the next feed, or keep being skipped if
    // their line is already overlong.
    take(start, bytes.size());
    return lines;
}

namespace {

// Digits only, no sign, no blanks; nullopt otherwise or beyond `max`.
std::optional<int> number(QStringView text, int max)
{
    // At most five digits keeps the value within 99999, so it cannot overflow int before the check
    // against max. Leading zeros pass: "00012" gives 12.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    if (value > max)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<Key> parseKey(const QString &text)
{
    if (text == QLatin1String("*"))
        return Key{true, 0};
    if (text.size() < 2)
        return std::nullopt;
    const QChar kind = text[0];
    // Only an upper-case S or L is a key; "s3" gives -1 and is rejected.
    const int max = kind == QLatin1Char('S')   ? 127
                    : kind == QLatin1Char('L') ? loco::kMaxAddress
                                               : -1;
    if (max < 0)
        return std::nullopt;
    const auto address = number(QStringView(text).mid(1), max);
    // Zero is rejected for both kinds: "S0" and "L0" give nullopt, and so does "S128", which is
    // above 127.
    if (!address || *address < 1)
        return std::nullopt;
    return Key{false, *address};
}

Command parseLine(const QString &line)
{
    Command c;
    if (line.isEmpty())
        return c;
    const QChar first = line[0];
    // Any line starting with N is a name, even "N" alone, which gives an empty text.
    if (first == QLatin1Char('N')) {
        c.kind = Command::Name;
        c.text = line.mid(1);
    } else if (line.startsWith(QLatin1String("HU"))) {
        c.kind = Command::HardwareId;
        c.text = line.mid(2);
    } else if (line == QLatin1String("Q")) {
        c.kind = Command::Quit;
    } else if (line == QLatin1String("*+")) {
        c.kind = Command::HeartbeatOn;
    } else if (line == QLatin1String("*-")) {
        c.kind = Command::HeartbeatOff;
    } else if (line == QLatin1String("PPA0") || line == QLatin1String("PPA1")) {
        c.kind = Command::Power;
        c.power = line.back() == QLatin1Char('1') ? 1 : 0;
    } else if (first == QLatin1Char('M') && line.size() >= 3) {
        // M <throttle> <op> <key> <;> <rest>
        const qsizetype separator = line.indexOf(QLatin1String(kKeySeparator), 3);
        if (separator < 0)
            return c;
        const QString keyText = line.mid(3, separator - 3);
        const auto key = parseKey(keyText);
        if (!key)
            return c;
        const QString rest = line.mid(separator + 3);
        c.throttle = line.mid(1, 1);
        c.keyText = keyText;
        c.key = *key;
        c.text = rest;
        // Unknown ops and failed checks return a fresh Command{}, so no half-filled fields from
        // above leak out with kind Unknown.
        switch (line[2].unicode()) {
        case '+':
            // Acquire names one locomotive, and names it again after the separator.
            if (key->all || parseKey(rest) != key)
                return Command{};
            c.kind = Command::Acquire;
            break;
        case 'S':
            if (key->all || parseKey(rest) != key)
                return Command{};
            c.kind = Command::Steal;
            break;
        // Release and Action accept "*" as the key; only Acquire and Steal refuse it.
        case '-':
            c.kind = Command::Release;
            break;
        case 'A':
            c.kind = Command::Action;
            break;
        default:
            return Command{};
        }
    }
    return c;
}

Action parseAction(const QString &text)
{
    Action a;
    if (text.isEmpty())
        return a;
    const QStringView rest = QStringView(text).mid(1);
    switch (text[0].unicode()) {
    case 'V': {
        // Some apps send V-1 for an emergency stop, which here is a plain stop.
        if (rest == QLatin1String("-1")) {
            a.kind = Action::Speed;
            return a;
        }
        // The reader caps at 1000 and the speed at 126, so "V200" gives 126 and "V1001" gives
        // None.
        if (const auto v = number(rest, 1000)) {
            a.kind = Action::Speed;
            a.value = std::min(*v, 126);
        }
        return a;
    }
    case 'R':
        if (rest == QLatin1String("0") || rest == QLatin1String("1")) {
            a.kind = Action::Direction;
            a.value = rest[0] == QLatin1Char('1');
        }
        return a;
    case 'F':
    case 'f':
        // The first character of rest is the pressed/on flag and the digits after it are the
        // function: "F112" gives value 1, function 12.
        if (rest.size() >= 2 && (rest[0] == QLatin1Char('0') || rest[0] == QLatin1Char('1'))) {
            if (const auto f = number(rest.mid(1), 28)) {
                a.kind = text[0] == QLatin1Char('F') ? Action::FunctionKey : Action::ForceFunction;
                a.value = rest[0] == QLatin1Char('1');
                a.function = *f;
            }
        }
        return a;
    case 'X':
        if (rest.isEmpty())
            a.kind = Action::Stop;
        return a;
    case 'I':
        if (rest.isEmpty())
            a.kind = Action::Idle;
        return a;
    case 's':
        // The code must map to a step count, so "s3" gives None and "s2" gives value 28.
        if (const auto code = number(rest, 8); code && stepsFromModeCode(*code)) {
            a.kind = Action::StepMode;
            a.value = stepsFromModeCode(*code);
        }
        return a;
    case 'q':
        if (rest == QLatin1String("V") || rest == QLatin1String("R") ||
            rest == QLatin1String("s")) {
            a.kind = Action::Query;
            a.query = static_cast<char>(rest[0].unicode());
        }
        return a;
    default:
        return a;
    }
}

int stepsFromModeCode(int code)
{
    switch (code) {
    case 1:
        return 128;
    case 2:
        return 28;
    case 4:
        return 27;
    case 8:
        return 14;
    default:
        return 0;
    }
}

int modeCodeFromSteps(int steps)
{
    switch (steps) {
    case 128:
        return 1;
    case 27:
        return 4;
    case 14:
        return 8;
    default:
        // Both 28 and any unknown step count give code 2.
        return 2;
    }
}

namespace {
QString multi(const QString &throttle, char op, const QString &key)
{
    // For throttle "T", op '+' and key "S3" this gives "MT+S3<;>"; the callers append whatever
    // follows.
    return QLatin1Char('M') + throttle + QLatin1Char(op) + key + QLatin1String(kKeySeparator);
}
} // namespace

QString acquiredLine(const QString &throttle, const QString &key)
{
    return multi(throttle, '+', key);
}

QString releasedLine(const QString &throttle, const QString &key)
{
    return multi(throttle, '-', key);
}

QString stealLine(const QString &throttle, const QString &key)
{
    // The key is repeated after the separator, as in the phone's own steal line: "MTSS3<;>S3".
    return multi(throttle, 'S', key) + key;
}

QString stateLine(const QString &throttle, const QString &key, const QString &what)
{
    return multi(throttle, 'A', key) + what;
}

QString powerLine(int state)
{
    return QStringLiteral("PPA%1").arg(state);
}

QString heartbeatLine(int seconds)
{
    return QStringLiteral("*%1").arg(seconds);
}

QString webPortLine(quint16 port)
{
    return QStringLiteral("PW%1").arg(port);
}

QString keyOf(int address)
{
    // 127 gives "S127" and 128 gives "L128".
    return (address <= 127 ? QLatin1Char('S') : QLatin1Char('L')) + QString::number(address);
}

namespace {
// The separators must not turn up inside a name or a label.
QString clean(QString text)
{
    // Each separator becomes a space, and simplified then trims the text and collapses runs of
    // blanks: "Big<;>Boy" gives "Big Boy".
    for (const char *bad : {"]\\[", "}|{", "<;>"})
        text.replace(QLatin1String(bad), QLatin1String(" "));
    return text.simplified();
}
} // namespace

QString rosterLine(const QList<RosterEntry> &roster)
{
    QString line = QStringLiteral("RL%1").arg(roster.size());
    for (const RosterEntry &e : roster)
        line += QLatin1String("]\\[") + clean(e.name) + QLatin1String("}|{") +
                QString::number(e.address) + QLatin1String("}|{") + keyOf(e.address).left(1);
    return line;
}

QList<RosterEntry> parseRoster(const QString &text)
{
    QList<RosterEntry> roster;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        // Trimming comes first, so an indented '#' line is still a comment.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char(';'));
        if (fields.size() < 2)
            continue;
        const auto address = number(fields[1].trimmed(), loco::kMaxAddress);
        // The name is cut to 64 after cleaning, and a name that cleans to nothing skips the line.
        const QString name = clean(fields[0]).left(64);
        if (!address || *address < 1 || name.isEmpty())
            continue;
        RosterEntry entry{name, *address, {}};
        qsizetype first = 2;
        // "Big Boy; 4014;-;Light;Bell" gives sendLabels false and the labels Light and Bell, read
        // from the field after "-".
        if (fields.size() > 2 && fields[2].trimmed() == QLatin1String("-")) {
            entry.sendLabels = false;
            first = 3;
        }
        // At most 29 labels (F0 to F28) are kept, each cut to 32 characters.
        for (qsizetype i = first; i < fields.size() && i < first + 29; ++i)
            entry.labels << clean(fields[i]).left(32);
        roster << entry;
        // At 200 entries reading stops, and later lines are not read.
        if (roster.size() >= kMaxRosterEntries)
            break;
    }
    return roster;
}

QString labelsLine(const QString &throttle, const QString &key, const QStringList &labels)
{
    QString line =
        QLatin1Char('M') + throttle + QLatin1Char('L') + key + QLatin1String(kKeySeparator);
    // Labels are not cleaned here; labels read by parseRoster were already cleaned.
    for (const QString &label : labels)
        line += QLatin1String("]\\[") + label;
    return line;
}

} // namespace zt::withrottle
