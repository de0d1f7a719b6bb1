// The notice seam without windows: what prompter() answers when nothing is
// installed, and that an installed prompter takes over and gives way again.
#include "shared/prompter.h"

#include <QTest>

using namespace zt;

class TestPrompter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { setPrompter(nullptr); }

    // A core program has nobody to ask: the text goes to the log and every answer
    // is the one that changes nothing, at once, without blocking.
    void withoutWindowsNothingIsAsked()
    {
        Prompter &p = prompter();
        QTest::ignoreMessage(QtWarningMsg, "Title : Shown text");
        p.message(nullptr, QStringLiteral("Title"), QStringLiteral("Shown text"),
                  Prompter::Icon::Information);
        QTest::ignoreMessage(QtWarningMsg, "Title : Overwrite?");
        QCOMPARE(p.question(nullptr, QStringLiteral("Title"), QStringLiteral("Overwrite?"),
                            Prompter::Icon::Question),
                 false);
        QTest::ignoreMessage(QtWarningMsg, "Title : Go on?");
        QCOMPARE(p.confirm(nullptr, QStringLiteral("Title"), QStringLiteral("Go on?"),
                           Prompter::Icon::Warning),
                 false);
        QCOMPARE(p.openFile(nullptr, QStringLiteral("Open"), QStringLiteral("/tmp"),
                            QStringLiteral("*.val")),
                 QString());
        QCOMPARE(p.saveFile(nullptr, QStringLiteral("Save"), QStringLiteral("/tmp"),
                            QStringLiteral("*.val")),
                 QString());
    }

    // A core that asks in the middle of an operation reaches the test's script,
    // in the order asked; removing the script brings the default back.
    void installedPrompterAnswers()
    {
        ScriptedPrompter script;
        script.answers = {false, true};
        script.files = {QStringLiteral("/tmp/a.val")};
        setPrompter(&script);

        QCOMPARE(prompter().confirm(nullptr, QStringLiteral("T"), QStringLiteral("first"),
                                    Prompter::Icon::Warning),
                 false);
        QCOMPARE(prompter().question(nullptr, QStringLiteral("T"), QStringLiteral("second"),
                                     Prompter::Icon::Question),
                 true);
        // An empty queue answers OK.
        QCOMPARE(prompter().confirm(nullptr, QStringLiteral("T"), QStringLiteral("third"),
                                    Prompter::Icon::None),
                 true);
        QCOMPARE(prompter().saveFile(nullptr, QStringLiteral("Save"), QStringLiteral("/tmp"),
                                     QStringLiteral("Values (*.val)")),
                 QStringLiteral("/tmp/a.val"));
        QCOMPARE(prompter().openFile(nullptr, QStringLiteral("Open"), QStringLiteral("/home"),
                                     QStringLiteral("*.dec")),
                 QString());

        using Kind = ScriptedPrompter::Kind;
        QCOMPARE(script.shown.size(), 3);
        QCOMPARE(script.shown[0].kind, Kind::Confirm);
        QCOMPARE(script.shown[0].icon, Prompter::Icon::Warning);
        QCOMPARE(script.shown[1].kind, Kind::Question);
        QCOMPARE(script.shown[2].text, QStringLiteral("third"));
        QCOMPARE(script.fileDialogs.size(), 2);
        QCOMPARE(script.fileDialogs[0].save, true);
        QCOMPARE(script.fileDialogs[0].filter, QStringLiteral("Values (*.val)"));
        QCOMPARE(script.fileDialogs[1].save, false);
        QCOMPARE(script.fileDialogs[1].folder, QStringLiteral("/home"));

        setPrompter(nullptr);
        QTest::ignoreMessage(QtWarningMsg, "T : after");
        QCOMPARE(prompter().confirm(nullptr, QStringLiteral("T"), QStringLiteral("after"),
                                    Prompter::Icon::None),
                 false);
        QCOMPARE(script.shown.size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestPrompter)
#include "tst_prompter.moc"
