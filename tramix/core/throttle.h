// Tramix without its window: one locomotive's address, speed-step mode, speed,
// direction and functions, kept in step with the command station over the
// server connection.
//
// The throttle holds nothing about a locomotive beyond what the station reports.
// Whenever an address is taken, the command connection comes up or the locomotive
// is taken back from another device, the `Timer2` work reads its state
// (`RequestStatus`, `ReadLocoInfo`, `ReadFunctionModes`) and sets the controls
// from the replies. The user's actions arrive through the handlers below, named
// after the control and event that raise them; what the controls are to show is
// `controls()`, and the window redraws on controlsChanged() / functionsChanged().
//
// Setting the slider, by the user or by a reply, runs the slider handling, which
// sends a speed message: that is how a read speed reaches the station again.
#pragma once

#include "shared/loco/functions.h"
#include "shared/loco/speed.h"
#include "tramix/core/controls.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

namespace zt {
class ClientSession;
class TCP_Client;
} // namespace zt

namespace zt::loco {
struct LocoInfo;
}

namespace zt::tramix {

class Throttle : public QObject
{
    Q_OBJECT
public:
    // Every exchange of the throttle waits this many whole seconds at most.
    static constexpr int kAnswerSeconds = 1;
    // The address box while the command connection is down.
    static constexpr char kNoConnectionText[] = "- - - -";

    // What the controls show. The function buttons show functionOn().
    struct Controls
    {
        QString Text1 = QLatin1String(kNoConnectionText);
        bool Text1Enabled = false;
        QStringList Combo1Items;
        int Combo1Index = -1; // -1: no item chosen
        bool Combo1Enabled = true;
        int FlatScrollBar1 = tramix::kSliderStop;
        QString Label1; // multi-unit or double header
        QString Label2; // speed display
        bool Command16Enabled = true;
        bool Command17Enabled = true;
    };

    // Takes over the session's `Timer2` work and follows its command connection.
    explicit Throttle(ClientSession &session, QObject *parent = nullptr);
    ~Throttle() override;

    const Controls &controls() const { return m_controls; }
    bool functionOn(int k) const { return loco::isSet(m_func, k); }

    // The throttle state.
    int LocoAddress() const { return m_locoAddress; }
    int SpeedSteps() const { return m_speedSteps; }
    int SpeedByte() const { return m_speedByte; }
    int MtrAddress() const { return m_mtrAddress; }
    int TakenOver() const { return m_takenOver; }
    bool SpeedBusy() const { return m_speedBusy; }
    bool StateRequest() const { return m_stateRequest; }
    int TrackStatus() const;
    int TipF0F4() const { return m_tip[loco::F0F4]; }
    int TipF5F12() const { return m_tip[loco::F5F12]; }
    int TipF13F20() const { return m_tip[loco::F13F20]; }
    int TipF21F28() const { return m_tip[loco::F21F28]; }

    // Address box: a text the user typed, Enter (`Command14`, the take-address
    // operation; the window then gives the slider the focus), focus in and out.
    void Text1_Change(const QString &text);
    void Command14_MouseDown();
    void Text1_GotFocus();
    void Text1_LostFocus();

    // Speed-step selector: the user chose the item at `index`.
    QCoro::Task<> Combo1_Click(int index);
    // The slider's value changed by the user's hand (a value it already has is no change).
    QCoro::Task<> FlatScrollBar1_Change(int value);
    // Keys on the slider; the window passes only those that sliderKey() knows.
    void FlatScrollBar1_KeyDown(int qtKey);
    void FlatScrollBar1_KeyUp(int qtKey);
    // Sends the slider position in the current direction to `LocoAddress`.
    QCoro::Task<> SendSpeed();
    // Direction buttons: forward (up arrow) and reverse (down arrow).
    QCoro::Task<> Command16_MouseDown();
    QCoro::Task<> Command17_MouseDown();
    // Function button k (0..28) pressed and released.
    QCoro::Task<> Command1_MouseDown(int k);
    void Command1_MouseUp(int k);
    // The stop button: emergency stop of the whole layout, or normal operation again.
    void Command15_MouseDown();
    // The window lost or regained the focus.
    void Form_LostFocus();
    void Form_GotFocus(bool addressBoxHasFocus);

    // The state reads, each to its end or its time-outs.
    QCoro::Task<> RequestStatus();
    QCoro::Task<> ReadLocoInfo();
    QCoro::Task<> ReadFunctionModes();
    // Once a second: the taken-over address blinks.
    void BlinkStep();
    // The `Timer2` work, every 100 ms after the session's EvalBroadcasts(); the
    // session's busy flag (`TimerBusy`) keeps it from running twice at once.
    QCoro::Task<> Timer2_Timer();

    // 1000 ms unless a test wants it faster.
    void setBlinkInterval(int ms) { m_blinkTimer.setInterval(ms); }

Q_SIGNALS:
    void controlsChanged();
    void functionsChanged();

private:
    void onCommandState(bool connected);
    // The throttle's part of `EvalBroadcasts`: what a power broadcast shows, and
    // a locomotive taken over by another device.
    void onBroadcast(const QString &line);
    void setText1(const QString &text);
    void applyText1(const QString &text);
    void setText1Enabled(bool enabled);
    // What the address box stands for: the locomotive's address, or what the
    // track state and the connection say. The box shows boxText() except while
    // the user edits it and in the blank phase of a take-over's blink.
    enum class BoxShows { Address, EmergencyStop, PowerOff, NoConnection };
    QString boxText() const;
    void showBox(BoxShows shows);
    void showDirection();
    void takeBack();
    QCoro::Task<> readState();
    // Mode, speed byte and direction from a reply of `ReadLocoInfo`, and the slider
    // to the read speed. The locomotive's own reply also shows its mode in the
    // selector and passes the slider through stop first; the multi-unit's keeps
    // the selector and the display as they are.
    enum ModeDisplay { ShowMode, KeepMode };
    QCoro::Task<> takeSpeedReply(const loco::LocoInfo &info, ModeDisplay mode);
    // Sets the slider; a new value runs the slider handling, and the task ends
    // with it. True when a speed message went out.
    QCoro::Task<bool> setSlider(int value);
    // The slider to stop, and the display to speed 0 in the current mode.
    QCoro::Task<> slideToStop();
    QCoro::Task<bool> sliderHandling(bool byUser);
    QCoro::Task<> catchUp();
    void changed() { Q_EMIT controlsChanged(); }

    ClientSession &m_session;
    TCP_Client &m_client;
    Controls m_controls;
    QTimer m_blinkTimer;

    int m_locoAddress = loco::kDefaultAddress;
    int m_speedSteps = 0; // 0: no mode known yet
    int m_speedByte = 0;
    int m_mtrAddress = -1;
    int m_dtrAddress = -1;
    int m_takenOver = 0;
    bool m_speedBusy = false;
    bool m_stateRequest = false;
    BoxShows m_box = BoxShows::NoConnection;
    int m_blinkPhase = 0;
    bool m_blinkHold = false;
    loco::FunctionBytes m_func{};
    loco::FunctionBytes m_tip{};

    // A move of the user's and a change of direction that came while a speed
    // exchange ran, and the slider value the locomotive is known to run at (last
    // sent or read). Dropped events are not queued; the latest state goes out once.
    bool m_sliderPending = false;
    bool m_sendSpeedPending = false;
    int m_knownSlider = tramix::kSliderStop;
    // Function buttons held down, so that regaining the focus does not end a hold.
    int m_functionsHeld = 0;
};

} // namespace zt::tramix
