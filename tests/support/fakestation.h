// A command station with one decoder on its programming track, played through a
// FakeServer for Dekodo's tests: service-track reads and writes in direct mode,
// the result request, main-track writes, and the leave-programming-mode line.
// With `silent` the station acknowledges the result request but never gives a
// result: the clock is then moved on so that the result wait ends by its time-out.
#pragma once

#include "shared/codec.h"
#include "shared/secondclock.h"
#include "tests/support/fakeserver.h"

#include <QMap>
#include <QTimer>

namespace zt::test {

class FakeStation
{
public:
    FakeServer server;
    QMap<int, int> cvs;     // the decoder on the programming track
    bool onTrack = true;    // false: "6113" (no decoder answered)
    bool silent = false;    // no answer to the result request
    QSet<int> failing;      // CVs whose read answers "6113"
    QSet<int> ignoreWrites; // CVs that keep their value when written
    // The interface is gone: the server answers every line with 010100 at once.
    bool noInterface = false;
    // The server stops when the read request for this CV arrives (0: never): every
    // client connection closes and that request gets no answer.
    int stopAtRead = 0;
    ManualSecondClock *clock = nullptr;
    int lastCV = 0;

    FakeStation()
    {
        server.answer = [this](const QString &line) { return answer(line); };
    }

    static QByteArray lineOf(const QString &hex) { return withCheck(hex).toLatin1() + "\r\n"; }

    // Request lines sent so far that start with these hex digits.
    int count(const QString &start) const
    {
        int n = 0;
        for (const QString &l : server.lines)
            n += l.startsWith(start);
        return n;
    }
    // The CVs of the service-track reads (22 ...) and writes (23 ...) in order.
    QList<int> serviceCVs(const char *head) const
    {
        QList<int> out;
        for (const QString &l : server.lines)
            if (l.startsWith(QLatin1String(head)) && l.size() >= 6)
                out.append(cvOf(l));
        return out;
    }
    static int cvOf(const QString &l)
    {
        const int hi = l.mid(2, 2).toInt(nullptr, 16) & 0x03;
        const int cv = hi << 8 | l.mid(4, 2).toInt(nullptr, 16);
        return cv == 0 ? 1024 : cv;
    }

private:
    QList<QByteArray> answer(const QString &line)
    {
        const QByteArray ack = "010405\r\n";
        if (noInterface)
            return {"010100\r\n"};
        if (line.startsWith(QLatin1String("22"))) {
            lastCV = cvOf(line);
            if (lastCV == stopAtRead) {
                QTimer::singleShot(0, &server, [this] { server.dropClients(); });
                return {};
            }
            return {ack};
        }
        if (line.startsWith(QLatin1String("23"))) {
            lastCV = cvOf(line);
            if (onTrack && !ignoreWrites.contains(lastCV))
                cvs[lastCV] = line.mid(6, 2).toInt(nullptr, 16);
            return {ack};
        }
        if (line == QLatin1String("211031")) {
            if (silent) {
                // The station only acknowledges; the result wait ends by its time-out.
                if (clock)
                    QTimer::singleShot(0, clock, [c = clock] { c->advance(2); });
                return {ack};
            }
            if (!onTrack || failing.contains(lastCV))
                return {lineOf(QStringLiteral("6113"))};
            return {lineOf(QStringLiteral("6314%1%2")
                               .arg(lastCV & 0xFF, 2, 16, QLatin1Char('0'))
                               .arg(cvs.value(lastCV), 2, 16, QLatin1Char('0'))
                               .toUpper())};
        }
        // Main-track messages and 2181A0 are acknowledged.
        return {ack};
    }
};

} // namespace zt::test
