// zt-server without a window, for an always-on machine beside the layout: serves
// at once, searches again every few seconds while no interface is there, and logs
// each change of state as one line on standard error.
#pragma once

#include "server/core/servercontroller.h"

#include <QObject>
#include <QTimer>

namespace zt::server {

// Writes one line of the headless log to standard error: local time, "zt-server: ",
// the text. A line that cannot be written (the reader has gone) is dropped.
void writeLogLine(const QString &line);

class HeadlessServer : public QObject
{
    Q_OBJECT
public:
    explicit HeadlessServer(ServerController *controller, QObject *parent = nullptr);

    void start();

    // Seconds between two searches while no interface is found.
    static constexpr int kRetrySeconds = 3;

private:
    void log(const QString &line);
    void tryStart();

    void logCounts();

    ServerController *m_controller;
    QTimer m_retry;
    // A storm of connects must not become a storm of log lines: the client counts
    // are logged at most once a second, the latest counts at the end of it.
    QTimer m_countsPause;
    bool m_countsPending = false;
    int m_commandClients = 0;
    int m_broadcastClients = 0;
    QString m_lastCounts;
    ServerController::State m_lastState = ServerController::State::Stopped;
    // Between failed searches only the outcome is worth a line.
    bool m_retrying = false;
};

} // namespace zt::server
