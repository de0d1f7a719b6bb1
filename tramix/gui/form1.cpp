/*
 * Builds the throttle's main window and ties it to the Throttle core, which the window owns
 * together with the ClientSession it is built on. Widget signals and filtered key, focus and
 * activation events call the core's handlers. The core's controlsChanged and functionsChanged
 * signals copy its Controls and function states back into the widgets, so the widgets show the
 * core's state and hold none of their own. Connection signals of the session's client light the
 * two LEDs. start() has to be called after construction to start the session. The menus end the
 * program, open the connection dialog and open the about box.
 */
#include "tramix/gui/form1.h"

#include "shared/gui/aboutform.h"
#include "shared/gui/connectionview.h"
#include "shared/gui/languagewait.h"
#include "shared/langtable.h"
#include "tramix/gui/configform.h"
#include "tramix/gui/widgets.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollBar>
#include <QSignalBlocker>

namespace zt::tramix {

namespace {

// Texts of Tramix's table.
enum Text {
    FileText = 1,
    EndText = 2,
    AboutText = 3,
    LightText = 10,
    StopButtonText = 11,
    AboutCloseText = 14,
    TitleText = 15,
    // 16..19: what is missing when no command connection came up (no server
    // running, server not started, no interface, no answer).
    ServerMissingText = 16,
};

// The layout is given in twips, 15 to a pixel.
constexpr int px(int twips)
{
    // Adding 7 before dividing rounds to the nearest pixel: 4095 twips give 4102 / 15 = 273 px,
    // and 615 twips give 41 px.
    return (twips + 7) / 15;
}

void place(QWidget *widget, int left, int top, int width, int height)
{
    widget->setGeometry(px(left), px(top), px(width), px(height));
}

} // namespace

QColor functionOffColour()
{
    return QGuiApplication::palette().color(QPalette::Button);
}
QColor functionOnColour()
{
    return QGuiApplication::palette().color(QPalette::ToolTipBase);
}

Form1::Form1(SecondClock *clock, QWidget *parent)
    : QMainWindow(parent), m_session(ClientSession::ServerMissingNotice, clock),
      m_throttle(m_session)
{
    setObjectName(QStringLiteral("Form1"));
    auto *form = new QWidget(this);
    form->setObjectName(QStringLiteral("Form1Client"));
    form->setFixedSize(px(4095), px(8295));
    setCentralWidget(form);

    m_address = new QLineEdit(form);
    m_address->setObjectName(QStringLiteral("Text1"));
    place(m_address, 120, 120, 2775, 615);
    QFont big = m_address->font();
    big.setPixelSize(26); // 19.5 pt at 96 dpi
    big.setBold(true);
    m_address->setFont(big);
    m_address->setAlignment(Qt::AlignCenter);
    m_address->installEventFilter(this);

    m_takeAddress = new QPushButton(QStringLiteral("Lokadresse übernehmen"), form);
    m_takeAddress->setObjectName(QStringLiteral("Command14"));
    // Never shown; Enter in the address box reaches the same core call through
    // Text1_KeyPress_Enter.
    m_takeAddress->setVisible(false);

    m_unit = new QLabel(form);
    m_unit->setObjectName(QStringLiteral("Label1"));
    place(m_unit, 120, 780, 2775, 255);

    m_steps = new QComboBox(form);
    m_steps->setObjectName(QStringLiteral("Combo1"));
    place(m_steps, 3000, 120, 975, 330);

    m_speed = new QLabel(form);
    m_speed->setObjectName(QStringLiteral("Label2"));
    m_speed->setAlignment(Qt::AlignCenter);
    place(m_speed, 3120, 720, 735, 255);

    // The buttons show their state in their background (FunctionButton paints it
    // whatever the style).
    for (int k = 0; k < loco::kFunctionCount; ++k) {
        // Button 0 gets its caption from the language table in SetLang; the others read F1, F2 and
        // so on.
        auto *button = new FunctionButton(k == 0 ? QString() : QStringLiteral("F%1").arg(k), form);
        button->setObjectName(QStringLiteral("Command1_%1").arg(k));
        button->setFocusPolicy(Qt::NoFocus);
        // Checked while the function is on; the press handling switches it, not a click.
        button->setCheckable(true);
        if (k == 0) {
            // Below the grid in the first column, wide enough for the light's caption.
            place(button, 120, 6240, 2055, 615);
        } else {
            // Four columns 720 twips apart: for k = 6, column 1 and row 1 place the button at left
            // 840 and top 1920.
            const int column = (k - 1) % 4;
            const int row = (k - 1) / 4;
            place(button, 120 + 720 * column, 1200 + 720 * row, 615, 615);
        }
        // The core acts on mouseDown and mouseUp, not on a click, so a function can be held; the
        // checked state comes only from showFunctions.
        connect(button, &PressButton::mouseDown, this,
                [this, k] { m_throttle.Command1_MouseDown(k); });
        connect(button, &PressButton::mouseUp, this, [this, k] { m_throttle.Command1_MouseUp(k); });
        m_functions[static_cast<size_t>(k)] = button;
    }

    m_slider = new QScrollBar(Qt::Vertical, form);
    m_slider->setObjectName(QStringLiteral("FlatScrollBar1"));
    place(m_slider, 3360, 1200, 255, 5895);
    // The slider starts at kSliderStop, the upper end of the range, which a vertical scroll bar
    // shows at its bottom.
    m_slider->setRange(0, tramix::kSliderStop);
    // Arrow keys move one position, Page Up/Down and clicks beside the thumb ten.
    m_slider->setSingleStep(1);
    m_slider->setPageStep(10);
    m_slider->setValue(tramix::kSliderStop);
    m_slider->setFocusPolicy(Qt::StrongFocus);
    // With strong focus the slider takes the keyboard, and the filter turns its keys into throttle
    // keys before the scroll bar sees them.
    m_slider->installEventFilter(this);

    m_cmdLed = new QLabel(QStringLiteral("C"), form);
    m_cmdLed->setObjectName(QStringLiteral("CmdLED"));
    place(m_cmdLed, 2640, 6240, 195, 195);
    m_bcLed = new QLabel(QStringLiteral("B"), form);
    m_bcLed->setObjectName(QStringLiteral("BCLED"));
    place(m_bcLed, 2640, 6480, 195, 195);
    for (QLabel *led : {m_cmdLed, m_bcLed}) {
        led->setAlignment(Qt::AlignCenter);
        QFont small = led->font();
        small.setPixelSize(10);
        small.setBold(true);
        led->setFont(small);
        // Both LEDs start as down until the client reports a state.
        showConnectionState(led, false);
    }

    m_stop = new PressButton(form);
    m_stop->setObjectName(QStringLiteral("Command15"));
    place(m_stop, 120, 7080, 2775, 1095);
    QFont stopFont = m_stop->font();
    stopFont.setPixelSize(30);
    stopFont.setBold(true);
    m_stop->setFont(stopFont);
    QPalette stopPalette = m_stop->palette();
    stopPalette.setColor(QPalette::ButtonText, QColor(200, 0, 0));
    m_stop->setPalette(stopPalette);

    m_forward = new PressButton(QStringLiteral("\u25B2"), form);
    m_forward->setObjectName(QStringLiteral("Command16"));
    place(m_forward, 3120, 7200, 735, 375);
    m_reverse = new PressButton(QStringLiteral("\u25BC"), form);
    m_reverse->setObjectName(QStringLiteral("Command17"));
    place(m_reverse, 3120, 7680, 735, 375);
    // The slider keeps the keyboard, so that its keys work after every click.
    for (QWidget *button : {static_cast<QWidget *>(m_stop), static_cast<QWidget *>(m_forward),
                            static_cast<QWidget *>(m_reverse)})
        button->setFocusPolicy(Qt::NoFocus);

    // The file menu and its item get their texts in SetLang; the configuration menu is German in
    // every language.
    m_fileMenu = menuBar()->addMenu(QString());
    m_fileMenu->setObjectName(QStringLiteral("MDatei"));
    m_end = m_fileMenu->addAction(QString());
    m_end->setObjectName(QStringLiteral("MDEnde"));
    m_configMenu = menuBar()->addMenu(QStringLiteral("&Konfiguration"));
    m_configMenu->setObjectName(QStringLiteral("MKonfig"));
    m_configConnection = m_configMenu->addAction(QStringLiteral("&Verbindungseinstellungen ..."));
    m_configConnection->setObjectName(QStringLiteral("MKConfigConnection"));
    m_helpMenu = menuBar()->addMenu(QStringLiteral("&?"));
    m_helpMenu->setObjectName(QStringLiteral("MHelp"));
    m_about = m_helpMenu->addAction(QString());
    m_about->setObjectName(QStringLiteral("MHAbout"));
    connect(m_end, &QAction::triggered, this, &Form1::MDEnde_Click);
    connect(m_configConnection, &QAction::triggered, this, &Form1::MKConfigConnection_Click);
    connect(m_about, &QAction::triggered, this, &Form1::MHAbout_Click);

    connect(m_address, &QLineEdit::textEdited, this,
            [this](const QString &typed) { m_throttle.Text1_Change(typed); });
    connect(m_address, &QLineEdit::returnPressed, this, &Form1::Text1_KeyPress_Enter);
    connect(m_takeAddress, &QPushButton::pressed, this,
            [this] { m_throttle.Command14_MouseDown(); });
    // activated comes only from the user's choice; the focus goes back to the slider so its keys
    // keep working.
    connect(m_steps, &QComboBox::activated, this, [this](int index) {
        m_throttle.Combo1_Click(index);
        m_slider->setFocus();
    });
    connect(m_slider, &QScrollBar::valueChanged, this,
            [this](int value) { m_throttle.FlatScrollBar1_Change(value); });
    connect(m_stop, &PressButton::mouseDown, this, [this] { m_throttle.Command15_MouseDown(); });
    connect(m_forward, &PressButton::mouseDown, this, [this] { m_throttle.Command16_MouseDown(); });
    connect(m_reverse, &PressButton::mouseDown, this, [this] { m_throttle.Command17_MouseDown(); });

    // Each signal from the core copies its whole state, so the order of the core's changes does
    // not matter to the window.
    connect(&m_throttle, &Throttle::controlsChanged, this, &Form1::showControls);
    connect(&m_throttle, &Throttle::functionsChanged, this, &Form1::showFunctions);
    connect(&m_session.client(), &TCP_Client::commandStateChanged, this,
            [this](bool up) { showConnectionState(m_cmdLed, up); });
    connect(&m_session.client(), &TCP_Client::broadcastStateChanged, this,
            [this](bool up) { showConnectionState(m_bcLed, up); });
    connect(&m_session, &ClientSession::languageReady, this, &Form1::SetLang);
    // A throttle that stays at "- - - -" says once why.
    showServerMissingReason(m_session, this, TitleText, ServerMissingText);

    // German until the server's language is known.
    SetLang();
    // The core's first state is copied once here, since no signal has come from it yet.
    showControls();
    showFunctions();
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    m_slider->setFocus();
}

Form1::~Form1()
{
    // The core goes first; nothing of the window may answer its last signals.
    m_throttle.disconnect(this);
    m_session.client().disconnect(this);
}

void Form1::start()
{
    m_session.start(lang());
    showWhenLanguageKnown(m_session, this);
}

void Form1::SetLang()
{
    setWindowTitle(text(TitleText));
    m_fileMenu->setTitle(text(FileText));
    m_end->setText(text(EndText));
    m_about->setText(text(AboutText));
    m_functions[0]->setText(text(LightText));
    m_stop->setText(text(StopButtonText));
}

void Form1::showControls()
{
    const Throttle::Controls &c = m_throttle.controls();
    // setText is called only on a difference, so the user's cursor stays put while typing; setText
    // raises no textEdited, so this raises no change in the core.
    if (m_address->text() != c.Text1)
        m_address->setText(c.Text1);
    m_address->setEnabled(c.Text1Enabled);

    // The list is rebuilt only when the core's items differ; an index of -1 leaves the box with
    // nothing chosen.
    QStringList items;
    for (int i = 0; i < m_steps->count(); ++i)
        items << m_steps->itemText(i);
    {
        // Only the user's choice is a click.
        const QSignalBlocker quiet(m_steps);
        if (items != c.Combo1Items) {
            m_steps->clear();
            m_steps->addItems(c.Combo1Items);
        }
        m_steps->setCurrentIndex(c.Combo1Index);
    }
    m_steps->setEnabled(c.Combo1Enabled);

    // A value set here comes back through valueChanged as no change.
    m_slider->setValue(c.FlatScrollBar1);
    m_unit->setText(c.Label1);
    m_speed->setText(c.Label2);
    m_forward->setEnabled(c.Command16Enabled);
    m_reverse->setEnabled(c.Command17Enabled);
}

void Form1::showFunctions()
{
    for (int k = 0; k < loco::kFunctionCount; ++k) {
        PressButton *button = m_functions[static_cast<size_t>(k)];
        QPalette palette = button->palette();
        const bool on = m_throttle.functionOn(k);
        // The colour shows the state in the button's background; the checked state carries the
        // same value.
        palette.setColor(QPalette::Button, on ? functionOnColour() : functionOffColour());
        button->setPalette(palette);
        button->setChecked(on);
    }
}

void Form1::Text1_KeyPress_Enter()
{
    m_throttle.Command14_MouseDown();
    m_slider->setFocus();
}

bool Form1::eventFilter(QObject *watched, QEvent *event)
{
    // Home and End are swallowed, keys without a throttle action go on to the scroll bar (arrows,
    // Page Up/Down), and every mapped key is consumed, auto-repeats included, so the scroll bar
    // never acts on it.
    if (watched == m_slider &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Home and End would throw the slider to full speed or stop at once.
        if (key->key() == Qt::Key_Home || key->key() == Qt::Key_End)
            return true;
        // Both presses and releases of an unmapped key reach the scroll bar unchanged.
        if (tramix::sliderKey(key->key()).action == tramix::SliderKey::None)
            return false;
        // A held key repeats; a held function key is still one press and one release.
        if (!key->isAutoRepeat()) {
            if (event->type() == QEvent::KeyPress)
                m_throttle.FlatScrollBar1_KeyDown(key->key());
            else
                m_throttle.FlatScrollBar1_KeyUp(key->key());
        }
        return true;
    }
    // Only focus changes of the address box are handled here; the event goes on to the base class
    // either way.
    if (watched == m_address &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // Switching to another window or opening a menu leaves the focus where it
        // was; the window's own activation handles that.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            if (event->type() == QEvent::FocusIn)
                m_throttle.Text1_GotFocus();
            else
                m_throttle.Text1_LostFocus();
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void Form1::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange) {
        // Whether the address box has the focus decides in the core whether the blink of a
        // taken-over address resumes.
        if (isActiveWindow())
            m_throttle.Form_GotFocus(m_address->hasFocus());
        else
            m_throttle.Form_LostFocus();
    }
    QMainWindow::changeEvent(event);
}

void Form1::Winsock1_Close()
{
    m_session.client().Winsock1_Close();
}

void Form1::winsock2_close()
{
    m_session.client().Winsock2_Close();
}

void Form1::MDEnde_Click()
{
    // The connections close before the dialogs and the window, and ended is emitted last.
    m_session.client().closeConnections();
    if (m_configForm)
        m_configForm->close();
    if (m_aboutForm)
        m_aboutForm->close();
    close();
    Q_EMIT ended();
}

void Form1::MKConfigConnection_Click()
{
    // The dialog is made once as a child of the window and is reused by every later open.
    if (!m_configForm)
        m_configForm = new ConfigForm(m_session.client(), this);
    m_configForm->open();
}

void Form1::MHAbout_Click()
{
    // The returned window is kept so that MDEnde_Click can close it.
    m_aboutForm =
        AboutForm::open(this, text(TitleText), QLatin1String(kAboutVersion), text(AboutCloseText));
}

} // namespace zt::tramix
