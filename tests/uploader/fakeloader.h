// The interface's update loader, played by a test on a pseudo-terminal: it wakes
// on 200 bytes 0xC8 and answers ">", takes the five header characters and the
// data, and at the end-of-file record answers "$OK" when the header's mode digit
// and CRC fit the data, else "$NO". Tests can make it pause the sender (XOFF),
// stay silent, or answer something else.
#pragma once

#include "shared/crc16.h"
#include "shared/interfacetable.h"
#include "sim/pseudoterminal.h"

#include <QObject>

#include <functional>
#include <optional>

namespace zt::test {

class FakeLoader : public QObject
{
public:
    sim::PseudoTerminal pty;
    bool answersWake = true; // false: a device that is there but no loader
    int wakeSequences = 0;   // complete runs of 200 x 0xC8 seen
    bool awake = false;
    QByteArray header;
    QByteArray data;                   // everything after the header
    int xoffAfter = -1;                // send XOFF once this many data bytes are in
    std::function<void()> onXoff;      // called right after that XOFF went out
    std::optional<QByteArray> verdict; // sent instead of the CRC's verdict
    bool finished = false;

    FakeLoader(const QString &portDir, int port)
    {
        connect(&pty, &sim::PseudoTerminal::received, this, &FakeLoader::take);
        if (!pty.open(portDir, port))
            qFatal("cannot open a pseudo-terminal: %s", qPrintable(pty.errorString()));
    }

    bool headerFitsData() const
    {
        if (header.size() != 5 || !data.endsWith('\n'))
            return false;
        const QByteArray counted = data.chopped(1);
        const QByteArray crc =
            QByteArray::number(Crc16::of(counted), 16).rightJustified(4, '0').toUpper();
        return header == (counted.startsWith('.') ? "1" : "0") + crc;
    }

private:
    void take(const QByteArray &bytes)
    {
        for (char c : bytes) {
            if (!awake) {
                m_wakeRun = c == iface::kLoaderWakeByte ? m_wakeRun + 1 : 0;
                if (m_wakeRun == iface::kLoaderWakeCount) {
                    m_wakeRun = 0;
                    ++wakeSequences;
                    if (answersWake) {
                        awake = true;
                        pty.write(QByteArray(1, iface::kLoaderReady));
                    }
                }
                continue;
            }
            if (header.size() < 5) {
                header += c;
                continue;
            }
            data += c;
            if (data.size() == xoffAfter) {
                pty.write(QByteArray(1, iface::kXoff));
                if (onXoff)
                    onXoff();
            }
            if (!finished && data.endsWith(":00000001FF\r\n")) {
                finished = true;
                pty.write(
                    verdict.value_or(headerFitsData() ? iface::kLoaderOk : iface::kLoaderFailed));
            }
        }
    }

    int m_wakeRun = 0;
};

} // namespace zt::test
