#include "dekodo/core/engine.h"

#include "shared/codec.h"
#include "shared/interfacetable.h"
#include "shared/langtable.h"
#include "shared/numbertext.h"

#include <QLoggingCategory>

#include <algorithm>
#include <functional>

Q_LOGGING_CATEGORY(lcEngine, "zt.dekodo.engine", QtWarningMsg)

namespace zt::dekodo {

namespace {

enum Text {
    ProgrammingErrorText = 1,
    ReadingCVText = 2,
    WritingCVText = 3,
    WritingText = 59,
    ReadingText = 61,
    CountText = 72, // "(%1 of %2)"
};

// Time-outs in seconds of the clock.
constexpr int kServiceAckSeconds = 60; // after a service-track request and 2181A0
constexpr int kResultSeconds = 1;      // after 211031
constexpr int kMainAckSeconds = 2;     // after any main-track message

// The two instruction bytes of a main-track message: the instruction's base
// byte, and the CV index, as one 16-bit word.
QString instructionWord(quint8 base, int index)
{
    const int word = (base << 8) + index;
    return hexByte(word >> 8) + hexByte(word);
}

// Service track: CV 1..1023 as hi (upper two bits) and lo; CV 1024 travels as 0 0.
std::pair<int, int> serviceCV(int cv)
{
    const int wrapped = cv % 1024;
    return {(wrapped >> 8) & 0x03, wrapped & 0xFF};
}

// Main track: the index CV - 1, limited to 0..1024.
int pomIndex(int cv)
{
    return std::clamp(cv - 1, 0, 1024);
}

int fieldCV(Field field)
{
    switch (field) {
    case Field::StartVoltage:
        return 2;
    case Field::StartingDelay:
        return 3;
    case Field::BrakingDelay:
        return 4;
    case Field::Address:
        break;
    }
    return 1;
}

QString waitText(int k, int cv)
{
    return text(k) + QLatin1String(" CV") + QString::number(cv) + QLatin1String(" ...");
}

bool isResultLine(const QString &line)
{
    return parseResult(line).has_value();
}

bool isAck(const QString &line)
{
    return line.startsWith(iface::kAck.text());
}

// The server's answer when the interface gave none (or its port is not open):
// no other answer follows for that request, so it ends every wait.
bool isNoAnswer(const QString &line)
{
    return line.startsWith(iface::kNoAnswer.text());
}

} // namespace

QString serviceReadLine(int cv)
{
    // Direct mode: 22 18+hi lo.
    const auto [hi, lo] = serviceCV(cv);
    const QByteArray head = iface::kServiceReadDirect.bytes();
    return withCheck(hexByte(head[0]) + hexByte(head[1] + hi) + hexByte(lo));
}

QString serviceWriteLine(int cv, int value)
{
    // Direct mode: 23 1C+hi lo value.
    const auto [hi, lo] = serviceCV(cv);
    const QByteArray head = iface::kServiceWriteDirect.bytes();
    return withCheck(hexByte(head[0]) + hexByte(head[1] + hi) + hexByte(lo) + hexByte(value));
}

QString pomWriteLine(int address, int cv, int value)
{
    return withCheck(iface::kPomWrite.text() + calcAdresse(address) +
                     instructionWord(iface::kPomWriteByte, pomIndex(cv)) +
                     hexByte(std::clamp(value, 0, 255)));
}

QString pomBitLine(int address, int cv, int bit, int value)
{
    const int bitByte = iface::kPomBit + 8 * std::clamp(value, 0, 1) + std::clamp(bit, 0, 7);
    return withCheck(iface::kPomWrite.text() + calcAdresse(address) +
                     instructionWord(iface::kPomWriteBit, pomIndex(cv)) + hexByte(bitByte));
}

QString pomVerifyLine(int address, int cv)
{
    return withCheck(iface::kPomVerify.text() + calcAdresse(address) +
                     instructionWord(iface::kPomVerifyByte, pomIndex(cv)));
}

std::optional<int> parseResult(const QString &line)
{
    // 63 10 (register) and 63 14..17 (CV, the upper bits in the second byte)
    // carry the value in their fourth byte.
    const QByteArray cvHead = iface::kResultCv.bytes();
    QList<QString> heads = {iface::kResultRegister.text()};
    for (int hi = 0; hi < 4; ++hi)
        heads.append(hexByte(cvHead[0]) + hexByte(cvHead[1] + hi));
    for (const QString &head : heads) {
        if (line.startsWith(head, Qt::CaseInsensitive)) {
            bool ok = false;
            const int value = line.mid(6, 2).toInt(&ok, 16);
            // A result line too short to carry its value byte is no result.
            if (!ok || line.size() < 8)
                return std::nullopt;
            return value;
        }
    }
    if (line.startsWith(iface::kResultFailed.text(), Qt::CaseInsensitive))
        return kReadShortCircuit;
    if (line.startsWith(iface::kResultNoDecoder.text(), Qt::CaseInsensitive))
        return kReadNoDecoder;
    return std::nullopt;
}

Engine::Engine(EditorState &state, TCP_Client &client, QObject *parent)
    : QObject(parent), m_state(state), m_client(client)
{
}

int Engine::pomAddress() const
{
    return static_cast<int>(numbertext::leadingNumber(m_addressText));
}

QCoro::Task<std::optional<QString>> Engine::exchange(QString line, bool result, int seconds, int cv)
{
    if (isHalted())
        co_return std::nullopt;
    std::function<bool(const QString &)> accept = [result](const QString &answer) {
        return isNoAnswer(answer) || (result ? isResultLine(answer) : isAck(answer));
    };
    std::optional<QString> answer =
        co_await m_client.request(std::move(line), std::move(accept), seconds);
    // A wait that ends by its time-out goes on as after an answer; a server that
    // says the interface is silent, or a connection that went, ends the script:
    // every further request would fare the same, a minute each.
    Halt why = Halt::None;
    if (answer && isNoAnswer(*answer))
        why = Halt::NoInterface;
    else if (!answer && !connected())
        why = Halt::ConnectionLost;
    if (why != Halt::None) {
        qCDebug(lcEngine) << "halted at CV" << cv << int(why);
        m_halt = why;
        m_haltCV = cv;
        co_return std::nullopt;
    }
    co_return answer;
}

QCoro::Task<int> Engine::ReadCV(int CVNum)
{
    if (CVNum < 0)
        CVNum = 1;
    CVNum = std::min(CVNum, 1024);
    Q_EMIT waitShown(waitText(ReadingText, CVNum));
    // The acknowledgement wait: the operation goes on whether it came or not.
    co_await exchange(serviceReadLine(CVNum), false, kServiceAckSeconds, CVNum);
    const std::optional<QString> answer =
        co_await exchange(iface::kResultRequest.text(), true, kResultSeconds, CVNum);
    // Without a result the read failed: it must never look like a value 0.
    int value = answer ? parseResult(*answer).value_or(kReadNoResult) : kReadNoResult;
    if (isHalted())
        value = kReadHalted;
    qCDebug(lcEngine) << "read CV" << CVNum << "=" << value;
    if (value < kReadShortCircuit && CVNum >= 2 && CVNum <= 4) {
        const Field field = CVNum == 2   ? Field::StartVoltage
                            : CVNum == 3 ? Field::StartingDelay
                                         : Field::BrakingDelay;
        Q_EMIT fieldShown(field, QString::number(value));
    }
    Q_EMIT waitClosed();
    co_return value;
}

QCoro::Task<int> Engine::WriteCV(int CVNum, int CVValue)
{
    if (m_state.PomMode == 0) {
        if (CVNum < 0)
            CVNum = 1;
        CVNum = std::min(CVNum, 1024);
        if (CVValue < 0)
            CVValue = 1;
        CVValue = std::min(CVValue, 255);
        Q_EMIT waitShown(waitText(WritingText, CVNum));
        co_await exchange(serviceWriteLine(CVNum, CVValue), false, kServiceAckSeconds, CVNum);
        if (isHalted()) {
            Q_EMIT waitClosed();
            co_return 0;
        }
        // Successful only when the value read back arrived and matches.
        const int readBack = co_await ReadCV(CVNum);
        Q_EMIT waitClosed();
        co_return readBack == CVValue ? 1 : 0;
    }

    const int address = pomAddress();
    if (address < 1) {
        Q_EMIT addressMissing();
        co_return 1;
    }
    Q_EMIT waitShown(waitText(WritingText, CVNum));
    co_await exchange(pomWriteLine(address, CVNum, CVValue), false, kMainAckSeconds, CVNum);
    Q_EMIT waitClosed();
    co_return isHalted() ? 0 : 1;
}

QCoro::Task<int> Engine::WriteBit(int CVNum, int BitNum, int BitValue)
{
    BitNum = std::clamp(BitNum, 0, 7);
    BitValue = std::clamp(BitValue, 0, 1);
    if (m_state.PomMode == 0) {
        // Bits can only be written in CVs up to 255.
        if (CVNum < 0)
            CVNum = 1;
        CVNum = std::min(CVNum, 255);
        const int value = co_await ReadCV(CVNum);
        const int mask = 1 << BitNum;
        const int changed = BitValue == 1 ? (value | mask) : (value & (mask ^ 255));
        // A failed read leaves nothing to change a bit in: writing would put a
        // made-up value into the decoder.
        if (value >= 256)
            co_return 0;
        const int written = co_await WriteCV(CVNum, changed);
        co_return written;
    }

    const int address = pomAddress();
    if (address < 1) {
        Q_EMIT addressMissing();
        co_return 1;
    }
    Q_EMIT waitShown(waitText(WritingText, CVNum));
    co_await exchange(pomBitLine(address, CVNum, BitNum, BitValue), false, kMainAckSeconds, CVNum);
    Q_EMIT waitClosed();
    co_return isHalted() ? 0 : 1;
}

QCoro::Task<int> Engine::VerifyCV(int CVNum)
{
    const int address = pomAddress();
    if (address < 1)
        co_return 1;
    co_await exchange(pomVerifyLine(address, CVNum), false, kMainAckSeconds, CVNum);
    Q_EMIT waitClosed();
    co_return 1;
}

QCoro::Task<> Engine::endProgrammingMode()
{
    for (int i = 0; i < 2; ++i) {
        // 010100 ends the wait too: the interface is gone, and waiting a minute
        // for an acknowledgement that cannot come would only hold up the user.
        std::function<bool(const QString &)> ack = [](const QString &line) {
            return isAck(line) || isNoAnswer(line);
        };
        co_await m_client.request(iface::kResume.text(), std::move(ack), kServiceAckSeconds);
    }
    m_client.Winsock1_Close();
    m_client.Winsock2_Close();
}

QCoro::Task<bool> Engine::leaveProgrammingMode()
{
    if (!begin())
        co_return false;
    co_await endProgrammingMode();
    setBusy(false);
    co_return true;
}

QCoro::Task<> Engine::whenIdle()
{
    while (m_busy)
        co_await m_idle.wait();
}

void Engine::setBusy(bool busy)
{
    m_busy = busy;
    if (!busy)
        m_idle.notify();
    Q_EMIT busyChanged(busy);
}

bool Engine::begin()
{
    if (m_busy)
        return false;
    m_abort = false;
    m_halt = Halt::None;
    m_haltCV = 0;
    m_done = 0;
    m_total = 0;
    setBusy(true);
    return true;
}

QCoro::Task<> Engine::finish(bool multi)
{
    if (m_alwaysEnd && m_state.PomMode == 0)
        co_await endProgrammingMode();
    if (multi) {
        Q_EMIT progress(QString());
        // Without a connection (or a CV to handle) nothing ran that could be counted.
        if (m_total > 0)
            Q_EMIT multiFinished(!isHalted() && m_done == m_total, m_done, m_total);
    }
    if (isHalted())
        Q_EMIT halted(m_halt, m_haltCV, m_done, multi ? m_total : 0);
    setBusy(false);
}

void Engine::writeFailed(int n)
{
    if (!isHalted())
        Q_EMIT programmingError(n);
}

QString Engine::progressText(int k, int n) const
{
    QString line = text(k) + QLatin1Char(' ') + QString::number(n) + QLatin1String(" ...");
    const QString count = text(CountText);
    if (count.contains(QLatin1String("%2")))
        line += QLatin1Char(' ') + count.arg(m_done + 1).arg(m_total);
    return line;
}

bool Engine::mark(int n, int value)
{
    // A halted read tells nothing about the CV: what it showed stays.
    if (value == kReadHalted)
        return false;
    if (value >= 256) {
        m_state.table[n].CVValText = QLatin1String(kFailed);
        Q_EMIT cvChanged(n);
        return false;
    }
    m_state.table[n].CVValText = QString::number(value);
    m_state.unsavedReads = true;
    if (m_state.curve.CurveCategory >= 0 &&
        m_state.table[n].CVCategory == m_state.curve.CurveCategory) {
        m_state.moveCurvePoint(n, value);
        Q_EMIT curveChanged();
    }
    Q_EMIT cvChanged(n);
    return true;
}

QCoro::Task<> Engine::readValueField()
{
    if (!connected() || !begin())
        co_return;
    const int n = m_state.SelectedCV;
    if (CVTable::contains(n) && n >= 1) {
        const int value = co_await ReadCV(n);
        mark(n, value);
    }
    co_await finish(false);
}

QCoro::Task<> Engine::writeValueField(QString valueText)
{
    // "---", "Err" or anything else that is no number holds no value to write.
    if (!numbertext::isNumber(valueText) || !connected() || !begin())
        co_return;
    const int n = m_state.SelectedCV;
    // CV 7, the decoder's version, is read-only.
    if (CVTable::contains(n) && n >= 1 && n != 7) {
        const int value = static_cast<int>(numbertext::leadingNumber(valueText));
        const int result = co_await WriteCV(n, value);
        if (result != 1)
            writeFailed(n);
        if (m_state.PomMode == 1)
            co_await VerifyCV(n);
    }
    co_await finish(false);
}

QCoro::Task<> Engine::verifySelection(int n)
{
    if (m_busy || !connected() || m_state.PomMode != 1)
        co_return;
    m_halt = Halt::None;
    co_await VerifyCV(n);
}

QCoro::Task<> Engine::readField(Field field)
{
    if (!begin())
        co_return;
    if (connected()) {
        const int n = fieldCV(field);
        const int value = co_await ReadCV(n);
        if (!mark(n, value) && !isHalted())
            Q_EMIT fieldShown(field, QLatin1String(kFailed));
    }
    co_await finish(false);
}

QCoro::Task<> Engine::writeField(Field field, QString valueText)
{
    if (!begin())
        co_return;
    // A field showing "Err", "---" or nothing holds no value to write.
    if (connected() && numbertext::isNumber(valueText)) {
        const int n = fieldCV(field);
        const int value = static_cast<int>(numbertext::leadingNumber(valueText));
        const int result = co_await WriteCV(n, value);
        if (result != 1)
            writeFailed(n);
    }
    co_await finish(false);
}

QCoro::Task<bool> Engine::readAddressChain()
{
    const int chain[] = {1, 17, 18, 29};
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && m_abort)
            co_return false;
        values[i] = co_await ReadCV(chain[i]);
        if (!mark(chain[i], values[i])) {
            if (!isHalted())
                Q_EMIT fieldShown(Field::Address, QLatin1String(kFailed));
            co_return false;
        }
    }
    if (m_abort)
        co_return false;
    const int address = (values[3] & 32) ? (values[1] - 192) * 256 + values[2] : values[0];
    Q_EMIT fieldShown(Field::Address, QString::number(address));
    co_return true;
}

QCoro::Task<> Engine::readAddress()
{
    if (!begin())
        co_return;
    if (connected())
        co_await readAddressChain();
    co_await finish(false);
}

QCoro::Task<> Engine::readValues()
{
    if (!begin())
        co_return;
    bool chainRead = false;
    if (connected())
        chainRead = co_await readAddressChain();
    if (chainRead) {
        for (Field field : {Field::StartVoltage, Field::StartingDelay, Field::BrakingDelay}) {
            if (m_abort || isHalted())
                break;
            const int n = fieldCV(field);
            const int value = co_await ReadCV(n);
            if (!mark(n, value) && !isHalted())
                Q_EMIT fieldShown(field, QLatin1String(kFailed));
        }
    }
    co_await finish(false);
}

QCoro::Task<> Engine::writeAddress(QString addressText)
{
    if (!begin())
        co_return;
    // Without a number in the address field there is no address to write: an
    // empty field must not become address 0.
    if (connected() && numbertext::isNumber(addressText)) {
        const int cv29 = co_await ReadCV(29);
        if (!m_abort && !isHalted()) {
            if (!mark(29, cv29)) {
                Q_EMIT programmingError(29);
            } else {
                const int a = static_cast<int>(numbertext::leadingNumber(addressText));
                QList<std::pair<int, int>> writes;
                if (a < 100) {
                    writes = {{29, cv29 & (32 ^ 255)}, {1, a}};
                } else {
                    const int hi = (a & ~0xFF) / 256;
                    const int lo = a - hi * 256;
                    writes = {{29, cv29 | 32}, {17, hi + 192}, {18, lo}};
                }
                for (const auto &[n, value] : writes) {
                    m_state.table[n].CVValText = QString::number(value);
                    Q_EMIT cvChanged(n);
                }
                for (const auto &[n, value] : writes) {
                    const int result = co_await WriteCV(n, value);
                    if (m_abort)
                        break;
                    if (result != 1) {
                        writeFailed(n);
                        break;
                    }
                }
            }
        }
    }
    co_await finish(false);
}

QCoro::Task<> Engine::readMany(int category, bool dropAborted)
{
    auto wanted = [this, category](int n) {
        const CVEntry &cv = m_state.table[n];
        return !cv.CVText.isEmpty() && (category < 0 || cv.CVCategory == category);
    };
    for (int n = 1; n <= CVTable::kLastListedCV; ++n)
        m_total += wanted(n);
    for (int n = 1; n <= CVTable::kLastListedCV; ++n) {
        if (m_abort || isHalted())
            break;
        if (!wanted(n))
            continue;
        Q_EMIT progress(progressText(ReadingCVText, n));
        Q_EMIT cvStarted(n, false);
        const int value = co_await ReadCV(n);
        if (isHalted() || (dropAborted && m_abort))
            break;
        mark(n, value);
        ++m_done;
    }
}

QCoro::Task<bool> Engine::writeStep(int n)
{
    Q_EMIT progress(progressText(WritingCVText, n));
    Q_EMIT cvStarted(n, true);
    const int value = numbertext::integerValue(m_state.table[n].CVValText).value_or(0);
    const int result = co_await WriteCV(n, value);
    if (result != 1) {
        writeFailed(n);
        co_return false;
    }
    ++m_done;
    co_return true;
}

QCoro::Task<> Engine::writeMany(int category, bool curve)
{
    // Version and manufacturer are the decoder's own; "---" and "Err" hold no
    // value to write.
    auto wanted = [this, category, curve](int n) {
        const CVEntry &cv = m_state.table[n];
        return !cv.CVText.isEmpty() && (category < 0 || cv.CVCategory == category) &&
               (curve || (n != 7 && n != 8)) && numbertext::isNumber(cv.CVValText);
    };
    for (int n = 1; n <= CVTable::kLastListedCV; ++n)
        m_total += wanted(n);
    for (int n = 1; n <= CVTable::kLastListedCV; ++n) {
        if (m_abort || isHalted())
            break;
        if (!wanted(n))
            continue;
        const bool written = co_await writeStep(n);
        if (!written)
            break;
    }
}

QCoro::Task<> Engine::readAll()
{
    return bulk(Direction::Read, Scope::All);
}

QCoro::Task<> Engine::readGroup()
{
    return bulk(Direction::Read, Scope::SelectedGroup);
}

QCoro::Task<> Engine::writeAll()
{
    return bulk(Direction::Write, Scope::All);
}

QCoro::Task<> Engine::writeGroup()
{
    return bulk(Direction::Write, Scope::SelectedGroup);
}

QCoro::Task<> Engine::bulk(Direction direction, Scope scope)
{
    if (!begin())
        co_return;
    const int selected = m_state.SelectedCV;
    if (connected() && (scope == Scope::All || CVTable::contains(selected))) {
        const int category = scope == Scope::All ? -1 : m_state.table[selected].CVCategory;
        // Aborted during a CV's read, a group read leaves that CV as it was; a
        // read of every CV stores the value it got.
        if (direction == Direction::Read)
            co_await readMany(category, scope == Scope::SelectedGroup);
        else
            co_await writeMany(category, false);
    }
    co_await finish(true);
}

QCoro::Task<> Engine::readCurve()
{
    if (!begin())
        co_return;
    if (connected() && m_state.curve.CurveCategory >= 0) {
        std::fill(m_state.curve.points.begin(), m_state.curve.points.end(), 0.0);
        Q_EMIT curveChanged();
        co_await readMany(m_state.curve.CurveCategory, false);
    }
    co_await finish(true);
}

QCoro::Task<> Engine::writeCurve()
{
    if (!begin())
        co_return;
    if (connected() && m_state.curve.CurveCategory >= 0) {
        co_await writeMany(m_state.curve.CurveCategory, true);
        Q_EMIT progress(QString());
        // The decoder uses its speed table only with CV 29 bit 4 set: set it
        // however the loop ended (not once the interface or the server is gone).
        if (!isHalted()) {
            const int bitWritten = co_await WriteBit(29, 4, 1);
            if (bitWritten != 1)
                writeFailed(29);
        }
    }
    co_await finish(true);
}

} // namespace zt::dekodo
