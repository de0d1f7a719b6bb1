// `Form1`, Dekodo's main window: the "General Settings" tab with the address and
// the CV 2, 3 and 4 boxes and the speed-curve chart, the "All CV's" tab with the
// CV tree, the value box and its eight bit boxes, and the menus. The model and
// its rules live in the core (`EditorState`, the description and values files,
// the CV view's rules); the window shows them and hands on the user's actions.
//
// The programming buttons and the mode menu hand their work to the programming
// engine (`Engine`); while one of its scripts runs, the programming buttons and
// the mode menu are disabled and only the Wait window's Abort stays live.
#pragma once

#include "dekodo/core/cvtable.h"
#include "dekodo/core/description.h"
#include "dekodo/core/engine.h"
#include "shared/clientsession.h"

#include <QMainWindow>
#include <QPointer>

#include <array>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace zt {
class AboutForm;
}

namespace zt::dekodo {

class SpeedCurveChart;
class WaitForm;

class Form1 : public QMainWindow
{
    Q_OBJECT
public:
    // The title of the editor's message boxes.
    static constexpr char kProgramName[] = "Dekodo";

    // The clock counts the exchanges' time-outs; nullptr uses the system clock.
    explicit Form1(SecondClock *clock = nullptr, QWidget *parent = nullptr);
    ~Form1() override;

    ClientSession &session() { return m_session; }
    EditorState &state() { return m_state; }
    Engine &engine() { return m_engine; }

    // Starts the server when none runs and waits for its language; the rest of
    // the start-up follows when the language is known.
    void start();
    // True once the start-up has run to its end (it stops early when the default
    // description cannot be read).
    bool startedUp() const { return m_startedUp; }

    // `LoadDescription`: an empty path asks the user for the file.
    void LoadDescription(const QString &path);
    void BuildTree();
    void DisplayBitLabels();
    void ShowBits(int value);
    void SetCaptions();

    // Menu items.
    void MDOpenValues_Click();
    void mDSave_Click();
    void MDKat_Click();
    void MDVemo_Click();
    void mHAbout_Click();
    QCoro::Task<> MMProg_Click();
    QCoro::Task<> MMPOM_Click();
    QCoro::Task<> MMEndProg_Click();
    void Command13_Click();

Q_SIGNALS:
    // The program is to end now.
    void ended();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void startUp();
    void applyDescription(const DescriptionLoad &load);
    void showCurve();
    // A point of the speed-curve chart dragged: CV n now holds `value`.
    void curvePointDragged(int n, int value);
    void updateTitle();
    void rememberFolder(const QString &path);
    void setPomButtons();
    void connectEngine();
    void setProgrammingEnabled(bool enabled);
    void showField(Field field, const QString &text);
    void showCV(int n);
    // Enables each "W" only while its box holds a value it may write.
    void updateWriteButtons();
    // True when no values read are lost by a load, or the user agrees to lose them.
    bool mayDiscardReads();
    QCoro::Task<> exitAfterEndProg();

    void TreeView1_NodeClick(QTreeWidgetItem *node);
    void Text1_Change(const QString &text);
    void Check1_Click(int bit, bool checked);
    void Command18_Click();
    void Text2_Change(const QString &text);
    void Text3_Change(const QString &text);
    void SSTab1_Click(int tab);

    QWidget *buildGeneralTab();
    QWidget *buildCVTab();

    ClientSession m_session;
    EditorState m_state;
    Engine m_engine;
    WaitForm *m_waitForm;
    bool m_exiting = false;
    bool m_startedUp = false;
    bool m_nameInTitle = false; // a description header was read
    int m_tab = 0;              // the tab shown before the current change

    QMenu *m_fileMenu;     // MDatei
    QAction *m_loadFiles;  // mDLoadFiles
    QAction *m_openValues; // MDOpenValues
    QAction *m_save;       // mDSave
    QAction *m_end;        // mDEnde
    QMenu *m_modeMenu;     // MMode
    QAction *m_prog;       // MMProg
    QAction *m_pom;        // MMPOM
    QAction *m_alwaysEnd;  // MPAlwaysEnd
    QAction *m_endProg;    // MMEndProg
    QMenu *m_displayMenu;  // MDarstellung
    QAction *m_categories; // MDKat
    QAction *m_vemo;       // MDVemo
    QMenu *m_helpMenu;     // MHilfe
    QAction *m_help;       // mHHelp
    QAction *m_about;      // mHAbout

    QLabel *m_decoderName; // Label18
    QLabel *m_progress;    // Label4
    QLabel *m_cmdLed;      // CmdLED
    QLabel *m_bcLed;       // BCLED
    QTabWidget *m_tabs;    // SSTab1

    // "General Settings".
    QLabel *m_addressLabel;   // Label2
    QLineEdit *m_address;     // Text2
    QLabel *m_cv2Label;       // Label15
    QLineEdit *m_cv2;         // Text4
    QLabel *m_cv3Label;       // Label14
    QLineEdit *m_cv3;         // Text3
    QLabel *m_cv4Label;       // Label16
    QLineEdit *m_cv4;         // Text5
    SpeedCurveChart *m_chart; // MSChart1
    QLabel *m_curveLabel;     // Label19
    QLabel *m_curveValue;     // Label22
    QLabel *m_curveCV;        // Label23

    // "All CV's".
    QTreeWidget *m_tree;                   // TreeView1
    QLineEdit *m_value;                    // Text1
    QLabel *m_description;                 // Label1
    QLabel *m_range;                       // Label17
    QLabel *m_bitCaption;                  // Label13
    std::array<QLabel *, 8> m_bitLabels{}; // Label5..Label12, left to right
    std::array<QCheckBox *, 8> m_bits{};   // Check1(i) = bit i, objectName "Check1_<i>"

    // Command1 .. Command18, objectName "Command<n>"; index 0 unused.
    std::array<QPushButton *, 19> m_command{};

    QPointer<zt::AboutForm> m_aboutForm;
};

} // namespace zt::dekodo
