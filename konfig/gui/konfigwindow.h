// The one window of ZT-Konfig.
#pragma once

#include "konfig/core/konfigcore.h"
#include "shared/clientsession.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zt::konfig {

class KonfigWindow : public QWidget
{
    Q_OBJECT
public:
    // The clock counts the exchanges' time-outs; nullptr uses the system clock.
    explicit KonfigWindow(SecondClock *clock = nullptr, QWidget *parent = nullptr);

    ClientSession &session() { return m_session; }
    KonfigCore &core() { return m_core; }

    // Starts the server when needed, waits for the language and starts the timers.
    void start();

    // The button handlers, as the buttons call them.
    QCoro::Task<> Command2_Click();
    QCoro::Task<> Command4_Click();

private:
    void setCaptions();
    void showValues();
    void showCommandState(bool connected);
    void Text1_Change(const QString &text);

    ClientSession m_session;
    KonfigCore m_core;

    QLabel *m_indicator;               // Label1
    QLabel *m_stationTypeCaption;      // Label3
    QLabel *m_stationType;             // Label4
    QLabel *m_stationVersionCaption;   // Label5
    QLabel *m_stationVersion;          // Label6
    QLabel *m_interfaceVersionCaption; // Label7
    QLabel *m_interfaceVersion;        // Label8
    QLabel *m_codeNumberCaption;       // Label9
    QLabel *m_codeNumber;              // Label10
    QLabel *m_busIdCaption;            // Label11
    QLineEdit *m_busId;                // Text1
    QPushButton *m_quitButton;         // Command1
    QPushButton *m_writeButton;        // Command2
    QPushButton *m_readButton;         // Command3
    QPushButton *m_resetButton;        // Command4
};

} // namespace zt::konfig
