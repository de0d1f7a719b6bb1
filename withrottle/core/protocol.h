// The WiThrottle text protocol as the bridge speaks it, without sockets: cutting
// a phone's bytes into lines, reading a line into a command, and building the
// lines the bridge sends back. Pure functions and one small line reader, so that
// every rule can be tested as a table.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace zt::withrottle {

// The port the apps try first, and the heartbeat period the bridge announces.
inline constexpr quint16 kDefaultPort = 12090;
// The port of the web throttle that browsers open.
inline constexpr quint16 kDefaultWebPort = 12080;
inline constexpr int kHeartbeatSeconds = 10;
// No app sends a line anywhere near this long; a longer one is junk.
inline constexpr qsizetype kMaxLineLength = 4096;
// The three-character separators of the protocol.
inline constexpr char kKeySeparator[] = "<;>";

// Cuts a phone's byte stream into lines. LF, CR and CR LF all end a line and
// empty lines are skipped, so a line may come in any number of pieces. A line
// longer than kMaxLineLength is skipped up to its end, however it was cut, and the
// lines after it are read as usual; what is kept between pieces never exceeds
// kMaxLineLength.
class LineReader
{
public:
    // Appends `bytes` and returns the complete lines, in order.
    QStringList feed(const QByteArray &bytes);
    qsizetype pending() const { return m_partial.size(); }
    // Overlong lines skipped so far.
    int skipped() const { return m_skipped; }

private:
    QByteArray m_partial;
    bool m_skipping = false; // inside an overlong line, until its end
    int m_skipped = 0;
};

// A locomotive key of the multi-throttle commands: "S3", "L341" or "*".
struct Key
{
    bool all = false; // "*": every locomotive of the throttle
    int address = 0;
    bool operator==(const Key &) const = default;
};
// nullopt for anything else: S takes 1..127, L takes 1..9999 (the suite's range).
std::optional<Key> parseKey(const QString &text);

struct Command
{
    enum Kind {
        Unknown,
        Name,         // N<name>
        HardwareId,   // HU<id>
        Quit,         // Q
        HeartbeatOn,  // *+
        HeartbeatOff, // *-
        Power,        // PPA0 / PPA1
        Acquire,      // M<t>+<key><;><key>
        Release,      // M<t>-<key><;>r
        Steal,        // M<t>S<key><;><key>
        Action,       // M<t>A<key><;><action>
    };
    Kind kind = Unknown;
    QString text;     // the name, the hardware id, or the action text ("V50", "F112", "qV")
    int power = 0;    // Power: 0 stop, 1 on
    QString throttle; // M: the throttle's letter or digit, echoed back as it came
    QString keyText;  // M: the key as it came ("S3"), echoed back byte for byte
    Key key;          // M: the key as read
};
// Reads one line (without its line end). Lines the bridge does not know, and
// malformed ones, give Unknown.
Command parseLine(const QString &line);

// What an action asks for.
struct Action
{
    enum Kind {
        None,
        Speed,         // V<0..126>; negative values count as 0
        Direction,     // R0 reverse, R1 forward
        FunctionKey,   // F1<n> pressed, F0<n> released
        ForceFunction, // f1<n> on, f0<n> off
        Stop,          // X
        Idle,          // I
        StepMode,      // s<1|2|4|8>
        Query,         // q<V|R|s>
    };
    Kind kind = None;
    int value = 0;    // speed, direction (1 forward), pressed/on (1), step mode in steps
    int function = 0; // F/f: 0..28
    char query = 0;   // 'V', 'R' or 's'
};
Action parseAction(const QString &text);

// Step modes as the protocol codes them: 1 = 128 steps, 2 = 28, 4 = 27, 8 = 14.
int stepsFromModeCode(int code); // 0 for a code that is none of these
int modeCodeFromSteps(int steps);

// Lines the bridge sends, each without its line end.
QString acquiredLine(const QString &throttle, const QString &key);
QString releasedLine(const QString &throttle, const QString &key);
QString stealLine(const QString &throttle, const QString &key);
// M<t>A<key><;><what>, e.g. what = "V50", "R1", "F112", "s2".
QString stateLine(const QString &throttle, const QString &key, const QString &what);
QString powerLine(int state); // PPA0, PPA1, PPA2
QString heartbeatLine(int seconds);
// The port of the bridge's web page, which apps then offer to open.
QString webPortLine(quint16 port);
// The key the apps use for an address: "S3" up to 127, "L341" above.
QString keyOf(int address);

// One roster entry: the name the apps list and the address it drives.
struct RosterEntry
{
    QString name;
    int address = 0;
    QStringList labels; // function labels F0.., may be empty
    // Labels crash some handhelds' WiThrottle library: "-" as the third field of
    // the entry keeps them from being sent ("name;address;-[;label F0...]").
    bool sendLabels = true;
};
// "RL0", or "RL<n>]\[name}|{address}|{S|L]\[..." (S up to 127, as the apps expect).
QString rosterLine(const QList<RosterEntry> &roster);
// Reads the roster file's text: one entry a line,
// "name;address[;-][;label F0;label F1...]";
// '#' starts a comment, bad lines are skipped, at most kMaxRosterEntries entries.
inline constexpr int kMaxRosterEntries = 200;
QList<RosterEntry> parseRoster(const QString &text);
// The app's function label line for a roster entry with labels:
// M<t>L<key><;>]\[label0]\[label1...
QString labelsLine(const QString &throttle, const QString &key, const QStringList &labels);

} // namespace zt::withrottle
