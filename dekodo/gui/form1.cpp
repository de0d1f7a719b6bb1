/*
 * The decoder editor's main window. It builds the menus, the General Settings tab (the address and
 * three CV fields with their read and write buttons, and the speed curve chart) and the All CVs
 * tab (the tree, the value box, the bit boxes and the group buttons). It ties them to the
 * EditorState, the programming Engine and the client session. Button clicks hand field texts to
 * Engine scripts, and the engine's signals come back to update the wait window, the progress line,
 * the fields, the value box and the chart. busyChanged switches the programming controls off while
 * a script runs. Captions come from the language table and are set again once the session reports
 * the language, which starts startUp: the registry settings, the default description, the maker
 * list and the tree. Closing while connected or busy first waits for the running script and leaves
 * programming mode.
 */
#include "dekodo/gui/form1.h"

#include "dekodo/core/appdir.h"
#include "dekodo/core/cvselection.h"
#include "dekodo/core/cvview.h"
#include "dekodo/core/values.h"
#include "dekodo/gui/speedcurvechart.h"
#include "dekodo/gui/waitform.h"
#include "shared/gui/aboutform.h"
#include "shared/gui/connectionview.h"
#include "shared/langtable.h"
#include "shared/numbertext.h"
#include "shared/prompter.h"
#include "shared/registry.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zt::dekodo {

namespace {

// Texts of Dekodo's table (text k).
enum Text {
    // Numbers of texts in the language table, passed to text() and filled().
    ProgrammingErrorText = 1,
    MenuFileText = 10,
    LoadDescriptionText = 11,
    LoadValuesText = 12,
    SaveValuesText = 13,
    EndText = 14,
    MenuModeText = 15,
    ServiceTrackModeText = 16,
    MainModeText = 17,
    EndProgrammingText = 18,
    MenuDisplayText = 19,
    CategoriesText = 20,
    VemoText = 21,
    HelpText = 22,
    AboutText = 23,
    AlwaysEndText = 24,
    GeneralTabText = 30,
    AllCVsText = 31,
    WriteText = 32,
    ReadText = 33,
    ReadAllText = 34,
    ReadValuesText = 35,
    ReadCurveText = 36,
    WriteCurveText = 37,
    WriteAllText = 38,
    ReadGroupText = 39,
    WriteGroupText = 40,
    AddressText = 41,
    StartVoltageText = 42,
    StartingDelayText = 43,
    BrakingDelayText = 44,
    SpeedCurveText = 45,
    BitText = 46,
    ServiceTrackTitleText = 50,
    MainTitleText = 51,
    InitErrorText = 52,
    OpenDescriptionText = 53,
    OpenErrorText = 54,
    SaveValuesTitleText = 55,
    LoadValuesTitleText = 56,
    ValueText = 57,
    DefaultText = 58,
    AddressMissingText = 60,
    ServerMissingText = 62,
    CloseText = 63,
    WriteAllQuestionText = 64,
    DescriptionMissingText = 65,
    OverwriteText = 66,
    SaveErrorText = 67,
    ValueRangeText = 68,
    NoInterfaceText = 70,      // "The interface does not answer (CV %1)."
    ConnectionLostText = 71,   // "The connection to the ZT-USB Server was lost (CV %1)."
    FinishedText = 73,         // "Finished: %1 of %2 CVs"
    StoppedText = 74,          // "Stopped after %1 of %2 CVs"
    DiscardReadsText = 75,     // the question before a load loses values read
    DescriptionErrorText = 76, // "Error in the decoder description, line %1: %2"
    // The stop reasons follow in the order of DescriptionLoad's stop values, starting with
    // NumberTooLarge, and applyDescription adds the offset.
    FirstStopReasonText = 77,  // 77..83: why a description load stopped
    PathNotStorableText = 84,  // the description's path cannot go into a values file
};

// A language text with its placeholders filled; a table without the text (a
// test's small table) gives the values alone rather than a broken text.
QString filled(int k, const QStringList &values)
{
    // "Finished: %1 of %2 CVs" with 5 and 10 gives "Finished: 5 of 10 CVs", because each arg()
    // fills the lowest placeholder left; a text without %1 gives "5 10".
    QString t = text(k);
    if (!t.contains(QLatin1String("%1")))
        return values.join(QLatin1Char(' '));
    for (const QString &v : values)
        t = t.arg(v);
    return t;
}

// The registry section where every setting of this window is read and written.
const QString kSettings = QLatin1String(kEditorSettingsKey);

// The item data role that holds a node's tag, which TreeView1_NodeClick reads back to select the
// CV.
constexpr int kTagRole = Qt::UserRole;

QString firstCharacter(const QString &setting)
{
    // Settings are judged by their first character only, so a stored "0x" counts as "0".
    return setting.left(1);
}

QLabel *label(QWidget *parent, const char *name)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

// Controls that come and go with the selection keep their place in the layout.
void keepPlace(QWidget *widget)
{
    // Without this a hidden widget gives up its space, and the fixed-size layout would move the
    // other widgets.
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

} // namespace

Form1::Form1(SecondClock *clock, QWidget *parent)
    : QMainWindow(parent), m_session(ClientSession::ServerMissingNotice, clock),
      m_engine(m_state, m_session.client())
{
    setObjectName(QStringLiteral("Form1"));

    // Every item is created with an empty text, and SetCaptions fills in the texts, so the same
    // code serves every language.
    auto action = [this](QMenu *menu, const char *name) {
        QAction *a = menu->addAction(QString());
        a->setObjectName(QLatin1String(name));
        return a;
    };
    m_fileMenu = menuBar()->addMenu(QString());
    m_fileMenu->setObjectName(QStringLiteral("MDatei"));
    m_loadFiles = action(m_fileMenu, "mDLoadFiles");
    m_fileMenu->addSeparator();
    m_openValues = action(m_fileMenu, "MDOpenValues");
    m_save = action(m_fileMenu, "mDSave");
    // BuildTree enables this item, so saving becomes possible only once a tree has been built.
    m_save->setEnabled(false); // until a tree is built
    m_fileMenu->addSeparator();
    m_end = action(m_fileMenu, "mDEnde");
    m_end->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    m_modeMenu = menuBar()->addMenu(QString());
    m_modeMenu->setObjectName(QStringLiteral("MMode"));
    m_prog = action(m_modeMenu, "MMProg");
    m_pom = action(m_modeMenu, "MMPOM");
    m_modeMenu->addSeparator();
    m_alwaysEnd = action(m_modeMenu, "MPAlwaysEnd");
    m_modeMenu->addSeparator();
    m_endProg = action(m_modeMenu, "MMEndProg");
    // setPomButtons keeps exactly one of the two mode items checked.
    for (QAction *a : {m_prog, m_pom, m_alwaysEnd})
        a->setCheckable(true);

    m_displayMenu = menuBar()->addMenu(QString());
    m_displayMenu->setObjectName(QStringLiteral("MDarstellung"));
    m_categories = action(m_displayMenu, "MDKat");
    m_categories->setCheckable(true);
    // The categories view is on at start.
    m_categories->setChecked(true);
    m_displayMenu->addSeparator();
    m_vemo = action(m_displayMenu, "MDVemo");
    m_vemo->setCheckable(true);

    // The help menu's title is a fixed "&?" rather than a language text, so SetCaptions leaves it
    // alone.
    m_helpMenu = menuBar()->addMenu(QStringLiteral("&?"));
    m_helpMenu->setObjectName(QStringLiteral("MHilfe"));
    m_help = action(m_helpMenu, "mHHelp");
    // The help item is never shown, though SetCaptions still gives it a caption.
    m_help->setVisible(false);
    m_about = action(m_helpMenu, "mHAbout");

    auto *central = new QWidget(this);
    m_decoderName = label(central, "Label18");
    QFont bold = m_decoderName->font();
    bold.setBold(true);
    m_decoderName->setFont(bold);
    m_cmdLed = label(central, "CmdLED");
    m_bcLed = label(central, "BCLED");
    // Both LEDs start with the not-connected look until the client reports a change of state.
    for (QLabel *led : {m_cmdLed, m_bcLed}) {
        led->setFixedSize(14, 14);
        led->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        showConnectionState(led, false);
    }
    m_cmdLed->setToolTip(QStringLiteral("C"));
    m_bcLed->setToolTip(QStringLiteral("B"));

    // Slot 0 stays empty so that m_command[n] is the button named Command n.
    for (int n = 1; n < int(m_command.size()); ++n) {
        m_command[n] = new QPushButton(central);
        m_command[n]->setObjectName(QStringLiteral("Command%1").arg(n));
        m_command[n]->setAutoDefault(false);
    }

    m_tabs = new QTabWidget(central);
    m_tabs->setObjectName(QStringLiteral("SSTab1"));
    // Tab 0 is General Settings and tab 1 is All CVs; SetCaptions and SSTab1_Click rely on that
    // order.
    m_tabs->addTab(buildGeneralTab(), QString());
    m_tabs->addTab(buildCVTab(), QString());

    m_progress = label(central, "Label4");
    m_progress->setMinimumHeight(m_progress->fontMetrics().height());

    auto *top = new QHBoxLayout;
    top->addWidget(m_decoderName, 1);
    top->addWidget(m_cmdLed);
    top->addWidget(m_bcLed);
    auto *layout = new QVBoxLayout(central);
    layout->addLayout(top);
    layout->addWidget(m_tabs);
    layout->addWidget(m_progress);
    setCentralWidget(central);
    // The layout is fixed: resizing the window changes nothing.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // An empty path makes LoadDescription ask for a file.
    connect(m_loadFiles, &QAction::triggered, this, [this] { LoadDescription(QString()); });
    connect(m_openValues, &QAction::triggered, this, &Form1::MDOpenValues_Click);
    connect(m_save, &QAction::triggered, this, &Form1::mDSave_Click);
    // Quitting goes through close(), so closeEvent can leave programming mode first.
    connect(m_end, &QAction::triggered, this, &QWidget::close);
    connect(m_categories, &QAction::triggered, this, &Form1::MDKat_Click);
    connect(m_vemo, &QAction::triggered, this, &Form1::MDVemo_Click);
    connect(m_about, &QAction::triggered, this, &Form1::mHAbout_Click);
    // The option takes effect in the engine at once and is stored as "1" or "0", the form startUp
    // reads back.
    connect(m_alwaysEnd, &QAction::triggered, this, [this](bool checked) {
        m_engine.setAlwaysEnd(checked);
        WriteRegValue(kSettings, QStringLiteral("PEAUT"),
                      checked ? QStringLiteral("1") : QStringLiteral("0"));
    });
    // The handlers are coroutines: each lambda starts one and drops the task it returns.
    connect(m_prog, &QAction::triggered, this, [this] { MMProg_Click(); });
    connect(m_pom, &QAction::triggered, this, [this] { MMPOM_Click(); });
    connect(m_endProg, &QAction::triggered, this, [this] { MMEndProg_Click(); });
    // The wait window has to exist before connectEngine connects the engine's signals to it.
    m_waitForm = new WaitForm(this);
    connectEngine();

    connect(m_tabs, &QTabWidget::currentChanged, this, &Form1::SSTab1_Click);
    // Both a mouse click and a move of the current item select a node.
    connect(m_tree, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *node) { TreeView1_NodeClick(node); });
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *node) { TreeView1_NodeClick(node); });
    connect(m_value, &QLineEdit::textChanged, this, &Form1::Text1_Change);
    // The filter lets Escape restore the value box; see eventFilter.
    m_value->installEventFilter(this);
    for (int i = 0; i < 8; ++i)
        connect(m_bits[i], &QCheckBox::clicked, this,
                [this, i](bool checked) { Check1_Click(i, checked); });
    // Command18 only puts the default into the value box and starts no script, so it is connected
    // here rather than in connectEngine.
    connect(m_command[18], &QPushButton::clicked, this, &Form1::Command18_Click);
    connect(m_address, &QLineEdit::textChanged, this, &Form1::Text2_Change);
    connect(m_cv3, &QLineEdit::textChanged, this, &Form1::Text3_Change);
    // The start voltage and braking delay boxes have no correcting handler: their text only
    // decides which write buttons are enabled.
    for (QLineEdit *box : {m_cv2, m_cv4})
        connect(box, &QLineEdit::textChanged, this, [this] { updateWriteButtons(); });

    connect(&m_session.client(), &TCP_Client::commandStateChanged, this,
            [this](bool up) { showConnectionState(m_cmdLed, up); });
    connect(&m_session.client(), &TCP_Client::broadcastStateChanged, this,
            [this](bool up) { showConnectionState(m_bcLed, up); });
    // startUp runs once the session knows the language, so the captions and settings use it.
    connect(&m_session, &ClientSession::languageReady, this, &Form1::startUp);
    // Queued, so the message box opens from the event loop rather than inside the session's emit.
    connect(
        &m_session, &ClientSession::serverMissing, this,
        [this] {
            prompter().message(this, QLatin1String(kProgramName), text(ServerMissingText),
                               Prompter::Icon::Information);
        },
        Qt::QueuedConnection);

    // Until the language is known: German captions, no description.
    SetCaptions();
    updateTitle();
    BuildTree();
    // BuildTree has just enabled saving; it is switched off again so that nothing can be saved
    // before startUp loads a description.
    m_save->setEnabled(false);
    DisplayBitLabels();
    showCurve();
    updateWriteButtons();
}

Form1::~Form1()
{
    // The client's signals to this window are cut first, so no change of connection state reaches
    // the window while it is torn down.
    m_session.client().disconnect(this);
}

QWidget *Form1::buildGeneralTab()
{
    auto *tab = new QWidget;
    auto box = [tab](const char *name) {
        auto *edit = new QLineEdit(tab);
        edit->setObjectName(QLatin1String(name));
        // The same width as the value box on the All CVs tab.
        edit->setFixedWidth(70);
        return edit;
    };
    m_addressLabel = label(tab, "Label2");
    m_address = box("Text2");
    m_cv2Label = label(tab, "Label15");
    m_cv2 = box("Text4");
    m_cv3Label = label(tab, "Label14");
    m_cv3 = box("Text3");
    m_cv4Label = label(tab, "Label16");
    m_cv4 = box("Text5");

    auto *fields = new QGridLayout;
    // Each row pairs a field with the numbers of its read and write buttons, which connectEngine
    // ties to the matching scripts; the start voltage box Text4 reads through Command6 and writes
    // through Command7.
    const struct
    {
        QLabel *caption;
        QLineEdit *box;
        int read;
        int write;
    } rows[] = {
        {m_addressLabel, m_address, 9, 10},
        {m_cv2Label, m_cv2, 6, 7},
        {m_cv3Label, m_cv3, 5, 4},
        {m_cv4Label, m_cv4, 8, 11},
    };
    int row = 0;
    for (const auto &r : rows) {
        fields->addWidget(r.caption, row, 0);
        fields->addWidget(r.box, row, 1);
        fields->addWidget(m_command[r.read], row, 2);
        fields->addWidget(m_command[r.write], row, 3);
        keepPlace(m_command[r.read]);
        keepPlace(m_command[r.write]);
        ++row;
    }
    // Command12 (read values) spans all four columns below the field rows.
    fields->addWidget(m_command[12], row, 0, 1, 4);
    keepPlace(m_command[12]);
    // The stretch row below pushes the fields to the top.
    fields->setRowStretch(row + 1, 1);

    m_curveLabel = label(tab, "Label19");
    m_curveValue = label(tab, "Label22");
    m_curveCV = label(tab, "Label23");
    m_chart = new SpeedCurveChart(m_state.curve, tab);
    // Pressing a point shows its value, dragging shows the value and the CV, and releasing clears
    // both.
    connect(m_chart, &SpeedCurveChart::pressed, this, [this](int value) {
        m_curveValue->setText(text(ValueText) + QLatin1String(" : ") + QString::number(value));
    });
    connect(m_chart, &SpeedCurveChart::dragged, this, &Form1::curvePointDragged);
    connect(m_chart, &SpeedCurveChart::released, this, [this] {
        m_curveValue->clear();
        m_curveCV->clear();
        m_tabs->setFocus();
    });
    // These widgets keep their place because showCurve hides them when the description has no
    // curve.
    for (QWidget *w : std::initializer_list<QWidget *>{m_chart, m_curveLabel, m_curveValue,
                                                       m_curveCV, m_command[16], m_command[17]})
        keepPlace(w);

    auto *curveButtons = new QHBoxLayout;
    curveButtons->addWidget(m_curveValue);
    curveButtons->addWidget(m_curveCV);
    curveButtons->addStretch(1);
    curveButtons->addWidget(m_command[16]);
    curveButtons->addWidget(m_command[17]);
    auto *curve = new QVBoxLayout;
    curve->addWidget(m_curveLabel);
    curve->addWidget(m_chart);
    curve->addLayout(curveButtons);

    auto *layout = new QHBoxLayout(tab);
    layout->addLayout(fields);
    layout->addSpacing(12);
    layout->addLayout(curve);
    return tab;
}

QWidget *Form1::buildCVTab()
{
    auto *tab = new QWidget;
    m_tree = new QTreeWidget(tab);
    m_tree->setObjectName(QStringLiteral("TreeView1"));
    m_tree->setHeaderHidden(true);
    // A fixed size, in keeping with the window's fixed layout.
    m_tree->setFixedSize(300, 400);

    m_value = new QLineEdit(tab);
    m_value->setObjectName(QStringLiteral("Text1"));
    m_value->setFixedWidth(70);
    m_description = label(tab, "Label1");
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_description->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_description->setFixedSize(360, 170);
    m_range = label(tab, "Label17");
    m_bitCaption = label(tab, "Label13");

    auto *valueRow = new QHBoxLayout;
    valueRow->addWidget(m_value);
    valueRow->addWidget(m_command[1]);
    valueRow->addWidget(m_command[2]);
    valueRow->addWidget(m_command[18]);
    valueRow->addStretch(1);

    auto *bits = new QGridLayout;
    bits->addWidget(m_bitCaption, 1, 0);
    for (int column = 0; column < 8; ++column) {
        // Left to right: `Label5` over bit 7 .. `Label12` over bit 0.
        const int bit = 7 - column;
        m_bitLabels[column] = label(tab, qPrintable(QStringLiteral("Label%1").arg(5 + column)));
        m_bitLabels[column]->setAlignment(Qt::AlignCenter);
        // m_bits is indexed by bit number and m_bitLabels by column, so m_bits[i] sits under
        // m_bitLabels[7 - i].
        m_bits[bit] = new QCheckBox(tab);
        m_bits[bit]->setObjectName(QStringLiteral("Check1_%1").arg(bit));
        bits->addWidget(m_bitLabels[column], 0, column + 1, Qt::AlignHCenter);
        bits->addWidget(m_bits[bit], 1, column + 1, Qt::AlignHCenter);
        keepPlace(m_bitLabels[column]);
        keepPlace(m_bits[bit]);
    }
    // Column 9 takes the spare width, so the eight boxes stay packed after the caption in column
    // 0.
    bits->setColumnStretch(9, 1);

    // These widgets stay hidden until a CV is selected, and they must not move the layout when
    // they appear.
    for (QWidget *w :
         std::initializer_list<QWidget *>{m_value, m_description, m_range, m_bitCaption,
                                          m_command[1], m_command[2], m_command[18]})
        keepPlace(w);

    auto *edit = new QVBoxLayout;
    edit->addLayout(valueRow);
    edit->addWidget(m_range);
    edit->addLayout(bits);
    edit->addWidget(m_description);
    edit->addStretch(1);

    auto *groupButtons = new QGridLayout;
    // Read all and write all are on the first row, read group and write group on the second.
    groupButtons->addWidget(m_command[3], 0, 0);
    groupButtons->addWidget(m_command[13], 0, 1);
    groupButtons->addWidget(m_command[14], 1, 0);
    groupButtons->addWidget(m_command[15], 1, 1);
    for (int n : {3, 13, 14, 15})
        keepPlace(m_command[n]);
    edit->addLayout(groupButtons);

    auto *layout = new QHBoxLayout(tab);
    layout->addWidget(m_tree);
    layout->addLayout(edit);
    return tab;
}

void Form1::start()
{
    // startUp follows through languageReady once the session has the language.
    m_session.start(lang());
}

void Form1::startUp()
{
    SetCaptions();
    showCurve(); // no curve before a description

    m_state.AppDir = appDir();
    m_state.LastDir = ReadRegValue(kSettings, QStringLiteral("SD"), QString());
    if (m_state.LastDir.isEmpty()) {
        // Values files are the user's: the first save goes to the home folder, not
        // to the data folder, which an installed suite cannot write to.
        m_state.LastDir = QDir::homePath() + QLatin1Char('/');
        WriteRegValue(kSettings, QStringLiteral("SD"), m_state.LastDir);
    }

    // A fresh curve state and empty category names, so nothing of an earlier state reaches the
    // default load.
    m_state.curve = CurveState();
    for (QString &name : m_state.CategoryName)
        name.clear();

    // Any FMode that does not start with "0" means the main; the default "0" gives the service
    // track.
    m_state.PomMode = firstCharacter(ReadRegValue(kSettings, QStringLiteral("FMode"),
                                                  QStringLiteral("0"))) == QLatin1String("0")
                          ? 0
                          : 1;
    setPomButtons();
    updateTitle();

    // A BitMode starting with L or l checks the MDVemo option; the default "N" leaves it off.
    m_state.MDVemo =
        firstCharacter(ReadRegValue(kSettings, QStringLiteral("BitMode"), QStringLiteral("N")))
            .toUpper() == QLatin1String("L");
    m_vemo->setChecked(m_state.MDVemo);
    DisplayBitLabels();
    // PEAUT defaults to "1", so programming mode is left automatically unless the user has
    // switched that off.
    m_alwaysEnd->setChecked(
        firstCharacter(ReadRegValue(kSettings, QStringLiteral("PEAUT"), QStringLiteral("1"))) ==
        QLatin1String("1"));
    m_engine.setAlwaysEnd(m_alwaysEnd->isChecked());

    // The default description lies in the application folder, under a name derived from the
    // language base.
    const QString defaultPath = m_state.AppDir + defaultDescriptionName(lang().langBase());
    QFile check(defaultPath);
    // Only the open is tested here. On failure the message gives the system's reason and startUp
    // stops, so the maker list is not read and m_startedUp stays false.
    if (!check.open(QIODevice::ReadOnly)) {
        prompter().message(this, QLatin1String(kProgramName),
                           text(InitErrorText) + QLatin1String(" : ") + check.errorString(),
                           Prompter::Icon::None);
        return;
    }
    check.close();
    LoadDescription(defaultPath);
    // The maker list is read after the description has loaded.
    readMakerList(m_state.AppDir + QLatin1String("Hersteller.lst"), m_state);
    // A description with at least one curve point gets its curve preset and drawn at once.
    if (m_state.curve.CurveCount >= 1) {
        m_state.presetCurve();
        showCurve();
    }
    // The window opens on the All CVs tab, with the tree built again for the loaded state.
    m_tabs->setCurrentIndex(1);
    BuildTree();
    m_startedUp = true;
}

void Form1::SetCaptions()
{
    const std::pair<QMenu *, int> menus[] = {
        {m_fileMenu, MenuFileText}, {m_modeMenu, MenuModeText}, {m_displayMenu, MenuDisplayText}};
    for (const auto &[menu, k] : menus)
        menu->setTitle(text(k));
    const std::pair<QAction *, int> items[] = {{m_loadFiles, LoadDescriptionText},
                                               {m_openValues, LoadValuesText},
                                               {m_save, SaveValuesText},
                                               {m_end, EndText},
                                               {m_prog, ServiceTrackModeText},
                                               {m_pom, MainModeText},
                                               {m_endProg, EndProgrammingText},
                                               {m_categories, CategoriesText},
                                               {m_vemo, VemoText},
                                               {m_help, HelpText},
                                               {m_about, AboutText},
                                               {m_alwaysEnd, AlwaysEndText}};
    for (const auto &[item, k] : items)
        item->setText(text(k));
    m_tabs->setTabText(0, text(GeneralTabText));
    m_tabs->setTabText(1, text(AllCVsText));
    // The entries are indexed by button number, and entry 0 stands for the empty slot. Command18
    // is left out because its text shows the default value, which TreeView1_NodeClick sets.
    const int buttonTexts[] = {0,
                               WriteText,
                               ReadText,
                               ReadAllText,
                               WriteText,
                               ReadText,
                               ReadText,
                               WriteText,
                               ReadText,
                               ReadText,
                               WriteText,
                               WriteText,
                               ReadValuesText,
                               WriteAllText,
                               ReadGroupText,
                               WriteGroupText,
                               ReadCurveText,
                               WriteCurveText};
    for (int n = 1; n <= 17; ++n)
        m_command[n]->setText(text(buttonTexts[n]));
    m_addressLabel->setText(text(AddressText));
    m_cv2Label->setText(text(StartVoltageText));
    m_cv3Label->setText(text(StartingDelayText));
    m_cv4Label->setText(text(BrakingDelayText));
    m_curveLabel->setText(text(SpeedCurveText));
    m_bitCaption->setText(text(BitText));
}

void Form1::updateTitle()
{
    QString title = QLatin1String("Dekodo ") +
                    text(m_state.PomMode == 0 ? ServiceTrackTitleText : MainTitleText);
    // The decoder's name joins the title only once a description with a header line has loaded;
    // applyDescription sets m_nameInTitle.
    if (m_nameInTitle)
        title += QLatin1String(" - ") + m_state.DecoderName;
    setWindowTitle(title);
}

void Form1::setPomButtons()
{
    const bool service = m_state.PomMode == 0;
    m_prog->setChecked(service);
    m_pom->setChecked(!service);
    // Ending programming mode and its option only apply on the service track.
    m_endProg->setEnabled(service);
    m_alwaysEnd->setEnabled(service);
    if (service) {
        // The value field's "R" comes back with the next selection in the CV view.
        for (int n = 3; n <= 14; ++n)
            m_command[n]->setVisible(true);
        // Read curve is shown only when there is a curve.
        m_command[16]->setVisible(m_state.curve.CurveCount > 0);
    } else {
        // On the main nothing can be read, and the address is not written there.
        for (int n : {2, 3, 5, 6, 8, 9, 10, 12, 13, 14, 16})
            m_command[n]->setVisible(false);
    }
}

QCoro::Task<> Form1::MMProg_Click()
{
    // The mode is stored first, so the next start opens in it.
    WriteRegValue(kSettings, QStringLiteral("FMode"), QStringLiteral("0"));
    m_state.PomMode = 0;
    updateTitle();
    setPomButtons();
    BuildTree();
    // The watchdog dials both connections again on its next tick.
    m_session.client().Winsock1_Close();
    m_session.client().Winsock2_Close();
    // Nothing is awaited; co_return only makes this a coroutine, like the other mode handlers.
    co_return;
}

QCoro::Task<> Form1::MMPOM_Click()
{
    WriteRegValue(kSettings, QStringLiteral("FMode"), QStringLiteral("1"));
    // Only a switch from the service track leaves programming mode. The mode is already 1 by then,
    // so the title and buttons show the main while the commands go out.
    const bool wasService = m_state.PomMode == 0;
    m_state.PomMode = 1;
    updateTitle();
    // An address read on the service track is not kept as the target on the main.
    m_address->clear();
    setPomButtons();
    if (wasService)
        co_await m_engine.leaveProgrammingMode();
    // The tree is rebuilt for the main only after leaving programming mode, and then both
    // connections close so that the watchdog redials.
    BuildTree();
    m_session.client().Winsock1_Close();
    m_session.client().Winsock2_Close();
}

QCoro::Task<> Form1::MMEndProg_Click()
{
    co_await m_engine.leaveProgrammingMode();
}

void Form1::Command13_Click()
{
    // Checked before the question, so no question is asked while another script runs.
    if (m_engine.busy())
        return;
    if (!prompter().question(this, QLatin1String(kProgramName), text(WriteAllQuestionText),
                             Prompter::Icon::Warning))
        return;
    m_engine.writeAll();
}

void Form1::connectEngine()
{
    // Each click first hands the engine the address field's current text, then starts the script
    // without keeping its task.
    auto click = [this](int n, auto script) {
        connect(m_command[n], &QPushButton::clicked, this, [this, script] {
            // On the main every write goes to the address the field shows now.
            m_engine.setAddressText(m_address->text());
            script();
        });
    };
    // The box texts are taken at the moment of the click and passed by value into the script.
    click(1, [this] { m_engine.writeValueField(m_value->text()); });
    click(2, [this] { m_engine.readValueField(); });
    click(6, [this] { m_engine.readField(Field::StartVoltage); });
    click(5, [this] { m_engine.readField(Field::StartingDelay); });
    click(8, [this] { m_engine.readField(Field::BrakingDelay); });
    click(7, [this] { m_engine.writeField(Field::StartVoltage, m_cv2->text()); });
    click(4, [this] { m_engine.writeField(Field::StartingDelay, m_cv3->text()); });
    click(11, [this] { m_engine.writeField(Field::BrakingDelay, m_cv4->text()); });
    click(9, [this] { m_engine.readAddress(); });
    click(10, [this] { m_engine.writeAddress(m_address->text()); });
    click(12, [this] { m_engine.readValues(); });
    click(3, [this] { m_engine.readAll(); });
    click(14, [this] { m_engine.readGroup(); });
    // Command13 goes through its confirmation question first.
    click(13, [this] { Command13_Click(); });
    click(15, [this] { m_engine.writeGroup(); });
    click(16, [this] { m_engine.readCurve(); });
    click(17, [this] { m_engine.writeCurve(); });

    connect(m_waitForm, &WaitForm::abortRequested, this, [this] { m_engine.requestAbort(); });
    connect(&m_engine, &Engine::waitShown, m_waitForm, &WaitForm::showText);
    connect(&m_engine, &Engine::waitClosed, m_waitForm, &WaitForm::closeSoon);
    // Every new script resets the wait window, and all programming controls follow the busy state.
    connect(&m_engine, &Engine::busyChanged, this, [this](bool busy) {
        if (busy)
            m_waitForm->reset();
        setProgrammingEnabled(!busy);
    });
    // Painted by the event loop while the request is on its way, not here
    // between one CV's result and the next CV's request.
    connect(&m_engine, &Engine::progress, m_progress, &QLabel::setText);
    // Switches to the General Settings tab and focuses the address box, so the user can enter the
    // missing address there.
    connect(&m_engine, &Engine::addressMissing, this, [this] {
        prompter().message(this, QLatin1String(kProgramName), text(AddressMissingText),
                           Prompter::Icon::Warning);
        m_tabs->setCurrentIndex(0);
        m_address->setFocus();
    });
    connect(&m_engine, &Engine::programmingError, this, [this] {
        prompter().message(this, QLatin1String(kProgramName), text(ProgrammingErrorText),
                           Prompter::Icon::Critical);
    });
    // A connection lost at CV 29 after 3 of 10 CVs gives text 71 with 29, a line break, then text
    // 74 with 3 and 10. A single operation (total 0) gives only the first line.
    connect(&m_engine, &Engine::halted, this, [this](Halt why, int cv, int done, int total) {
        QString message = filled(why == Halt::NoInterface ? NoInterfaceText : ConnectionLostText,
                                 {QString::number(cv)});
        if (total > 0)
            message += QLatin1Char('\n') +
                       filled(StoppedText, {QString::number(done), QString::number(total)});
        prompter().message(this, QLatin1String(kProgramName), message, Prompter::Icon::Critical);
    });
    connect(&m_engine, &Engine::multiFinished, this, [this](bool complete, int done, int total) {
        // The progress line ends with "Finished" or "Stopped after", with done and total filled
        // in.
        m_progress->setText(filled(complete ? FinishedText : StoppedText,
                                   {QString::number(done), QString::number(total)}));
    });
    connect(&m_engine, &Engine::fieldShown, this, &Form1::showField);
    connect(&m_engine, &Engine::cvChanged, this, &Form1::showCV);
    connect(&m_engine, &Engine::curveChanged, this, [this] {
        // Without a curve the chart is hidden and is not redrawn.
        if (m_state.curve.CurveCount != 0)
            m_chart->showPoints();
    });
}

void Form1::setProgrammingEnabled(bool enabled)
{
    // This covers the seventeen programming buttons; Command18 (the default) keeps its state.
    for (int n = 1; n <= 17; ++n)
        m_command[n]->setEnabled(enabled);
    // Switching back on goes through updateWriteButtons, which keeps off any write button whose
    // box holds no number.
    if (enabled)
        updateWriteButtons();
    // A description or values loaded meanwhile would change the table under the script.
    for (QAction *a : {m_prog, m_pom, m_loadFiles, m_openValues})
        a->setEnabled(enabled);
    // Ending programming mode and its option stay off on the main even when no script runs.
    m_endProg->setEnabled(enabled && m_state.PomMode == 0);
    m_alwaysEnd->setEnabled(enabled && m_state.PomMode == 0);
}

void Form1::showField(Field field, const QString &t)
{
    switch (field) {
    case Field::Address:
        m_address->setText(t);
        break;
    case Field::StartVoltage:
        m_cv2->setText(t);
        break;
    case Field::StartingDelay:
        m_cv3->setText(t);
        break;
    case Field::BrakingDelay:
        m_cv4->setText(t);
        break;
    }
}

void Form1::showCV(int n)
{
    // Only a visible value box for the selected CV follows. Setting it runs Text1_Change, which
    // stores the text back and updates the bits and the chart.
    if (n == m_state.SelectedCV && m_value->isVisible())
        m_value->setText(m_state.table[n].CVValText);
}

QCoro::Task<> Form1::exitAfterEndProg()
{
    // The script in progress stops before its next CV; its exchange runs to its
    // end, so that "2181A0" never comes between a request and its result request.
    m_engine.requestAbort();
    co_await m_engine.whenIdle();
    // Programming mode is left only while the command connection is up. Either way the window then
    // closes, and m_exiting lets that second close through.
    if (m_session.client().CmdConnected())
        co_await m_engine.endProgrammingMode();
    close();
}

bool Form1::mayDiscardReads()
{
    // Asks only when there are unsaved reads; without any it gives true at once.
    return !m_state.unsavedReads ||
           prompter().question(this, QLatin1String(kProgramName), text(DiscardReadsText),
                               Prompter::Icon::Question);
}

void Form1::LoadDescription(const QString &path)
{
    QString file = path;
    if (file.isEmpty()) {
        if (!mayDiscardReads())
            return;
        file = prompter().openFile(this, text(OpenDescriptionText), m_state.AppDir,
                                   QStringLiteral("*.dec"));
        // A dialog that returns only the filter pattern counts as cancelled.
        if (file.isEmpty() || file == QLatin1String("*.dec"))
            return;
        rememberFolder(file);
    }
    // A path given by the caller, such as the default at start, skips the question and leaves the
    // remembered folder as it is.
    applyDescription(loadDescription(file, m_state));
}

void Form1::applyDescription(const DescriptionLoad &load)
{
    // The title and the name label change only when the header line was seen; otherwise the
    // previous decoder's name stays.
    if (load.headerSeen) {
        m_nameInTitle = true;
        updateTitle();
        m_decoderName->setText(m_state.DecoderName);
    }
    // A description that sets the bit numbering updates the menu check and the bit labels.
    if (load.vemoNumbering) {
        m_vemo->setChecked(m_state.MDVemo);
        DisplayBitLabels();
    }
    // Reads of the previous decoder stop counting as unsaved once a description replaces them.
    m_state.unsavedReads = false;
    // A stop reason's text number is FirstStopReasonText plus its distance from NumberTooLarge:
    // NumberTooLarge gives text 77 and the next stop value gives 78.
    if (!load.complete()) {
        // The load stopped where the file is broken. What it stored stays in the
        // table; the tree and the chart show that table, so that no node of the
        // previous decoder stands for a CV the load has reset.
        const QString why =
            load.stop == DescriptionLoad::CannotOpen
                ? text(OpenErrorText) + QLatin1String(": ") + load.detail
                : filled(DescriptionErrorText, {QString::number(load.line),
                                                text(int(FirstStopReasonText) + int(load.stop) -
                                                     int(DescriptionLoad::NumberTooLarge))});
        prompter().message(this, QLatin1String(kProgramName),
                           m_state.DescFile + QLatin1String("\n") + why, Prompter::Icon::Critical);
    }
    BuildTree();
    showCurve();
}

void Form1::showCurve()
{
    const bool curve = m_state.curve.CurveCount != 0;
    m_chart->setVisible(curve);
    m_curveValue->setVisible(curve);
    m_curveCV->setVisible(curve);
    m_curveLabel->setVisible(curve);
    m_command[17]->setVisible(curve);
    // Read curve also needs the service track, since nothing is read on the main.
    m_command[16]->setVisible(curve && m_state.PomMode == 0);
    if (curve)
        m_chart->showPoints();
}

void Form1::curvePointDragged(int n, int value)
{
    m_curveValue->setText(text(ValueText) + QLatin1String(" : ") + QString::number(value));
    m_curveCV->setText(QLatin1String("CV : ") + QString::number(n));
    // Only a CV inside the table takes the dragged value; the labels show it either way.
    if (CVTable::contains(n)) {
        m_state.table[n].CVValText = QString::number(value);
        // The selected CV's box follows, which runs Text1_Change and moves the same point once
        // more.
        if (n == m_state.SelectedCV)
            m_value->setText(QString::number(value));
    }
}

void Form1::BuildTree()
{
    // Signals are blocked while items are cleared and added, so currentItemChanged cannot select a
    // CV midway.
    const QSignalBlocker blocker(m_tree);
    m_tree->clear();
    // A node whose parent key is not in byKey yet becomes a top-level item.
    QHash<QString, QTreeWidgetItem *> byKey;
    // Indexed by node.image: 0 gives no icon, then come the computer, folder and file icons.
    const QIcon icons[] = {QIcon(), style()->standardIcon(QStyle::SP_ComputerIcon),
                           style()->standardIcon(QStyle::SP_DirIcon),
                           style()->standardIcon(QStyle::SP_FileIcon)};
    for (const TreeNode &node : buildTree(m_state, text(AllCVsText))) {
        QTreeWidgetItem *parent = byKey.value(node.parentKey);
        auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        item->setText(0, node.text);
        item->setIcon(0, icons[node.image]);
        item->setData(0, kTagRole, node.tag);
        byKey.insert(node.key, item);
        item->setExpanded(node.expanded);
    }
    // After a rebuild nothing is selected, so the CV editing controls are hidden and saving is
    // allowed.
    for (QWidget *w : std::initializer_list<QWidget *>{m_value, m_description, m_command[1],
                                                       m_command[2], m_command[18], m_range})
        w->setVisible(false);
    ShowBits(0);
    m_save->setEnabled(true);
}

void Form1::TreeView1_NodeClick(QTreeWidgetItem *node)
{
    // Everything is hidden first, and a node without a CV (n below 1) leaves it hidden.
    for (QWidget *w : std::initializer_list<QWidget *>{m_value, m_description, m_command[1],
                                                       m_command[2], m_command[18], m_range})
        w->setVisible(false);
    ShowBits(0);
    // A null node, as when the current item is cleared, selects nothing.
    const CVSelection selection =
        selectCV(m_state, node ? node->data(0, kTagRole).toString() : QString());
    const int n = selection.cv;
    if (n < 1)
        return;

    m_state.SelectedCV = static_cast<qint16>(n);
    // Three blanks first, so that the value box's rules run even when the text
    // stays the same.
    m_value->setText(QStringLiteral("   "));
    m_value->setText(selection.value);
    // UndoValue keeps the value as first shown, and Escape restores it.
    m_state.UndoValue = m_value->text();
    m_value->setVisible(true);
    m_description->setVisible(true);
    m_command[1]->setVisible(true);
    // When the selection's value is a marker, the bit boxes are cleared and the marker becomes the
    // CV's stored value text.
    if (selection.marker) {
        for (QCheckBox *bit : m_bits)
            bit->setChecked(false);
        m_state.table[n].CVValText = selection.value;
    }
    m_command[2]->setVisible(selection.readShown);
    // The default button appears only for a CV that has a default.
    if (selection.defaultValue) {
        m_command[18]->setText(text(DefaultText) + QLatin1String(" = ") +
                               QString::number(*selection.defaultValue));
        m_command[18]->setVisible(true);
    }
    // The cursor goes to the end so that typing appends.
    m_value->setCursorPosition(int(m_value->text().size()));
    m_description->setText(selection.description);
    ShowBits(selection.bitsShown ? 1 : 0);
    // The manufacturer's name, set by the value, stays in the range label.
    if (!selection.makerInRange)
        m_range->setText(text(ValueRangeText) + QLatin1String(" : ") +
                         QString::number(selection.rangeMin) + QLatin1String(" - ") +
                         QString::number(selection.rangeMax));
    m_range->setVisible(selection.rangeShown);
    updateWriteButtons();
    // On the main the engine asks the decoder for the CV, using the address field's current text.
    if (selection.verifyOnMain) {
        m_engine.setAddressText(m_address->text());
        m_engine.verifySelection(n);
    }
}

void Form1::Text1_Change(const QString &t)
{
    // The write buttons are updated first, so an empty or marker text disables W before the early
    // returns.
    updateWriteButtons();
    if (t.isEmpty())
        return;
    const int n = m_state.SelectedCV;
    // CV 7 can be shown but not edited.
    m_value->setEnabled(n != 7);
    if (isValueMarker(t)) {
        ShowBits(0);
        return;
    }
    if (!CVTable::contains(n))
        return;
    CVEntry &cv = m_state.table[n];
    // valueBoxText gives the text corrected for the CV's range; only a text it accepts unchanged
    // reaches the table.
    const QString shown = valueBoxText(t, cv.CVMin, cv.CVMax);
    if (shown != t) {
        // Setting the text runs these rules again for it.
        m_value->setText(shown);
        return;
    }
    if (cv.CVNoBits == 0)
        ShowBits(1);
    // Box i shows bit i of the value, so 6 checks boxes 1 and 2. setChecked does not emit clicked,
    // so this never loops back into Check1_Click.
    const quint8 bits = bitsOf(t);
    for (int i = 0; i < 8; ++i)
        m_bits[i]->setChecked((bits >> i) & 1);
    cv.CVValText = t;
    // For CV 8 the range label shows the manufacturer the value names, and is left empty when the
    // value is outside the list.
    if (n == 8) {
        const int id = numbertext::integerValue(t).value_or(-1);
        m_range->setText(id >= 0 && id < kMakerCount ? m_state.MakerName[id] : QString());
    }
    // A CV in the curve's category moves its chart point to the text's leading number.
    if (cv.CVCategory == m_state.curve.CurveCategory) {
        m_state.moveCurvePoint(n, numbertext::leadingNumber(t));
        m_chart->showPoints();
    }
}

void Form1::Check1_Click(int bit, bool checked)
{
    // The bit change goes through the value box, so Text1_Change checks it and stores it.
    m_value->setText(withBit(m_value->text(), bit, checked));
}

void Form1::Command18_Click()
{
    const int n = m_state.SelectedCV;
    // Only a CV inside the table that has a default (CVDefault of 0 or more) changes the box.
    if (CVTable::contains(n) && m_state.table[n].CVDefault >= 0)
        m_value->setText(QString::number(m_state.table[n].CVDefault));
}

void Form1::Text2_Change(const QString &t)
{
    // A corrected text re-enters this handler, so only an accepted text reaches the engine.
    const QString corrected = addressBoxText(t);
    if (corrected != t) {
        m_address->setText(corrected);
        return;
    }
    m_engine.setAddressText(t);
    updateWriteButtons();
}

void Form1::Text3_Change(const QString &t)
{
    // As with the address, a corrected text re-enters this handler, and only an accepted one
    // updates the buttons.
    const QString corrected = byteFieldText(t);
    if (corrected != t) {
        m_cv3->setText(corrected);
        return;
    }
    updateWriteButtons();
}

void Form1::updateWriteButtons()
{
    // A "W" writes what its box shows: only a number is a value ("---", "Err"
    // and an empty box are none), and CV 7, the version, is read-only.
    const bool idle = !m_engine.busy();
    auto number = [](const QLineEdit *box) { return numbertext::isNumber(box->text()); };
    m_command[1]->setEnabled(idle && number(m_value) && m_state.SelectedCV != 7);
    m_command[7]->setEnabled(idle && number(m_cv2));
    m_command[4]->setEnabled(idle && number(m_cv3));
    m_command[11]->setEnabled(idle && number(m_cv4));
    // The address write needs a number too.
    m_command[10]->setEnabled(idle && number(m_address));
}

void Form1::SSTab1_Click(int tab)
{
    // Only leaving tab 1 (All CVs) on the service track copies the address that CVs 1, 17, 18 and
    // 29 give.
    const int left = m_tab;
    m_tab = tab;
    // On the main the address field belongs to the user: it names the
    // locomotive every write goes to, so values read on the service track (maybe
    // of another decoder) never change it.
    if (left != 1 || m_state.PomMode != 0)
        return;
    // When those CVs do not all hold numbers, the field keeps its text.
    if (const std::optional<QString> address = addressFromCVs(m_state.table))
        m_address->setText(*address);
}

void Form1::ShowBits(int value)
{
    // Only 1 shows the bits; any other value hides them.
    const bool shown = value == 1;
    for (QLabel *l : m_bitLabels)
        l->setVisible(shown);
    m_bitCaption->setVisible(shown);
    for (QCheckBox *bit : m_bits)
        bit->setVisible(shown);
}

void Form1::DisplayBitLabels()
{
    // labels[i] goes to column i, which stands over bit 7 - i.
    const QStringList labels = bitLabels(m_vemo->isChecked());
    for (int i = 0; i < 8; ++i)
        m_bitLabels[i]->setText(labels[i]);
}

void Form1::MDKat_Click()
{
    m_state.MDKat = m_categories->isChecked();
    // Not stored in the registry: each start opens in the categories view.
    BuildTree();
}

void Form1::MDVemo_Click()
{
    m_state.MDVemo = m_vemo->isChecked();
    DisplayBitLabels();
    // Stored as "L" or "N", the letters startUp reads back.
    WriteRegValue(kSettings, QStringLiteral("BitMode"),
                  m_state.MDVemo ? QStringLiteral("L") : QStringLiteral("N"));
}

void Form1::rememberFolder(const QString &path)
{
    const QString folder = folderOf(path);
    // A path without a folder changes nothing.
    if (folder.isEmpty())
        return;
    // DescDir and LastDir both take the folder, and it is stored as SD for the next start.
    m_state.DescDir = folder;
    m_state.LastDir = folder;
    WriteRegValue(kSettings, QStringLiteral("SD"), folder);
}

void Form1::MDOpenValues_Click()
{
    if (!mayDiscardReads())
        return;
    const QString file = prompter().openFile(this, text(LoadValuesTitleText), m_state.LastDir,
                                             QStringLiteral("*.val"));
    if (file.isEmpty() || file == QLatin1String("*.val"))
        return;
    // The folder is remembered even if the file then fails to load.
    rememberFolder(file);
    const ValuesLoad load = loadValuesFile(file, m_state);
    switch (load.outcome) {
    // loadValuesFile has already cleared the table's values before it found the file bad.
    case ValuesLoad::BadFile:
        prompter().message(this, QLatin1String(kProgramName), text(OpenErrorText),
                           Prompter::Icon::Critical);
        return;
    case ValuesLoad::DescriptionMissing:
        prompter().message(this, QLatin1String(kProgramName), text(DescriptionMissingText),
                           Prompter::Icon::Critical);
        return;
    case ValuesLoad::Loaded:
        break;
    }
    // Rebuilds the tree and the chart from the loaded state and reports a description that stopped
    // early.
    applyDescription(load.description);
    if (m_state.curve.CurveCount != 0)
        m_chart->showPoints();
    // The fields of the "General Settings" tab show the loaded decoder, not the
    // previous one. On the main the address stays the user's (see SSTab1_Click).
    if (m_state.PomMode == 0)
        m_address->setText(load.address.value_or(QString()));
    // CVs 2, 3 and 4 fill the start voltage, starting delay and braking delay boxes, showing
    // whatever text the table holds for them.
    m_cv2->setText(m_state.table[2].CVValText);
    m_cv3->setText(m_state.table[3].CVValText);
    m_cv4->setText(m_state.table[4].CVValText);
}

void Form1::mDSave_Click()
{
    QString file = prompter().saveFile(this, text(SaveValuesTitleText), m_state.LastDir,
                                       QStringLiteral("*.val"));
    if (file.isEmpty() || file == QLatin1String("*.val"))
        return;
    // The save dialog has asked about the name it returned; a name that gets its
    // ".val" only here has not been asked about, so the question comes once.
    const bool suffixAdded = QFileInfo(file).suffix().isEmpty();
    if (suffixAdded)
        file += QLatin1String(".val");
    // The folder is remembered before the overwrite question, so it is kept even if the user
    // declines.
    rememberFolder(file);
    if (suffixAdded && fileExists(file) &&
        !prompter().question(this, QLatin1String(kProgramName), text(OverwriteText),
                             Prompter::Icon::Question))
        return;
    const ValuesSave save = saveValuesFile(file, m_state);
    // When the path cannot be stored nothing is written; only a successful save clears
    // unsavedReads.
    if (save.pathNotStorable) {
        prompter().message(this, QLatin1String(kProgramName), text(PathNotStorableText),
                           Prompter::Icon::Critical);
    } else if (!save.ok) {
        prompter().message(this, QLatin1String(kProgramName),
                           text(SaveErrorText) + QLatin1String(": ") + save.error,
                           Prompter::Icon::Critical);
    } else {
        m_state.unsavedReads = false;
    }
}

void Form1::mHAbout_Click()
{
    // The form is kept so that closeEvent can close it.
    m_aboutForm = AboutForm::open(this, QLatin1String(kProgramName), QLatin1String(kAboutVersion),
                                  text(CloseText));
}

bool Form1::eventFilter(QObject *watched, QEvent *event)
{
    // Escape in the value box restores UndoValue and is consumed; other events go on as usual.
    if (watched == m_value && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        m_value->setText(m_state.UndoValue);
        m_value->setCursorPosition(int(m_value->text().size()));
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void Form1::closeEvent(QCloseEvent *event)
{
    // Connected, the decoder's programming mode is left first: the command
    // station must not stay in it after the editor has gone.
    if (!m_exiting && (m_session.client().CmdConnected() || m_engine.busy())) {
        // m_exiting is set first, so the close() at the end of exitAfterEndProg is accepted and
        // does not start it again.
        m_exiting = true;
        event->ignore();
        exitAfterEndProg();
        return;
    }
    m_exiting = true;
    event->accept();
    // The wait window and the about form are closed before ended is emitted.
    m_waitForm->hide();
    if (m_aboutForm)
        m_aboutForm->close();
    Q_EMIT ended();
}

} // namespace zt::dekodo
