/*
 * Builds the text lines sent to the interface and the command station, reads their answers at
 * fixed character positions, and keeps the bus-ID field within 1..31. KonfigCore holds the last
 * known values and runs every exchange through the shared TCP_Client as a coroutine. Reads are
 * gated by m_readRequest, which is set by the connection state, by requestRead and by a bus-ID
 * write, and by m_readBusy, so only one readAll runs at a time. Each value that arrives is stored
 * and announced with valuesChanged.
 */
#include "konfig/core/konfigcore.h"

#include "shared/codec.h"
#include "shared/numbertext.h"
#include "shared/tcpclient.h"

#include <QPointer>

namespace zt::konfig {

QString busIdReadLine()
{
    return withCheck(iface::kBusIdRead.text());
}

QString busIdWriteLine(int id)
{
    return withCheck(iface::kBusId.text() + hexByte(id));
}

QString functionF4Line(bool on)
{
    // F4 is bit 3 of the F0-F4 group.
    return withCheck(iface::kFunctionGroups[0].text() + calcAdresse(0) + hexByte(on ? 0x08 : 0x00));
}

QString stationTypeText(const QString &code)
{
    // A code matches model i when it equals hexByte(i), so the code's value is the index into
    // kStationModels; a code past the table's end comes back unchanged.
    for (std::size_t i = 0; i < iface::kStationModels.size(); ++i)
        if (code == hexByte(static_cast<int>(i)))
            return code + QLatin1String(" -> ") + QLatin1String(iface::kStationModels[i]);
    return code;
}

std::optional<StationVersion> decodeStationVersion(const QString &line)
{
    // The size check makes sure indexes 4 to 7 exist. If characters 4 and 5 are 3 and 6, the
    // version reads "3.6", and characters 6 and 7 become the type code.
    if (!line.startsWith(iface::kStationVersionReply.text()) || line.size() < 8)
        return std::nullopt;
    return StationVersion{line.mid(4, 1) + QLatin1Char('.') + line.mid(5, 1),
                          stationTypeText(line.mid(6, 2))};
}

std::optional<InterfaceVersion> decodeInterfaceVersion(const QString &line)
{
    if (!line.startsWith(iface::kInterfaceVersionReply.text()) || line.size() < 6)
        return std::nullopt;
    return InterfaceVersion{line.mid(2, 1) + QLatin1Char('.') + line.mid(3, 1), line.mid(4, 2)};
}

std::optional<int> decodeBusId(const QString &line)
{
    if (!line.startsWith(iface::kBusId.text()) || line.size() < 6)
        return std::nullopt;
    bool ok = false;
    // The two characters after the prefix are read as hex, so "1F" gives 31; a pair that is not
    // hex gives nullopt.
    const int id = line.mid(4, 2).toInt(&ok, 16);
    return ok ? std::optional<int>(id) : std::nullopt;
}

int busIdToWrite(const QString &fieldText)
{
    // The field's integer value, rounded half to even; one that does not fit 16
    // bits is as far out of range as any.
    const int id = numbertext::integerValue(fieldText).value_or(kMaxBusId + 1);
    // Both ends of the range map to the maximum, so "0" and "40" both send 31. Text with no
    // integer value also sends 31, because value_or gives 32 for it.
    return id < kMinBusId || id > kMaxBusId ? kMaxBusId : id;
}

QString correctedBusIdText(const QString &text)
{
    // These must come back unchanged, because showValues writes "----" into the field and the
    // change handler passes that text through here.
    if (text.isEmpty() || text == QLatin1String(kUnknown))
        return text;
    QString corrected = text;
    const double value = numbertext::leadingNumber(corrected);
    if (value > kMaxBusId)
        corrected = QString::number(kMaxBusId);
    else if (value < kMinBusId)
        corrected = QString::number(kMinBusId);
    if (!numbertext::isNumber(corrected))
        corrected = QString::number(kMaxBusId);
    return corrected;
}

KonfigCore::KonfigCore(TCP_Client &client, QObject *parent) : QObject(parent), m_client(client)
{
    connect(&m_client, &TCP_Client::commandStateChanged, this, &KonfigCore::onCommandState);
}

void KonfigCore::onCommandState(bool connected)
{
    // The values appear on the next Timer2 tick after the connection opens.
    m_readRequest = connected;
}

QCoro::Task<> KonfigCore::readAll()
{
    // m_readBusy is set before the first co_await, so a Timer2 tick that comes while an answer is
    // awaited returns here at once.
    if (m_readBusy || !m_client.CmdConnected() || !m_readRequest)
        co_return;
    // The object can be destroyed while an answer is awaited, so self is checked after every
    // co_await before any member is touched.
    QPointer<KonfigCore> self(this);
    m_readBusy = true;
    // Cleared at the start rather than the end, so a Read click during this read asks for another
    // read on a later tick.
    m_readRequest = false;

    // A value without an answer keeps what its field showed.
    const auto station = co_await m_client.request(
        iface::kStationVersionRequest.text(), iface::kStationVersionReply.text(), kAnswerSeconds);
    if (!self)
        co_return;
    if (const auto decoded = station ? decodeStationVersion(*station) : std::nullopt) {
        m_values.stationVersion = decoded->version;
        m_values.stationType = decoded->type;
        Q_EMIT valuesChanged();
    }

    const auto interfaceVersion =
        co_await m_client.request(iface::kInterfaceVersionRequest.text(),
                                  iface::kInterfaceVersionReply.text(), kAnswerSeconds);
    if (!self)
        co_return;
    if (const auto decoded =
            interfaceVersion ? decodeInterfaceVersion(*interfaceVersion) : std::nullopt) {
        m_values.interfaceVersion = decoded->version;
        m_values.codeNumber = decoded->code;
        Q_EMIT valuesChanged();
    }

    const auto id =
        co_await m_client.request(busIdReadLine(), iface::kBusId.text(), kAnswerSeconds);
    if (!self)
        co_return;
    if (const auto decoded = id ? decodeBusId(*id) : std::nullopt) {
        m_values.busId = QString::number(*decoded);
        Q_EMIT valuesChanged();
    }
    m_readBusy = false;
}

QCoro::Task<> KonfigCore::writeBusId(QString fieldText)
{
    // The ID is computed before the values are reset, because the reset puts "----" into the
    // field. fieldText is taken by value, so the coroutine keeps its own copy.
    const int id = busIdToWrite(fieldText);
    QPointer<KonfigCore> self(this);
    m_values = Values{};
    Q_EMIT valuesChanged();
    // The answer is not looked at: whether it acknowledges or times out, a fresh read follows.
    co_await m_client.request(busIdWriteLine(id), iface::kAck.text(), kAnswerSeconds);
    if (self)
        m_readRequest = true;
}

QCoro::Task<> KonfigCore::SendF4ON()
{
    co_await m_client.request(functionF4Line(true), iface::kAck.text(), kAnswerSeconds);
}

QCoro::Task<> KonfigCore::SendF4Off()
{
    co_await m_client.request(functionF4Line(false), iface::kAck.text(), kAnswerSeconds);
}

QCoro::Task<> KonfigCore::resetStation()
{
    QPointer<KonfigCore> self(this);
    // That is up to 22 exchanges, each waiting at most kAnswerSeconds. The loop stops as soon as
    // the object is gone.
    for (int i = 0; i < kResetPairs && self; ++i) {
        co_await SendF4ON();
        if (self)
            co_await SendF4Off();
    }
}

} // namespace zt::konfig
