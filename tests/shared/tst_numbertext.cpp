// The number rules of typed texts and file fields, as one table: the leading
// number, whether the whole text is a number, and the 16-bit integer value.
#include "shared/numbertext.h"

#include <QTest>

#include <limits>

using namespace zt::numbertext;

namespace {
// The integer value column: a value, or "does not fit 16 bits".
constexpr int kNoFit = std::numeric_limits<int>::min();
// Expected leading number for texts whose digits overflow a double.
const double kInf = std::numeric_limits<double>::infinity();
} // namespace

// One table drives all three functions, so each text is checked for a consistent reading by
// leadingNumber, isNumber and integerValue.
class TestNumberText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("leading");
        QTest::addColumn<bool>("number");
        QTest::addColumn<int>("integer");
        QTest::newRow("digits") << "42" << 42.0 << true << 42;
        QTest::newRow("leading zeros") << "0003" << 3.0 << true << 3;
        QTest::newRow("blanks around") << "  17 " << 17.0 << true << 17;
        QTest::newRow("sign") << "-4" << -4.0 << true << -4;
        QTest::newRow("plus sign") << "+9" << 9.0 << true << 9;
        // Halves round to the even neighbour: 3.5 goes up to 4, 2.5 down to 2, and the same holds
        // below zero, where -3.5 becomes -4.
        QTest::newRow("fraction, half to even up") << "3.5" << 3.5 << true << 4;
        QTest::newRow("fraction, half to even down") << "2.5" << 2.5 << true << 2;
        QTest::newRow("fraction below half") << "7.49" << 7.49 << true << 7;
        QTest::newRow("negative half to even") << "-2.5" << -2.5 << true << -2;
        QTest::newRow("negative half to even, odd") << "-3.5" << -3.5 << true << -4;
        // .5 lies halfway between 0 and 1, so it rounds to the even 0.
        QTest::newRow("point first") << ".5" << 0.5 << true << 0;
        QTest::newRow("point last") << "5." << 5.0 << true << 5;
        QTest::newRow("exponent") << "1e3" << 1000.0 << true << 1000;
        QTest::newRow("exponent, capital and sign") << "2.5E-1" << 0.25 << true << 0;
        // An e without digits ends the number, leaving 2 as the leading value and a trailing
        // letter that makes the whole text no number.
        QTest::newRow("exponent without digits is no exponent") << "2e" << 2.0 << false << 2;
        // integerValue rounds the leading number even when the whole text is not a number, as
        // 12abc giving 12 shows.
        QTest::newRow("digits then letters") << "12abc" << 12.0 << false << 12;
        QTest::newRow("letters") << "abc" << 0.0 << false << 0;
        QTest::newRow("empty") << "" << 0.0 << false << 0;
        QTest::newRow("a lone sign") << "-" << 0.0 << false << 0;
        QTest::newRow("a lone point") << "." << 0.0 << false << 0;
        QTest::newRow("status text") << "S T O P" << 0.0 << false << 0;
        QTest::newRow("placeholder") << "- - - -" << 0.0 << false << 0;
        QTest::newRow("hex prefix is not a number") << "&H10" << 0.0 << false << 0;
        QTest::newRow("blank inside") << "1 2" << 1.0 << false << 1;
        QTest::newRow("16-bit top") << "32767" << 32767.0 << true << 32767;
        QTest::newRow("16-bit bottom") << "-32768" << -32768.0 << true << -32768;
        // 32767.5 is a half next to the odd 32767, so it rounds to 32768 and no longer fits 16
        // bits.
        QTest::newRow("rounds past the top") << "32767.5" << 32767.5 << true << kNoFit;
        QTest::newRow("above 16 bits") << "32768" << 32768.0 << true << kNoFit;
        QTest::newRow("below 16 bits") << "-32769" << -32769.0 << true << kNoFit;
        // Overflow gives infinity as the leading number; the text still counts as a number but has
        // no integer value.
        QTest::newRow("too large for a double") << "1e400" << kInf << true << kNoFit;
        QTest::newRow("too small for a double") << "-1e400x" << -kInf << false << kNoFit;
    }
    void rules()
    {
        QFETCH(QString, text);
        QFETCH(double, leading);
        QFETCH(bool, number);
        QFETCH(int, integer);
        QCOMPARE(leadingNumber(text), leading);
        QCOMPARE(isNumber(text), number);
        const std::optional<qint16> value = integerValue(text);
        // kNoFit lies outside the qint16 range, so it cannot be mistaken for a real value.
        QCOMPARE(value ? int(*value) : kNoFit, integer);
    }

    // Many digits are still one bounded number, not a hang or a crash.
    void longTexts()
    {
        // A run of 100000 nines overflows to infinity instead of failing, and the text still
        // passes as a whole number.
        const QString digits(100000, QLatin1Char('9'));
        QCOMPARE(leadingNumber(digits), kInf);
        QVERIFY(isNumber(digits));
        QVERIFY(!integerValue(digits));
        // Leading blanks of any length are skipped before the number is read.
        QCOMPARE(leadingNumber(QString(100000, QLatin1Char(' ')) + QLatin1String("12")), 12.0);
    }
};

QTEST_GUILESS_MAIN(TestNumberText)
#include "tst_numbertext.moc"
