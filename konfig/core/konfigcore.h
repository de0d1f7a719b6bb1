// ZT-Konfig without its window: the lines it exchanges with the interface and the
// command station, how their answers read, the rules of the bus-ID field, and
// the read, write and reset operations over the command connection.
#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace zt {
class TCP_Client;
} // namespace zt

namespace zt::konfig {

// Shown in every value field until its value is known, and while a write runs.
inline constexpr char kUnknown[] = "----";

// Lowest and highest bus ID of the interface on the Trennet.
inline constexpr int kMinBusId = 1;
inline constexpr int kMaxBusId = 31;

// The requests and answers are those of interfacetable.h; these add their data.
QString busIdReadLine();         // F2 01 FF + check
QString busIdWriteLine(int id);  // F2 01 id + check
QString functionF4Line(bool on); // E4 20, locomotive 0, F4 on or off, + check

// Every exchange of the tool waits at most this many whole seconds.
inline constexpr int kAnswerSeconds = 1;
// The reset is this many F4 on / off pairs for locomotive 0.
inline constexpr int kResetPairs = 11;

// Command-station type code with the model name appended for the known codes:
// "01" gives "01 -> Orbit", "07" stays "07".
QString stationTypeText(const QString &code);

struct StationVersion
{
    QString version; // "3.6"
    QString type;    // "01 -> Orbit"
};
// From a line 63 21 version type X; nullopt for a line too short to hold them.
std::optional<StationVersion> decodeStationVersion(const QString &line);

struct InterfaceVersion
{
    QString version; // "1.3"
    QString code;    // "A5"
};
// From a line 02 version code X.
std::optional<InterfaceVersion> decodeInterfaceVersion(const QString &line);

// From a line F2 01 ID X: the ID as a number.
std::optional<int> decodeBusId(const QString &line);

// The ID a write sends for the field's text: its integer value (the leading
// number rounded half to even, so "3.5" sends 4), with anything below 1 or above 31 (the field's
// "----" included) sent as 31.
int busIdToWrite(const QString &fieldText);

// The field's rules while the user edits it: "----" and "" stay; a value above 31
// becomes "31", one below 1 becomes "1", and what is then still not a number
// becomes "31".
QString correctedBusIdText(const QString &text);

class KonfigCore : public QObject
{
    Q_OBJECT
public:
    struct Values
    {
        QString stationType = QLatin1String(konfig::kUnknown);
        QString stationVersion = QLatin1String(konfig::kUnknown);
        QString interfaceVersion = QLatin1String(konfig::kUnknown);
        QString codeNumber = QLatin1String(konfig::kUnknown);
        QString busId = QLatin1String(konfig::kUnknown);
    };

    explicit KonfigCore(TCP_Client &client, QObject *parent = nullptr);

    const Values &values() const { return m_values; }

    // Set when the command connection opens, on "Read" and after a write of the
    // bus ID; cleared when the connection closes and when a read starts.
    bool readRequest() const { return m_readRequest; }
    void requestRead() { m_readRequest = true; }

    // The Timer2 work: when a read is requested and the command connection is up,
    // reads the station's version and type, the interface's version and code
    // number and the bus ID, in this order. A call while a read runs does nothing.
    QCoro::Task<> readAll();

    // Writes the ID that the field's text stands for, then asks for a new read.
    // The fields show "----" meanwhile.
    QCoro::Task<> writeBusId(QString fieldText);

    QCoro::Task<> SendF4ON();
    QCoro::Task<> SendF4Off();
    // The command station's reset: eleven times F4 on, F4 off for locomotive 0.
    QCoro::Task<> resetStation();

Q_SIGNALS:
    void valuesChanged();

private:
    void onCommandState(bool connected);

    TCP_Client &m_client;
    Values m_values;
    bool m_readRequest = false;
    bool m_readBusy = false;
};

} // namespace zt::konfig
