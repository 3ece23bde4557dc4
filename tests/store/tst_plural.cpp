#include "Plural.h"

#include <QTest>

// The Russian counted forms over the numbers where the rule turns.
class TestPlural : public QObject
{
    Q_OBJECT

private slots:
    void count_data()
    {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("expected");
        const struct
        {
            qint64 n;
            const char* text;
        } cases[] = {
            {0, "0 строк"},
            {1, "1 строка"},
            {2, "2 строки"},
            {4, "4 строки"},
            {5, "5 строк"},
            {11, "11 строк"},
            {12, "12 строк"},
            {14, "14 строк"},
            {15, "15 строк"},
            {21, "21 строка"},
            {22, "22 строки"},
            {25, "25 строк"},
            {53, "53 строки"},
            {100, "100 строк"},
            {101, "101 строка"},
            {111, "111 строк"},
            {112, "112 строк"},
            {122, "122 строки"},
            {1011, "1011 строк"},
            {1021, "1021 строка"},
            {-1, "-1 строка"},
            {-12, "-12 строк"},
            {-23, "-23 строки"},
            {std::numeric_limits<qint64>::min(), "-9223372036854775808 строк"},
            {std::numeric_limits<qint64>::max(), "9223372036854775807 строк"},
        };
        for (const auto& c : cases)
            QTest::addRow("%lld", static_cast<long long>(c.n)) << c.n << QString::fromUtf8(c.text);
    }
    void count()
    {
        QFETCH(qint64, n);
        QFETCH(QString, expected);
        QCOMPARE(Plural::count(n, QStringLiteral("строка"), QStringLiteral("строки"), QStringLiteral("строк")),
                 expected);
    }
};

QTEST_GUILESS_MAIN(TestPlural)
#include "tst_plural.moc"
