// The update file and what is made of it before anything goes to the device:
// the signature line, the character filter, the line ends and the CRC-16 that
// the loader checks.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zt::uploader {

// First line of every genuine update file.
inline constexpr char kSignature[] = ".347A:3398:2F4D";
// Pattern of the file dialog.
inline constexpr char kUpdateFilePattern[] = "*.hex";
// Firmware for the interface is a few ten kilobytes of HEX text; anything much
// larger is not an update file, and is refused before it is read into memory.
inline constexpr qint64 kMaxUpdateFileSize = 4 * 1024 * 1024;

struct PreparedUpdate
{
    enum class Status {
        Ok,
        CannotRead,    // the file cannot be opened or read; `reason` says why
        TooLarge,      // larger than kMaxUpdateFileSize
        NotUpdateFile, // no signature (and "AcceptAll" off), or nothing to send
    };
    Status status = Status::Ok;
    QString reason;

    // What is sent after the header: the filtered lines, each ended by CR LF.
    QByteArray UpdateData;
    bool StartsWithDot = false;
    // CRC-16 over UpdateData without its final LF.
    quint8 crcHigh = 0xFF;
    quint8 crcLow = 0xFF;
    // Size of the file in bytes; the progress is counted against it.
    qint64 fileSize = 0;
};

// Prepares the text of an update file (the whole file as read).
PreparedUpdate prepareUpdateData(const QByteArray &fileContent, bool AcceptAllFiles);

// Reads the file at path and prepares it.
PreparedUpdate prepareUpdateFile(const QString &path, bool AcceptAllFiles);

// The five header characters: mode digit ("1" when the data begins with "."),
// then the CRC's high and low byte as upper-case hex.
QByteArray updateHeader(const PreparedUpdate &update);

// What the file dialog's answer means: nullopt when it was cancelled ("" or the
// pattern itself), else the path, cut before ".*.log" where that occurs.
std::optional<QString> chosenUpdateFile(const QString &dialogResult);

} // namespace zt::uploader
