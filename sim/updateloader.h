// The interface's update loader, entered after the wake-up bytes (a run of 0xC8).
//
//   host: 0xC8 x 200            loader: ">" once the run has ended
//   host: header, 5 characters  mode digit '0'/'1', CRC high and low as 4 hex digits
//   host: update text           Intel HEX lines, each ending CR LF
//   loader: XOFF / XON          while its receive buffer is being processed
//   loader: "$OK" or "$NO"      the CRC of the text (all of it but the final LF)
//
// The receive buffer: XOFF goes out when it is full; a few bytes more fit (what was
// on its way when the XOFF left), and a byte that comes when there is no room at all
// is lost, so the CRC fails and the verdict is "$NO".
//
// End of the text: the host sends no length, and the final line ends CR LF like every
// other one (its CR is covered by the CRC, its LF is not). The loader takes the LF
// that closes the end-of-file record (record type 01) as the end; should the text carry
// no such record, a pause of kEndPauseMs after a complete line ends it instead. That
// pause is longer than the second that a sender may wait after each XON.
#pragma once

#include "shared/crc16.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

namespace zt::sim {

class UpdateLoader : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        int bufferBytes = 64; // receive buffer; XOFF when it is full
        int xoffMs = 5;       // time it takes to process a full buffer
        bool corrupt = false; // flip a bit of the first data byte, so the CRC fails
    };

    // Silence after the last wake-up byte before ">" is sent. The host clears what it
    // has received once it has written all 200 bytes, so ">" must come after that.
    static constexpr int kWakeQuietMs = 50;
    static constexpr int kEndPauseMs = 2000;
    // A loader that hears nothing for this long goes back to normal operation.
    static constexpr int kAbandonMs = 10000;
    // Wake-up bytes in a row that mean "start the loader" (200 are sent).
    static constexpr int kWakeRun = 10;
    // Room behind a full buffer for what the host sent before it heard the XOFF.
    static constexpr int kSpareBytes = 32;

    explicit UpdateLoader(Settings settings, QObject *parent = nullptr);

    bool isActive() const { return m_state != State::Idle; }
    // The wake-up run has been seen: the loader takes over the line.
    void start();
    // Takes what the host sent. Returns the bytes it does not take because it has
    // given up (the host did not follow with a header) or has finished: they belong to
    // normal operation again. hostWarned: the host had this loader's XOFF before it
    // sent these bytes, so that what finds no room is lost; bytes that were on their
    // way anyway are kept.
    QByteArray feed(const QByteArray &bytes, bool hostWarned = true);
    // The line went away: back to normal operation without a word.
    void reset();

    int flowStops() const { return m_flowStops; }
    // Data bytes that came while the sender was held: a sender that ignores XOFF.
    int overrun() const { return m_overrun; }
    // Data bytes that found the buffer full and were lost.
    int lost() const { return m_lost; }

Q_SIGNALS:
    void send(const QByteArray &bytes);
    // The verdict has been sent; the interface is back in normal operation.
    void finished(bool ok);
    // Gave up without a verdict; back in normal operation.
    void abandoned();

private:
    enum class State { Idle, Waking, Header, Data };

    void takeData(char byte, bool hostWarned);
    void endOfText();
    void sendVerdict();
    void onPageProcessed();
    void abandon();

    Settings m_settings;
    State m_state = State::Idle;
    int m_wakeRun = 0;

    QByteArray m_header;
    quint16 m_expectedCrc = 0;
    bool m_headerValid = false;

    Crc16 m_crc;
    bool m_pendingLf = false; // the last LF is counted only once another byte follows
    bool m_firstDataByte = true;
    QByteArray m_line; // the start of the current line, enough to see its record type
    char m_previous = 0;

    int m_fill = 0;         // bytes in the receive buffer
    bool m_holding = false; // XOFF sent, XON still due
    bool m_verdictDue = false;
    int m_flowStops = 0;
    int m_overrun = 0;
    int m_lost = 0;
    int m_spareUsed = 0;          // of kSpareBytes, in the current hold
    bool m_lostSinceKept = false; // the bytes since the last one kept were lost

    QTimer m_wakeQuiet;
    QTimer m_page;
    QTimer m_endPause;
    QTimer m_abandon;
};

} // namespace zt::sim
