// `Form1`, Tramix's window: the address box, the speed-step selector, the speed
// slider with its display, the direction buttons, the 29 function buttons, the
// stop button and the two connection indicators, in a fixed layout. The window
// only shows what the throttle core says and hands the user's actions to it.
#pragma once

#include "shared/clientsession.h"
#include "tramix/core/throttle.h"

#include <QColor>
#include <QMainWindow>
#include <QPointer>

#include <array>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollBar;

namespace zt {
class AboutForm;
} // namespace zt

namespace zt::tramix {

class ConfigForm;
class PressButton;

// Background of a function button that is off and on: the palette's button grey
// and its tooltip yellow.
QColor functionOffColour();
QColor functionOnColour();

class Form1 : public QMainWindow
{
    Q_OBJECT
public:
    // The clock counts the exchanges' time-outs; nullptr uses the system clock.
    explicit Form1(SecondClock *clock = nullptr, QWidget *parent = nullptr);
    ~Form1() override;

    ClientSession &session() { return m_session; }
    Throttle &throttle() { return m_throttle; }

    // Starts the server when none runs, waits for its language, then starts the
    // timers and shows the window; the first reconnect pass dials the server.
    // While the language is unknown a small note says what the throttle waits for.
    void start();

    // Menu items.
    void MDEnde_Click();
    void MKConfigConnection_Click();
    void MHAbout_Click();

    // The close handlers of the two connections, for `ConfigForm` and tests.
    void Winsock1_Close();
    void winsock2_close();

Q_SIGNALS:
    // "End" was chosen: the program is to end now.
    void ended();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void SetLang();
    void showControls();
    void showFunctions();
    void Text1_KeyPress_Enter();

    // Declared before the core: the core's reads hold the session's client.
    ClientSession m_session;
    Throttle m_throttle;

    QLineEdit *m_address;       // Text1
    QPushButton *m_takeAddress; // Command14, invisible: Enter in Text1 does its work
    QLabel *m_unit;             // Label1
    QComboBox *m_steps;         // Combo1
    QLabel *m_speed;            // Label2
    QScrollBar *m_slider;       // FlatScrollBar1
    // The control array `Command1`, index 0..28 = F0..F28; each button's
    // objectName is "Command1_<index>".
    std::array<PressButton *, loco::kFunctionCount> m_functions{};
    QLabel *m_cmdLed;       // CmdLED
    QLabel *m_bcLed;        // BCLED
    PressButton *m_stop;    // Command15
    PressButton *m_forward; // Command16
    PressButton *m_reverse; // Command17

    QMenu *m_fileMenu;           // MDatei
    QAction *m_end;              // MDEnde
    QMenu *m_configMenu;         // MKonfig
    QAction *m_configConnection; // MKConfigConnection
    QMenu *m_helpMenu;           // MHelp
    QAction *m_about;            // MHAbout

    QPointer<ConfigForm> m_configForm;
    QPointer<AboutForm> m_aboutForm;
};

} // namespace zt::tramix
