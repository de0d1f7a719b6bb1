#include "uploader/core/updatefile.h"

#include "shared/crc16.h"

#include <QFile>
#include <QFileInfo>

namespace zt::uploader {

namespace {

constexpr char kKept[] = ".:1234567890ABCDEF";

bool isKept(char c)
{
    for (const char *k = kKept; *k; ++k) {
        if (*k == c)
            return true;
    }
    return false;
}

QByteArray filtered(const QByteArray &line)
{
    QByteArray kept;
    for (char c : line) {
        if (isKept(c))
            kept += c;
    }
    return kept;
}

// An Intel HEX record begins with ":", a loader line with ".". Anything else that
// survives the filter (a row of bare digits) gives the loader nothing to program.
bool isRecord(const QByteArray &keptLine)
{
    return keptLine.startsWith(':') || keptLine.startsWith('.');
}

// Splits at CR LF, CR or LF, so that files written on any system read alike. A
// final line without a line end is a line; the empty rest after a last line end
// is not.
QList<QByteArray> splitLines(const QByteArray &text)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

} // namespace

PreparedUpdate prepareUpdateData(const QByteArray &fileContent, bool AcceptAllFiles)
{
    PreparedUpdate result;
    result.fileSize = fileContent.size();

    const QList<QByteArray> lines = splitLines(fileContent);
    const QByteArray first = lines.value(0);
    bool anyRecord = false;
    if (first != kSignature) {
        if (!AcceptAllFiles) {
            result.status = PreparedUpdate::Status::NotUpdateFile;
            return result;
        }
        // Taken as it stands: a file without signature is the user's own affair.
        result.UpdateData = first + "\r\n";
        anyRecord = isRecord(filtered(first));
    }

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray kept = filtered(lines[i]);
        if (!kept.isEmpty())
            result.UpdateData += kept + "\r\n";
        anyRecord = anyRecord || isRecord(kept);
    }

    // Without a single record the loader would get an empty update (with "AcceptAll"
    // an empty or stray first line still makes a line) and answer "$OK" for it, and
    // the user would believe the device updated.
    if (!anyRecord) {
        result.status = PreparedUpdate::Status::NotUpdateFile;
        return result;
    }

    // The last line ends with CR only; the LF that follows is sent but not counted
    // in the CRC.
    if (result.UpdateData.endsWith("\r\n"))
        result.UpdateData.chop(1);
    result.StartsWithDot = result.UpdateData.startsWith('.');

    Crc16 crc;
    crc.CRC16_Init();
    crc.update(result.UpdateData);
    result.crcHigh = crc.high();
    result.crcLow = crc.low();

    result.UpdateData += '\n';
    return result;
}

PreparedUpdate prepareUpdateFile(const QString &path, bool AcceptAllFiles)
{
    PreparedUpdate failed;
    failed.status = PreparedUpdate::Status::CannotRead;
    // Only a regular file: opening a FIFO would wait for a writer, a directory
    // opens but cannot be read.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        failed.reason = QStringLiteral("Not a regular file");
        return failed;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        failed.reason = file.errorString();
        return failed;
    }
    const QByteArray content = file.read(kMaxUpdateFileSize + 1);
    if (file.error() != QFileDevice::NoError) {
        failed.reason = file.errorString();
        return failed;
    }
    if (content.size() > kMaxUpdateFileSize) {
        failed.status = PreparedUpdate::Status::TooLarge;
        return failed;
    }
    return prepareUpdateData(content, AcceptAllFiles);
}

QByteArray updateHeader(const PreparedUpdate &update)
{
    QByteArray header(update.StartsWithDot ? "1" : "0");
    header += QByteArray::number(update.crcHigh, 16).rightJustified(2, '0').toUpper();
    header += QByteArray::number(update.crcLow, 16).rightJustified(2, '0').toUpper();
    return header;
}

std::optional<QString> chosenUpdateFile(const QString &dialogResult)
{
    if (dialogResult.isEmpty() || dialogResult == QLatin1String(kUpdateFilePattern))
        return std::nullopt;
    const qsizetype cut = dialogResult.indexOf(QLatin1String(".*.log"));
    return cut >= 0 ? dialogResult.left(cut) : dialogResult;
}

} // namespace zt::uploader
