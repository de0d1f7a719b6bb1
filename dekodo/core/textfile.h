// Dekodo's text files (descriptions, values files, the manufacturer list) are in
// the Windows-1252 code page with CR LF line ends, so that they move between
// systems unchanged. These helpers turn bytes into lines and lines into bytes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QIODevice;

namespace zt::dekodo {

// Files larger than this are not read beyond it: no description, values file or
// manufacturer list comes near it, and it keeps what a stray file costs bounded.
inline constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

// Windows-1252 to text. The five bytes the code page leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) become the control characters of the same number, so
// that decoding and encoding again gives the same bytes.
QString fromCp1252(QByteArrayView bytes);
// Text to Windows-1252; a character the code page lacks becomes "?".
QByteArray toCp1252(QStringView text);

struct TextLines
{
    QStringList lines;
    // True when the device held more than kMaxFileBytes; `lines` then holds only
    // the lines that end within the limit.
    bool truncated = false;
};

// The lines of the bytes: LF ends a line and a CR right before it belongs to the
// line end, so CR LF and LF-only files read the same. A last line without a line
// end counts; nothing after the last line end is no line.
QStringList splitLines(QByteArrayView bytes);

// Reads the device to its end (at most kMaxFileBytes) and splits it into lines.
TextLines readLines(QIODevice &device);

} // namespace zt::dekodo
