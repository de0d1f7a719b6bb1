// The updater's fuzz target: an update file as the user may pick it.
#include "tests/fuzz/fuzzing.h"
#include "uploader/core/updateengine.h"
#include "uploader/core/updatefile.h"

#include <algorithm>

namespace zt {

namespace {

// CRC-16/CCITT-FALSE a bit at a time, to hold the table-driven one against.
quint16 crcBitwise(const QByteArray &bytes)
{
    quint16 crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= static_cast<quint16>(static_cast<quint8>(c) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<quint16>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

bool isSentCharacter(char c)
{
    return c == '.' || c == ':' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

} // namespace

int fuzzUpdateFile(const uint8_t *data, size_t size)
{
    using uploader::PreparedUpdate;
    FuzzInput input(data, size);
    const bool acceptAll = input.byte() & 1;
    const QByteArray content = input.rest();

    const PreparedUpdate update = uploader::prepareUpdateData(content, acceptAll);
    ZT_FUZZ_CHECK(update.fileSize == content.size());
    ZT_FUZZ_CHECK(update.status == PreparedUpdate::Status::Ok ||
                  update.status == PreparedUpdate::Status::NotUpdateFile);
    const qsizetype firstEnd = content.indexOf('\n') < 0 ? content.size() : content.indexOf('\n');
    QByteArray firstLine = content.left(firstEnd);
    if (firstLine.indexOf('\r') >= 0)
        firstLine.truncate(firstLine.indexOf('\r'));
    const bool signed_ = firstLine == uploader::kSignature;
    if (!signed_ && !acceptAll)
        ZT_FUZZ_CHECK(update.status == PreparedUpdate::Status::NotUpdateFile);
    if (update.status != PreparedUpdate::Status::Ok)
        return 0;

    // Lines ended by CR LF; the CRC covers all but the final LF.
    const QByteArray &sent = update.UpdateData;
    ZT_FUZZ_CHECK(sent.endsWith("\r\n"));
    ZT_FUZZ_CHECK(sent.size() <= 2 * content.size() + 3);
    const QByteArray counted = sent.chopped(1);
    ZT_FUZZ_CHECK(crcBitwise(counted) == (update.crcHigh << 8 | update.crcLow));
    ZT_FUZZ_CHECK(update.StartsWithDot == sent.startsWith('.'));

    // Every line but an unsigned first one holds only what the loader reads, and
    // no line is empty.
    const QList<QByteArray> lines = counted.chopped(1).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (i + 1 < lines.size()) {
            ZT_FUZZ_CHECK(line.endsWith('\r'));
            line.chop(1);
        }
        if (i == 0 && !signed_)
            continue;
        ZT_FUZZ_CHECK(!line.isEmpty());
        ZT_FUZZ_CHECK(std::all_of(line.begin(), line.end(), isSentCharacter));
    }

    // The header names the CRC and the mode; the progress stays within 0..100.
    const QByteArray header = uploader::updateHeader(update);
    ZT_FUZZ_CHECK(header.size() == 5 && (header[0] == '0' || header[0] == '1'));
    ZT_FUZZ_CHECK(header[0] == (update.StartsWithDot ? '1' : '0'));
    ZT_FUZZ_CHECK(header.mid(1).toInt(nullptr, 16) == (update.crcHigh << 8 | update.crcLow));
    for (const qsizetype at : {qsizetype(1), sent.size() / 2, sent.size()}) {
        const int percent = uploader::progressPercent(at, update.fileSize);
        ZT_FUZZ_CHECK(percent >= 0 && percent <= 100);
    }
    return 0;
}

} // namespace zt
