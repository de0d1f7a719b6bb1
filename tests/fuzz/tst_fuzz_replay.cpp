// Every fuzz target over its folder under tests/fuzz/: the hand-made seeds and
// every crash input the fuzzer ever found. A failed property or a crash ends the
// test (the target aborts, naming the property).
#include "tests/fuzz/fuzzing.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace zt;

class TestFuzzReplay : public QObject
{
    Q_OBJECT
private slots:
    void replay_data();
    void replay();
};

void TestFuzzReplay::replay_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("path");
    const QDir corpus(QStringLiteral(ZT_FUZZ_CORPUS_DIR));
    for (int i = 0; i < static_cast<int>(std::size(kFuzzTargets)); ++i) {
        const QString name = QLatin1String(kFuzzTargets[i].name);
        const QDir folder(corpus.filePath(name));
        const QStringList files = folder.entryList(QDir::Files, QDir::Name);
        // A target without inputs would pass unseen.
        if (files.isEmpty())
            QTest::addRow("%s: no inputs", qPrintable(name)) << i << QString();
        for (const QString &file : files)
            QTest::addRow("%s/%s", qPrintable(name), qPrintable(file))
                << i << folder.filePath(file);
    }
}

void TestFuzzReplay::replay()
{
    QFETCH(int, target);
    QFETCH(QString, path);
    QVERIFY2(!path.isEmpty(), "the target's folder holds no inputs");
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    const QByteArray bytes = file.readAll();
    QCOMPARE(kFuzzTargets[target].run(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                      static_cast<size_t>(bytes.size())),
             0);
}

QTEST_GUILESS_MAIN(TestFuzzReplay)
#include "tst_fuzz_replay.moc"
