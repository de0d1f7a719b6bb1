// Dekodo's window on the offscreen platform, widgets found by their control
// names: the start-up with its settings and the default description, the CV view
// (value box rules, bits, labels, Esc, CV 7 and 8, both tree views), the address
// and CV 3 boxes, the tab change, values files through the dialog seam, the chart
// after a load, and the About window.
#include "dekodo/core/cvview.h"
#include "dekodo/gui/form1.h"
#include "shared/gui/aboutform.h"
#include "shared/gui/connectionview.h"
#include "shared/langtable.h"
#include "shared/prompter.h"
#include "shared/registry.h"
#include "tests/support/clientform.h"
#include "tests/support/fakeserver.h"
#include "tests/support/testsupport.h"

#include <QAction>
#include <QApplication>
#include <QChartView>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using namespace zt;
using namespace zt::dekodo;

namespace {

// A few texts of the editor's table, in German and English.
const char kTexts[] =
    "101=Fehler beim Programmieren\n"
    "131=Alle CV's\n150=(Programmiergleis)\n151=(Programmieren auf dem Hauptgleis)\n"
    "152=Fehler beim Initialisieren\n154=Fehler beim Oeffnen\n"
    "158=Vorgabe\n168=Wertebereich\n"
    "201=Error while programming\n"
    "231=All CV's\n250=(Service track)\n251=(Programming on the Main, PoM)\n"
    "252=Error while initializing application\n254=Error while opening file\n"
    "255=Save decoder values\n256=Load decoder values\n"
    "258=Default\n263=Close\n265=Could not find decoder description file\n"
    "266=Overwrite existing file ?\n267=Error while saving file\n"
    "268=Value range\n"
    "276=Error in the decoder description, line %1: %2\n279=CV number outside 0..2000\n"
    "176=Fehler in der Decoderbeschreibung, Zeile %1: %2\n179=CV-Nummer au\xc3\x9f"
    "erhalb 0..2000\n";

// Decoder description written as both default files. The "*****" line names the decoder; the tests
// show that the character right after the five stars is not part of the name. "+++++" lines
// declare groups, and each "#####" line starts a CV whose help text runs to the next empty line.
// The tests pin some fields: CV3 has range 0 - 31 and default 2, and CV4 has minimum 1 and no
// default. CV50 names group 5, which is never declared, so it shows only in the all-CVs tree.
const QByteArray kDescription = "*****XTest decoder\r\n"
                                "+++++0,General\r\n"
                                "+++++1,Motor\r\n"
                                "+++++7,Speed curve,G\r\n"
                                "#####1,1,127,1,0,3,Address\r\nShort address.\r\n"
                                "#####3,0,31,0,1,2,Acceleration\r\nRate.\r\nSecond line.\r\n"
                                "#####4,1,255,0,1,,Braking\r\n\r\n"
                                "#####7,0,255,1,0,,Version\r\n\r\n"
                                "#####8,0,255,1,0,,Manufacturer\r\n\r\n"
                                "#####17,192,231,1,0\r\n\r\n"
                                "#####18,0,255,1,0\r\n\r\n"
                                "#####29,0,255,0,0,6,Configuration\r\n\r\n"
                                "#####50,0,255,0,5,,Hidden\r\n\r\n";

// Appends CVs 67 to 94, 28 in all, to group 7 ("Speed curve"). After a load, the chart therefore
// holds a series of 28 points, and its first point is CV67.
QByteArray curveDescription()
{
    QByteArray file = kDescription;
    for (int n = 67; n <= 94; ++n)
        file += "#####" + QByteArray::number(n) + ",0,255,1,7\r\n\r\n";
    return file;
}

} // namespace

// Each test builds a fresh Form1 against its own FakeServer, with settings reset and the data
// folder refilled by init. Every widget is reached through its object name.
class TestDekodoWindow : public QObject
{
    Q_OBJECT
    test::Sandbox m_sandbox;
    // Temporary folder that the editor takes as its data folder through ZT_DATA_DIR. init writes
    // the default descriptions and the maker list into it, and it is removed with the test object.
    QTemporaryDir m_data;
    // Records every message in shown, and takes yes/no replies from answers and file names from
    // files. Questions and file dialogs thus need no user, and their texts can be compared.
    ScriptedPrompter m_prompter;
    // The server the editor connects to, so that no test dials the suite's fixed ports.
    std::unique_ptr<test::FakeServer> m_server;
    // The window under test. startForm creates it; cleanup destroys it before the server.
    std::unique_ptr<Form1> m_form;

    // Looks a child of the form up by object name; the tests use these control names throughout.
    template <typename T> T *child(const QString &name) { return test::child<T>(*m_form, name); }
    // Text1 is the CV view's value box, bit(i) is the check box for bit i, and TreeView1 is the CV
    // tree.
    QLineEdit *value() { return child<QLineEdit>(QStringLiteral("Text1")); }
    QCheckBox *bit(int i) { return child<QCheckBox>(QStringLiteral("Check1_%1").arg(i)); }
    QTreeWidget *tree() { return child<QTreeWidget>(QStringLiteral("TreeView1")); }
    // Menu entries are QActions, found by object name like the widgets.
    QAction *item(const char *name) { return child<QAction>(QLatin1String(name)); }

    // Writes bytes into the data folder, replacing any file of that name, and returns the full
    // path. A failed open or a short write ends the run with qFatal, since every later check would
    // otherwise read the wrong file.
    QString writeData(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_data.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // "100" selects the English texts (entries 2xx of kTexts) and "0" the German ones (1xx).
    void startForm(const QString &language = QStringLiteral("100"))
    {
        QVERIFY(test::startClientForm(m_form, *m_server, language));
    }

    QTreeWidgetItem *node(const QString &text)
    {
        // Exact, recursive match over the whole tree. When several nodes share a text the first
        // one found is returned; when none matches, null.
        const auto found = tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.front();
    }
    void select(const QString &text)
    {
        // A missing node fails the test, with the searched text as the message.
        QTreeWidgetItem *n = node(text);
        QVERIFY2(n, qPrintable(text));
        // Setting the current item drives the editor's selection handling, as a click would.
        tree()->setCurrentItem(n);
    }
    QStringList listed()
    {
        QStringList texts;
        // Walks the tree in pre-order, root first, so the list reads from top to bottom as the
        // tree shows it.
        for (QTreeWidgetItemIterator it(tree()); *it; ++it)
            texts.append((*it)->text(0));
        return texts;
    }
    int checkedBits()
    {
        int bits = 0;
        // Bit i of the result is box i. For example, boxes 2 and 7 checked give 4 + 128 = 132.
        for (int i = 0; i < 8; ++i)
            bits |= bit(i)->isChecked() ? 1 << i : 0;
        return bits;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Installs the test texts for the whole run. captionsFromTheTable swaps them briefly and
        // puts them back.
        lang() = LangTable::fromText(QLatin1String(kTexts));
        // Points the editor's data folder at the temporary folder before any form starts.
        qputenv("ZT_DATA_DIR", m_data.path().toLocal8Bit());
        setPrompter(&m_prompter);
    }
    void init()
    {
        // Every test starts from empty settings and an empty prompter script. It also gets a new
        // server that must be listening before the form connects.
        m_sandbox.resetSettings();
        m_prompter.shown.clear();
        m_prompter.answers.clear();
        m_prompter.files.clear();
        m_server = std::make_unique<test::FakeServer>();
        QVERIFY(m_server->listen());
        // Rewritten before each test because some tests overwrite or remove these files.
        // Hersteller.lst maps maker numbers to names; CV8 uses 97 and 145.
        for (const char *l : {"DE", "EN"})
            writeData(QStringLiteral("STANDARD_%1.DEC").arg(QLatin1String(l)), kDescription);
        writeData(QStringLiteral("Hersteller.lst"), "97,Doehler & Haass\r\n145,Zimo\r\n");
    }
    void cleanup()
    {
        // The form goes first, while the server it connected to still exists.
        m_form.reset();
        m_server.reset();
    }
    // The prompter is a member, so the global pointer is cleared before the object goes away.
    void cleanupTestCase() { setPrompter(nullptr); }

    void startsWithTheDefaultDescription()
    {
        // With empty settings the form starts in service-track mode with English texts, tab 1, the
        // group tree and bits numbered 0..7.
        startForm();
        QVERIFY(m_form->startedUp());
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Dekodo (Service track) - Test decoder"));
        QCOMPARE(child<QLabel>(QStringLiteral("Label18"))->text(), QStringLiteral("Test decoder"));
        QCOMPARE(child<QTabWidget>(QStringLiteral("SSTab1"))->currentIndex(), 1);
        // The group view lists groups in description order with their CVs beneath. "Speed curve"
        // is empty because kDescription puts no CV in group 7, and CV50 is absent because its
        // group 5 is never declared.
        QCOMPARE(listed(),
                 (QStringList{"Test decoder", "General", "CV1 - Address", "CV7 - Version",
                              "CV8 - Manufacturer", "CV17", "CV18", "CV29 - Configuration", "Motor",
                              "CV3 - Acceleration", "CV4 - Braking", "Speed curve"}));
        QVERIFY(item("mDSave")->isEnabled());
        QVERIFY(item("MDKat")->isChecked());
        QVERIFY(item("MMProg")->isChecked());
        QVERIFY(item("MPAlwaysEnd")->isChecked());
        QVERIFY(!item("MDVemo")->isChecked());
        // Label5 heads the leftmost bit box; "7" means the 0..7 numbering.
        QCOMPARE(child<QLabel>(QStringLiteral("Label5"))->text(), QStringLiteral("7"));
        // "SD" starts as the home folder: values files are saved there, never
        // into the data folder (read-only once installed).
        const QString app = m_data.path() + QLatin1Char('/');
        QCOMPARE(ReadRegValue(QLatin1String(kEditorSettingsKey), QStringLiteral("SD"), {}),
                 QDir::homePath() + QLatin1Char('/'));
        // Language "100" picks the English default description from the data folder.
        QCOMPARE(m_form->state().DescFile, app + QLatin1String("STANDARD_EN.DEC"));
        // The maker list is read during start-up.
        QCOMPARE(m_form->state().MakerName[145], QStringLiteral("Zimo"));
        QVERIFY(!child<QChartView>(QStringLiteral("MSChart1"))->isVisible());
        QVERIFY(m_prompter.shown.isEmpty());
        // The connections come up after the start-up; the indicators turn green.
        auto colour = [this](const char *name) {
            return child<QLabel>(QLatin1String(name))->palette().color(QPalette::Window);
        };
        // QTRY, because the connections come up only after start-up has returned.
        QTRY_COMPARE(colour("CmdLED"), kConnectedColour);
        QTRY_COMPARE(colour("BCLED"), kConnectedColour);
    }

    // Text k for language L is entry 100 + L + k, so "0" reads 1xx and "100" reads 2xx. "600"
    // would read 7xx, which kTexts lacks; that row expects the German description and German
    // title.
    void defaultDescriptionByLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title");
        QTest::newRow("English") << "100"
                                 << "STANDARD_EN.DEC"
                                 << "Dekodo (Service track) - EN";
        QTest::newRow("German") << "0"
                                << "STANDARD_DE.DEC"
                                << "Dekodo (Programmiergleis) - DE";
        QTest::newRow("600 has no texts: German") << "600"
                                                  << "STANDARD_DE.DEC"
                                                  << "Dekodo (Programmiergleis) - DE";
    }
    // Both files are rewritten with a bare name line, so the title shows which one was loaded.
    void defaultDescriptionByLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, file);
        QFETCH(QString, title);
        writeData(QStringLiteral("STANDARD_DE.DEC"), "*****XDE\r\n");
        writeData(QStringLiteral("STANDARD_EN.DEC"), "*****XEN\r\n");
        startForm(language);
        QCOMPARE(m_form->state().DescFile, m_data.filePath(file));
        QCOMPARE(m_form->windowTitle(), title);
    }

    // Only the German file is removed and the language is German, so start-up finds no default
    // description.
    void missingDefaultDescription()
    {
        QFile::remove(m_data.filePath(QStringLiteral("STANDARD_DE.DEC")));
        startForm(QStringLiteral("0"));
        QVERIFY(!m_form->startedUp());
        QCOMPARE(m_prompter.shown.size(), 1);
        // Only the start of the message is checked: text 52 followed by " : ".
        QVERIFY2(m_prompter.shown.front().text.startsWith(
                     QStringLiteral("Fehler beim Initialisieren : ")),
                 qPrintable(m_prompter.shown.front().text));
        // Only the root node is left, and its text is empty.
        QCOMPARE(listed(), QStringList{QString()});
        // Maker names are not loaded when start-up stops at the description.
        QCOMPARE(m_form->state().MakerName[145], QString());
    }

    void settingsAtStart()
    {
        // FMode "1" starts in main-track (PoM) mode. BitMode "l" turns on the 1..8 numbering;
        // lower case is accepted, and Label5 then reads "8". PEAUT "0" clears MPAlwaysEnd.
        WriteRegValue(QLatin1String(kEditorSettingsKey), QStringLiteral("FMode"),
                      QStringLiteral("1"));
        WriteRegValue(QLatin1String(kEditorSettingsKey), QStringLiteral("BitMode"),
                      QStringLiteral("l"));
        WriteRegValue(QLatin1String(kEditorSettingsKey), QStringLiteral("PEAUT"),
                      QStringLiteral("0"));
        startForm();
        QCOMPARE(m_form->windowTitle(),
                 QStringLiteral("Dekodo (Programming on the Main, PoM) - Test decoder"));
        QVERIFY(item("MMPOM")->isChecked());
        QVERIFY(!item("MMProg")->isChecked());
        QVERIFY(!item("MMEndProg")->isEnabled());
        QVERIFY(!item("MPAlwaysEnd")->isChecked());
        QVERIFY(item("MDVemo")->isChecked());
        QCOMPARE(child<QLabel>(QStringLiteral("Label5"))->text(), QStringLiteral("8"));
        // These command buttons are hidden in PoM mode.
        for (int n : {2, 3, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17})
            QVERIFY2(child<QPushButton>(QStringLiteral("Command%1").arg(n))->isHidden(),
                     qPrintable(QString::number(n)));
        // On the main the address CVs are not listed.
        QVERIFY(!node(QStringLiteral("CV1 - Address")));
        QVERIFY(!node(QStringLiteral("CV17")));
        QVERIFY(node(QStringLiteral("CV29 - Configuration")));
        // In PoM mode a selected CV keeps its write button Command1, while the read button
        // Command2 stays hidden.
        select(QStringLiteral("CV3 - Acceleration"));
        QVERIFY(child<QPushButton>(QStringLiteral("Command1"))->isVisible());
        QVERIFY(child<QPushButton>(QStringLiteral("Command2"))->isHidden());
    }

    // Selecting a CV fills the value box, the default button (text 58), the range label (text 68)
    // and the help text from the description.
    void selectingACV()
    {
        startForm();
        select(QStringLiteral("CV3 - Acceleration"));
        // No value has been read yet, so the box shows "---".
        QCOMPARE(value()->text(), QStringLiteral("---"));
        QVERIFY(value()->isVisible());
        QVERIFY(child<QPushButton>(QStringLiteral("Command2"))->isVisible());
        QCOMPARE(child<QPushButton>(QStringLiteral("Command18"))->text(),
                 QStringLiteral("Default = 2"));
        QCOMPARE(child<QLabel>(QStringLiteral("Label17"))->text(),
                 QStringLiteral("Value range : 0 - 31"));
        QCOMPARE(child<QLabel>(QStringLiteral("Label1"))->text(),
                 QStringLiteral("Rate.\nSecond line.\n"));
        // "---" clears the bit boxes.
        QVERIFY(bit(0)->isVisible());
        QCOMPARE(checkedBits(), 0);
        // One click on the default sets the box, the bit boxes (2 is bit 1) and the table entry.
        child<QPushButton>(QStringLiteral("Command18"))->click();
        QCOMPARE(value()->text(), QStringLiteral("2"));
        QVERIFY(bit(0)->isVisible());
        QCOMPARE(checkedBits(), 2);
        QCOMPARE(m_form->state().table[3].CVValText, QStringLiteral("2"));
        // A CV without a default has no default button; one without bits none.
        select(QStringLiteral("CV1 - Address"));
        QVERIFY(child<QPushButton>(QStringLiteral("Command18"))->isVisible());
        value()->setText(QStringLiteral("5"));
        QVERIFY(bit(0)->isHidden());
        select(QStringLiteral("CV4 - Braking"));
        QVERIFY(child<QPushButton>(QStringLiteral("Command18"))->isHidden());
        // The root and the groups select nothing.
        select(QStringLiteral("Motor"));
        QVERIFY(value()->isHidden());
    }

    // Each row types into the value box of one CV, then checks the box, the bit boxes and the
    // table entry. "300" comes back as 31, while "100" stays as typed. "abc" becomes 0, "007"
    // loses its leading zeros, and "2.5" stays as typed with the bits of 2.
    void valueBoxRules_data()
    {
        QTest::addColumn<QString>("cv");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("bits");
        QTest::newRow("300 gives the maximum 31") << "CV3 - Acceleration"
                                                  << "300"
                                                  << "31" << 31;
        QTest::newRow("100 stays above a maximum of 31") << "CV3 - Acceleration"
                                                         << "100"
                                                         << "100" << 100;
        QTest::newRow("-5 gives the minimum 1") << "CV4 - Braking"
                                                << "-5"
                                                << "1" << 1;
        QTest::newRow("007 is 7 with bits 0, 1, 2") << "CV29 - Configuration"
                                                    << "007"
                                                    << "7" << 7;
        QTest::newRow("abc is 0") << "CV29 - Configuration"
                                  << "abc"
                                  << "0" << 0;
        QTest::newRow("2.5 stays with the bits of 2") << "CV29 - Configuration"
                                                      << "2.5"
                                                      << "2.5" << 2;
    }
    // setText runs the same handling as typing, so the box may already be rewritten when it is
    // read back.
    void valueBoxRules()
    {
        QFETCH(QString, cv);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(int, bits);
        startForm();
        select(cv);
        value()->setText(typed);
        QCOMPARE(value()->text(), shown);
        QCOMPARE(checkedBits(), bits);
        // The table entry of the selected CV follows the box.
        QCOMPARE(m_form->state().table[m_form->state().SelectedCV].CVValText, shown);
    }

    void bitClicks()
    {
        startForm();
        select(QStringLiteral("CV29 - Configuration"));
        // 5 is bits 0 and 2. Clicking bit 7 adds 128, giving 133; clicking bit 0 then takes 1 off,
        // giving 132.
        value()->setText(QStringLiteral("5"));
        QTest::mouseClick(bit(7), Qt::LeftButton);
        QCOMPARE(value()->text(), QStringLiteral("133"));
        QTest::mouseClick(bit(0), Qt::LeftButton);
        QCOMPARE(value()->text(), QStringLiteral("132"));
        QCOMPARE(checkedBits(), 132);
        QCOMPARE(m_form->state().table[29].CVValText, QStringLiteral("132"));
        // Bit 7 sits at the left, under Label5; bit 0 at the right, under Label12.
        QVERIFY(bit(7)->x() < bit(0)->x());
        // The box and its label share the same centre x.
        QCOMPARE(bit(7)->geometry().center().x(),
                 child<QLabel>(QStringLiteral("Label5"))->geometry().center().x());
    }

    // The numbering shown above the bit boxes switches between 0..7 and 1..8 without touching the
    // value, and the choice is saved at once.
    void bitNumbering()
    {
        startForm();
        select(QStringLiteral("CV29 - Configuration"));
        value()->setText(QStringLiteral("6"));
        QStringList labels;
        // Labels 5 to 12 head the bit boxes from left to right.
        for (int i = 5; i <= 12; ++i)
            labels.append(child<QLabel>(QStringLiteral("Label%1").arg(i))->text());
        QCOMPARE(labels, (QStringList{"7", "6", "5", "4", "3", "2", "1", "0"}));
        // Only the labels change. BitMode is stored as "L" when the option is on and "N" when it
        // is off.
        item("MDVemo")->trigger();
        labels.clear();
        for (int i = 5; i <= 12; ++i)
            labels.append(child<QLabel>(QStringLiteral("Label%1").arg(i))->text());
        QCOMPARE(labels, (QStringList{"8", "7", "6", "5", "4", "3", "2", "1"}));
        QCOMPARE(value()->text(), QStringLiteral("6"));
        QCOMPARE(checkedBits(), 6);
        QCOMPARE(ReadRegValue(QLatin1String(kEditorSettingsKey), QStringLiteral("BitMode"), {}),
                 QStringLiteral("L"));
        item("MDVemo")->trigger();
        QCOMPARE(ReadRegValue(QLatin1String(kEditorSettingsKey), QStringLiteral("BitMode"), {}),
                 QStringLiteral("N"));
    }

    // CV7's value box is disabled. CV8 shows in Label17 the maker name listed for its value, or an
    // empty text when the number has none.
    void cv7IsReadOnlyAndCv8NamesTheMaker()
    {
        startForm();
        select(QStringLiteral("CV7 - Version"));
        QVERIFY(!value()->isEnabled());
        select(QStringLiteral("CV8 - Manufacturer"));
        QVERIFY(value()->isEnabled());
        // Until a value is typed, Label17 is hidden for CV8.
        QVERIFY(child<QLabel>(QStringLiteral("Label17"))->isHidden());
        value()->setText(QStringLiteral("145"));
        QCOMPARE(child<QLabel>(QStringLiteral("Label17"))->text(), QStringLiteral("Zimo"));
        value()->setText(QStringLiteral("300")); // its maximum, 255: no name
        QCOMPARE(child<QLabel>(QStringLiteral("Label17"))->text(), QString());
        select(QStringLiteral("CV3 - Acceleration"));
        QVERIFY(value()->isEnabled());
        // Selected again with a value, CV 8 shows the name and no bit boxes.
        select(QStringLiteral("CV1 - Address"));
        // Written into the table directly, not through the box, so selecting CV8 must read it from
        // there.
        m_form->state().table[8].CVValText = QStringLiteral("97");
        select(QStringLiteral("CV8 - Manufacturer"));
        QCOMPARE(child<QLabel>(QStringLiteral("Label17"))->text(),
                 QStringLiteral("Doehler & Haass"));
        QVERIFY(child<QLabel>(QStringLiteral("Label17"))->isVisible());
        QVERIFY(bit(0)->isHidden());
    }

    void bothTreeViews()
    {
        startForm();
        // CV50 appears only in the all-CVs list.
        QVERIFY(!node(QStringLiteral("CV50 - Hidden")));
        // MDKat toggles between the group tree and a flat "All CV's" list (text 31) in CV order,
        // which includes CV50.
        item("MDKat")->trigger();
        QCOMPARE(listed(),
                 (QStringList{"Test decoder", "All CV's", "CV1 - Address", "CV3 - Acceleration",
                              "CV4 - Braking", "CV7 - Version", "CV8 - Manufacturer", "CV17",
                              "CV18", "CV29 - Configuration", "CV50 - Hidden"}));
        item("MDKat")->trigger();
        QVERIFY(!node(QStringLiteral("CV50 - Hidden")));
    }

    // Escape returns the box, the bit boxes and the table entry to the value the CV had when it
    // was selected. It undoes both typing and bit clicks.
    void escapeRestores()
    {
        startForm();
        // The value Escape must return to.
        m_form->state().table[29].CVValText = QStringLiteral("6");
        select(QStringLiteral("CV29 - Configuration"));
        // After selection the cursor sits at the end, so typing "4" appends: "64".
        QTest::keyClicks(value(), QStringLiteral("4"));
        QCOMPARE(value()->text(), QStringLiteral("64"));
        value()->selectAll();
        // "12" replaces the selected text; clicking bit 7 then adds 128: 140.
        QTest::keyClicks(value(), QStringLiteral("12"));
        QTest::mouseClick(bit(7), Qt::LeftButton);
        QCOMPARE(value()->text(), QStringLiteral("140"));
        QTest::keyClick(value(), Qt::Key_Escape);
        QCOMPARE(value()->text(), QStringLiteral("6"));
        // The cursor ends after the last digit of the restored "6".
        QCOMPARE(value()->cursorPosition(), 1);
        QCOMPARE(checkedBits(), 6);
        QCOMPARE(m_form->state().table[29].CVValText, QStringLiteral("6"));
    }

    // Text3 holds CV 3 to 0..255 and drops ".0". Text2 holds the address, with 1 as its least
    // value, an upper bound shown by the 20000 row, and leading zeros dropped.
    void generalSettingsBoxes_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("CV 3: 256") << "Text3"
                                   << "256"
                                   << "255";
        QTest::newRow("CV 3: -1") << "Text3"
                                  << "-1"
                                  << "0";
        QTest::newRow("CV 3: 12.0") << "Text3"
                                    << "12.0"
                                    << "12";
        QTest::newRow("address 0") << "Text2"
                                   << "0"
                                   << "1";
        QTest::newRow("address 20000") << "Text2"
                                       << "20000"
                                       << "10024";
        QTest::newRow("address 0042") << "Text2"
                                      << "0042"
                                      << "42";
    }
    // Each row types into one box of the first tab, which is not the current tab, and reads back
    // the text that was kept.
    void generalSettingsBoxes()
    {
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        startForm();
        auto *edit = child<QLineEdit>(box);
        edit->setText(typed);
        QCOMPARE(edit->text(), shown);
    }

    // CV29 = 38 has bit 5 (32) set, so the long address is built from CV17 and CV18: (195 - 192) *
    // 256 + 232 = 1000. CV29 = 6 lacks that bit, so CV1's 3 is shown. A "---" in CV29 leaves the
    // box empty.
    void tabChangeFillsTheAddress_data()
    {
        QTest::addColumn<QString>("cv29");
        QTest::addColumn<QString>("address");
        QTest::newRow("long address") << "38"
                                      << "1000";
        QTest::newRow("short address") << "6"
                                       << "3";
        QTest::newRow("CV 29 not read") << "---"
                                        << "";
    }
    void tabChangeFillsTheAddress()
    {
        QFETCH(QString, cv29);
        QFETCH(QString, address);
        startForm();
        CVTable &table = m_form->state().table;
        table[1].CVValText = QStringLiteral("3");
        table[17].CVValText = QStringLiteral("195");
        table[18].CVValText = QStringLiteral("232");
        table[29].CVValText = cv29;
        // Switching to tab 0 is what fills its boxes from the table.
        child<QTabWidget>(QStringLiteral("SSTab1"))->setCurrentIndex(0);
        QCOMPARE(child<QLineEdit>(QStringLiteral("Text2"))->text(), address);
    }

    // Saving goes through the file dialog held in m_prompter.files, and the rows below cover the
    // overwrite question, the added extension and a failed write.
    void savesValues()
    {
        startForm();
        // Only CV29 holds a value. The others are still "---", and the saved file leaves them out.
        m_form->state().table[29].CVValText = QStringLiteral("6");
        const QString file = m_sandbox.writeFile(QStringLiteral("lok.val"), "=====old\r\n");
        // The name typed without ".val" names an existing file the save dialog did
        // not ask about: the editor asks, once. No leaves the file as it was.
        m_prompter.files = {m_sandbox.path(QStringLiteral("lok"))};
        m_prompter.answers = {false};
        item("mDSave")->trigger();
        QCOMPARE(m_prompter.shown.size(), 1);
        QCOMPARE(m_prompter.shown.front().text, QStringLiteral("Overwrite existing file ?"));
        QCOMPARE(m_prompter.shown.front().icon, Prompter::Icon::Question);
        QFile old(file);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("=====old\r\n"));
        old.close();
        // A name the dialog returned as it is has been asked about there: no second
        // question; the file is written and the folder becomes the last used one.
        m_prompter.shown.clear();
        m_prompter.files = {file};
        m_prompter.answers = {false};
        item("mDSave")->trigger();
        QVERIFY(m_prompter.shown.isEmpty());
        QVERIFY(old.open(QIODevice::ReadOnly));
        // The file format: "=====" and the description path, then one "CVn:value" line per CV that
        // has a value, all with CRLF endings.
        QCOMPARE(old.readAll(),
                 "=====" + m_form->state().DescFile.toLocal8Bit() + "\r\nCV29:6\r\n");
        QCOMPARE(m_form->state().LastDir, QFileInfo(file).absolutePath() + QLatin1Char('/'));
        // A new name without extension gets ".val", with no question.
        m_prompter.shown.clear();
        m_prompter.files = {m_sandbox.path(QStringLiteral("neu"))};
        item("mDSave")->trigger();
        QVERIFY(m_prompter.shown.isEmpty());
        QVERIFY(QFileInfo::exists(m_sandbox.path(QStringLiteral("neu.val"))));
        // A save that fails says so with text 67.
        m_prompter.files = {m_sandbox.path(QStringLiteral("no/such/folder/x.val"))};
        item("mDSave")->trigger();
        QCOMPARE(m_prompter.shown.size(), 1);
        QVERIFY(
            m_prompter.shown.front().text.startsWith(QStringLiteral("Error while saving file: ")));
        QCOMPARE(m_prompter.shown.front().icon, Prompter::Icon::Critical);
    }

    // Dragging a chart point: the pointer above the plot stores CurveMax, below
    // it 0; the labels follow while dragging; a move with the right button held
    // ends the drag without changing anything.
    void curveDrag_data()
    {
        QTest::addColumn<int>("offset"); // from the plot's top (negative: above it)
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("curveMax");
        // CurveMax is set per row. In the right-button row, CV67 keeps the 9 that presetCurve gave
        // it.
        QTest::newRow("above the top") << -40 << int(Qt::LeftButton) << "255" << 255;
        QTest::newRow("above the top, CurveMax 63") << -40 << int(Qt::LeftButton) << "63" << 63;
        QTest::newRow("below the bottom") << 400 << int(Qt::LeftButton) << "0" << 255;
        QTest::newRow("right button") << -40 << int(Qt::RightButton) << "9" << 255;
    }
    void curveDrag()
    {
        QFETCH(int, offset);
        QFETCH(int, button);
        QFETCH(QString, stored);
        QFETCH(int, curveMax);
        // The curve description is loaded over the default, and presetCurve fills the curve CVs;
        // CV67 gets 9.
        const QString path = writeData(QStringLiteral("Curve.dec"), curveDescription());
        startForm();
        m_form->LoadDescription(path);
        m_form->state().presetCurve();
        QCOMPARE(m_form->state().table[67].CVValText, QStringLiteral("9"));
        m_form->state().curve.CurveMax = static_cast<qint16>(curveMax);
        // The chart lives on tab 0 and is shown only for a description with curve CVs.
        child<QTabWidget>(QStringLiteral("SSTab1"))->setCurrentIndex(0);
        auto *view = child<QChartView>(QStringLiteral("MSChart1"));
        QVERIFY(view->isVisible());
        QChart *chart = view->chart();
        auto *series = qobject_cast<QLineSeries *>(chart->series().back());
        // Waits for the chart layout, so that the mapping below lands in a real plot area.
        QTRY_VERIFY(chart->plotArea().height() > 100);
        // Maps chart coordinates to the scene, then to the view's viewport, where QGraphicsView
        // receives its mouse events.
        auto toView = [&](QPointF inChart) {
            return view->mapFromScene(chart->mapToScene(inChart));
        };
        const QPoint first = toView(chart->mapToPosition(series->at(0), series));
        // The target keeps the first point's x and moves y to offset pixels from the top of the
        // plot.
        const QPoint target(first.x(), toView(QPointF(0, chart->plotArea().top() + offset)).y());
        auto send = [&](QEvent::Type type, QPoint pos, Qt::MouseButton b, Qt::MouseButtons held) {
            QMouseEvent e(type, QPointF(pos), view->viewport()->mapToGlobal(QPointF(pos)), b, held,
                          Qt::NoModifier);
            // Sent straight to the viewport, with the held buttons given explicitly, so the drag
            // sees exactly the button state each row needs.
            QApplication::sendEvent(view->viewport(), &e);
        };
        const auto pressed = Qt::MouseButton(button);
        // Pressing on the first point (CV67) starts the drag; the move then carries the held
        // button.
        send(QEvent::MouseButtonPress, first, pressed, pressed);
        send(QEvent::MouseMove, target, Qt::NoButton, pressed);
        QCOMPARE(m_form->state().table[67].CVValText, stored);
        if (pressed == Qt::LeftButton) {
            QCOMPARE(child<QLabel>(QStringLiteral("Label22"))->text(), " : " + stored);
            QCOMPARE(child<QLabel>(QStringLiteral("Label23"))->text(), QStringLiteral("CV : 67"));
            QCOMPARE(series->at(0).y(), offset < 0 ? 255.0 : 0.0);
        } else {
            // The drag has ended: a left-button move now changes nothing either.
            send(QEvent::MouseMove, target, Qt::NoButton, Qt::LeftButton);
            QCOMPARE(m_form->state().table[67].CVValText, stored);
        }
        // The release clears both labels, and busy() must read false afterwards.
        send(QEvent::MouseButtonRelease, target, pressed, Qt::NoButton);
        QCOMPARE(child<QLabel>(QStringLiteral("Label22"))->text(), QString());
        QCOMPARE(child<QLabel>(QStringLiteral("Label23"))->text(), QString());
        QVERIFY(m_form->engine().busy() == false);
    }

    // Loading values checks the first line, finds the named description and fills the table, the
    // chart and the first tab.
    void loadsValues()
    {
        const QString curve = writeData(QStringLiteral("Curve.dec"), curveDescription());
        startForm();
        // Set here so that the failed loads below can be seen resetting it to "---".
        m_form->state().table[3].CVValText = QStringLiteral("9");
        // A first line that is not "=====...": text 54, every value "---".
        m_prompter.files = {m_sandbox.writeFile(QStringLiteral("bad.val"), "====x\r\nCV3:5\r\n")};
        item("MDOpenValues")->trigger();
        QCOMPARE(m_prompter.shown.size(), 1);
        QCOMPARE(m_prompter.shown.front().text, QStringLiteral("Error while opening file"));
        QCOMPARE(m_form->state().table[3].CVValText, QStringLiteral("---"));
        // A description that is nowhere: text 65.
        m_prompter.shown.clear();
        m_prompter.files = {m_sandbox.writeFile(QStringLiteral("gone.val"),
                                                "=====C:\\Dekodo\\Gone.DEC\r\nCV3:5\r\n")};
        item("MDOpenValues")->trigger();
        QCOMPARE(m_prompter.shown.size(), 1);
        QCOMPARE(m_prompter.shown.front().text,
                 QStringLiteral("Could not find decoder description file"));
        QCOMPARE(m_form->state().table[3].CVValText, QStringLiteral("---"));
        // A values file from another system whose description is in the data folder.
        m_prompter.shown.clear();
        m_prompter.files = {m_sandbox.writeFile(
            QStringLiteral("curve.val"),
            "=====C:\\Programme\\Dekodo\\CURVE.DEC\r\nCV29:38\r\nCV17:195\r\nCV18:232\r\nCV1:3\r\n"
            "CV3:abc\r\nCV67:51\r\n")};
        // The stored path names a Windows folder. The editor finds a description of that name in
        // the data folder, where CURVE.DEC matches Curve.dec, and loads it with no prompt.
        item("MDOpenValues")->trigger();
        QVERIFY(m_prompter.shown.isEmpty());
        QCOMPARE(m_form->state().DescFile, curve);
        // The file's "CV3:abc" is taken as 0.
        QCOMPARE(m_form->state().table[3].CVValText, QStringLiteral("0"));
        // CV29 = 38, CV17 = 195 and CV18 = 232 give the long address (195 - 192) * 256 + 232 =
        // 1000.
        QCOMPARE(child<QLineEdit>(QStringLiteral("Text2"))->text(), QStringLiteral("1000"));
        auto *chart = child<QChartView>(QStringLiteral("MSChart1"));
        QVERIFY(!chart->isHidden());
        auto *series = qobject_cast<QLineSeries *>(chart->chart()->series().back());
        // One point per curve CV, 67 to 94; the first point carries the file's 51.
        QCOMPARE(series->count(), 28);
        QCOMPARE(series->at(0).y(), 51.0);
        // A curve CV the file does not hold shows "---", not the straight line a
        // description load presets: "Write all" writes exactly the file's CVs.
        QCOMPARE(series->at(27).y(), 0.0);
        QCOMPARE(m_form->state().table[94].CVValText, QStringLiteral("---"));
        // The fields of the first tab show the loaded decoder.
        QCOMPARE(child<QLineEdit>(QStringLiteral("Text3"))->text(), QStringLiteral("0"));
        QCOMPARE(child<QLineEdit>(QStringLiteral("Text4"))->text(), QStringLiteral("---"));
        QCOMPARE(child<QLineEdit>(QStringLiteral("Text5"))->text(), QStringLiteral("---"));
        // Typing a curve CV's value moves its point.
        item("MDKat")->trigger();
        select(QStringLiteral("CV68"));
        value()->setText(QStringLiteral("255"));
        QCOMPARE(series->at(1).y(), 255.0);
    }

    // Loading a description from the menu resets the bit numbering and sets LastDir. A description
    // with an error keeps what was read up to the failing line.
    void descriptionFromTheMenu()
    {
        startForm();
        // The name follows a space after the stars, and one CV line has no fields.
        const QString other =
            writeData(QStringLiteral("Other.dec"), "***** Other\r\n#####5\r\nx\r\n");
        // Turns on the 1..8 numbering, to show that loading a description turns it off again.
        item("MDVemo")->trigger();
        m_prompter.files = {QStringLiteral("*.dec")}; // cancelled
        item("mDLoadFiles")->trigger();
        QCOMPARE(m_form->state().DecoderName, QStringLiteral("Test decoder"));
        m_prompter.files = {other};
        item("mDLoadFiles")->trigger();
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Dekodo (Service track) - Other"));
        QVERIFY(!item("MDVemo")->isChecked());
        QCOMPARE(child<QLabel>(QStringLiteral("Label5"))->text(), QStringLiteral("7"));
        // LastDir becomes the folder of the loaded description, with a trailing slash.
        QCOMPARE(m_form->state().LastDir, m_data.path() + QLatin1Char('/'));
        // A load that ends early says where and why; the tree shows what the load
        // stored, with no node left of the previous decoder.
        const QString broken = writeData(QStringLiteral("Broken.dec"),
                                         "*****LBroken\r\n+++++0,General\r\n#####29\r\n\r\n"
                                         "#####2500\r\n");
        m_prompter.files = {broken};
        m_prompter.shown.clear();
        item("mDLoadFiles")->trigger();
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Dekodo (Service track) - Broken"));
        QCOMPARE(m_prompter.shown.size(), 1);
        QCOMPARE(m_prompter.shown.front().text,
                 broken + QStringLiteral("\nError in the decoder description, line 5: CV number "
                                         "outside 0..2000"));
        QCOMPARE(m_prompter.shown.front().icon, Prompter::Icon::Critical);
        // The CV29 read before the error stays; nothing of "Other" remains.
        QCOMPARE(listed(), QStringList({"Broken", "General", "CV29"}));
        select(QStringLiteral("CV29"));
        // A CV line carrying only its number gets the range 0 - 255.
        QCOMPARE(child<QLabel>(QStringLiteral("Label17"))->text(),
                 QStringLiteral("Value range : 0 - 255"));
    }

    // "W" writes what the value box shows: enabled only for a number, and never
    // for the read-only CV 7.
    void writeButtonOnlyForAValue_data()
    {
        QTest::addColumn<QString>("cv");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("not read") << "CV3 - Acceleration"
                                  << "---" << false;
        QTest::newRow("failed read") << "CV3 - Acceleration"
                                     << "Err" << false;
        QTest::newRow("a value") << "CV3 - Acceleration"
                                 << "12" << true;
        QTest::newRow("version") << "CV7 - Version"
                                 << "37" << false;
    }
    // The write button follows what the box shows, checked both for a value stored before
    // selection and for typing.
    void writeButtonOnlyForAValue()
    {
        QFETCH(QString, cv);
        QFETCH(QString, shown);
        QFETCH(bool, enabled);
        startForm();
        QTRY_VERIFY(m_form->startedUp());
        // The node's UserRole data holds a tag that cvOfTag turns into the CV number.
        const int n = cvOfTag(node(cv)->data(0, Qt::UserRole).toString());
        // Stored before selecting, so the box shows it as a value read from the decoder.
        m_form->state().table[n].CVValText = shown;
        select(cv);
        QCOMPARE(value()->text(), shown);
        auto *write = child<QPushButton>(QStringLiteral("Command1"));
        QVERIFY(write->isVisible());
        QCOMPARE(write->isEnabled(), enabled);
        // Typing a number makes it a value; emptying the box takes it back.
        if (n != 7) {
            value()->setText(QStringLiteral("5"));
            QVERIFY(write->isEnabled());
            value()->setText(QString());
            QVERIFY(!write->isEnabled());
        }
    }

    // The same for the boxes of the first tab: an empty box or "Err" writes nothing.
    void fieldWriteButtonsOnlyForAValue()
    {
        startForm();
        QTRY_VERIFY(m_form->startedUp());
        // Each first-tab box, paired with the number of its write button.
        const std::pair<const char *, int> fields[] = {
            {"Text2", 10}, {"Text4", 7}, {"Text3", 4}, {"Text5", 11}};
        for (const auto &[box, button] : fields) {
            auto *edit = child<QLineEdit>(QLatin1String(box));
            auto *write = child<QPushButton>(QStringLiteral("Command%1").arg(button));
            edit->setText(QString());
            QVERIFY2(!write->isEnabled(), box);
            edit->setText(QStringLiteral("Err"));
            QVERIFY2(!write->isEnabled(), box);
            edit->setText(QStringLiteral("3"));
            QVERIFY2(write->isEnabled(), box);
        }
    }

    void captionsFromTheTable()
    {
        // Every caption from its text: "T<k>" stands for text k in English.
        QString texts = QLatin1String(kTexts);
        // Adds English entries 210..246 as "T10".."T46", so every caption from text 10 to 46 can
        // be recognised.
        for (int k = 10; k <= 46; ++k)
            texts += QStringLiteral("\n%1=T%2").arg(200 + k).arg(k);
        const LangTable saved = lang();
        lang() = LangTable::fromText(texts);
        startForm();
        // Restored right after start-up: the captions were set during it and keep their texts.
        lang() = saved;
        const QList<std::pair<QString, int>> buttons = {
            {"Command1", 32},  {"Command2", 33},  {"Command3", 34},  {"Command4", 32},
            {"Command5", 33},  {"Command6", 33},  {"Command7", 32},  {"Command8", 33},
            {"Command9", 33},  {"Command10", 32}, {"Command11", 32}, {"Command12", 35},
            {"Command13", 38}, {"Command14", 39}, {"Command15", 40}, {"Command16", 36},
            {"Command17", 37}};
        for (const auto &[name, k] : buttons)
            QCOMPARE(child<QPushButton>(name)->text(), QStringLiteral("T%1").arg(k));
        const QList<std::pair<QString, int>> labels = {{"Label2", 41},  {"Label15", 42},
                                                       {"Label14", 43}, {"Label16", 44},
                                                       {"Label19", 45}, {"Label13", 46}};
        for (const auto &[name, k] : labels)
            QCOMPARE(child<QLabel>(name)->text(), QStringLiteral("T%1").arg(k));
        auto *tabs = child<QTabWidget>(QStringLiteral("SSTab1"));
        QCOMPARE(tabs->tabText(0), QStringLiteral("T30"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("T31"));
        const QList<std::pair<QString, int>> menus = {
            {"MDatei", 10}, {"MMode", 15}, {"MDarstellung", 19}};
        for (const auto &[name, k] : menus)
            QCOMPARE(child<QMenu>(name)->title(), QStringLiteral("T%1").arg(k));
        // MHilfe keeps a fixed title that does not come from the table.
        QCOMPARE(child<QMenu>(QStringLiteral("MHilfe"))->title(), QStringLiteral("&?"));
        const QList<std::pair<const char *, int>> items = {
            {"mDLoadFiles", 11}, {"MDOpenValues", 12}, {"mDSave", 13},    {"mDEnde", 14},
            {"MMProg", 16},      {"MMPOM", 17},        {"MMEndProg", 18}, {"MDKat", 20},
            {"MDVemo", 21},      {"mHHelp", 22},       {"mHAbout", 23},   {"MPAlwaysEnd", 24}};
        for (const auto &[name, k] : items)
            QCOMPARE(item(name)->text(), QStringLiteral("T%1").arg(k));
        // The help item is hidden, whatever its caption.
        QVERIFY(!item("mHHelp")->isVisible());
        QCOMPARE(item("mDEnde")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    }

    void theEditorsTableHasEveryText()
    {
        // Read from the Qt resources; the test is skipped when the table is not built in.
        const QString path = QStringLiteral(":/lang/dekodo.lang");
        if (!QFileInfo::exists(path))
            QSKIP("the editor's string table is not in this tree");
        const LangTable table = LangTable::fromFile(path);
        QList<int> used;
        // Texts 10 to 24 are menu captions, and 30 to 46 are the tab, button and label captions.
        // The list after them holds the message texts, such as 52, 54, 65 and 67.
        for (int k = 10; k <= 24; ++k)
            used.append(k);
        for (int k = 30; k <= 46; ++k)
            used.append(k);
        used << 1 << 50 << 51 << 52 << 53 << 54 << 55 << 56 << 57 << 58 << 62 << 63 << 65 << 66
             << 67 << 68 << 69;
        // Six languages at bases 0 to 500; text k of each is entry 100 + base + k.
        for (int base = 0; base <= 500; base += 100) {
            for (const int k : used)
                QVERIFY2(!table.entry(100 + base + k).isEmpty(),
                         qPrintable(QStringLiteral("text %1 at base %2").arg(k).arg(base)));
        }
    }

    void aboutWindow()
    {
        startForm();
        // The About window is looked up as a child of the form.
        item("mHAbout")->trigger();
        auto *about = m_form->findChild<AboutForm *>();
        QVERIFY(about);
        QVERIFY(about->isVisible());
        // Label1 shows text 63 and closes the window when clicked.
        QCOMPARE(about->findChild<QLabel *>(QStringLiteral("Label1"))->text(),
                 QStringLiteral("Close"));
        QCOMPARE(about->findChild<QLabel *>(QStringLiteral("Label3"))->text(),
                 QStringLiteral("080604"));
        QCOMPARE(about->findChild<QLabel *>(QStringLiteral("Label2"))->text(),
                 QStringLiteral("Dekodo"));
        QTest::mouseClick(about->findChild<QLabel *>(QStringLiteral("Label1")), Qt::LeftButton);
        QTRY_VERIFY(!about->isVisible());
    }
};

// QTEST_MAIN creates the application and runs each private slot in turn, with init and cleanup
// around every test function and each data row.
QTEST_MAIN(TestDekodoWindow)
#include "tst_dekodo_window.moc"
