/*
 * Opens a nonblocking pseudo-terminal master and sets its slave side to raw mode at 57600 baud
 * through a slave descriptor that stays open. It publishes the slave through a symbolic link named
 * port<n> in the port directory. A socket notifier on the master turns what the host writes into
 * received signals, and write pushes bytes into the master. open begins with close, so a second
 * open replaces the first terminal; close removes the link and releases the notifier and both
 * descriptors.
 */
#include "sim/pseudoterminal.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace zt::sim {

PseudoTerminal::PseudoTerminal(QObject *parent) : QObject(parent) {}

PseudoTerminal::~PseudoTerminal()
{
    close();
}

bool PseudoTerminal::open(const QString &portDir, int port)
{
    close();
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    // Whichever of the three calls failed set errno; close then releases any master descriptor
    // already obtained.
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        close();
        return false;
    }
    m_slavePath = QString::fromLocal8Bit(::ptsname(m_master));
    // If this open fails, the link is still made; only the raw-mode setting below is skipped.
    m_slaveKeeper = ::open(m_slavePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    if (m_slaveKeeper >= 0 && ::tcgetattr(m_slaveKeeper, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B57600);
        ::tcsetattr(m_slaveKeeper, TCSANOW, &tio);
    }

    QDir().mkpath(portDir);
    m_linkPath = QDir(portDir).filePath(QStringLiteral("port%1").arg(port));
    // A link left from an earlier run would make QFile::link fail, so it is removed first.
    QFile::remove(m_linkPath);
    if (!QFile::link(m_slavePath, m_linkPath)) {
        m_error = QStringLiteral("cannot create %1").arg(m_linkPath);
        close();
        return false;
    }

    m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PseudoTerminal::onReadable);
    return true;
}

void PseudoTerminal::close()
{
    if (!m_linkPath.isEmpty()) {
        QFile::remove(m_linkPath);
        m_linkPath.clear();
    }
    // The notifier goes before the master is closed, so it never watches a closed descriptor.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_slaveKeeper >= 0)
        ::close(m_slaveKeeper);
    m_slaveKeeper = -1;
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

void PseudoTerminal::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (m_master >= 0 && done < bytes.size()) {
        // A partial write advances done and the loop sends the rest; EINTR retries the same write.
        const ssize_t n = ::write(m_master, bytes.constData() + done, bytes.size() - done);
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EAGAIN) {
            // The slave's input queue is full: nobody reads it. Drop the rest, as a
            // device would overrun a host that does not read.
            return;
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

bool PseudoTerminal::slaveUsesXonXoff() const
{
    termios tio{};
    // Asks the terminal each time, so it reflects whatever the program on the slave side set after
    // opening the port.
    return m_slaveKeeper >= 0 && ::tcgetattr(m_slaveKeeper, &tio) == 0 && (tio.c_iflag & IXON);
}

void PseudoTerminal::onReadable()
{
    char buffer[4096];
    // One read per notification; data left over makes the notifier fire again.
    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
    if (n > 0)
        Q_EMIT received(QByteArray(buffer, static_cast<int>(n)));
    else if (n < 0 && errno != EAGAIN && errno != EINTR)
        m_notifier->setEnabled(false); // hung up; a new open() starts afresh
}

} // namespace zt::sim
