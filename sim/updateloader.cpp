#include "sim/updateloader.h"

#include "shared/interfacetable.h"

#include <algorithm>

namespace zt::sim {

namespace {

bool isUpperHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// ":LLAAAATT...": record type 01 closes an Intel HEX file.
bool isEndOfFileRecord(const QByteArray &lineStart)
{
    return lineStart.size() >= 9 && lineStart[0] == ':' && lineStart.mid(7, 2) == "01";
}

} // namespace

UpdateLoader::UpdateLoader(Settings settings, QObject *parent)
    : QObject(parent), m_settings(settings)
{
    m_settings.bufferBytes = std::max(1, m_settings.bufferBytes);
    m_settings.xoffMs = std::max(0, m_settings.xoffMs);
    for (QTimer *t : {&m_wakeQuiet, &m_page, &m_endPause, &m_abandon})
        t->setSingleShot(true);
    m_wakeQuiet.setInterval(kWakeQuietMs);
    m_page.setInterval(m_settings.xoffMs);
    // A hold lasts at least its time, as a device's page write does; a coarse
    // timer may end it up to 5 % early.
    m_page.setTimerType(Qt::PreciseTimer);
    m_endPause.setInterval(kEndPauseMs);
    m_abandon.setInterval(kAbandonMs);

    connect(&m_wakeQuiet, &QTimer::timeout, this, [this] {
        m_state = State::Header;
        m_header.clear();
        Q_EMIT send(QByteArray(1, iface::kLoaderReady));
    });
    connect(&m_page, &QTimer::timeout, this, &UpdateLoader::onPageProcessed);
    connect(&m_endPause, &QTimer::timeout, this, &UpdateLoader::endOfText);
    connect(&m_abandon, &QTimer::timeout, this, &UpdateLoader::abandon);
}

void UpdateLoader::start()
{
    reset();
    m_state = State::Waking;
    m_wakeRun = 0;
    m_wakeQuiet.start();
    m_abandon.start();
}

void UpdateLoader::reset()
{
    for (QTimer *t : {&m_wakeQuiet, &m_page, &m_endPause, &m_abandon})
        t->stop();
    m_state = State::Idle;
    m_header.clear();
    m_headerValid = false;
    m_crc.CRC16_Init();
    m_pendingLf = false;
    m_firstDataByte = true;
    m_line.clear();
    m_previous = 0;
    m_fill = 0;
    m_spareUsed = 0;
    m_lostSinceKept = false;
    m_holding = false;
    m_verdictDue = false;
    m_wakeRun = 0;
}

QByteArray UpdateLoader::feed(const QByteArray &bytes, bool hostWarned)
{
    if (m_state != State::Idle)
        m_abandon.start();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char b = bytes[i];
        switch (m_state) {
        case State::Idle:
            return bytes.mid(i);
        case State::Waking:
            if (b == iface::kLoaderWakeByte) {
                m_wakeQuiet.start();
                break;
            }
            // The host goes on without waiting for ">": answer it now.
            m_wakeQuiet.stop();
            Q_EMIT send(QByteArray(1, iface::kLoaderReady));
            m_state = State::Header;
            m_header.clear();
            [[fallthrough]];
        case State::Header:
            if (m_header.isEmpty()) {
                if (b == iface::kLoaderWakeByte) { // the host wakes us once more
                    m_state = State::Waking;
                    m_wakeQuiet.start();
                    break;
                }
                if (b != '0' && b != '1') { // not an update: back to normal operation
                    abandon();
                    return bytes.mid(i);
                }
            }
            m_header.append(b);
            if (m_header.size() == 5) {
                m_headerValid = std::all_of(m_header.begin() + 1, m_header.end(), isUpperHex);
                m_expectedCrc = static_cast<quint16>(m_header.mid(1).toUInt(nullptr, 16));
                m_state = State::Data;
            }
            break;
        case State::Data:
            m_wakeRun = b == iface::kLoaderWakeByte ? m_wakeRun + 1 : 0;
            if (m_wakeRun >= kWakeRun) { // the host has started over
                start();
                break;
            }
            takeData(b, hostWarned);
            if (m_state == State::Idle)
                return bytes.mid(i + 1);
            break;
        }
    }
    return {};
}

void UpdateLoader::takeData(char byte, bool hostWarned)
{
    if (m_holding)
        ++m_overrun;
    // Bytes that were on their way anyway are kept (the simulator itself may have
    // read them late); of what the host sent after it had the XOFF, the spare room
    // takes a few, and the rest is lost.
    if (m_fill >= m_settings.bufferBytes && hostWarned) {
        if (m_spareUsed >= kSpareBytes) {
            ++m_lost;
            m_lostSinceKept = true;
            return;
        }
        ++m_spareUsed;
    }
    m_lostSinceKept = false;
    if (m_pendingLf) {
        m_crc.CRC16_Update('\n');
        m_pendingLf = false;
    }
    if (byte == '\n') {
        m_pendingLf = true;
    } else {
        const bool flip = m_settings.corrupt && m_firstDataByte;
        m_firstDataByte = false;
        m_crc.CRC16_Update(static_cast<quint8>(flip ? byte ^ 0x01 : byte));
    }

    const bool lineEnd = byte == '\n' && m_previous == '\r';
    bool lastLine = false;
    if (byte == '\n') {
        lastLine = lineEnd && isEndOfFileRecord(m_line);
        m_line.clear();
    } else if (byte != '\r' && m_line.size() < 9) {
        m_line.append(byte);
    }
    m_previous = byte;

    if (++m_fill >= m_settings.bufferBytes && !m_holding) {
        m_holding = true;
        ++m_flowStops;
        Q_EMIT send(QByteArray(1, iface::kXoff));
        m_page.start();
    }

    if (lastLine) {
        endOfText();
        return;
    }
    if (lineEnd && !m_holding)
        m_endPause.start();
    else
        m_endPause.stop();
}

void UpdateLoader::onPageProcessed()
{
    m_fill = std::max(0, m_fill - m_settings.bufferBytes);
    m_spareUsed = 0;
    m_holding = false;
    Q_EMIT send(QByteArray(1, iface::kXon));
    if (m_verdictDue) {
        sendVerdict();
        return;
    }
    if (m_fill >= m_settings.bufferBytes) { // the host did not stop at once
        m_holding = true;
        ++m_flowStops;
        Q_EMIT send(QByteArray(1, iface::kXoff));
        m_page.start();
    } else if (m_previous == '\n' || m_lostSinceKept) {
        // After a line end, or after lost bytes (the last line end may be among
        // them), a pause ends the text.
        m_endPause.start();
    }
}

void UpdateLoader::endOfText()
{
    m_endPause.stop();
    if (m_holding)
        m_verdictDue = true; // after the buffer has been processed
    else
        sendVerdict();
}

void UpdateLoader::sendVerdict()
{
    const bool ok = m_headerValid && m_crc.value() == m_expectedCrc;
    reset();
    Q_EMIT send(QByteArray(ok ? iface::kLoaderOk : iface::kLoaderFailed));
    Q_EMIT finished(ok);
}

void UpdateLoader::abandon()
{
    const bool release = m_holding;
    reset();
    if (release)
        Q_EMIT send(QByteArray(1, iface::kXon));
    Q_EMIT abandoned();
}

} // namespace zt::sim
