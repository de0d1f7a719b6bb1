// A pseudo-terminal published as a numbered serial port of the suite: the master
// side is ours, the slave side is what the server or the uploader opens as the
// "device" through $ZT_PORT_DIR/port<n>.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace zt::sim {

class PseudoTerminal : public QObject
{
    Q_OBJECT
public:
    explicit PseudoTerminal(QObject *parent = nullptr);
    ~PseudoTerminal() override;

    // Opens a fresh pseudo-terminal in raw mode and links portDir/port<n> to it.
    // Returns false (with errorString()) when that is not possible.
    bool open(const QString &portDir, int port);
    // Removes the link and closes the terminal: the other side sees a hang-up,
    // as when a USB interface is pulled.
    void close();

    bool isOpen() const { return m_master >= 0; }
    QString slavePath() const { return m_slavePath; }
    QString linkPath() const { return m_linkPath; }
    QString errorString() const { return m_error; }

    // Writes all bytes (the master never blocks for long: the slave side reads).
    void write(const QByteArray &bytes);

    // The slave side's software flow control as the line discipline sees it.
    bool slaveUsesXonXoff() const;

Q_SIGNALS:
    void received(const QByteArray &bytes);

private:
    void onReadable();

    int m_master = -1;
    // Kept open so that the master never sees a hang-up while no one else has the
    // slave open (the master would otherwise report readable without end).
    int m_slaveKeeper = -1;
    QSocketNotifier *m_notifier = nullptr;
    QString m_slavePath;
    QString m_linkPath;
    QString m_error;
};

} // namespace zt::sim
