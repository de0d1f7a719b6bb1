#include "uploader/core/updateengine.h"

#include "shared/interfacetable.h"
#include "shared/langtable.h"
#include "shared/registry.h"
#include "shared/serialports.h"
#include "shared/serverendpoint.h"
#include "uploader/core/updatetexts.h"

#include <QDir>
#include <QLoggingCategory>

#include <sys/ioctl.h>
#include <termios.h>

Q_LOGGING_CATEGORY(lcUpdate, "zt.uploader", QtWarningMsg)

// Flow control during the transfer
// ---------------------------------
// The loader pauses the sender with XOFF (0x13) and releases it with XON (0x11),
// and the rules of the transfer hang on seeing those bytes: an XOFF still in force
// when the clock's second changes breaks the update off, and after an XON the
// sender waits for one more change of the second before it goes on. With the
// kernel's software flow control (IXON, what QSerialPort::SoftwareControl sets),
// the tty layer swallows both bytes and merely stops its own output, so none of
// those rules could be kept: a loader that never sends XON would only show up as
// an output queue that does not drain. The port is therefore opened without any
// flow control in the driver, and XON/XOFF is done here: every received chunk
// sets XoffActive when it holds an XOFF and clears it when it holds an XON (so
// XON wins within one chunk).
//
// What may be on its way when an XOFF comes: every byte is written only after a
// check that nothing unread waits on the input (so an XOFF that has reached the
// port stops the very next byte), and the bytes are paced at the line rate of
// 57600 baud. The pacing matters where the driver's queue says nothing: a
// pseudo-terminal or a USB adapter takes any amount at once and reports its queue
// empty, and a sender that went by that alone would run far ahead of the line, so
// that most of what it sent would reach the loader after its XOFF. With the pacing
// the bytes not yet carried by the line never exceed what it carries in
// kLineBurstNs, a few bytes, which a loader's receive buffer takes after its XOFF.

namespace zt::uploader {

namespace {

constexpr int kWakeLimit = 2;        // whole wake-up sequence, in second changes
constexpr int kReadyLimit = 2;       // ">" after the wake-up
constexpr int kPreparingWait = 2;    // pause before the header
constexpr int kDrainLimit = 3;       // each byte leaving the driver
constexpr int kXoffLimit = 1;        // XOFF may not outlast the current second
constexpr int kVerdictLimit = 6;     // "$OK" / "$NO" after the last byte
constexpr int kServerQueryLimit = 2; // the server's status line
// RxText is only searched for ">", "$OK" and "$NO"; a device that floods the port
// must not grow it without end. The cut keeps the newest half, so a verdict split
// over two chunks survives it.
constexpr qsizetype kRxTextLimit = 64 * 1024;
// One byte on the line at 57600 baud, 10 bits with start and stop bit.
constexpr qint64 kByteNs = 10 * 1000000000LL / 57600;
// How far the writes may run ahead of the line: the timers that pace them wake
// about once a millisecond, and each wake sends what the line carried meanwhile.
constexpr qint64 kLineBurstNs = 1000000;

// What the driver (not Qt) still holds for the line; 0 where it cannot tell.
int driverOutputQueue(const QSerialPort &port)
{
    int queued = 0;
    if (::ioctl(static_cast<int>(port.handle()), TIOCOUTQ, &queued) != 0)
        return 0;
    return queued;
}

// What has come in but not been read yet; 0 where it cannot tell.
int driverInputQueue(const QSerialPort &port)
{
    int pending = 0;
    if (::ioctl(static_cast<int>(port.handle()), FIONREAD, &pending) != 0)
        return 0;
    return pending;
}

// Time the line needs for n bytes at 57600 baud, 10 bits a byte, in whole ms.
int lineTimeMs(int bytes)
{
    return qMax(1, (bytes * 10 * 1000 + 57599) / 57600);
}

QString withDots(int k)
{
    return text(k) + QLatin1String(" ...");
}

} // namespace

int progressPercent(qint64 position, qint64 fileSize)
{
    if (fileSize <= 0)
        return 100;
    return static_cast<int>(qMin<qint64>(100, position * 100 / fileSize));
}

UpdateEngine::UpdateEngine(SecondClock *clock, Prompter *notices, QWidget *owner, QObject *parent)
    : QObject(parent), m_clock(clock), m_notices(notices), m_owner(owner)
{
    connect(&m_port, &QSerialPort::readyRead, this, &UpdateEngine::onReadyRead);
    connect(&m_port, &QSerialPort::bytesWritten, this, [this] { m_changed.notify(); });
    connect(&m_port, &QSerialPort::errorOccurred, this, &UpdateEngine::onError);
    m_lineTimer.setSingleShot(true);
    m_lineTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_lineTimer, &QTimer::timeout, this, [this] { m_changed.notify(); });
    m_lineClock.start();
}

UpdateEngine::~UpdateEngine()
{
    closePort();
}

void UpdateEngine::End()
{
    m_ended = true;
    closePort();
}

void UpdateEngine::closePort()
{
    m_lineTimer.stop();
    if (m_port.isOpen())
        m_port.close();
    m_changed.notify();
}

bool UpdateEngine::openPort(int n)
{
    m_portLost = false;
    // No driver flow control, also for the transfer: see the note at the top.
    const bool open = openSuitePort(m_port, n, Handshake::None);
    qCDebug(lcUpdate) << "port" << n << (open ? "open" : "cannot be opened");
    return open;
}

void UpdateEngine::onReadyRead()
{
    const QByteArray chunk = m_port.readAll();
    m_rxText += chunk;
    if (m_rxText.size() > kRxTextLimit)
        m_rxText.remove(0, m_rxText.size() - kRxTextLimit / 2);
    if (chunk.contains(iface::kXoff)) {
        m_xoffActive = true;
        m_xoffSeen = true;
    }
    if (chunk.contains(iface::kXon))
        m_xoffActive = false;
    m_changed.notify();
}

void UpdateEngine::onError(QSerialPort::SerialPortError error)
{
    if (!m_port.isOpen() || !isPortLost(error))
        return;
    qCDebug(lcUpdate) << "port lost:" << m_port.errorString();
    m_portLost = true;
    closePort();
}

UpdateEngine::TransferEnd UpdateEngine::brokenOff() const
{
    return m_portLost || !m_port.isOpen() ? TransferEnd::PortLost : TransferEnd::TimedOut;
}

void UpdateEngine::message(MessageIcon icon, const QString &text)
{
    // After End the window is gone; a box about the broken-off update would only
    // puzzle the user.
    if (m_ended)
        return;
    Prompter::Icon shown = Prompter::Icon::Critical;
    switch (icon) {
    case MessageIcon::Information:
        shown = Prompter::Icon::Information;
        break;
    case MessageIcon::Warning:
        shown = Prompter::Icon::Warning;
        break;
    case MessageIcon::Error:
        break;
    }
    Prompter &notices = m_notices ? *m_notices : prompter();
    notices.message(m_owner, QLatin1String(kWindowTitle), text, shown);
}

void UpdateEngine::setState(const QString &text)
{
    if (text == m_state)
        return;
    m_state = text;
    Q_EMIT stateChanged(text);
}

void UpdateEngine::setProgress(int percent)
{
    if (percent == m_progress)
        return;
    m_progress = percent;
    Q_EMIT progressChanged(percent);
}

void UpdateEngine::closingSteps()
{
    setState(withDots(kTextFinished));
    setState(QString());
    setProgress(0);
}

QCoro::Task<bool> UpdateEngine::waitUntil(std::function<bool()> done, int secondChanges,
                                          std::optional<qint64> since)
{
    // A closed port ends every wait: nothing it waits for can come any more.
    bool held = false;
    co_await zt::waitUntil(
        m_changed, m_clock,
        [this, &held, &done] {
            held = done();
            return held || !m_port.isOpen();
        },
        secondChanges, since);
    co_return held;
}

bool UpdateEngine::outputDrained()
{
    if (m_port.bytesToWrite() > 0)
        return false; // Qt's own buffer: bytesWritten tells when it moves on
    const int queued = driverOutputQueue(m_port);
    if (queued <= 0)
        return true;
    // Nothing signals when the driver has sent what it holds; look again when the
    // line should have carried it (a USB adapter holds a byte for about 1 ms).
    if (!m_lineTimer.isActive())
        m_lineTimer.start(lineTimeMs(queued));
    return false;
}

bool UpdateEngine::inputRead()
{
    return m_port.bytesAvailable() == 0 && driverInputQueue(m_port) == 0;
}

bool UpdateEngine::lineReady()
{
    const qint64 now = m_lineClock.nsecsElapsed();
    m_lineFreeNs = qMax(m_lineFreeNs, now - kLineBurstNs);
    if (m_lineFreeNs <= now)
        return true;
    if (!m_lineTimer.isActive())
        m_lineTimer.start(static_cast<int>((m_lineFreeNs - now + 999999) / 1000000));
    return false;
}

QCoro::Task<bool> UpdateEngine::writeDrained(char byte, int secondChanges,
                                             std::optional<qint64> since)
{
    if (!m_port.isOpen() || m_port.write(&byte, 1) != 1)
        co_return false;
    m_lineFreeNs = qMax(m_lineFreeNs, m_lineClock.nsecsElapsed() - kLineBurstNs) + kByteNs;
    co_return co_await waitUntil([this] { return outputDrained(); }, secondChanges, since);
}

QCoro::Task<bool> UpdateEngine::probe(int port)
{
    const bool found = co_await wakeLoader(port);
    closePort();
    co_return found;
}

QCoro::Task<bool> UpdateEngine::wakeLoader(int port)
{
    if (!openPort(port) || !dsrHigh(m_port))
        co_return false;
    // RxText is cleared before the wake-up rather than after it: a loader may answer
    // before the last of the 200 bytes has left, and that ">" must not be lost.
    m_rxText.clear();
    const qint64 wakeStart = m_clock->seconds();
    for (int i = 0; i < iface::kLoaderWakeCount; ++i) {
        if (!co_await writeDrained(iface::kLoaderWakeByte, kWakeLimit, wakeStart))
            co_return false;
    }
    co_return co_await waitUntil([this] { return m_rxText.contains(iface::kLoaderReady); },
                                 kReadyLimit);
}

QCoro::Task<int> UpdateEngine::findDevice()
{
    setState(withDots(kTextLooking));
    PortSearch ports{
        QLatin1String(kUpdaterSettingsKey),
        [this](int n) { return probe(n); },
        [this](int n) {
            setState(text(kTextLooking) + QLatin1String(" ... ") + QString::number(n));
        },
        [this](int n) { return openPort(n); },
        [this] { return m_ended; },
    };
    const int found = co_await searchPort(std::move(ports));
    qCDebug(lcUpdate) << "loader on port" << found;
    co_return found;
}

QCoro::Task<UpdateEngine::TransferEnd> UpdateEngine::transfer(PreparedUpdate update)
{
    setState(withDots(kTextPreparing));
    co_await waitUntil([] { return false; }, kPreparingWait);

    setState(withDots(kTextUpdating));
    const QByteArray header = updateHeader(update);
    for (char c : header) {
        if (m_port.write(&c, 1) != 1)
            co_return brokenOff();
        m_lineFreeNs = qMax(m_lineFreeNs, m_lineClock.nsecsElapsed()) + kByteNs;
    }
    if (!co_await waitUntil([this] { return outputDrained(); }, kDrainLimit))
        co_return brokenOff();

    setProgress(0);
    m_xoffActive = false;
    m_xoffSeen = false;
    int shown = 0;
    const QByteArray &data = update.UpdateData;
    for (qsizetype i = 0; i < data.size(); ++i) {
        for (;;) {
            if (!co_await waitUntil([this] { return lineReady(); }, kDrainLimit))
                co_return brokenOff();
            // The check right before the write: whatever has arrived is read first,
            // so that an XOFF on its way in stops this byte.
            if (!co_await waitUntil([this] { return inputRead(); }, kDrainLimit))
                co_return brokenOff();
            // An XOFF that came and went between two bytes (the XON right behind
            // it) still holds the line until the next second, as one still active.
            if (!m_xoffActive && !m_xoffSeen)
                break;
            if (m_xoffActive && !co_await waitUntil([this] { return !m_xoffActive; }, kXoffLimit))
                co_return brokenOff();
            m_xoffSeen = false;
            // Released: go on only with the next change of the second.
            Q_EMIT waitingForNextSecond();
            co_await waitUntil([] { return false; }, 1);
            if (!m_port.isOpen())
                co_return brokenOff();
            // The line has been idle meanwhile: no burst to catch up on.
            m_lineFreeNs = m_lineClock.nsecsElapsed();
        }
        if (!co_await writeDrained(data[i], kDrainLimit))
            co_return brokenOff();
        const int percent = progressPercent(i + 1, update.fileSize);
        setProgress(percent);
        if (percent != shown) {
            shown = percent;
            setState(text(kTextUpdating) + QLatin1String(" ... ") + QString::number(percent) +
                     QLatin1Char('%'));
        }
    }

    const bool verdict = co_await waitUntil(
        [this] {
            return m_rxText.contains(iface::kLoaderOk) || m_rxText.contains(iface::kLoaderFailed);
        },
        kVerdictLimit);
    if (!verdict)
        co_return brokenOff();
    const bool accepted = m_rxText.contains(iface::kLoaderOk);
    closePort();
    co_return accepted ? TransferEnd::Accepted : TransferEnd::Rejected;
}

QCoro::Task<UpdateResult> UpdateEngine::StartUpdate(QString selectedFile)
{
    if (m_running)
        co_return UpdateResult::Busy;
    m_running = true;
    Q_EMIT runningChanged(true);
    const UpdateResult result = co_await run(std::move(selectedFile));
    m_running = false;
    Q_EMIT runningChanged(false);
    co_return result;
}

QCoro::Task<UpdateResult> UpdateEngine::run(QString selectedFile)
{
    using Icon = MessageIcon;
    if (selectedFile.isEmpty()) {
        message(Icon::Error, text(kTextNoFile));
        co_return UpdateResult::NoFile;
    }

    setState(text(kTextProcessing) + QLatin1String(" ... "));
    setProgress(0);
    const PreparedUpdate update = prepareUpdateFile(selectedFile, m_acceptAllFiles);
    const QString shownPath = QDir::toNativeSeparators(selectedFile);
    switch (update.status) {
    case PreparedUpdate::Status::Ok:
        break;
    case PreparedUpdate::Status::CannotRead:
        message(Icon::Error,
                text(kTextUnreadable).arg(shownPath) + QLatin1Char('\n') + update.reason);
        setState(QString());
        co_return UpdateResult::UnreadableFile;
    case PreparedUpdate::Status::TooLarge:
        message(Icon::Error, text(kTextTooLarge).arg(shownPath));
        setState(QString());
        co_return UpdateResult::InvalidFile;
    case PreparedUpdate::Status::NotUpdateFile:
        message(Icon::Error, text(kTextInvalidFile));
        setState(QString());
        co_return UpdateResult::InvalidFile;
    }

    m_rxText.clear();
    // A server that holds a serial port keeps the update from it; the box asks the
    // user to stop the server before the search begins. A stopped server holds no
    // port and is no reason to warn; one that says nothing usable may hold one.
    const ServerQuery server = co_await queryServer(m_clock, kServerQueryLimit);
    if (m_ended)
        co_return UpdateResult::Ended;
    if (server.running && (!server.status || server.status->holdsPort()))
        message(Icon::Warning, text(kTextServerHoldsPort));

    const int found = co_await findDevice();
    if (m_ended)
        co_return UpdateResult::Ended;
    if (found == 0) {
        message(Icon::Error, text(kTextNoDevice));
        closingSteps();
        co_return UpdateResult::NoDevice;
    }

    const TransferEnd end = co_await transfer(update);
    if (m_ended)
        co_return UpdateResult::Ended;
    switch (end) {
    case TransferEnd::Accepted:
        message(Icon::Information, text(kTextSuccess));
        closingSteps();
        co_return UpdateResult::Success;
    case TransferEnd::Rejected:
        message(Icon::Error, text(kTextFailed) + QLatin1Char('\n') + text(kTextTryAgain));
        closingSteps();
        co_return UpdateResult::Rejected;
    case TransferEnd::TimedOut:
    case TransferEnd::PortLost:
        break;
    }
    // Broken off. The port stays as it is; the next update closes and reopens it.
    message(Icon::Error, text(kTextAborted) + QLatin1Char('\n') +
                             text(end == TransferEnd::TimedOut ? kTextTimeout : kTextPortLost));
    setState(QString());
    setProgress(0);
    co_return UpdateResult::Aborted;
}

} // namespace zt::uploader
