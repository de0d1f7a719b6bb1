// The headless server's event dispatcher: sockets, timers and posted events all
// arrive, whatever handlers do to notifiers and timers meanwhile.
#include "server/core/epolldispatcher.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>
#include <thread>
#include <vector>

using namespace zt;
using namespace zt::server;

// Each slot runs under the EpollEventDispatcher that main installs before the application exists,
// so every socket notifier, timer and posted event below goes through it.
class TestEpollDispatcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isInstalled()
    {
        // The cast yields null unless the application's dispatcher really is an
        // EpollEventDispatcher.
        QVERIFY(qobject_cast<EpollEventDispatcher *>(QCoreApplication::eventDispatcher()));
    }

    // Many connections, each with a line to echo: every one gets its own back,
    // also after some have gone (their descriptors are reused by new ones).
    void manySocketsEachGetTheirAnswer()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // QPointer turns null if an accepted socket has already been deleted, which the check
        // before deleteLater relies on.
        std::vector<QPointer<QTcpSocket>> accepted;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                accepted.push_back(s);
                // Echo handler: each accepted socket writes back what it reads. The socket itself
                // is the context, so the connection ends with it.
                connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
            }
        });
        // The second round runs after the first round's sockets are closed, so their descriptor
        // numbers can go to new connections, and each new connection must still reach its own
        // notifier.
        for (int round = 0; round < 2; ++round) {
            std::vector<std::unique_ptr<QTcpSocket>> clients;
            QByteArray got[60];
            for (int i = 0; i < 60; ++i) {
                clients.push_back(std::make_unique<QTcpSocket>());
                QTcpSocket *c = clients.back().get();
                // got is captured by reference. clients.clear() destroys every client, and with it
                // this connection, before got goes out of scope at the end of the round.
                connect(c, &QTcpSocket::readyRead, this, [c, &got, i] { got[i] += c->readAll(); });
                connect(c, &QTcpSocket::connected, this,
                        [c, i] { c->write("line " + QByteArray::number(i) + "\n"); });
                c->connectToHost(QHostAddress::LocalHost, server.serverPort());
            }
            for (int i = 0; i < 60; ++i)
                QTRY_COMPARE_WITH_TIMEOUT(got[i], "line " + QByteArray::number(i) + "\n", 20000);
            clients.clear();
            for (auto &s : accepted)
                if (s)
                    s->deleteLater();
            accepted.clear();
        }
    }

    // A handler that deletes another socket that is ready in the same pass.
    void notifierRemovedByAnEarlierHandler()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        std::vector<QTcpSocket *> peers;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *s = server.nextPendingConnection())
                peers.push_back(s);
        });
        QTcpSocket a, b, c;
        for (QTcpSocket *s : {&a, &b, &c})
            s->connectToHost(QHostAddress::LocalHost, server.serverPort());
        // All three are accepted before handlers are attached, so one write from each client can
        // make all three ready in one pass.
        QTRY_COMPARE_WITH_TIMEOUT(peers.size(), size_t(3), 20000);
        int reads = 0;
        for (QTcpSocket *p : peers)
            connect(p, &QTcpSocket::readyRead, this, [&, p] {
                p->readAll();
                ++reads;
                for (QTcpSocket *other : peers)
                    if (other != p && other->parent() == &server)
                        delete other; // gone before its own turn, if it had one
                // With only p left, a later run of this handler finds nothing to delete.
                peers = {p};
            });
        for (QTcpSocket *s : {&a, &b, &c})
            s->write("x");
        // Exactly one read: sockets deleted by the first handler must not have their own handlers
        // run, even when their data was reported in the same pass.
        QTRY_COMPARE_WITH_TIMEOUT(reads, 1, 20000);
        // The survivor still works.
        QTcpSocket *survivor = peers.front();
        for (QTcpSocket *s : {&a, &b, &c})
            s->write("y");
        // The second write from all three clients reaches only the survivor, which counts once
        // more.
        QTRY_COMPARE_WITH_TIMEOUT(reads, 2, 20000);
        QCOMPARE(peers.front(), survivor);
    }

    void timersFireAndStop()
    {
        QTimer repeating;
        repeating.setInterval(5);
        int ticks = 0;
        connect(&repeating, &QTimer::timeout, this, [&] { ++ticks; });
        repeating.start();
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 5, 20000);
        repeating.stop();
        // A tick after stop would raise ticks above this snapshot, and the check further down
        // would catch it.
        const int stoppedAt = ticks;

        // A single shot fires once; a timer killed by its own handler fires no more.
        QTimer once;
        once.setSingleShot(true);
        once.setInterval(1);
        int onceTicks = 0;
        connect(&once, &QTimer::timeout, this, [&] { ++onceTicks; });
        once.start();
        QTimer selfStopping;
        selfStopping.setInterval(1);
        int selfTicks = 0;
        connect(&selfStopping, &QTimer::timeout, this, [&] {
            ++selfTicks;
            selfStopping.stop();
        });
        selfStopping.start();
        // The pacer only measures time. 20 paces of 2 ms give once and selfStopping room to fire
        // again if they were going to.
        QTimer pacer;
        pacer.setInterval(2);
        int paces = 0;
        connect(&pacer, &QTimer::timeout, this, [&] { ++paces; });
        pacer.start();
        QTRY_VERIFY_WITH_TIMEOUT(paces >= 20, 20000);
        QCOMPARE(onceTicks, 1);
        QCOMPARE(selfTicks, 1);
        QCOMPARE(ticks, stoppedAt);
        QVERIFY(!repeating.isActive());
        // QTimer reports -1 as the remaining time of an inactive timer.
        QCOMPARE(repeating.remainingTime(), -1);
        QVERIFY(pacer.remainingTime() >= 0 && pacer.remainingTime() <= 2);
    }

    // A zero-interval timer runs on every pass without starving sockets.
    void zeroTimerDoesNotStarveSockets()
    {
        QTimer zero;
        zero.setInterval(0);
        int spins = 0;
        connect(&zero, &QTimer::timeout, this, [&] { ++spins; });
        zero.start();
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        // The wait spins a nested event loop while the zero timer fires on every pass. The
        // connection only arrives if sockets are still polled between timer runs. An accepted
        // connection that is pending when the wait ends also counts.
        QVERIFY(QSignalSpy(&server, &QTcpServer::newConnection).wait(20000) ||
                server.hasPendingConnections());
        // A spin count above zero shows the zero timer did run during that wait.
        QVERIFY(spins > 0);
    }

    void eventsPostedFromAnotherThread()
    {
        int arrived = 0;
        QObject receiver;
        // 100 queued calls from one thread race with one call from another, all to a receiver
        // living in the main thread.
        std::thread poster([&receiver] {
            for (int i = 0; i < 100; ++i)
                QMetaObject::invokeMethod(
                    &receiver, [] {}, Qt::QueuedConnection);
        });
        std::thread counter([&receiver, &arrived] {
            QMetaObject::invokeMethod(
                &receiver, [&arrived] { ++arrived; }, Qt::QueuedConnection);
        });
        // Both threads are joined before waiting, so all 101 calls are posted before the main
        // thread delivers any.
        poster.join();
        counter.join();
        // Only the counting call changes arrived, so it must arrive exactly once: neither lost
        // among the others nor run twice.
        QTRY_COMPARE_WITH_TIMEOUT(arrived, 1, 20000);
    }
};

int main(int argc, char **argv)
{
    // This must come before the QCoreApplication constructor, or the application keeps its default
    // dispatcher.
    QCoreApplication::setEventDispatcher(new EpollEventDispatcher);
    QCoreApplication app(argc, argv);
    TestEpollDispatcher test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_epolldispatcher.moc"
