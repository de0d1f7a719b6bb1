#include "tramix/core/throttle.h"

#include "shared/clientsession.h"
#include "shared/codec.h"
#include "shared/langtable.h"
#include "shared/loco/status.h"
#include "shared/tcpclient.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcThrottle, "zt.tramix.throttle", QtWarningMsg)

namespace zt::tramix {

using namespace loco;

namespace {

// Texts of Tramix's table.
enum Text { StopText = 12, OffText = 13 };

} // namespace

Throttle::Throttle(ClientSession &session, QObject *parent)
    : QObject(parent), m_session(session), m_client(session.client())
{
    m_controls.Combo1Items = selectorItems(QString());
    m_blinkTimer.setInterval(1000);
    connect(&m_blinkTimer, &QTimer::timeout, this, &Throttle::BlinkStep);
    // The blink belongs to the 1-second tick, which runs once the language is known.
    connect(&m_session, &ClientSession::languageReady, this, [this] { m_blinkTimer.start(); });
    connect(&m_client, &TCP_Client::commandStateChanged, this, &Throttle::onCommandState);
    connect(&m_session, &ClientSession::broadcastReceived, this, &Throttle::onBroadcast);
    m_session.setTimer2Work([this] { return Timer2_Timer(); });
}

Throttle::~Throttle()
{
    // The session may outlive the throttle; its ticks must not call into it.
    m_session.setTimer2Work({});
}

int Throttle::TrackStatus() const
{
    return m_session.TrackStatus();
}

// ---------------------------------------------------------------------------
// Controls

void Throttle::applyText1(const QString &text)
{
    m_controls.Text1 = text;
    if (!text.isEmpty()) {
        // The corrected text raises the change once more; it is stable by then.
        m_controls.Text1 = correctedAddressText(text, m_controls.Text1Enabled);
        // A new list has no item chosen.
        m_controls.Combo1Items = selectorItems(m_controls.Text1);
        m_controls.Combo1Index = -1;
    }
    changed();
}

void Throttle::setText1(const QString &text)
{
    if (text != m_controls.Text1)
        applyText1(text);
}

void Throttle::setText1Enabled(bool enabled)
{
    m_controls.Text1Enabled = enabled;
    changed();
}

QString Throttle::boxText() const
{
    switch (m_box) {
    case BoxShows::Address:
        return addressText(m_locoAddress);
    case BoxShows::EmergencyStop:
        return text(StopText);
    case BoxShows::PowerOff:
        return text(OffText);
    case BoxShows::NoConnection:
        break;
    }
    return QLatin1String(kNoConnectionText);
}

void Throttle::showBox(BoxShows shows)
{
    m_box = shows;
    // Enabled before the address goes in, disabled before a status text does: the
    // box corrects a text that is no number only while it is enabled.
    setText1Enabled(shows == BoxShows::Address);
    setText1(boxText());
}

void Throttle::Text1_Change(const QString &text)
{
    setText1(text);
}

void Throttle::onCommandState(bool connected)
{
    showBox(connected ? BoxShows::Address : BoxShows::NoConnection);
    m_stateRequest = connected;
}

void Throttle::showDirection()
{
    const bool forward = m_speedByte & kForwardBit;
    // The button of the current direction is the disabled one.
    m_controls.Command16Enabled = !forward;
    m_controls.Command17Enabled = forward;
    changed();
}

// ---------------------------------------------------------------------------
// Address

void Throttle::Command14_MouseDown()
{
    m_locoAddress = takenAddress(m_controls.Text1);
    setText1(addressText(m_locoAddress));
    // The multi-unit or partner of the previous locomotive no longer counts: until
    // the reads say otherwise, the slider drives the new address itself.
    m_mtrAddress = -1;
    m_dtrAddress = -1;
    m_stateRequest = true;
}

void Throttle::Text1_GotFocus()
{
    m_blinkHold = true;
    // The user edits the address, not a blank of the blink.
    if (m_takenOver == 1) {
        m_blinkPhase = 0;
        setText1(boxText());
    }
}

void Throttle::Text1_LostFocus()
{
    m_blinkHold = false;
}

void Throttle::Form_LostFocus()
{
    m_blinkHold = true;
}

void Throttle::Form_GotFocus(bool addressBoxHasFocus)
{
    // Back in the window, a take-over blinks again unless the user is in the
    // address box or holds a function key.
    if (!addressBoxHasFocus && m_functionsHeld == 0)
        m_blinkHold = false;
}

// ---------------------------------------------------------------------------
// Speed

QCoro::Task<bool> Throttle::setSlider(int value)
{
    if (value == m_controls.FlatScrollBar1)
        co_return false;
    m_controls.FlatScrollBar1 = value;
    changed();
    co_return co_await sliderHandling(false);
}

QCoro::Task<> Throttle::FlatScrollBar1_Change(int value)
{
    if (value == m_controls.FlatScrollBar1)
        co_return;
    m_controls.FlatScrollBar1 = value;
    changed();
    co_await sliderHandling(true);
}

QCoro::Task<bool> Throttle::sliderHandling(bool byUser)
{
    QPointer<Throttle> self(this);
    int p = 0; // taken as 0 (the selector enabled) whenever nothing is sent
    bool sent = false;

    if (m_speedBusy || !m_client.CmdConnected()) {
        // Dropped, not queued; the latest move of the user's is sent once the
        // running exchange is over (catchUp), so the locomotive ends up where the
        // slider stands.
        if (m_speedBusy && byUser)
            m_sliderPending = true;
    } else if (m_takenOver == 1) {
        // The move takes the locomotive back instead of driving it.
        m_speedBusy = true;
        takeBack();
        co_await readState();
        if (!self)
            co_return false;
        // The function group makes this throttle the controlling device again.
        m_client.send(groupLine(0, m_locoAddress, m_func));
        m_speedBusy = false;
    } else if (isSpeedStepMode(m_speedSteps)) {
        // Without a known mode there is no encoding: nothing is sent.
        m_speedBusy = true;
        // A locomotive in a multi-unit drives the multi-unit's address.
        const int target = m_mtrAddress >= 0 ? m_mtrAddress : m_locoAddress;
        p = positionOf(m_controls.FlatScrollBar1);
        const SpeedCode code = speedCode(m_speedSteps, p);
        m_speedByte = (m_speedByte & kForwardBit) | code.code;
        m_controls.Label2 = speedText(code.displayStep, m_speedSteps);
        changed();
        m_knownSlider = m_controls.FlatScrollBar1;
        co_await m_client.request(speedLine(m_speedSteps, target, m_speedByte), iface::kAck.text(),
                                  kAnswerSeconds);
        if (!self)
            co_return false;
        m_speedBusy = false;
        sent = true;
    }

    // The mode can be changed only while the locomotive stands.
    m_controls.Combo1Enabled = p == 0;
    changed();
    co_await catchUp();
    co_return sent;
}

QCoro::Task<> Throttle::catchUp()
{
    if (m_speedBusy)
        co_return;
    QPointer<Throttle> self(this);
    if (m_sendSpeedPending) {
        m_sendSpeedPending = false;
        co_await SendSpeed();
        if (!self || m_speedBusy)
            co_return;
    }
    if (m_sliderPending) {
        m_sliderPending = false;
        if (m_controls.FlatScrollBar1 != m_knownSlider)
            co_await sliderHandling(false);
    }
}

QCoro::Task<> Throttle::SendSpeed()
{
    // A direction chosen during an exchange goes out right after it.
    if (m_speedBusy)
        m_sendSpeedPending = true;
    if (m_speedBusy || !m_client.CmdConnected() || !isSpeedStepMode(m_speedSteps))
        co_return;
    QPointer<Throttle> self(this);
    m_speedBusy = true;
    m_speedByte = speedByteFor(m_speedSteps, positionOf(m_controls.FlatScrollBar1), m_speedByte);
    // In a multi-unit the slider drives the unit, which this message does not reach.
    if (m_mtrAddress < 0)
        m_knownSlider = m_controls.FlatScrollBar1;
    // Always the locomotive's own address, also in a multi-unit.
    co_await m_client.request(speedLine(m_speedSteps, m_locoAddress, m_speedByte),
                              iface::kAck.text(), kAnswerSeconds);
    if (!self)
        co_return;
    m_speedBusy = false;
    co_await catchUp();
}

QCoro::Task<> Throttle::Combo1_Click(int index)
{
    if (index < 0 || index >= m_controls.Combo1Items.size())
        co_return;
    QPointer<Throttle> self(this);
    m_controls.Combo1Index = index;
    m_speedSteps = stepsFromItem(m_controls.Combo1Items[index]);
    changed();
    co_await setSlider(kSliderStop);
    if (!self)
        co_return;
    m_controls.Label2 = speedText(0, m_speedSteps);
    changed();
    // Once more, so that a stop in the new mode goes out even when the slider
    // stood at stop already.
    co_await sliderHandling(false);
}

QCoro::Task<> Throttle::Command16_MouseDown()
{
    m_controls.Command16Enabled = false;
    m_controls.Command17Enabled = true;
    m_speedByte |= kForwardBit;
    changed();
    co_await SendSpeed();
}

QCoro::Task<> Throttle::Command17_MouseDown()
{
    m_controls.Command16Enabled = true;
    m_controls.Command17Enabled = false;
    m_speedByte &= ~kForwardBit;
    changed();
    co_await SendSpeed();
}

void Throttle::FlatScrollBar1_KeyDown(int qtKey)
{
    const SliderKey key = sliderKey(qtKey);
    switch (key.action) {
    case SliderKey::Function:
        Command1_MouseDown(key.function);
        break;
    case SliderKey::Stop:
        Command15_MouseDown();
        break;
    case SliderKey::Forward:
        Command16_MouseDown();
        break;
    case SliderKey::Reverse:
        Command17_MouseDown();
        break;
    case SliderKey::None:
        break;
    }
}

void Throttle::FlatScrollBar1_KeyUp(int qtKey)
{
    const SliderKey key = sliderKey(qtKey);
    if (key.action == SliderKey::Function)
        Command1_MouseUp(key.function);
}

// ---------------------------------------------------------------------------
// Functions and the stop button

QCoro::Task<> Throttle::Command1_MouseDown(int k)
{
    m_blinkHold = true;
    ++m_functionsHeld;
    if (m_takenOver == 1) {
        // The press takes the locomotive back and switches nothing.
        QPointer<Throttle> self(this);
        takeBack();
        if (m_client.CmdConnected()) {
            co_await readState();
            if (!self)
                co_return;
        }
        m_client.send(groupLine(0, m_locoAddress, m_func));
        co_return;
    }
    if (!functionBit(k))
        co_return;
    // No answer is awaited and the command buffer stays as it is; a press with the
    // connection down still switches the button, and its message is lost.
    m_client.send(pressFunction(m_func, k, m_locoAddress));
    Q_EMIT functionsChanged();
}

void Throttle::Command1_MouseUp(int k)
{
    if (const auto line = releaseFunction(m_func, m_tip, k, m_locoAddress)) {
        m_client.send(*line);
        Q_EMIT functionsChanged();
    }
    m_functionsHeld = std::max(0, m_functionsHeld - 1);
    m_blinkHold = false;
}

void Throttle::Command15_MouseDown()
{
    m_client.clearCommandBuffer();
    // Each line carries its check byte already. The display follows the broadcast
    // that the command station answers with.
    m_client.send((TrackStatus() != TrackNormal ? iface::kResume : iface::kStopAll).text());
}

// ---------------------------------------------------------------------------
// Reading the locomotive's state

void Throttle::takeBack()
{
    m_takenOver = 0;
    m_blinkPhase = 0;
    setText1(boxText());
}

QCoro::Task<> Throttle::readState()
{
    QPointer<Throttle> self(this);
    co_await RequestStatus();
    if (!self)
        co_return;
    co_await ReadLocoInfo();
    if (!self)
        co_return;
    co_await ReadFunctionModes();
}

QCoro::Task<> Throttle::RequestStatus()
{
    QPointer<Throttle> self(this);
    const auto status = co_await readStationStatus(m_client, kAnswerSeconds);
    if (!self || !status)
        co_return;
    // Power off wins when both are reported. Neither bit enables the box again:
    // only the broadcast of normal operation does. But a box that shows the address
    // already (the connection came back while the station resumed unseen) must not
    // keep a stop button that resumes instead of stopping.
    if (!(*status & (iface::kStatusEmergencyStop | iface::kStatusPowerOff)) &&
        m_controls.Text1Enabled)
        m_session.setTrackStatus(TrackNormal);
    if (*status & iface::kStatusEmergencyStop) {
        showBox(BoxShows::EmergencyStop);
        m_session.setTrackStatus(TrackEmergencyStop);
    }
    if (*status & iface::kStatusPowerOff) {
        showBox(BoxShows::PowerOff);
        m_session.setTrackStatus(TrackPowerOff);
    }
}

QCoro::Task<> Throttle::ReadLocoInfo()
{
    QPointer<Throttle> self(this);
    const auto reply = co_await m_client.request(
        locoInfoLine(m_locoAddress),
        [this](const QString &line) {
            // Every line that arrives meanwhile, the reply or not, clears F0..F12;
            // the reply then sets what it reports.
            m_func[F0F4] = 0;
            m_func[F5F12] = 0;
            Q_EMIT functionsChanged();
            return isLocoInfoReply(line);
        },
        kAnswerSeconds);
    if (!self)
        co_return;

    if (const auto info = reply ? decodeLocoInfo(*reply) : std::nullopt) {
        co_await takeSpeedReply(*info, ShowMode);
        if (!self)
            co_return;

        if (info->kind != LocoInfo::MultiUnit) {
            m_func[F0F4] = info->funcF0F4;
            m_func[F5F12] = info->funcF5F12;
            Q_EMIT functionsChanged();
        }
        m_mtrAddress = info->multiUnit;
        m_dtrAddress = info->partner;
        m_controls.Label1 = unitLabel(*info);
        changed();
    }

    const auto states = co_await m_client.request(functionStatesLine(m_locoAddress),
                                                  isFunctionStatesReply, kAnswerSeconds);
    if (!self)
        co_return;
    if (states) {
        m_func[F13F20] = hexField(*states, 5).value_or(0);
        m_func[F21F28] = hexField(*states, 7).value_or(0);
        Q_EMIT functionsChanged();
    }

    if (m_mtrAddress < 0)
        co_return;
    // The multi-unit's own speed and direction; the selector and the display keep
    // what the locomotive's reply set.
    const auto unit = co_await m_client.request(multiUnitInfoLine(m_mtrAddress),
                                                iface::kMultiUnitReply.text(), kAnswerSeconds);
    if (!self)
        co_return;
    if (const auto info = unit ? decodeLocoInfo(*unit) : std::nullopt)
        co_await takeSpeedReply(*info, KeepMode);
}

QCoro::Task<> Throttle::takeSpeedReply(const LocoInfo &info, ModeDisplay mode)
{
    QPointer<Throttle> self(this);
    m_speedSteps = info.steps;
    m_speedByte = info.speedByte;
    showDirection();
    if (mode == ShowMode) {
        // A mode the list does not hold (14 or 27 steps above address 99) shows as
        // no choice; the mode counts all the same.
        m_controls.Combo1Index = m_controls.Combo1Items.indexOf(stepsItem(m_speedSteps));
        changed();
        // Through stop to the read speed; each move sends, so the station gets the
        // speed back from this throttle.
        co_await setSlider(kSliderStop);
        if (!self)
            co_return;
        m_controls.Label2 = speedText(0, m_speedSteps);
        changed();
    }
    const int value = sliderValueOf(positionFromSpeedByte(m_speedSteps, info.speedByte));
    const bool sent = co_await setSlider(value);
    if (!self)
        co_return;
    m_knownSlider = value;
    // While a take-back holds the speed exchange, the display still follows the
    // slider.
    if (!sent) {
        m_controls.Label2 =
            speedText(speedCode(m_speedSteps, positionOf(value)).displayStep, m_speedSteps);
        changed();
    }
}

QCoro::Task<> Throttle::ReadFunctionModes()
{
    QPointer<Throttle> self(this);
    const auto low = co_await m_client.request(tipsLowLine(m_locoAddress),
                                               iface::kTipsLowReply.text(), kAnswerSeconds);
    if (!self)
        co_return;
    if (low) {
        m_tip[F0F4] = hexField(*low, 5).value_or(0);
        m_tip[F5F12] = hexField(*low, 7).value_or(0);
    }
    const auto high = co_await m_client.request(tipsHighLine(m_locoAddress),
                                                iface::kTipsHighReply.text(), kAnswerSeconds);
    if (!self)
        co_return;
    if (high) {
        m_tip[F13F20] = hexField(*high, 5).value_or(0);
        m_tip[F21F28] = hexField(*high, 7).value_or(0);
    }
}

// ---------------------------------------------------------------------------
// Broadcasts, blinking and the 100 ms work

void Throttle::onBroadcast(const QString &line)
{
    if (line == iface::kEmergencyStopBroadcast.text()) {
        showBox(BoxShows::EmergencyStop);
    } else if (line == iface::kPowerOffBroadcast.text()) {
        showBox(BoxShows::PowerOff);
    } else if (line == iface::kNormalOperationBroadcast.text()) {
        showBox(BoxShows::Address);
    } else if (const auto address = takenOverAddress(line)) {
        if (*address == m_locoAddress || (m_dtrAddress >= 0 && *address == m_dtrAddress)) {
            qCDebug(lcThrottle) << "locomotive" << *address << "taken over";
            m_takenOver = 1;
        }
    }
}

void Throttle::BlinkStep()
{
    if (m_takenOver != 1 || m_blinkHold)
        return;
    // Without the server nothing can be taken back; the box says so steadily.
    if (m_box == BoxShows::NoConnection) {
        m_blinkPhase = 0;
        setText1(boxText());
        return;
    }
    // One second blank, one second what the box stands for now: the address, or
    // the track state that came in meanwhile. Never a text kept from before the
    // blank, which may be out of date and would be corrected to "0" in an enabled box.
    if (++m_blinkPhase == 1) {
        setText1(QString());
    } else {
        setText1(boxText());
        m_blinkPhase = 0;
    }
}

QCoro::Task<> Throttle::Timer2_Timer()
{
    QPointer<Throttle> self(this);
    if (m_client.CmdConnected() && m_stateRequest) {
        m_stateRequest = false;
        if (m_takenOver == 1)
            takeBack();
        co_await readState();
        if (!self)
            co_return;
    }
    // A reply may have left an emergency-stop code under a slider at stop; the
    // plain stop replaces it.
    if (m_controls.FlatScrollBar1 == kSliderStop && (m_speedByte & 0x7F) != 0)
        co_await SendSpeed();
}

} // namespace zt::tramix
