// Fuzz targets: one for each place where bytes from outside become data. Each
// runs the suite's own reader over one input and aborts (qFatal) when a property
// of that reader fails, so that libFuzzer (scripts/fuzz.sh) and the replay test
// (tests/fuzz/tst_fuzz_replay.cpp) both see it. No target touches the network, the
// user's settings or files outside a temporary folder of its own.
#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace zt {

using FuzzFunction = int (*)(const uint8_t *data, size_t size);

// shared: hex text to bytes and back, client-line parsing, check bytes, line taking.
int fuzzCodec(const uint8_t *data, size_t size);
// shared: the settings file as the suite reads it, and a write into it.
int fuzzSettings(const uint8_t *data, size_t size);
// server: what a command client sends on port 5550, cut into request lines.
int fuzzClientLines(const uint8_t *data, size_t size);
// server: bytes from the interface, cut into answer and broadcast frames.
int fuzzSerialFrames(const uint8_t *data, size_t size);
// updater: an update file prepared for the loader.
int fuzzUpdateFile(const uint8_t *data, size_t size);
// editor: a decoder description file.
int fuzzDescription(const uint8_t *data, size_t size);
// editor: a decoder values file.
int fuzzValues(const uint8_t *data, size_t size);
// throttle: the stored settings the throttle reads at start.
int fuzzThrottleSettings(const uint8_t *data, size_t size);

struct FuzzTarget
{
    const char *name; // also the folder of its seeds under tests/fuzz/
    FuzzFunction run;
};

inline constexpr FuzzTarget kFuzzTargets[] = {
    {"codec", fuzzCodec},
    {"settings", fuzzSettings},
    {"clientlines", fuzzClientLines},
    {"serialframes", fuzzSerialFrames},
    {"updatefile", fuzzUpdateFile},
    {"description", fuzzDescription},
    {"values", fuzzValues},
    {"throttlesettings", fuzzThrottleSettings},
};

// Reads a fuzz input from the front: control bytes first, then the payload.
class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size)
        : m_bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size))
    {
    }

    // The next byte, 0 once the input is used up.
    quint8 byte();
    // The next four bytes as a number (missing bytes count as 0).
    quint32 word();
    // Up to n bytes.
    QByteArray take(qsizetype n);
    // Everything not taken yet.
    QByteArray rest();

private:
    QByteArray m_bytes;
    qsizetype m_pos = 0;
};

// The bytes cut into pieces of 1..maxPiece bytes, the sizes drawn from seed, so
// that a reader can be fed the same bytes as they might come off a socket or a port.
QList<QByteArray> fuzzChunks(const QByteArray &bytes, quint32 seed, int maxPiece = 64);

// The settings file every target that reads settings uses: in a temporary folder
// made once per process, with $ZT_SETTINGS pointing at it. Replaced by `content`.
void fuzzWriteSettingsFile(const QByteArray &content);

[[noreturn]] void fuzzPropertyFailed(const char *property, const char *file, int line);

} // namespace zt

// A property of a reader that must hold for every input.
#define ZT_FUZZ_CHECK(condition)                                                                   \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::zt::fuzzPropertyFailed(#condition, __FILE__, __LINE__);                              \
    } while (false)
