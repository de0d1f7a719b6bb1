/*
 * Lays out the single window: five caption and value rows, a connection indicator, and the Read,
 * Write, Reset and Quit buttons. The ClientSession owns the connection, and KonfigCore works
 * through its client; readAll is handed to the session as its Timer2 work. Values flow from
 * KonfigCore's valuesChanged into showValues, while the connection state drives the indicator and
 * the Write button. languageReady re-runs setCaptions. start must be called before anything is
 * read.
 */
#include "konfig/gui/konfigwindow.h"

#include "shared/gui/connectionview.h"
#include "shared/gui/languagewait.h"
#include "shared/langtable.h"
#include "shared/prompter.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace zt::konfig {

namespace {

// Texts of ZT-Konfig's table.
enum Text {
    TitleText = 1,
    StationTypeText = 2,
    StationVersionText = 3,
    InterfaceVersionText = 4,
    CodeNumberText = 5,
    BusIdText = 6,
    ReadText = 7,
    WriteText = 8,
    QuitText = 9,
    ServerMissingText = 10,
    AttentionText = 20,
    ResetDeletesText = 21,
    ResetKeepsTractionsText = 22,
    ContinueText = 23,
    ResetFinishedText = 24,
    ResetButtonText = 25,
};

QLabel *valueLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(QLatin1String(konfig::kUnknown), parent);
    label->setObjectName(QLatin1String(name));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setMinimumWidth(140);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// m_session is declared before m_core, so it is built first and m_core can take its client.
KonfigWindow::KonfigWindow(SecondClock *clock, QWidget *parent)
    : QWidget(parent), m_session(ClientSession::ServerMissingNotice, clock),
      m_core(m_session.client())
{
    setObjectName(QStringLiteral("Form1"));

    m_indicator = new QLabel(this);
    m_indicator->setObjectName(QStringLiteral("Label1"));
    m_indicator->setFixedSize(16, 16);
    m_indicator->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    showConnectionState(m_indicator, false);

    auto caption = [this](const char *name) {
        auto *label = new QLabel(this);
        label->setObjectName(QLatin1String(name));
        return label;
    };
    m_stationTypeCaption = caption("Label3");
    m_stationType = valueLabel(this, "Label4");
    m_stationVersionCaption = caption("Label5");
    m_stationVersion = valueLabel(this, "Label6");
    m_interfaceVersionCaption = caption("Label7");
    m_interfaceVersion = valueLabel(this, "Label8");
    m_codeNumberCaption = caption("Label9");
    m_codeNumber = valueLabel(this, "Label10");
    m_busIdCaption = caption("Label11");
    // Four characters hold "----" as well as any ID from 1 to 31.
    m_busId = new QLineEdit(QLatin1String(konfig::kUnknown), this);
    m_busId->setObjectName(QStringLiteral("Text1"));
    m_busId->setMaxLength(4);
    m_busIdCaption->setBuddy(m_busId);

    auto button = [this](const char *name) {
        auto *b = new QPushButton(this);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    m_quitButton = button("Command1");
    m_writeButton = button("Command2");
    m_readButton = button("Command3");
    m_resetButton = button("Command4");
    // Pressing Enter in the window triggers Read.
    m_readButton->setDefault(true);
    // "Write" comes with the command connection; nothing in the tool shows the
    // reset button, the handler stays for whoever needs it.
    m_writeButton->setVisible(false);
    m_resetButton->setVisible(false);

    auto *values = new QGridLayout;
    // The rows come in the order readAll fills them, with captions in column 0 and values in
    // column 1.
    const std::pair<QLabel *, QWidget *> rows[] = {
        {m_stationTypeCaption, m_stationType},
        {m_stationVersionCaption, m_stationVersion},
        {m_interfaceVersionCaption, m_interfaceVersion},
        {m_codeNumberCaption, m_codeNumber},
        {m_busIdCaption, m_busId},
    };
    int row = 0;
    for (const auto &[label, value] : rows) {
        values->addWidget(label, row, 0);
        values->addWidget(value, row, 1);
        ++row;
    }
    values->setColumnStretch(1, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_indicator);
    buttons->addStretch(1);
    buttons->addWidget(m_readButton);
    buttons->addWidget(m_writeButton);
    buttons->addWidget(m_resetButton);
    buttons->addWidget(m_quitButton);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(values);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // The window takes the layout's size and cannot be resized by the user; its size follows the
    // caption lengths when the language changes.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_quitButton, &QPushButton::clicked, this, &QWidget::close);
    // This only asks for a read. readAll does the reading on the next Timer2 tick, and only while
    // the command connection is up.
    connect(m_readButton, &QPushButton::clicked, this, [this] { m_core.requestRead(); });
    connect(m_writeButton, &QPushButton::clicked, this, [this] { Command2_Click(); });
    connect(m_resetButton, &QPushButton::clicked, this, [this] { Command4_Click(); });
    // textChanged also fires for setText, so values written by showValues pass the correction too.
    // Setting a corrected text fires it once more, and this stops when correctedBusIdText returns
    // its input.
    connect(m_busId, &QLineEdit::textChanged, this, &KonfigWindow::Text1_Change);

    connect(&m_core, &KonfigCore::valuesChanged, this, &KonfigWindow::showValues);
    connect(&m_session.client(), &TCP_Client::commandStateChanged, this,
            &KonfigWindow::showCommandState);
    connect(&m_session, &ClientSession::languageReady, this, &KonfigWindow::setCaptions);
    showServerMissingNotice(m_session, this, TitleText, ServerMissingText);
    // Its `Timer2` only reads; the broadcasts are left unread.
    m_session.setEvaluatesBroadcasts(false);
    // Each call of this work starts a readAll, which returns at once unless a read is wanted.
    m_session.setTimer2Work([this] { return m_core.readAll(); });

    // German until the server's language is known.
    setCaptions();
}

void KonfigWindow::start()
{
    // Hands the session the language table that main loaded into lang().
    m_session.start(lang());
    showWhenLanguageKnown(m_session, this);
}

void KonfigWindow::setCaptions()
{
    // Runs in the constructor and again on languageReady, so every caption and button text follows
    // the current table.
    setWindowTitle(text(TitleText));
    m_stationTypeCaption->setText(text(StationTypeText));
    m_stationVersionCaption->setText(text(StationVersionText));
    m_interfaceVersionCaption->setText(text(InterfaceVersionText));
    m_codeNumberCaption->setText(text(CodeNumberText));
    m_busIdCaption->setText(text(BusIdText));
    m_readButton->setText(text(ReadText));
    m_writeButton->setText(text(WriteText));
    m_quitButton->setText(text(QuitText));
    m_resetButton->setText(text(ResetButtonText));
}

void KonfigWindow::showValues()
{
    // Every valuesChanged rewrites all five fields, the bus-ID field included. An edit that has
    // not been written yet is replaced whenever a read delivers a value, which can happen up to
    // three times per read.
    const KonfigCore::Values &v = m_core.values();
    m_stationType->setText(v.stationType);
    m_stationVersion->setText(v.stationVersion);
    m_interfaceVersion->setText(v.interfaceVersion);
    m_codeNumber->setText(v.codeNumber);
    m_busId->setText(v.busId);
}

void KonfigWindow::showCommandState(bool connected)
{
    showConnectionState(m_indicator, connected);
    // A bus ID can be written only while the command connection is up.
    m_writeButton->setVisible(connected);
}

void KonfigWindow::Text1_Change(const QString &current)
{
    const QString corrected = konfig::correctedBusIdText(current);
    // Only a changed text is set, which keeps textChanged from recursing without end.
    if (corrected != current)
        m_busId->setText(corrected);
}

QCoro::Task<> KonfigWindow::Command2_Click()
{
    // Passes the field's text as it stands; busIdToWrite clamps it.
    co_await m_core.writeBusId(m_busId->text());
}

QCoro::Task<> KonfigWindow::Command4_Click()
{
    QPointer<KonfigWindow> self(this);
    // The warning's sentences are joined with CR line breaks, with a blank line between its parts.
    const QString question = text(AttentionText) + QLatin1String("\r\r") + text(ResetDeletesText) +
                             QLatin1Char('\r') + text(ResetKeepsTractionsText) +
                             QLatin1String("\r\r") + text(ContinueText);
    if (prompter().question(this, text(TitleText), question, Prompter::Icon::Warning)) {
        co_await m_core.resetStation();
        // The window can close during the reset's exchanges, so nothing of it is touched once it
        // has gone.
        if (!self)
            co_return;
        prompter().message(this, text(TitleText), text(ResetFinishedText), Prompter::Icon::Warning);
    }
    // Focus returns to Read whether or not the reset ran.
    if (self)
        m_readButton->setFocus();
}

} // namespace zt::konfig
