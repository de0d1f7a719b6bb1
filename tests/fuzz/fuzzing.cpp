#include "tests/fuzz/fuzzing.h"

#include "shared/codec.h"
#include "shared/registry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace zt {

quint8 FuzzInput::byte()
{
    return m_pos < m_bytes.size() ? static_cast<quint8>(m_bytes[m_pos++]) : 0;
}

quint32 FuzzInput::word()
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 8 | byte();
    return value;
}

QByteArray FuzzInput::take(qsizetype n)
{
    const QByteArray part = m_bytes.mid(m_pos, n);
    m_pos += part.size();
    return part;
}

QByteArray FuzzInput::rest()
{
    return take(m_bytes.size() - m_pos);
}

QList<QByteArray> fuzzChunks(const QByteArray &bytes, quint32 seed, int maxPiece)
{
    // xorshift32: any seed but 0 gives a long sequence.
    quint32 state = seed ? seed : 0x9E3779B9u;
    QList<QByteArray> chunks;
    for (qsizetype at = 0; at < bytes.size();) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const qsizetype piece = 1 + static_cast<qsizetype>(state % static_cast<quint32>(maxPiece));
        chunks.append(bytes.mid(at, piece));
        at += piece;
    }
    return chunks;
}

void fuzzWriteSettingsFile(const QByteArray &content)
{
    // In memory where there is a tmpfs: every write of the settings is synced to disk.
    static QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists()
                                    ? QStringLiteral("/dev/shm/zt-fuzz-XXXXXX")
                                    : QDir::tempPath() + QStringLiteral("/zt-fuzz-XXXXXX"));
    static const QString path = [] {
        const QString file = folder.filePath(QStringLiteral("settings.ini"));
        qputenv("ZT_SETTINGS", file.toLocal8Bit());
        return file;
    }();
    if (!folder.isValid())
        fuzzPropertyFailed("a temporary folder for the settings", __FILE__, __LINE__);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size())
        fuzzPropertyFailed("the settings file can be written", __FILE__, __LINE__);
}

void fuzzPropertyFailed(const char *property, const char *file, int line)
{
    std::fprintf(stderr, "fuzz property failed: %s (%s:%d)\n", property, file, line);
    std::fflush(stderr);
    std::abort();
}

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

quint8 xorOf(const QByteArray &bytes)
{
    quint8 acc = 0;
    for (char c : bytes)
        acc ^= static_cast<quint8>(c);
    return acc;
}

} // namespace

int fuzzCodec(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    // Bytes to hex text and back.
    const QString hex = toHex(bytes);
    ZT_FUZZ_CHECK(hex.size() == 2 * bytes.size());
    ZT_FUZZ_CHECK(hex == hex.toUpper());
    ZT_FUZZ_CHECK(fromHex(hex) == bytes);

    // The input as hex text: read back only when it is an even number of hex
    // digits, and then written again as the same digits in upper case.
    const QString text = QString::fromLatin1(bytes);
    const bool allHex = std::all_of(bytes.begin(), bytes.end(), isHexDigit);
    const auto parsed = fromHex(text);
    ZT_FUZZ_CHECK(parsed.has_value() == (allHex && bytes.size() % 2 == 0));
    if (parsed)
        ZT_FUZZ_CHECK(toHex(*parsed) == text.toUpper());

    // The server's reading of a client line: its hex digits, 4..16 and even, and
    // exactly one message by its header's length with a check byte that fits.
    QByteArray digits;
    for (char c : bytes)
        if (isHexDigit(c))
            digits += static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    const bool pairs = digits.size() >= 4 && digits.size() <= 16 && digits.size() % 2 == 0;
    const QByteArray digitBytes = QByteArray::fromHex(digits);
    const auto line = parseClientLine(bytes);
    ZT_FUZZ_CHECK(line.has_value() ==
                  (pairs &&
                   digitBytes.size() == messageLength(static_cast<quint8>(digitBytes[0])) &&
                   xorOf(digitBytes) == 0));
    if (line)
        ZT_FUZZ_CHECK(toHex(*line).toLatin1() == digits);

    // Check bytes: a message with its check byte XORs to 0, and a request line
    // built from it is read by the server as that message.
    const QByteArray body = bytes.left(16);
    if (!body.isEmpty()) {
        const QByteArray message = withCheckByte(body);
        ZT_FUZZ_CHECK(message.size() == body.size() + 1 && message.startsWith(body));
        ZT_FUZZ_CHECK(xorOf(message) == 0);
        ZT_FUZZ_CHECK(calcXor(toHex(body)) == hexByte(xorOf(body)));
        const QByteArray request = requestLine(toHex(body));
        ZT_FUZZ_CHECK(request == toHex(message).toLatin1() + "\r\n");
        if (body.size() <= kMaxLineBytes - 1 &&
            message.size() == messageLength(static_cast<quint8>(body[0])))
            ZT_FUZZ_CHECK(parseClientLine(request) == message);
    }
    // Any text, hex or not, has a two-digit check byte.
    const QString check = calcXor(text);
    ZT_FUZZ_CHECK(check.size() == 2 && fromHex(check).has_value());

    // Lines out of a receive buffer: nothing lost, nothing added.
    QString buffer = text;
    QString consumed;
    while (const auto taken = takeLine(buffer)) {
        ZT_FUZZ_CHECK(!taken->contains(QLatin1String(kLineEnd)));
        consumed += *taken + QLatin1String(kLineEnd);
    }
    ZT_FUZZ_CHECK(consumed + buffer == text);
    ZT_FUZZ_CHECK(!buffer.contains(QLatin1String(kLineEnd)));

    // Broadcast evaluation consumes the same lines and knows three states.
    QString broadcasts = text;
    int trackStatus = TrackNormal;
    while (const auto taken = evalBroadcasts(broadcasts, trackStatus))
        ZT_FUZZ_CHECK(trackStatus >= TrackNormal && trackStatus <= TrackPowerOff);
    ZT_FUZZ_CHECK(broadcasts == buffer);

    // Locomotive addresses: short ones as 00 nn, long ones as C000 + address.
    if (bytes.size() >= 2) {
        const int address =
            (static_cast<quint8>(bytes[0]) << 8 | static_cast<quint8>(bytes[1])) % 16384;
        const auto pair = fromHex(calcAdresse(address));
        ZT_FUZZ_CHECK(pair && pair->size() == 2);
        const int word = static_cast<quint8>((*pair)[0]) << 8 | static_cast<quint8>((*pair)[1]);
        ZT_FUZZ_CHECK(word == (address < 100 ? address : 0xC000 + address));
    }
    isServiceTrackRequest(bytes);
    isResumeRequest(bytes);
    return 0;
}

int fuzzSettings(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const quint8 choice = input.byte();
    const QString value = QString::fromUtf8(input.take(input.byte() % 48));
    fuzzWriteSettingsFile(input.rest());

    // Every value the suite keeps.
    struct Setting
    {
        const char *key;
        const char *name;
    };
    static constexpr Setting kSettings[] = {
        {kSuiteKey, "SP"},
        {kServerSettingsKey, "Lang"},
        {kServerSettingsKey, "AutoStart"},
        {kServerSettingsKey, "LCP"},
        {kEditorSettingsKey, "SD"},
        {kEditorSettingsKey, "FMode"},
        {kEditorSettingsKey, "BitMode"},
        {kEditorSettingsKey, "PEAUT"},
        {kUpdaterSettingsKey, "AcceptAll"},
        {kUpdaterSettingsKey, "LCP"},
    };
    constexpr int kCount = static_cast<int>(std::size(kSettings));
    const QString missing = QStringLiteral("\x01missing");
    QStringList before;
    for (const Setting &s : kSettings)
        before.append(ReadRegValue(QLatin1String(s.key), QLatin1String(s.name), missing));

    // A value written reads back as it was, and no other value changes with it.
    const int written = choice % kCount;
    const Setting &target = kSettings[written];
    ZT_FUZZ_CHECK(WriteRegValue(QLatin1String(target.key), QLatin1String(target.name), value) == 0);
    for (int i = 0; i < kCount; ++i) {
        const QString now = ReadRegValue(QLatin1String(kSettings[i].key),
                                         QLatin1String(kSettings[i].name), missing);
        ZT_FUZZ_CHECK(now == (i == written ? value : before[i]));
    }
    return 0;
}

} // namespace zt
