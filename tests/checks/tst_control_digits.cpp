// The control digits of INN, OGRN and OKPO against identifiers of well-known public
// bodies and banks, against numbers built to reach each step of the rules, and against
// every single mistyped digit of them.

#include "ControlDigits.h"

#include <QTest>

using ControlDigits::Kind;
Q_DECLARE_METATYPE(ControlDigits::Kind)

class TestControlDigits : public QObject
{
    Q_OBJECT

private slots:
    // A valid number, and the single mistypes of it that the rule cannot see: the others,
    // every other digit in every place, must all be warned of. A rule of 11 sees every
    // mistype unless a remainder of 10 folds onto the 0 of another (and OKPO's second
    // weights come in).
    void valid_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QStringList>("unseen");
        // Published identifiers.
        QTest::newRow("INN of Sberbank") << Kind::Inn << "7707083893" << QStringList();
        QTest::newRow("INN of the Federal Tax Service") << Kind::Inn << "7707329152" << QStringList();
        QTest::newRow("INN of Gazprom") << Kind::Inn << "7736050003" << QStringList();
        QTest::newRow("INN of VTB") << Kind::Inn << "7702070139" << QStringList();
        QTest::newRow("INN of Alfa-Bank") << Kind::Inn << "7728168971" << QStringList();
        QTest::newRow("OGRN of Sberbank") << Kind::Ogrn << "1027700132195" << QStringList();
        QTest::newRow("OGRN of the Federal Tax Service") << Kind::Ogrn << "1047707030513" << QStringList();
        QTest::newRow("OGRN of Gazprom") << Kind::Ogrn << "1027700070518" << QStringList();
        QTest::newRow("OGRN of VTB") << Kind::Ogrn << "1027739609391" << QStringList();
        QTest::newRow("OGRN of Alfa-Bank") << Kind::Ogrn << "1027700067328" << QStringList();
        QTest::newRow("OKPO of Sberbank") << Kind::Okpo << "00032537" << QStringList{QStringLiteral("00032557")};
        QTest::newRow("OKPO of Gazprom") << Kind::Okpo << "00040778" << QStringList();
        // Built: a remainder of 10 that becomes 0, and each step of the OKPO rule.
        QTest::newRow("INN, remainder 10")
            << Kind::Inn << "1655000050"
            << QStringList{"7655000050", "1955000050", "1645000050", "1659000050", "1655900050",
                           "1655050050", "1655003050", "1655000250", "1655000010"};
        QTest::newRow("OGRN, remainder 10")
            << Kind::Ogrn << "1021600000070"
            << QStringList{"0021600000070", "1121600000070", "1011600000070", "1022600000070", "1021500000070",
                           "1021610000070", "1021600100070", "1021600001070", "1021600000080"};
        QTest::newRow("OKPO, first weights") << Kind::Okpo << "10000001" << QStringList();
        QTest::newRow("OKPO, second weights")
            << Kind::Okpo << "10000062"
            << QStringList{"40000062", "17000062", "10100062", "10090062", "10005062", "10000662", "10000082"};
        QTest::newRow("OKPO, 10 twice") << Kind::Okpo << "10000640"
                                        << QStringList{"20000640", "16000640", "10400640", "10030640",
                                                       "10009640", "10000840", "10000610"};
    }
    void valid()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, number);
        QFETCH(QStringList, unseen);
        QVERIFY(!ControlDigits::mismatch(kind, number));
        QCOMPARE(ControlDigits::controlDigit(kind, QStringView(number).first(number.size() - 1)),
                 number.back().unicode() - u'0');
        for (qsizetype place = 0; place < number.size(); ++place) {
            for (char16_t d = u'0'; d <= u'9'; ++d) {
                QString typo = number;
                if (typo.at(place) == QChar(d))
                    continue;
                typo[place] = QChar(d);
                QVERIFY2(ControlDigits::mismatch(kind, typo) != unseen.contains(typo), qPrintable(typo));
            }
        }
    }

    // Hand-picked mistypes, including those of the built numbers.
    void mistyped_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("warned");
        QTest::newRow("INN, last digit") << Kind::Inn << "7707083894" << true;
        QTest::newRow("INN, first digit") << Kind::Inn << "8707083893" << true;
        QTest::newRow("INN, remainder 10, control 1") << Kind::Inn << "1655000051" << true;
        QTest::newRow("OGRN, middle digit") << Kind::Ogrn << "1027700182195" << true;
        QTest::newRow("OGRN, remainder 10, control 1") << Kind::Ogrn << "1021600000071" << true;
        QTest::newRow("OKPO, seventh digit") << Kind::Okpo << "00032587" << true;
        QTest::newRow("OKPO, second weights, control 0") << Kind::Okpo << "10000060" << true;
        QTest::newRow("OKPO, 10 twice, control 1") << Kind::Okpo << "10000641" << true;
        // A mistype that brings in OKPO's second weights and lands on the same digit.
        QTest::newRow("OKPO, a mistype the rule cannot see") << Kind::Okpo << "00032557" << false;
        // No control digit to compare: the format check's business.
        QTest::newRow("empty") << Kind::Inn << "" << false;
        QTest::newRow("INN of nine digits") << Kind::Inn << "770708389" << false;
        QTest::newRow("INN of twelve digits") << Kind::Inn << "770708389312" << false;
        QTest::newRow("INN with a sign") << Kind::Inn << "+707083893" << false;
        QTest::newRow("INN with a letter") << Kind::Inn << "77070838a3" << false;
        QTest::newRow("INN of full-width digits") << Kind::Inn << "７７０７０８３８９４" << false;
        QTest::newRow("OGRN as an INN") << Kind::Ogrn << "7707083894" << false;
        QTest::newRow("no rule") << Kind::None << "7707083894" << false;
    }
    void mistyped()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, number);
        QFETCH(bool, warned);
        QCOMPARE(ControlDigits::mismatch(kind, number), warned);
    }

    void controlDigitOfWrongLength()
    {
        QCOMPARE(ControlDigits::controlDigit(Kind::Inn, u"77070838"), -1);
        QCOMPARE(ControlDigits::controlDigit(Kind::Inn, u"7707083893"), -1);
        QCOMPARE(ControlDigits::controlDigit(Kind::Okpo, u"000325a"), -1);
        QCOMPARE(ControlDigits::controlDigit(Kind::None, u""), -1);
    }
};

QTEST_GUILESS_MAIN(TestControlDigits)
#include "tst_control_digits.moc"
