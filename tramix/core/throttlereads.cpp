// The throttle reading the locomotive's state from the command station: the
// station's status, the locomotive's speed, mode, multi-unit and functions, and
// the momentary marks of its functions.
#include "tramix/core/throttle.h"

#include "shared/clientsession.h"
#include "shared/codec.h"
#include "shared/loco/status.h"
#include "shared/tcpclient.h"

#include <QPointer>

namespace zt::tramix {

using namespace loco;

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
        co_await slideToStop();
        if (!self)
            co_return;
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

} // namespace zt::tramix
