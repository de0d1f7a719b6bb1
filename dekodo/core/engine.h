// Dekodo's programming engine without a window: `ReadCV`, `WriteCV`, `WriteBit`
// and `VerifyCV` on the service track and on the main, leaving programming mode,
// and the scripts of the programming buttons (single fields, the address, read
// and write all or a group, the speed curve) over the CV table.
//
// Every exchange goes through the command connection's request(), so one runs
// at a time. On top of that the engine runs one button script at a time: while
// one runs, busy() is true and a second script is refused at once (the window
// disables its programming buttons and the mode menu meanwhile; Abort stays live).
#pragma once

#include "dekodo/core/cvtable.h"
#include "shared/asyncevent.h"
#include "shared/tcpclient.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace zt::dekodo {

// What ReadCV returns besides a value 0..255. Everything from 256 on is a failed
// read, which the table marks "Err".
inline constexpr int kReadShortCircuit = 1000; // the station answered "6112"
inline constexpr int kReadNoDecoder = 1001;    // the station answered "6113"
inline constexpr int kReadNoResult = 1002;     // no result line within its second
// The operation was stopped: the interface does not answer (the server said
// 010100) or the connection to the server went. Nothing is known about the CV.
inline constexpr int kReadHalted = 1003;

// Why a script stopped before its end, other than Abort.
enum class Halt {
    None,
    NoInterface,    // the server answered 010100: the interface gave no answer
    ConnectionLost, // the command connection closed during the script
};

// The request lines (check byte included, no CR LF).
QString serviceReadLine(int cv);
QString serviceWriteLine(int cv, int value);
QString pomWriteLine(int address, int cv, int value);
QString pomBitLine(int address, int cv, int bit, int value);
QString pomVerifyLine(int address, int cv);
// The value a service-mode result line gives (0..255, 1000, 1001); nullopt for
// any other line.
std::optional<int> parseResult(const QString &line);

// The fields of the "General Settings" tab that the scripts fill.
enum class Field { Address, StartVoltage, StartingDelay, BrakingDelay };

class Engine : public QObject
{
    Q_OBJECT
public:
    Engine(EditorState &state, TCP_Client &client, QObject *parent = nullptr);

    // The option "Finish programming mode automatically".
    void setAlwaysEnd(bool on) { m_alwaysEnd = on; }
    bool alwaysEnd() const { return m_alwaysEnd; }
    // The address field's text (`Text2`), the decoder address on the main.
    void setAddressText(const QString &text) { m_addressText = text; }

    bool busy() const { return m_busy; }
    // Completes once no script runs (at once when none does).
    QCoro::Task<> whenIdle();
    // The Wait window's Abort: the running script stops before its next CV.
    void requestAbort() { m_abort = true; }
    // Why the last script stopped early (None: it did not, or it was aborted).
    Halt halt() const { return m_halt; }

    // The four operations (their argument limits and results as the table above).
    QCoro::Task<int> ReadCV(int CVNum);
    QCoro::Task<int> WriteCV(int CVNum, int CVValue);
    QCoro::Task<int> WriteBit(int CVNum, int BitNum, int BitValue);
    QCoro::Task<int> VerifyCV(int CVNum);
    // "End programming mode now": "2181A0" twice, each with its acknowledgement
    // wait, then both connections marked closed so that the watchdog redials.
    QCoro::Task<> endProgrammingMode();
    // endProgrammingMode as a script of its own (the menu item, the switch to the main):
    // false, and nothing sent, while another script runs.
    QCoro::Task<bool> leaveProgrammingMode();

    // The button scripts, each in the common frame (abort flag cleared,
    // connection check, leave programming mode when configured, progress line
    // emptied). A script started while another runs does nothing.
    QCoro::Task<> readValueField();                      // Command2
    QCoro::Task<> writeValueField(QString text);         // Command1
    QCoro::Task<> readField(Field field);                // Command6, Command5, Command8
    QCoro::Task<> writeField(Field field, QString text); // Command7, Command4, Command11
    QCoro::Task<> readAddress();                         // Command9
    QCoro::Task<> writeAddress(QString addressText);     // Command10
    QCoro::Task<> readValues();                          // Command12
    QCoro::Task<> readAll();                             // Command3
    QCoro::Task<> readGroup();                           // Command14
    QCoro::Task<> writeAll();                            // Command13, after its question
    QCoro::Task<> writeGroup();                          // Command15
    QCoro::Task<> readCurve();                           // Command16
    QCoro::Task<> writeCurve();                          // Command17
    // Selecting a CV on the main asks the decoder for it (the verify request), so
    // that a decoder with RailCom or a booster shows it. Skipped while a script runs.
    QCoro::Task<> verifySelection(int n);

Q_SIGNALS:
    // The Wait window: shown with this text, closed.
    void waitShown(const QString &text);
    void waitClosed();
    // The progress line's text ("" empties it).
    void progress(const QString &text);
    // A multi-CV script starts on CV n.
    void cvStarted(int n, bool writing);
    // No decoder address for the main: the window tells the user (text 60).
    void addressMissing();
    // A write failed ("Error while programming", text 1); cv is 0 for the address.
    void programmingError(int cv);
    // The script stopped at CV cv for `why`. A multi-CV script also says how far
    // it came: `done` of `total` CVs (total 0 for a single operation).
    void halted(zt::dekodo::Halt why, int cv, int done, int total);
    // A multi-CV script ended: all `total` CVs handled (`complete`), or stopped
    // after `done` of them (Abort, a failed write, a halt).
    void multiFinished(bool complete, int done, int total);
    // A field of the "General Settings" tab shows this text.
    void fieldShown(zt::dekodo::Field field, const QString &text);
    // CV n's value text changed (the value box and the chart follow).
    void cvChanged(int n);
    // The chart's points changed as a whole.
    void curveChanged();
    void busyChanged(bool busy);

private:
    bool begin();
    QCoro::Task<> finish(bool multi);
    void setBusy(bool busy);
    bool isHalted() const { return m_halt != Halt::None; }
    // One exchange of a script: none once the script has halted; an answer 010100
    // or a connection that went halts it (for CV cv) and gives nullopt.
    QCoro::Task<std::optional<QString>> exchange(QString line, bool result, int seconds, int cv);
    // A write failed: text 1, unless the script halted (its own message follows).
    void writeFailed(int n);
    QString progressText(int k, int n) const;
    bool connected() const { return m_client.CmdConnected(); }
    int pomAddress() const;
    // Stores a read result: "Err" from 256 on, else the value; true when it was a value.
    bool mark(int n, int value);
    QCoro::Task<bool> readAddressChain();
    enum class Direction { Read, Write };
    enum class Scope { All, SelectedGroup };
    // Read or write all, or the selected CV's group, in one script.
    QCoro::Task<> bulk(Direction direction, Scope scope);
    QCoro::Task<> readMany(int category, bool dropAborted);
    // category -1: every CV. The curve writes CVs 7 and 8 too, should they be in it.
    QCoro::Task<> writeMany(int category, bool curve);
    QCoro::Task<bool> writeStep(int n);

    EditorState &m_state;
    TCP_Client &m_client;
    bool m_alwaysEnd = true;
    QString m_addressText;
    bool m_busy = false;
    bool m_abort = false;
    AsyncEvent m_idle;
    Halt m_halt = Halt::None;
    int m_haltCV = 0;
    // The multi-CV script's count: CVs handled so far and in all.
    int m_done = 0;
    int m_total = 0;
};

} // namespace zt::dekodo
