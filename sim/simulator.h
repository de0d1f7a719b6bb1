// zt-sim's interface as a whole: the pseudo-terminal that stands for the USB port,
// the command station that answers each request frame, the update loader, and the
// world they share. Tests and the console use this class; main.cpp only wires it to
// the command line, stdin and the signals.
#pragma once

#include "sim/commandstation.h"
#include "sim/framereader.h"
#include "sim/outputline.h"
#include "sim/pseudoterminal.h"
#include "sim/receiveline.h"
#include "sim/updateloader.h"
#include "sim/world.h"

#include <QLoggingCategory>
#include <QObject>
#include <QTimer>

#include <deque>

Q_DECLARE_LOGGING_CATEGORY(lcSimTraffic)

namespace zt::sim {

struct Options
{
    int port = 1;
    QString portDir;      // empty: the suite's port directory
    bool fast = false;    // no pacing at the line rate, in either direction
    int serviceMs = 1000; // duration of a programming-track operation
    UpdateLoader::Settings loader;
};

class Simulator : public QObject
{
    Q_OBJECT
public:
    // A frame that stops arriving half-way is dropped after this much silence.
    static constexpr int kFrameIdleMs = 250;
    // Requests that may wait behind a running one; more are lost.
    static constexpr size_t kMaxQueuedRequests = 64;
    // The transmit buffer of a USB serial driver.
    static constexpr qsizetype kMaxHeldInput = 4096;

    Simulator(Options options, World world, QObject *parent = nullptr);
    ~Simulator() override;

    // Publishes a fresh pseudo-terminal as port<N> ("USB plugged in").
    bool plug();
    // Closes it and removes the link: the host sees a hang-up, as when the cable is pulled.
    void unplug();
    bool isPlugged() const { return m_pty.isOpen(); }
    QString slavePath() const { return m_pty.slavePath(); }
    QString linkPath() const { return m_pty.linkPath(); }
    QString errorString() const { return m_pty.errorString(); }
    const Options &options() const { return m_options; }

    World &world() { return m_world; }
    const World &world() const { return m_world; }

    // Changes of the layout that the command station announces with a broadcast.
    void powerOff();
    void emergencyStop();
    void resume();
    // Another handheld takes the locomotive.
    void takeOver(int address);

    // Traffic since start: what the host sent, and how many requests got their answer.
    qint64 bytesReceived() const { return m_bytesReceived; }
    qint64 requestsAnswered() const { return m_requestsAnswered; }

    bool inLoaderMode() const { return m_loader.isActive(); }
    int loaderFlowStops() const { return m_loader.flowStops(); }
    int loaderOverrun() const { return m_loader.overrun(); }
    // Update bytes that came while the loader's buffer was full, and were lost.
    int loaderLost() const { return m_loader.lost(); }
    // Nothing half-received, queued, running or still to be sent.
    bool isIdle() const;

Q_SIGNALS:
    void requestAnswered(const QByteArray &request, const QByteArray &answer);
    void broadcastSent(const QByteArray &message);
    void loaderStarted();
    void loaderFinished(bool ok);

private:
    void onReceived(const QByteArray &bytes);
    void process(const QByteArray &bytes);
    void sendFromLoader(const QByteArray &bytes);
    void releaseHeldInput();
    void takeNormal(const QByteArray &bytes);
    void processNormal(QByteArray rest);
    void takeFromLine(char byte, qint64 arrivalNs);
    void onLineWritten(const QByteArray &bytes);
    void enterLoader();
    void enqueue(const std::vector<QByteArray> &messages);
    void processNext();
    void deliver(const QByteArray &request, const Outcome &outcome);
    void sendBroadcast(const QByteArray &message);
    void forget();

    Options m_options;
    World m_world;
    CommandStation m_station{m_world};
    PseudoTerminal m_pty;
    OutputLine m_output;
    FrameReader m_reader;
    UpdateLoader m_loader;
    // What the host sends to the update loader comes down this line.
    ReceiveLine m_loaderLine;
    // When the loader's XOFF was written to the line (-1: none in force); what the
    // host sends after that and finds no room is lost.
    qint64 m_xoffWrittenNs = -1;
    int m_wakeRun = 0;
    // What the host's serial driver would keep in its transmit buffer while the
    // loader holds it with XOFF (see sendFromLoader).
    bool m_holdInput = false;
    QByteArray m_heldInput;
    qint64 m_bytesReceived = 0;
    qint64 m_requestsAnswered = 0;

    QTimer m_frameIdle;
    QTimer m_service;
    std::deque<QByteArray> m_requests;
    bool m_busy = false;
    QByteArray m_serviceRequest;
    Outcome m_serviceOutcome;
};

} // namespace zt::sim
