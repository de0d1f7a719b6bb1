#include "withrottle/core/locomotives.h"

#include "shared/clientsession.h"
#include "shared/interfacetable.h"
#include "shared/langtable.h"
#include "shared/loco/speed.h"
#include "shared/loco/status.h"
#include "shared/secondclock.h"
#include "shared/tcpclient.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcLocos, "zt.withrottle.locos", QtWarningMsg)

namespace zt::withrottle {

using namespace loco;

namespace {

// The bridge's texts for the phones (resources/lang/withrottle.lang).
enum Text {
    BridgeFullText = 1,
    ServerUnreachableText = 2,
    StationSilentText = 3,
    TakenOverText = 4,
    TooManyLocosText = 5,
};

QString message(Text k)
{
    return QStringLiteral("HM") + zt::text(k);
}

// The function byte and the bits that the group message of function k carries.
std::pair<int, int> groupBits(int k)
{
    if (k <= 4)
        return {F0F4, 0x1F};
    if (k <= 8)
        return {F5F12, 0x0F};
    if (k <= 12)
        return {F5F12, 0xF0};
    return {k <= 20 ? F13F20 : F21F28, 0xFF};
}

} // namespace

Locomotives::Locomotives(ClientSession &session, SecondClock &clock, QObject *parent)
    : QObject(parent), m_session(session), m_client(session.client()), m_clock(clock)
{
    m_startedAt = m_clock.seconds();
    connect(&m_client, &TCP_Client::commandStateChanged, this, &Locomotives::onCommandState);
    connect(&m_session, &ClientSession::broadcastReceived, this, &Locomotives::onBroadcast);
    connect(&m_clock, &SecondClock::secondChanged, this, &Locomotives::onSecond);
    // Made on a connection that is already up, it reads the power state too.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_client.CmdConnected())
                probe();
        },
        Qt::QueuedConnection);
}

int Locomotives::speedRequestsSent(int address) const
{
    const auto it = m_locos.find(address);
    return it == m_locos.end() ? 0 : it->second.speedRequests;
}

// ---------------------------------------------------------------------------
// Phones

bool Locomotives::attach(PhoneLink &phone)
{
    if (m_phones.size() >= kMaxPhones) {
        phone.send(message(BridgeFullText));
        return false;
    }
    m_phones.push_back(&phone);
    phone.send(rosterLine(m_roster));
    phone.send(powerLine(m_power));
    if (m_outage != Outage::None)
        phone.send(message(m_outage == Outage::Server ? ServerUnreachableText : StationSilentText));
    Q_EMIT phoneCountChanged(phoneCount());
    return true;
}

void Locomotives::detach(PhoneLink &phone, bool vanished)
{
    const auto it = std::find(m_phones.begin(), m_phones.end(), &phone);
    if (it == m_phones.end())
        return;
    // A phone that vanished without Q may have left a train running: it is stopped.
    PhoneLink *p = &phone;
    for (auto &[address, loco] : m_locos) {
        if (std::none_of(loco.holders.cbegin(), loco.holders.cend(),
                         [p](const Holder &h) { return h.phone == p; }))
            continue;
        loco.holders.removeIf([p](const Holder &h) { return h.phone == p; });
        std::erase_if(loco.deferred, [p](const Deferred &d) { return d.phone == p; });
        if (vanished)
            stopLoco(loco);
    }
    m_phones.erase(it);
    Q_EMIT phoneCountChanged(phoneCount());
}

void Locomotives::handle(PhoneLink &phone, const Command &c)
{
    switch (c.kind) {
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
    default:
        break;
    }
}

void Locomotives::stopLocosOf(PhoneLink &phone)
{
    for (auto &[address, l] : m_locos)
        for (const Holder &h : std::as_const(l.holders))
            if (h.phone == &phone) {
                stopLoco(l);
                break;
            }
}

void Locomotives::sendAll(const QString &line)
{
    // A copy: a phone may not leave while it is sent to, but the list must not
    // be walked while it could change.
    const std::vector<PhoneLink *> phones = m_phones;
    for (PhoneLink *phone : phones)
        phone->send(line);
}

// ---------------------------------------------------------------------------
// Acquire, steal, release

Locomotives::Loco &Locomotives::loco(int address)
{
    Loco &l = m_locos[address];
    l.address = address;
    return l;
}

int Locomotives::locosHeldBy(const PhoneLink *phone) const
{
    int n = 0;
    for (const auto &[address, l] : m_locos)
        n += std::any_of(l.holders.cbegin(), l.holders.cend(),
                         [phone](const Holder &h) { return h.phone == phone; });
    return n;
}

void Locomotives::acquire(PhoneLink &phone, const Command &c)
{
    Loco &l = loco(c.key.address);
    bool heldHere = false;
    for (const Holder &h : std::as_const(l.holders)) {
        if (h.phone == &phone && h.throttle == c.throttle) {
            // Already on this throttle: the app asks again, it gets the state again
            // (once the station told it).
            phone.send(acquiredLine(c.throttle, c.keyText));
            if (h.announced)
                sendState(h, l);
            return;
        }
        if (h.phone != &phone) {
            phone.send(stealLine(c.throttle, c.keyText));
            return;
        }
        heldHere = true;
    }
    if (!heldHere && locosHeldBy(&phone) >= kMaxLocosPerPhone) {
        phone.send(message(TooManyLocosText).arg(kMaxLocosPerPhone));
        return;
    }
    l.holders.append(Holder{&phone, c.throttle, c.keyText, false});
    phone.send(acquiredLine(c.throttle, c.keyText));
    // The state comes from the station; the read announces it to the new holder.
    requestRead(l, true);
}

void Locomotives::steal(PhoneLink &phone, const Command &c)
{
    Loco &l = loco(c.key.address);
    const QList<Holder> others = l.holders;
    for (const Holder &h : others)
        if (h.phone != &phone) {
            releaseHolder(l, h.phone, h.throttle, true);
            // Some apps cannot show the release; this line they all show.
            h.phone->send(message(TakenOverText).arg(l.address));
        }
    acquire(phone, c);
}

void Locomotives::releaseHolder(Loco &l, PhoneLink *phone, const QString &throttle, bool tellPhone)
{
    for (qsizetype i = 0; i < l.holders.size(); ++i) {
        const Holder h = l.holders[i];
        if (h.phone != phone || h.throttle != throttle)
            continue;
        l.holders.removeAt(i);
        std::erase_if(l.deferred, [&](const Deferred &d) {
            return d.phone == phone && d.throttle == throttle;
        });
        if (tellPhone)
            phone->send(releasedLine(h.throttle, h.key));
        return;
    }
}

void Locomotives::release(PhoneLink &phone, const Command &c)
{
    for (auto &[address, l] : m_locos) {
        if (!c.key.all && address != c.key.address)
            continue;
        releaseHolder(l, &phone, c.throttle, true);
    }
}

// ---------------------------------------------------------------------------
// Actions

void Locomotives::action(PhoneLink &phone, const Command &c)
{
    const Action a = parseAction(c.text);
    if (a.kind == Action::None)
        return;
    for (auto &[address, l] : m_locos) {
        if (!c.key.all && address != c.key.address)
            continue;
        for (const Holder &h : std::as_const(l.holders))
            if (h.phone == &phone && h.throttle == c.throttle) {
                if (!l.known) {
                    // Nothing can be built on a state the station has not told yet:
                    // the action waits for the read and is applied on top of it.
                    if (l.deferred.size() < kMaxQueuedRequests)
                        l.deferred.push_back(Deferred{&phone, c.throttle, a});
                    break;
                }
                const Holder holder = h;
                actOn(phone, l, holder, a);
                break;
            }
    }
}

void Locomotives::actOn(PhoneLink &phone, Loco &l, const Holder &holder, const Action &a)
{
    switch (a.kind) {
    case Action::Speed:
        l.value = a.value;
        l.emergency = false;
        l.touched.value = true;
        enqueue(l, Job{Job::Speed, {}});
        break;
    case Action::Direction:
        l.speedByte = a.value ? (l.speedByte | kForwardBit) : (l.speedByte & ~kForwardBit);
        l.touched.direction = true;
        enqueue(l, Job{Job::Speed, {}});
        break;
    case Action::Stop:
        // The protocol's emergency stop of this locomotive: the decoder's own.
        l.value = 0;
        l.emergency = true;
        l.touched.value = true;
        enqueue(l, Job{Job::Speed, {}});
        break;
    case Action::Idle:
        stopLoco(l);
        break;
    case Action::FunctionKey:
    case Action::ForceFunction: {
        if (a.kind == Action::ForceFunction) {
            assign(l.functions, a.function, a.value);
        } else if (a.value) {
            // A latching function toggles on each press, a momentary one is on
            // while its button is held.
            const bool momentary = isSet(l.momentary, a.function);
            assign(l.functions, a.function, momentary || !isSet(l.functions, a.function));
        } else {
            if (!isSet(l.momentary, a.function))
                break;
            assign(l.functions, a.function, false);
        }
        if (const auto bit = functionBit(a.function))
            l.touched.functions[static_cast<size_t>(bit->byte)] |= bit->mask;
        enqueue(l, Job{Job::Function, groupLine(a.function, l.address, l.functions), a.function,
                       l.functions});
        break;
    }
    case Action::StepMode:
        // Long addresses know only 28 and 128 steps. A moving locomotive keeps its
        // speed, put onto the new steps.
        if (modeAllowed(a.value, l.address)) {
            l.steps = a.value;
            l.touched.steps = true;
            enqueue(l, Job{Job::Speed, {}});
        } else {
            phone.send(stateLine(holder.throttle, holder.key,
                                 QStringLiteral("s%1").arg(modeCodeFromSteps(l.station.steps))));
        }
        break;
    case Action::Query: {
        for (const QString &line : stateLines(holder, l.station, nullptr)) {
            const QString what = line.mid(line.indexOf(QLatin1String(kKeySeparator)) + 3);
            if (what.startsWith(QLatin1Char(a.query)))
                phone.send(line);
        }
        break;
    }
    case Action::None:
        break;
    }
}

void Locomotives::stopLoco(Loco &l)
{
    // A locomotive whose state was never read was never driven from here.
    if (!l.known)
        return;
    l.value = 0;
    l.emergency = false;
    l.touched.value = true;
    enqueue(l, Job{Job::Speed, {}});
}

// ---------------------------------------------------------------------------
// What the phones are told

QStringList Locomotives::stateLines(const Holder &h, const Snapshot &now,
                                    const Snapshot *since) const
{
    QStringList lines;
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

void Locomotives::sendState(const Holder &h, const Loco &l)
{
    if (m_labels)
        for (const RosterEntry &e : m_roster)
            if (e.address == l.address && e.sendLabels && !e.labels.isEmpty())
                h.phone->send(labelsLine(h.throttle, h.key, e.labels));
    for (const QString &line : stateLines(h, l.station, nullptr))
        h.phone->send(line);
}

void Locomotives::publish(Loco &l, bool whole)
{
    for (Holder &h : l.holders) {
        if (!h.announced)
            continue;
        for (const QString &line : stateLines(h, l.station, whole ? nullptr : &l.shown))
            h.phone->send(line);
    }
    l.shown = l.station;
}

// ---------------------------------------------------------------------------
// The station

void Locomotives::enqueue(Loco &l, Job job)
{
    if (job.kind == Job::Speed) {
        // The waiting speed request goes out with the latest speed.
        if (l.speedQueued)
            return;
        l.speedQueued = true;
    }
    if (l.jobs.size() >= kMaxQueuedRequests) {
        qCDebug(lcLocos) << "request for" << l.address << "dropped: queue full";
        if (job.kind == Job::Speed)
            l.speedQueued = false;
        return;
    }
    l.jobs.push_back(std::move(job));
    schedule();
}

void Locomotives::requestRead(Loco &l, bool full)
{
    l.readFull = l.readFull || full;
    if (l.readQueued)
        return;
    l.readQueued = true;
    m_reads.push_back(l.address);
    schedule();
}

void Locomotives::schedule()
{
    if (!m_pumping)
        pump();
}

QCoro::Task<> Locomotives::pump()
{
    QPointer<Locomotives> self(this);
    m_pumping = true;
    for (;;) {
        // The phones' actions go first, one locomotive after the other, so that a
        // phone with many locomotives cannot hold up another phone's.
        auto next = std::find_if(m_locos.begin(), m_locos.end(), [this](const auto &entry) {
            return entry.first >= m_nextJob && !entry.second.jobs.empty();
        });
        if (next == m_locos.end())
            next = std::find_if(m_locos.begin(), m_locos.end(),
                                [](const auto &entry) { return !entry.second.jobs.empty(); });
        if (next != m_locos.end()) {
            m_nextJob = next->first + 1;
            co_await runJob(next->first);
        } else if (!m_reads.empty()) {
            const int address = m_reads.front();
            m_reads.pop_front();
            co_await readState(address);
        } else {
            break;
        }
        if (!self)
            co_return;
    }
    m_pumping = false;
}

QCoro::Task<std::optional<QString>>
Locomotives::exchange(QString line, std::function<bool(const QString &)> accept)
{
    QPointer<Locomotives> self(this);
    if (!m_client.CmdConnected()) {
        declareOutage(Outage::Server);
        co_return std::nullopt;
    }
    // The server's "no answer" ends the wait at once instead of after the time-out.
    const auto reply = co_await m_client.request(
        line,
        [accept](const QString &l) { return l.startsWith(iface::kNoAnswer.text()) || accept(l); },
        kAnswerSeconds);
    if (!self)
        co_return std::nullopt;
    if (!reply || reply->startsWith(iface::kNoAnswer.text())) {
        declareOutage(m_client.CmdConnected() ? Outage::Station : Outage::Server);
        co_return std::nullopt;
    }
    co_return reply;
}

QCoro::Task<std::optional<QString>> Locomotives::exchangeAck(QString line)
{
    return exchange(std::move(line),
                    [](const QString &l) { return l.startsWith(iface::kAck.text()); });
}

QCoro::Task<> Locomotives::runJob(int address)
{
    QPointer<Locomotives> self(this);
    Loco *l = &m_locos[address];
    const Job job = l->jobs.front();
    l->jobs.pop_front();
    if (job.kind == Job::Speed)
        l->speedQueued = false;
    if (l->takenOver) {
        // Another device drove it; the phones were shown what it did when the
        // take-over came. The function group makes this bridge the controlling
        // device again before the phone's action goes out.
        l->takenOver = false;
        const auto taken = co_await exchangeAck(groupLine(0, address, l->functions));
        if (!self)
            co_return;
        if (!taken) {
            l->takenOver = true;
            l->resend = true;
            co_return;
        }
    }
    if (job.kind == Job::Function) {
        const auto answer = co_await exchangeAck(job.line);
        if (!self)
            co_return;
        if (!answer) {
            l->resend = true;
            co_return;
        }
        const auto [byte, mask] = groupBits(job.function);
        int &shown = l->station.functions[static_cast<size_t>(byte)];
        shown = (shown & ~mask) | (job.sent[static_cast<size_t>(byte)] & mask);
        publish(*l);
        co_return;
    }
    // The code is taken from the phones' value now: the mode may have changed, or
    // been read again, since the speed was set.
    const int code =
        l->emergency ? iface::kEmergencyStopCode : speedCodeForValue(l->steps, l->value);
    l->speedByte = (l->speedByte & kForwardBit) | code;
    // A locomotive in a multi-unit drives the multi-unit's address.
    const int target = l->multiUnit >= 0 ? l->multiUnit : address;
    const Snapshot sent{l->value, (l->speedByte & kForwardBit) != 0, l->steps, {}};
    ++l->speedRequests;
    const auto answer = co_await exchangeAck(speedLine(l->steps, target, l->speedByte));
    if (!self)
        co_return;
    if (!answer) {
        l->resend = true;
        co_return;
    }
    l->station.value = sent.value;
    l->station.forward = sent.forward;
    l->station.steps = sent.steps;
    publish(*l);
}

QCoro::Task<> Locomotives::readState(int address)
{
    QPointer<Locomotives> self(this);
    Loco *l = &m_locos[address];
    l->readQueued = false;
    const bool full = l->readFull || !l->marksKnown;
    l->readFull = false;
    l->reading = true;
    l->touched = {};
    const auto failed = [l] {
        // Read again once the station answers; the holders are shown nothing meanwhile.
        l->reading = false;
        l->resend = l->resend || l->known;
    };

    const auto reply = co_await exchange(locoInfoLine(address), isLocoInfoReply);
    if (!self)
        co_return;
    std::optional<LocoInfo> info = reply ? decodeLocoInfo(*reply) : std::nullopt;
    if (!info) {
        failed();
        co_return;
    }
    const auto states = co_await exchange(functionStatesLine(address), isFunctionStatesReply);
    if (!self)
        co_return;
    if (!states) {
        failed();
        co_return;
    }
    if (info->multiUnit >= 0) {
        const auto unit =
            co_await exchange(multiUnitInfoLine(info->multiUnit), [](const QString &r) {
                return r.startsWith(iface::kMultiUnitReply.text());
            });
        if (!self)
            co_return;
        const auto unitInfo = unit ? decodeLocoInfo(*unit) : std::nullopt;
        if (!unitInfo) {
            failed();
            co_return;
        }
        info->steps = unitInfo->steps;
        info->speedByte = unitInfo->speedByte;
    }
    FunctionBytes marks = l->momentary;
    if (full) {
        const auto low = co_await exchange(tipsLowLine(address), [](const QString &r) {
            return r.startsWith(iface::kTipsLowReply.text());
        });
        if (!self)
            co_return;
        if (!low) {
            failed();
            co_return;
        }
        const auto high = co_await exchange(tipsHighLine(address), [](const QString &r) {
            return r.startsWith(iface::kTipsHighReply.text());
        });
        if (!self)
            co_return;
        if (!high) {
            failed();
            co_return;
        }
        marks = {hexField(*low, 5).value_or(0), hexField(*low, 7).value_or(0),
                 hexField(*high, 5).value_or(0), hexField(*high, 7).value_or(0)};
    }

    // The station's state, as the phones are shown it. The phones' finer value
    // stays while it still stands for the station's step.
    Snapshot station;
    station.steps = info->steps;
    station.forward = (info->speedByte & kForwardBit) != 0;
    station.value = l->known && speedCodeForValue(info->steps, l->value) == (info->speedByte & 0x7F)
                        ? l->value
                        : valueForSpeedByte(info->steps, info->speedByte);
    station.functions = {info->funcF0F4, info->funcF5F12, hexField(*states, 5).value_or(0),
                         hexField(*states, 7).value_or(0)};
    l->station = station;
    l->multiUnit = info->multiUnit;
    if (full) {
        l->momentary = marks;
        l->marksKnown = true;
    }
    // What a phone changed while the read was under way waits in the queue and
    // goes out after it; every other field takes the station's value.
    const Touched &t = l->touched;
    if (!t.steps)
        l->steps = station.steps;
    if (!t.value) {
        l->value = station.value;
        l->emergency = false;
        l->speedByte = (l->speedByte & kForwardBit) | (info->speedByte & 0x7F);
    }
    if (!t.direction)
        l->speedByte = (l->speedByte & ~kForwardBit) | (info->speedByte & kForwardBit);
    for (size_t i = 0; i < l->functions.size(); ++i)
        l->functions[i] =
            (l->functions[i] & t.functions[i]) | (station.functions[i] & ~t.functions[i]);
    l->known = true;
    l->reading = false;

    publish(*l, l->resend);
    l->resend = false;
    for (Holder &h : l->holders) {
        if (h.announced)
            continue;
        h.announced = true;
        sendState(h, *l);
    }
    applyDeferred(*l);
}

void Locomotives::applyDeferred(Loco &l)
{
    while (!l.deferred.empty()) {
        const Deferred d = l.deferred.front();
        l.deferred.pop_front();
        const auto holder =
            std::find_if(l.holders.cbegin(), l.holders.cend(), [&](const Holder &h) {
                return h.phone == d.phone && h.throttle == d.throttle;
            });
        if (holder != l.holders.cend()) {
            const Holder h = *holder;
            actOn(*d.phone, l, h, d.action);
        }
    }
}

void Locomotives::onCommandState(bool connected)
{
    if (!connected) {
        declareOutage(Outage::Server);
        return;
    }
    probe();
}

QCoro::Task<> Locomotives::probe()
{
    if (m_probing)
        co_return;
    QPointer<Locomotives> self(this);
    m_probing = true;
    const auto reply = co_await exchange(iface::kStatusRequest.text(), [](const QString &r) {
        return r.startsWith(iface::kStatusReply.text());
    });
    if (!self)
        co_return;
    m_probing = false;
    const auto status = reply ? hexField(*reply, 5) : std::nullopt;
    if (!status)
        co_return;
    const bool wasOut = m_outage != Outage::None;
    m_outage = Outage::None;
    const bool stopped = *status & (iface::kStatusEmergencyStop | iface::kStatusPowerOff);
    m_session.setTrackStatus(*status & iface::kStatusPowerOff        ? TrackPowerOff
                             : *status & iface::kStatusEmergencyStop ? TrackEmergencyStop
                                                                     : TrackNormal);
    setPower(stopped ? 0 : 1);
    // What changed meanwhile, and what failed, is read; the holders see the truth.
    for (auto &[address, l] : m_locos) {
        if (l.holders.isEmpty())
            continue;
        l.resend = l.resend || (wasOut && l.known);
        requestRead(l, false);
    }
}

void Locomotives::declareOutage(Outage outage)
{
    if (m_outage == outage)
        return;
    m_outage = outage;
    if (outage == Outage::None)
        return;
    qCDebug(lcLocos) << (outage == Outage::Server ? "zt-server" : "the station")
                     << "cannot be reached";
    setPower(2);
    const QString line =
        message(outage == Outage::Server ? ServerUnreachableText : StationSilentText);
    sendAll(line);
}

void Locomotives::onBroadcast(const QString &line)
{
    if (line == iface::kEmergencyStopBroadcast.text() || line == iface::kPowerOffBroadcast.text()) {
        // While the station is out of reach the power stays unknown until it answers.
        if (m_outage == Outage::None)
            setPower(0);
    } else if (line == iface::kNormalOperationBroadcast.text()) {
        if (m_outage == Outage::None)
            setPower(1);
    } else if (const auto address = takenOverAddress(line)) {
        const auto it = m_locos.find(*address);
        if (it == m_locos.end() || it->second.holders.isEmpty())
            return;
        // Another device drives it now: the phones see what it does after the
        // state read, and the next action of a phone takes it back.
        it->second.takenOver = true;
        requestRead(it->second, false);
    }
}

void Locomotives::setPower(int state)
{
    if (state == m_power)
        return;
    m_power = state;
    sendAll(powerLine(state));
}

void Locomotives::rereadSome()
{
    if (!m_client.CmdConnected() || m_outage != Outage::None)
        return;
    // In turn from where the last second stopped, so that every held locomotive is
    // read again however many there are.
    std::vector<Loco *> held;
    for (auto &[address, l] : m_locos)
        if (!l.holders.isEmpty() && l.known)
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
        // A locomotive whose requests or read are under way is read after them, or soon.
        if (!l->jobs.empty() || l->reading || l->readQueued)
            continue;
        requestRead(*l, false);
        ++queued;
    }
}

void Locomotives::onSecond()
{
    const qint64 now = m_clock.seconds();
    if (!m_client.CmdConnected() && m_outage == Outage::None &&
        now - m_startedAt >= kStartGraceSeconds)
        declareOutage(Outage::Server);
    if (m_outage != Outage::None && m_client.CmdConnected())
        probe();
    rereadSome();
    // A held locomotive whose first read failed is read until the station tells it.
    if (m_outage == Outage::None && m_client.CmdConnected())
        for (auto &[address, l] : m_locos)
            if (!l.known && !l.holders.isEmpty() && !l.reading && !l.readQueued)
                requestRead(l, true);
}

} // namespace zt::withrottle
