/*
 * Builds the server window and connects it to a ServerController that the caller owns. The window
 * calls the controller to start and stop, and it redraws through showStatus whenever the
 * controller emits stateChanged. Captions start empty and are all filled by SetLanguage, which
 * chooseLanguage calls after it switches the string table. The autostart and language menu items
 * write their choice to the server settings at once. startUp, called after the window is shown,
 * decides whether the server starts immediately.
 */
#include "server/gui/mainform.h"

#include "server/gui/smallforms.h"
#include "shared/gui/aboutform.h"
#include "shared/langtable.h"
#include "shared/prompter.h"
#include "shared/registry.h"
#include "shared/serverendpoint.h"

#include <QActionGroup>
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>

namespace zt::server {

namespace {
// Language menu items in the order of their settings: "0", "100", ..., "500", and
// the text number of each caption.
constexpr int kLanguageTexts[] = {9, 10, 12, 13, 14, 15};
constexpr const char *kLanguageMenuItems[] = {"MLGerman", "MLEnglish", "MLFrench",
                                          "MLDutch",  "MLItalian", "MLSpanish"};
} // namespace

Mainform::Mainform(ServerController *controller, QWidget *parent)
    : QMainWindow(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("Mainform"));
    setWindowTitle(QLatin1String(kServerTitle));

    auto *central = new QWidget(this);
    auto *grid = new QGridLayout(central);
    // Labels get their object names so they can be found by name; their text comes later from
    // SetLanguage or from the client counts.
    auto label = [central](const char *name) {
        auto *l = new QLabel(central);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    m_label1 = label("Label1");
    m_label3 = label("Label3");
    m_label2 = label("Label2");
    m_label4 = label("Label4");
    m_label5 = label("Label5");
    m_label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_label4->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_label3->setText(QStringLiteral("0"));
    m_label4->setText(QStringLiteral("0"));
    m_label5->setAlignment(Qt::AlignCenter);
    m_label5->setAutoFillBackground(true);
    m_label5->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_label5->setMinimumHeight(28);
    m_command1 = new QPushButton(central);
    m_command1->setObjectName(QStringLiteral("Command1"));
    m_command2 = new QPushButton(central);
    m_command2->setObjectName(QStringLiteral("Command2"));
    // Stop begins disabled, and showStatus then sets both buttons from the controller's state.
    m_command2->setEnabled(false);
    grid->addWidget(m_label1, 0, 0);
    grid->addWidget(m_label3, 0, 1);
    grid->addWidget(m_label2, 1, 0);
    grid->addWidget(m_label4, 1, 1);
    grid->addWidget(m_label5, 2, 0, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_command1);
    buttons->addWidget(m_command2);
    grid->addLayout(buttons, 3, 0, 1, 2);
    setCentralWidget(central);

    // Menus and actions are created without titles, and SetLanguage fills them in from the current
    // language's string table.
    m_fileMenu = menuBar()->addMenu(QString());
    m_fileMenu->setObjectName(QStringLiteral("MDatei"));
    m_end = addAction(m_fileMenu, "MDEnde");
    m_serverMenu = menuBar()->addMenu(QString());
    m_serverMenu->setObjectName(QStringLiteral("MServer"));
    m_start = addAction(m_serverMenu, "MSStartServer");
    m_stop = addAction(m_serverMenu, "MSStopServer");
    m_serverMenu->addSeparator();
    m_autoStart = addAction(m_serverMenu, "MSAutoStart");
    m_autoStart->setCheckable(true);
    m_serverMenu->addSeparator();
    m_showIp = addAction(m_serverMenu, "MSShowIP");
    m_languageMenu = menuBar()->addMenu(QString());
    m_languageMenu->setObjectName(QStringLiteral("MLanguage"));
    auto *group = new QActionGroup(this);
    // Item i stands for the setting i * 100: choosing the fourth item (i = 3) stores "300" as
    // "Lang" and then switches to it. The QActionGroup keeps exactly one item checked.
    for (int i = 0; i < 6; ++i) {
        QAction *item = addAction(m_languageMenu, kLanguageMenuItems[i]);
        item->setCheckable(true);
        group->addAction(item);
        m_languages.append(item);
        connect(item, &QAction::triggered, this, [this, i] {
            WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("Lang"),
                          QString::number(i * 100));
            chooseLanguage(i * 100);
        });
    }
    m_helpMenu = menuBar()->addMenu(QString());
    m_helpMenu->setObjectName(QStringLiteral("MHelp"));
    m_about = addAction(m_helpMenu, "MHAbout");

    // The lambda discards the coroutine's task. Mainform::startServer returns at once unless the
    // server is stopped, so repeated clicks cause no second search.
    connect(m_command1, &QPushButton::clicked, this, [this] { startServer(); });
    connect(m_start, &QAction::triggered, this, [this] { startServer(); });
    connect(m_command2, &QPushButton::clicked, this, &Mainform::stopServer);
    connect(m_stop, &QAction::triggered, this, &Mainform::stopServer);
    connect(m_end, &QAction::triggered, qApp, &QApplication::quit);
    // The stored value is "1" or "0", the only form that startUp accepts as on.
    connect(m_autoStart, &QAction::triggered, this, [](bool checked) {
        WriteRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("AutoStart"),
                      checked ? QStringLiteral("1") : QStringLiteral("0"));
    });
    connect(m_showIp, &QAction::triggered, this, [this] {
        // WA_DeleteOnClose frees each IP window when it closes, so opening it repeatedly does not
        // pile up windows.
        auto *form = new IPForm(this);
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->show();
    });
    connect(m_about, &QAction::triggered, this, [this] {
        AboutForm::open(this, QStringLiteral("ZT-USB Server"), QLatin1String(kAboutVersion),
                        text(34));
    });
    // The counts arrive already totalled, so each change replaces both numbers rather than adding
    // to them.
    connect(m_controller, &ServerController::stateChanged, this, &Mainform::showStatus);
    connect(&m_controller->ports(), &ClientPorts::countsChanged, this,
            [this](int commands, int broadcasts) {
                m_label3->setText(QString::number(commands));
                m_label4->setText(QString::number(broadcasts));
            });

    // Sets up the captions, the checked language item and the first status before the window is
    // shown.
    chooseLanguage(lang().langBase());
    resize(340, 170);
}

QAction *Mainform::addAction(QMenu *menu, const char *name)
{
    QAction *action = menu->addAction(QString());
    action->setObjectName(QLatin1String(name));
    return action;
}

void Mainform::chooseLanguage(int langBase)
{
    lang().setLangBase(langBase);
    installQtTranslations(langBase);
    // A base of 300 checks item 3; a base that is not among the six items checks nothing, but the
    // string table and captions still switch.
    const int index = langBase / 100;
    if (index >= 0 && index < m_languages.size())
        m_languages[index]->setChecked(true);
    SetLanguage();
}

void Mainform::setAutoStart(bool on)
{
    m_autoStart->setChecked(on);
}

void Mainform::startUp(bool serveNow)
{
    // A missing setting reads as "0", and any value other than exactly "1" counts as off.
    const bool autoStart =
        ReadRegValue(QLatin1String(kServerSettingsKey), QStringLiteral("AutoStart"),
                     QStringLiteral("0")) == QLatin1String("1");
    setAutoStart(autoStart);
    if (autoStart || serveNow)
        startServer();
}

void Mainform::SetLanguage()
{
    m_fileMenu->setTitle(text(1));
    m_end->setText(text(2));
    m_serverMenu->setTitle(text(3));
    m_start->setText(text(4));
    m_stop->setText(text(5));
    m_autoStart->setText(text(6));
    m_showIp->setText(text(7));
    m_languageMenu->setTitle(text(8));
    for (int i = 0; i < m_languages.size(); ++i)
        m_languages[i]->setText(text(kLanguageTexts[i]));
    m_helpMenu->setTitle(text(16));
    m_about->setText(text(11));
    m_label1->setText(text(20));
    m_label2->setText(text(21));
    m_command1->setText(text(22));
    m_command2->setText(text(23));
    // The status line's text comes from the string table too, so it is redrawn in the new
    // language.
    showStatus(m_controller->state(), m_controller->link().portNumber());
}

void Mainform::showStatus(ServerController::State state, int port)
{
    QPalette palette = m_label5->palette();
    // Read before the palette is changed; it becomes the text colour on the green and red
    // backgrounds.
    const QColor highlight = palette.color(QPalette::Light);
    switch (state) {
    case ServerController::State::Searching:
        // Port 0 means no port has been probed yet: with port 3 the line reads text(30) + " ...
        // 3", and with 0 it reads only text(30) + " ...".
        m_label5->setText(port > 0 ? text(30) + QStringLiteral(" ... ") + QString::number(port)
                                   : text(30) + QStringLiteral(" ..."));
        palette.setColor(QPalette::Window, Qt::yellow);
        palette.setColor(QPalette::WindowText, Qt::black);
        break;
    case ServerController::State::Running:
        m_label5->setText(text(31) + QStringLiteral(" ...."));
        palette.setColor(QPalette::Window, QColor(0, 192, 0));
        palette.setColor(QPalette::WindowText, highlight);
        break;
    case ServerController::State::Stopped:
        m_label5->setText(text(33));
        palette.setColor(QPalette::Window, Qt::red);
        palette.setColor(QPalette::WindowText, highlight);
        break;
    }
    m_label5->setPalette(palette);
    const bool running = m_controller->GlobalIFFound();
    // These follow GlobalIFFound as well as the state. While a lost interface is being searched
    // again, the flag stays true, so Stop stays enabled and Start stays disabled.
    m_command1->setEnabled(!running && state != ServerController::State::Searching);
    m_command2->setEnabled(running);
}

QCoro::Task<void> Mainform::startServer()
{
    // Only a stopped server is started; this guards the button, the menu item and startUp alike.
    if (m_controller->state() != ServerController::State::Stopped)
        co_return;
    // The window may be destroyed while the search is awaited; the QPointer then becomes null and
    // the message is skipped.
    QPointer<Mainform> self(this);
    const bool running = co_await m_controller->startServer();
    if (self && !running)
        prompter().message(this, QLatin1String(kServerTitle), text(32), Prompter::Icon::None);
}

void Mainform::stopServer()
{
    m_controller->stopServer();
}

} // namespace zt::server
