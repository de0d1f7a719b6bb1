#include "bridge.h"

#include "clientsession.h"
#include "interfacetable.h"
#include "secondclock.h"
#include "speed.h"
#include "status.h"
#include "tcpclient.h"

#include <QLoggingCategory>
#include <QTcpSocket>

#include <algorithm>

Q_LOGGING_CATEGORY(lcBridge, "zt.withrottle.bridge", QtWarningMsg)

namespace zt::withrottle {

using namespace tramix;

struct Bridge::Phone
{
    QTcpSocket *socket = nullptr;
    LineReader reader;
    QString name;
    QString id;
    bool heartbeat = false;
    qint64 lastLine = 0;
    bool stoppedForSilence = false;
};

Bridge::Snapshot Bridge::Loco::now() const
{
    return Snapshot{value, (speedByte & kForwardBit) != 0, steps, functions};
}

Bridge::Bridge(ClientSession &session, SecondClock *clock, QObject *parent)
    : QObject(parent), m_session(session), m_client(session.client()), m_clock(clock)
{
    if (!m_clock) {
        m_ownClock = std::make_unique<SystemSecondClock>();
        m_clock = m_ownClock.get();
    }
    connect(&m_server, &QTcpServer::newConnection, this, &Bridge::onNewConnection);
    connect(&m_client, &TCP_Client::commandStateChanged, this, &Bridge::onCommandState);
    connect(&m_session, &ClientSession::broadcastReceived, this, &Bridge::onBroadcast);
    connect(m_clock, &SecondClock::secondChanged, this, &Bridge::onSecond);
}

Bridge::~Bridge()
{
    for (auto &[socket, phone] : m_phones)
        socket->disconnect(this);
}

bool Bridge::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

int Bridge::speedRequestsSent(int address) const
{
    const auto it = m_locos.find(address);
    return it == m_locos.end() ? 0 : it->second.speedRequests;
}

// ---------------------------------------------------------------------------
// Phones

void Bridge::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (m_phones.size() >= kMaxPhones) {
            socket->write(
                QByteArrayLiteral("HMThis bridge serves 32 phones at most; try again later.\n"));
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
            continue;
        }
        auto phone = std::make_unique<Phone>();
        phone->socket = socket;
        phone->lastLine = m_clock->seconds();
        // Qt keeps at most this much unread; the reader takes everything at once anyway.
        socket->setReadBufferSize(64 * 1024);
        // State lines go out at once: the phone must not wait for its own delayed
        // acknowledgement before it sees the locomotive it acquired.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        Phone *p = phone.get();
        m_phones.emplace(socket, std::move(phone));
        connect(socket, &QTcpSocket::readyRead, this, [this, p] { onReadyRead(p); });
        connect(socket, &QTcpSocket::disconnected, this, [this, p] { dropPhone(p, true); });
        qCDebug(lcBridge) << "phone connected from" << socket->peerAddress();
        sendGreeting(*p);
        Q_EMIT phoneCountChanged(phoneCount());
    }
}

void Bridge::sendGreeting(Phone &phone)
{
    sendTo(phone, QStringLiteral("VN2.0"));
    sendTo(phone, rosterLine(m_roster));
    sendTo(phone, powerLine(m_power));
    sendTo(phone, heartbeatLine(kHeartbeatSeconds));
}

void Bridge::sendTo(Phone &phone, const QString &line)
{
    if (phone.socket->state() != QAbstractSocket::ConnectedState)
        return;
    // A phone that does not read must not make the bridge hold its lines forever.
    if (phone.socket->bytesToWrite() > kMaxPendingOutput) {
        qCDebug(lcBridge) << "phone does not read; cut off";
        QMetaObject::invokeMethod(
            this,
            [this, s = phone.socket] {
                if (const auto it = m_phones.find(s); it != m_phones.end())
                    dropPhone(it->second.get(), true);
            },
            Qt::QueuedConnection);
        return;
    }
    phone.socket->write(line.toUtf8() + '\n');
}

void Bridge::onReadyRead(Phone *phone)
{
    const QPointer<QTcpSocket> socket = phone->socket;
    const QStringList lines = phone->reader.feed(socket->readAll());
    for (const QString &line : lines) {
        handleLine(*phone, line);
        // A line may have ended the phone (Q).
        if (!socket || !m_phones.count(socket))
            return;
    }
    if (phone->reader.overflow()) {
        qCDebug(lcBridge) << "phone sent an overlong line; cut off";
        dropPhone(phone, true);
    }
}

void Bridge::dropPhone(Phone *phone, bool vanished)
{
    const auto it = m_phones.find(phone->socket);
    if (it == m_phones.end())
        return;
    // A phone that vanished without Q may have left a train running: it is stopped.
    for (auto &[address, loco] : m_locos) {
        bool held = false;
        for (const Holder &h : std::as_const(loco.holders))
            held = held || h.phone == phone;
        if (!held)
            continue;
        loco.holders.removeIf([phone](const Holder &h) { return h.phone == phone; });
        if (vanished)
            stopLoco(loco);
    }
    QTcpSocket *socket = phone->socket;
    socket->disconnect(this);
    m_phones.erase(it);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    else
        socket->disconnectFromHost();
    Q_EMIT phoneCountChanged(phoneCount());
}

void Bridge::handleLine(Phone &phone, const QString &line)
{
    phone.lastLine = m_clock->seconds();
    phone.stoppedForSilence = false;
    const Command c = parseLine(line);
    switch (c.kind) {
    case Command::Name:
        phone.name = c.text.left(64);
        // Apps send their name again with each heartbeat and expect the period back.
        sendTo(phone, heartbeatLine(kHeartbeatSeconds));
        break;
    case Command::HardwareId:
        phone.id = c.text.left(64);
        break;
    case Command::Quit:
        dropPhone(&phone, false);
        break;
    case Command::HeartbeatOn:
        phone.heartbeat = true;
        break;
    case Command::HeartbeatOff:
        phone.heartbeat = false;
        break;
    case Command::Power:
        // Without an answer awaited, as the throttle's stop button; the station's
        // broadcast then tells every phone.
        m_client.send((c.power ? iface::kResume : iface::kStopAll).text());
        break;
    case Command::Acquire:
        acquire(phone, c);
        break;
    case Command::Steal:
        steal(phone, c);
        break;
    case Command::Release:
        release(phone, c);
        break;
    case Command::Action:
        action(phone, c);
        break;
    case Command::Unknown:
        break;
    }
}

// ---------------------------------------------------------------------------
// Acquire, steal, release

Bridge::Loco &Bridge::loco(int address)
{
    Loco &l = m_locos[address];
    l.address = address;
    return l;
}

void Bridge::acquire(Phone &phone, const Command &c)
{
    Loco &l = loco(c.key.address);
    for (const Holder &h : std::as_const(l.holders)) {
        if (h.phone == &phone && h.throttle == c.throttle) {
            // Already on this throttle: the app asks again, it gets the state again.
            sendTo(phone, acquiredLine(c.throttle, c.keyText));
            sendState(h, l);
            return;
        }
        if (h.phone != &phone) {
            sendTo(phone, stealLine(c.throttle, c.keyText));
            return;
        }
    }
    l.holders.append(Holder{&phone, c.throttle, c.keyText, false});
    sendTo(phone, acquiredLine(c.throttle, c.keyText));
    // The state comes from the station; the read announces it to the new holder.
    enqueue(l, Job{Job::ReadState, {}});
}

void Bridge::steal(Phone &phone, const Command &c)
{
    Loco &l = loco(c.key.address);
    const QList<Holder> others = l.holders;
    for (const Holder &h : others)
        if (h.phone != &phone)
            releaseHolder(l, h.phone, h.throttle, true);
    acquire(phone, c);
}

void Bridge::releaseHolder(Loco &l, Phone *phone, const QString &throttle, bool tellPhone)
{
    for (qsizetype i = 0; i < l.holders.size(); ++i) {
        const Holder h = l.holders[i];
        if (h.phone != phone || h.throttle != throttle)
            continue;
        l.holders.removeAt(i);
        if (tellPhone)
            sendTo(*phone, releasedLine(h.throttle, h.key));
        return;
    }
}

void Bridge::release(Phone &phone, const Command &c)
{
    for (auto &[address, l] : m_locos) {
        if (!c.key.all && address != c.key.address)
            continue;
        releaseHolder(l, &phone, c.throttle, true);
    }
}

// ---------------------------------------------------------------------------
// Actions

void Bridge::action(Phone &phone, const Command &c)
{
    const Action a = parseAction(c.text);
    if (a.kind == Action::None)
        return;
    for (auto &[address, l] : m_locos) {
        if (!c.key.all && address != c.key.address)
            continue;
        for (const Holder &h : std::as_const(l.holders))
            if (h.phone == &phone && h.throttle == c.throttle) {
                const Holder holder = h;
                actOn(phone, l, holder, a);
                break;
            }
    }
}

void Bridge::actOn(Phone &phone, Loco &l, const Holder &holder, const Action &a)
{
    switch (a.kind) {
    case Action::Speed:
        l.value = a.value;
        l.speedByte =
            (l.speedByte & kForwardBit) | (l.steps ? speedCodeForValue(l.steps, a.value) : 0);
        enqueue(l, Job{Job::Speed, {}});
        break;
    case Action::Direction:
        l.speedByte = a.value ? (l.speedByte | kForwardBit) : (l.speedByte & ~kForwardBit);
        enqueue(l, Job{Job::Speed, {}});
        break;
    case Action::Stop:
    case Action::Idle:
        stopLoco(l);
        return; // stopLoco publishes
    case Action::FunctionKey: {
        const bool momentary = isSet(l.momentary, a.function);
        if (a.value) {
            // A latching function toggles on each press, a momentary one is on
            // while its button is held.
            assign(l.functions, a.function, momentary ? true : !isSet(l.functions, a.function));
        } else {
            if (!momentary)
                break;
            assign(l.functions, a.function, false);
        }
        enqueue(l, Job{Job::Line, groupLine(a.function, l.address, l.functions)});
        break;
    }
    case Action::ForceFunction:
        assign(l.functions, a.function, a.value);
        enqueue(l, Job{Job::Line, groupLine(a.function, l.address, l.functions)});
        break;
    case Action::StepMode:
        // As the throttle's selector: the mode changes at stop, and a stop in the
        // new mode goes out. Long addresses know only 28 and 128 steps.
        if (selectorItems(QString::number(l.address)).contains(stepsItem(a.value))) {
            l.steps = a.value;
            l.value = 0;
            l.speedByte &= kForwardBit;
            enqueue(l, Job{Job::Speed, {}});
        } else {
            sendTo(phone, stateLine(holder.throttle, holder.key,
                                    QStringLiteral("s%1").arg(modeCodeFromSteps(l.steps))));
        }
        break;
    case Action::Query: {
        Snapshot none;
        none.value = -1;
        none.steps = -1;
        none.forward = !l.now().forward;
        for (const QString &line : stateLines(holder, l, &none)) {
            const QString what = line.mid(line.indexOf(QLatin1String(kKeySeparator)) + 3);
            if (what.startsWith(QLatin1Char(a.query)))
                sendTo(phone, line);
        }
        return;
    }
    case Action::None:
        return;
    }
    publish(l);
}

void Bridge::stopLoco(Loco &l)
{
    l.value = 0;
    l.speedByte &= kForwardBit;
    enqueue(l, Job{Job::Speed, {}});
    publish(l);
}

// ---------------------------------------------------------------------------
// What the phones are told

QStringList Bridge::stateLines(const Holder &h, const Loco &l, const Snapshot *since) const
{
    QStringList lines;
    const Snapshot now = l.now();
    for (int k = 0; k < kFunctionCount; ++k)
        if (!since || isSet(since->functions, k) != isSet(now.functions, k))
            lines << stateLine(h.throttle, h.key,
                               QStringLiteral("F%1%2").arg(isSet(now.functions, k) ? 1 : 0).arg(k));
    if (!since || since->value != now.value)
        lines << stateLine(h.throttle, h.key, QStringLiteral("V%1").arg(now.value));
    if (!since || since->forward != now.forward)
        lines << stateLine(h.throttle, h.key, QStringLiteral("R%1").arg(now.forward ? 1 : 0));
    if ((!since || since->steps != now.steps) && now.steps)
        lines << stateLine(h.throttle, h.key,
                           QStringLiteral("s%1").arg(modeCodeFromSteps(now.steps)));
    return lines;
}

void Bridge::sendState(const Holder &h, const Loco &l)
{
    for (const RosterEntry &e : m_roster)
        if (e.address == l.address && !e.labels.isEmpty())
            sendTo(*h.phone, labelsLine(h.throttle, h.key, e.labels));
    for (const QString &line : stateLines(h, l, nullptr))
        sendTo(*h.phone, line);
}

void Bridge::publish(Loco &l)
{
    const Snapshot now = l.now();
    for (Holder &h : l.holders) {
        if (!h.announced)
            continue;
        for (const QString &line : stateLines(h, l, &l.reported))
            sendTo(*h.phone, line);
    }
    l.reported = now;
}

// ---------------------------------------------------------------------------
// The station

void Bridge::enqueue(Loco &l, Job job)
{
    if (job.kind == Job::Speed || job.kind == Job::Line)
        ++l.changes;
    if (job.kind == Job::Speed) {
        // The waiting speed request goes out with the latest speed.
        if (l.speedQueued)
            return;
        l.speedQueued = true;
    }
    if (l.queue.size() >= kMaxQueuedRequests) {
        qCDebug(lcBridge) << "request for" << l.address << "dropped: queue full";
        if (job.kind == Job::Speed)
            l.speedQueued = false;
        return;
    }
    l.queue.push_back(std::move(job));
    if (!l.running)
        drive(l.address);
}

QCoro::Task<> Bridge::drive(int address)
{
    QPointer<Bridge> self(this);
    Loco *l = &m_locos[address];
    l->running = true;
    while (!l->queue.empty()) {
        const Job job = l->queue.front();
        l->queue.pop_front();
        if (job.kind == Job::ReadState || job.kind == Job::Reread) {
            co_await readState(address, job.kind == Job::ReadState);
            if (!self)
                co_return;
            continue;
        }
        if (l->takenOver) {
            // Another device drove it; the phones were shown what it did when the
            // take-over came. The function group makes this bridge the controlling
            // device again before the phone's action goes out.
            l->takenOver = false;
            co_await m_client.request(groupLine(0, address, l->functions), iface::kAck.text(),
                                      kAnswerSeconds);
            if (!self)
                co_return;
        }
        QString line = job.line;
        if (job.kind == Job::Speed) {
            l->speedQueued = false;
            if (!isSpeedStepMode(l->steps))
                continue; // no mode known: no encoding
            // The code is taken from the phones' value now: the mode may have become
            // known, or been read again, since the speed was set.
            l->speedByte = (l->speedByte & kForwardBit) | speedCodeForValue(l->steps, l->value);
            // A locomotive in a multi-unit drives the multi-unit's address.
            const int target = l->multiUnit >= 0 ? l->multiUnit : address;
            line = speedLine(l->steps, target, l->speedByte);
            ++l->speedRequests;
        }
        co_await m_client.request(line, iface::kAck.text(), kAnswerSeconds);
        if (!self)
            co_return;
    }
    l->running = false;
}

QCoro::Task<> Bridge::readState(int address, bool full)
{
    QPointer<Bridge> self(this);
    Loco *l = &m_locos[address];
    // What a phone changed while the read is under way waits in the queue and goes
    // out after it: the read must not put the older station values back in its place.
    const quint64 changesBefore = l->changes;
    const auto phonesChangedMeanwhile = [&] { return l->changes != changesBefore; };

    const auto reply =
        co_await m_client.request(locoInfoLine(address), isLocoInfoReply, kAnswerSeconds);
    if (!self)
        co_return;
    std::optional<LocoInfo> info = reply ? decodeLocoInfo(*reply) : std::nullopt;
    const auto states = co_await m_client.request(functionStatesLine(address),
                                                  isFunctionStatesReply, kAnswerSeconds);
    if (!self)
        co_return;
    if (info && info->multiUnit >= 0) {
        const auto unit = co_await m_client.request(multiUnitInfoLine(info->multiUnit),
                                                    iface::kMultiUnitReply.text(), kAnswerSeconds);
        if (!self)
            co_return;
        if (const auto unitInfo = unit ? decodeLocoInfo(*unit) : std::nullopt) {
            info->steps = unitInfo->steps;
            info->speedByte = unitInfo->speedByte;
        }
    }
    if (info) {
        l->multiUnit = info->multiUnit;
        // The mode is needed to encode any speed; the phones never leave it unknown.
        if (!isSpeedStepMode(l->steps) || !phonesChangedMeanwhile())
            l->steps = info->steps;
    }
    if (!phonesChangedMeanwhile()) {
        if (info) {
            l->speedByte = info->speedByte;
            l->functions[F0F4] = info->funcF0F4;
            l->functions[F5F12] = info->funcF5F12;
        }
        if (states) {
            l->functions[F13F20] = hexField(*states, 5).value_or(0);
            l->functions[F21F28] = hexField(*states, 7).value_or(0);
        }
        // The phones' finer value stays while it still stands for the station's step.
        if (!isSpeedStepMode(l->steps) ||
            speedCodeForValue(l->steps, l->value) != (l->speedByte & 0x7F))
            l->value = isSpeedStepMode(l->steps) ? valueForSpeedByte(l->steps, l->speedByte) : 0;
    }
    if (!full) {
        publish(*l);
        co_return;
    }
    const auto low = co_await m_client.request(tipsLowLine(address), iface::kTipsLowReply.text(),
                                               kAnswerSeconds);
    if (!self)
        co_return;
    if (low) {
        l->momentary[F0F4] = hexField(*low, 5).value_or(0);
        l->momentary[F5F12] = hexField(*low, 7).value_or(0);
    }
    const auto high = co_await m_client.request(tipsHighLine(address), iface::kTipsHighReply.text(),
                                                kAnswerSeconds);
    if (!self)
        co_return;
    if (high) {
        l->momentary[F13F20] = hexField(*high, 5).value_or(0);
        l->momentary[F21F28] = hexField(*high, 7).value_or(0);
    }
    publish(*l);
    for (Holder &h : l->holders) {
        if (h.announced)
            continue;
        h.announced = true;
        sendState(h, *l);
    }
}

void Bridge::onCommandState(bool connected)
{
    if (!connected)
        return;
    readPower();
    // What changed while the connection was down is read again.
    for (auto &[address, l] : m_locos)
        if (!l.holders.isEmpty())
            enqueue(l, Job{Job::ReadState, {}});
}

QCoro::Task<> Bridge::readPower()
{
    QPointer<Bridge> self(this);
    const auto status = co_await readStationStatus(m_client, kAnswerSeconds);
    if (!self || !status)
        co_return;
    const bool stopped = *status & (iface::kStatusEmergencyStop | iface::kStatusPowerOff);
    m_session.setTrackStatus(*status & iface::kStatusPowerOff        ? TrackPowerOff
                             : *status & iface::kStatusEmergencyStop ? TrackEmergencyStop
                                                                     : TrackNormal);
    setPower(stopped ? 0 : 1);
}

void Bridge::onBroadcast(const QString &line)
{
    if (line == iface::kEmergencyStopBroadcast.text() || line == iface::kPowerOffBroadcast.text()) {
        setPower(0);
    } else if (line == iface::kNormalOperationBroadcast.text()) {
        setPower(1);
    } else if (const auto address = takenOverAddress(line)) {
        const auto it = m_locos.find(*address);
        if (it == m_locos.end() || it->second.holders.isEmpty())
            return;
        // Another device drives it now: the phones see what it does after the
        // state read, and the next action of a phone takes it back.
        it->second.takenOver = true;
        enqueue(it->second, Job{Job::ReadState, {}});
    }
}

void Bridge::setPower(int state)
{
    if (state == m_power)
        return;
    m_power = state;
    for (auto &[socket, phone] : m_phones)
        sendTo(*phone, powerLine(state));
}

void Bridge::rereadSome()
{
    if (!m_client.CmdConnected())
        return;
    // In turn from where the last second stopped, so that every held locomotive is
    // read again however many there are.
    std::vector<Loco *> held;
    for (auto &[address, l] : m_locos)
        if (!l.holders.isEmpty() && l.steps)
            held.push_back(&l);
    if (held.empty())
        return;
    const auto start = std::find_if(held.begin(), held.end(),
                                    [this](const Loco *l) { return l->address >= m_nextReread; });
    std::rotate(held.begin(), start, held.end());
    int queued = 0;
    for (Loco *l : held) {
        if (queued == kRereadsPerSecond)
            break;
        m_nextReread = l->address + 1;
        // A locomotive whose requests are under way is read after them anyway, or soon.
        if (l->running)
            continue;
        enqueue(*l, Job{Job::Reread, {}});
        ++queued;
    }
}

void Bridge::onSecond()
{
    rereadSome();
    const qint64 now = m_clock->seconds();
    for (auto &[socket, phone] : m_phones) {
        if (!phone->heartbeat || phone->stoppedForSilence ||
            now - phone->lastLine <= kHeartbeatSeconds)
            continue;
        // Silent for longer than the period: its trains stop, and stay acquired.
        phone->stoppedForSilence = true;
        qCDebug(lcBridge) << "phone" << phone->name << "silent; its locomotives stop";
        for (auto &[address, l] : m_locos)
            for (const Holder &h : std::as_const(l.holders))
                if (h.phone == phone.get()) {
                    stopLoco(l);
                    break;
                }
    }
}

} // namespace zt::withrottle
