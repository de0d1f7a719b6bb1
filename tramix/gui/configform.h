// `ConfigForm`: where the throttle's server lives, this computer or another one.
// Its texts are the same in every language.
#pragma once

#include <QDialog>

class QLineEdit;
class QRadioButton;

namespace zt {
class TCP_Client;
} // namespace zt

namespace zt::tramix {

class ConfigForm : public QDialog
{
    Q_OBJECT
public:
    ConfigForm(TCP_Client &client, QWidget *parent = nullptr);

    // Shows the window (modeless) with the local option chosen and the address in
    // use in the box, however it was left last time.
    void open();

    // OK: the chosen host for both connections, which are marked closed so that
    // the next tick of the 1-second timer dials the new host.
    void Command1_Click();

private:
    TCP_Client &m_client;
    QRadioButton *m_local;  // Option1
    QRadioButton *m_remote; // Option2
    QLineEdit *m_host;      // Text1
};

} // namespace zt::tramix
