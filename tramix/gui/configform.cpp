/*
 * Builds the dialog in which the user chooses the host of the shared TCP client: the local option,
 * or the remote option with a host box. The constructor only builds the widgets. open() resets the
 * choice and the box from the client each time the dialog is shown. Command1_Click writes the
 * choice back, closes both connections and accepts; Cancel only rejects and leaves the client as
 * it was.
 */
#include "tramix/gui/configform.h"

#include "shared/tcpclient.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace zt::tramix {

ConfigForm::ConfigForm(TCP_Client &client, QWidget *parent) : QDialog(parent), m_client(client)
{
    setObjectName(QStringLiteral("ConfigForm"));
    setWindowTitle(QStringLiteral("Konfigurationseinstellungen"));
    setModal(false);

    auto *frame = new QGroupBox(this);
    frame->setObjectName(QStringLiteral("Frame1"));
    m_local = new QRadioButton(QStringLiteral("ZT-Server lokal"), frame);
    m_local->setObjectName(QStringLiteral("Option1"));
    m_remote = new QRadioButton(frame);
    m_remote->setObjectName(QStringLiteral("Option2"));
    m_host = new QLineEdit(frame);
    m_host->setObjectName(QStringLiteral("Text1"));
    m_host->setMinimumWidth(160);
    auto *options = new QGridLayout(frame);
    options->addWidget(m_local, 0, 0, 1, 2);
    options->addWidget(m_remote, 1, 0);
    options->addWidget(m_host, 1, 1);
    options->setColumnStretch(1, 1);
    // Typing an address means the remote option.
    connect(m_host, &QLineEdit::textEdited, m_remote, [this] { m_remote->setChecked(true); });

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("Command1"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel->setObjectName(QStringLiteral("Command2"));
    connect(ok, &QPushButton::clicked, this, &ConfigForm::Command1_Click);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    layout->addLayout(buttons);
    // The dialog keeps the size its layout asks for and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void ConfigForm::open()
{
    m_local->setChecked(true);
    // setText raises no textEdited, so filling the box here leaves the local option chosen; if the
    // client used a remote host, OK without a change sets the default host again.
    m_host->setText(m_client.ServerHost());
    show();
    raise();
    activateWindow();
}

void ConfigForm::Command1_Click()
{
    // The address is taken as it stands; a wrong one only fails to connect.
    m_client.setServerHost(m_local->isChecked() ? QLatin1String(kDefaultServerHost)
                                                : m_host->text().trimmed());
    // Both connections are closed after the host is set, so neither stays open to the old host.
    m_client.Winsock1_Close();
    m_client.Winsock2_Close();
    accept();
}

} // namespace zt::tramix
