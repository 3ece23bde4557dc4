// The notification and the reconciliation as the accountant runs them: a real encrypted
// register of three institutions with plots in four municipalities of different types,
// `vordane-cli institution set`, `notice` and `reconcile` run as processes, and the
// notification's lines compared with `vordane-cli tax --csv` of the same register, the
// files read back in windows-1251 by iconv.

#include "CliProcess.h"
#include "Command.h"
#include "Connection.h"
#include "Iconv.h"
#include "TaxStore.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

constexpr const char* Password = "Notice-cli 2027";

struct Plot
{
    const char* inn;
    const char* kpp;
    const char* kppDecl; // empty: the institution's own
    const char* cadastral;
    const char* oktmo;
    const char* value;
    double rate;
    const char* share;
    bool exempt;
};

// Three institutions; the town has advances, the rural settlement none.
const Plot Plots[] = {
    {"1655000010", "165501001", "", "16:50:010101:1", "92701000", "1000000", 1.5, "1/1", false},
    {"1655000010", "165501001", "", "16:50:010101:2", "92701000", "2000000", 1.5, "1/1", false},
    {"1655000010", "165501001", "", "16:43:020202:3", "92610000", "400000", 0.3, "1/1", false},
    {"7707083893", "770701001", "", "77:01:0001001:4", "45382000", "2000000", 1.5, "1/2", false},
    {"7707083893", "770701001", "", "77:01:0001001:5", "45382000", "3000000", 1.5, "1/1", true},
    {"5001007329", "500101001", "", "50:20:0010101:6", "46755000", "1234567,89", 1.5, "1/1", false},
    {"5001007329", "500101001", "503201001", "50:20:0010101:7", "46755000", "800000", 1.5, "1/1", false},
};

using Lines = QMap<QString, qint64>; // "ИНН/КПП КППДекл ОКТМО КБК" → sum

} // namespace

class TestNoticeCli : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    CliResult cli(const QStringList& args)
    {
        return runCli(m_dir.path(), args, {{QStringLiteral("VORDANE_DB_PASSWORD"), QString::fromLatin1(Password)}},
                      {"VORDANE_DB_NEW_PASSWORD", "VORDANE_DB_URL"}, 120000);
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    CliResult setRequisites(const char* inn, const char* kpp, const char* office)
    {
        return cli({QStringLiteral("institution"), QStringLiteral("set"), QString::fromLatin1(inn),
                    QString::fromLatin1(kpp), QStringLiteral("--tax-office"), QString::fromLatin1(office),
                    QStringLiteral("--signer"), QStringLiteral("Иванова Мария Петровна")});
    }

    // The sums of `tax --csv` per institution and line, for the period's column.
    Lines taxLines(int quarter)
    {
        const CliResult tax =
            cli({QStringLiteral("tax"), QStringLiteral("--year"), QStringLiteral("2027"), QStringLiteral("--csv")});
        [&] { QCOMPARE(tax.status, 0); }();
        const QStringList rows = tax.out.split(u'\n', Qt::SkipEmptyParts);
        const QStringList header = rows.first().split(u';');
        const qsizetype column =
            header.indexOf(quarter == 4 ? QStringLiteral("to_pay") : QStringLiteral("q%1").arg(quarter));
        const auto at = [&](const QStringList& cells, const char* name) {
            return cells.at(header.indexOf(QLatin1String(name)));
        };
        Lines lines;
        for (qsizetype i = 1; i < rows.size(); ++i) {
            const QStringList cells = rows.at(i).split(u';');
            if (at(cells, "id").isEmpty()) // the totals per КПП, ОКТМО and КБК
                continue;
            const qint64 sum = cells.at(column).toLongLong();
            if (sum == 0)
                continue;
            lines[QStringLiteral("%1/%2 %3 %4 %5")
                      .arg(at(cells, "inn"), at(cells, "kpp"), at(cells, "kpp_decl"), at(cells, "oktmo"),
                           at(cells, "kbk"))] += sum;
        }
        return lines;
    }

private slots:
    void initTestCase();
    void requisitesRefused_data();
    void requisitesRefused();
    void faultsWriteNothing();
    void noticeMatchesTax_data();
    void noticeMatchesTax();
    void reconcile();
};

void TestNoticeCli::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(!qEnvironmentVariable("ICONV").isEmpty(), "iconv is needed to read the notification back");
    QCOMPARE(cli({QStringLiteral("init")}).status, 0);
    Connection c(path(QStringLiteral("Vordane.db")), QString::fromLatin1(Password));
    TaxStore::saveMunicipality(
        c, {QStringLiteral("92701000"), QStringLiteral("г. Казань"), QStringLiteral("18210606032041000110"), true});
    TaxStore::saveMunicipality(c, {QStringLiteral("92610000"), QStringLiteral("Высокогорское с. п."),
                                   QStringLiteral("18210606033101000110"), false});
    TaxStore::saveMunicipality(
        c, {QStringLiteral("45382000"), QStringLiteral("Москва"), QStringLiteral("18210606031031000110"), true});
    TaxStore::saveMunicipality(c, {QStringLiteral("46755000"), QStringLiteral("Одинцовский м. о."),
                                   QStringLiteral("18210606032141000110"), true});
    for (const Plot& p : Plots) {
        Command insert(c, QStringLiteral("INSERT INTO [item] (region, formation, ul_fullname, inn, kpp, "
                                         "cadastral_number, square, tax_rate, status_id) VALUES ('Москва', "
                                         "'Москва', 'ГБУ', ?, ?, ?, 1000, ?, 1)"));
        insert.setParameter(0, QString::fromLatin1(p.inn));
        insert.setParameter(1, QString::fromLatin1(p.kpp));
        insert.setParameter(2, QString::fromLatin1(p.cadastral));
        insert.setParameter(3, p.rate);
        insert.execute();
        const qint64 id = c.lastInsertRowId();
        TaxStore::PlotFields fields;
        fields.oktmo = QString::fromLatin1(p.oktmo);
        fields.kppDecl = QString::fromLatin1(p.kppDecl);
        fields.shareFraction = QString::fromLatin1(p.share);
        if (p.exempt)
            fields.benefit = {Tax::BenefitKind::Exemption, QString(), QStringLiteral("п. 1 ст. 395 НК РФ"), QDate(),
                              QDate()};
        TaxStore::savePlotFields(c, id, fields);
        QVERIFY(TaxStore::addValue(
            c, id,
            {0, *Exact::fromDecimal(QString::fromUtf8(p.value)), QDate(2020, 1, 1), Tax::ValueGround::Valuation}));
    }
}

void TestNoticeCli::requisitesRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("fault");
    const QStringList inn = {QStringLiteral("7707083893"), QStringLiteral("770701001")};
    QTest::newRow("tax office of two digits")
        << inn + QStringList{"--tax-office", "77", "--signer", "Петров Пётр"} << "код налогового органа «77»";
    QTest::newRow("no tax office") << inn + QStringList{"--signer", "Петров Пётр"} << "не указан код налогового органа";
    QTest::newRow("signer of one word") << inn + QStringList{"--tax-office", "7707", "--signer", "Петров"}
                                        << "нужны фамилия, имя";
    QTest::newRow("representative without a document")
        << inn + QStringList{"--tax-office", "7707", "--signer", "Петров Пётр", "--representative", " "}
        << "не указан документ";
    QTest::newRow("ИНН with a wrong control digit")
        << QStringList{"7707083894", "770701001", "--tax-office", "7707", "--signer", "Петров Пётр"} << "ИНН";
    QTest::newRow("КПП of eight digits") << QStringList{"7707083893", "77070100", "--tax-office",
                                                        "7707",       "--signer", "Петров Пётр"}
                                         << "КПП";
}

void TestNoticeCli::requisitesRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, fault);
    const CliResult result = cli(QStringList{QStringLiteral("institution"), QStringLiteral("set")} + args);
    QCOMPARE(result.status, 1);
    QVERIFY2(result.err.contains(fault), qPrintable(result.err));
    QCOMPARE(cli({QStringLiteral("institution"), QStringLiteral("list")}).out, QString());
}

void TestNoticeCli::faultsWriteNothing()
{
    QTemporaryDir folder;
    // Only the second institution has its requisites; the others are named.
    QCOMPARE(setRequisites("7707083893", "770701001", "7707").status, 0);
    const CliResult result =
        cli({QStringLiteral("notice"), QStringLiteral("--year"), QStringLiteral("2027"), QStringLiteral("--quarter"),
             QStringLiteral("1"), QStringLiteral("--out"), folder.path()});
    QCOMPARE(result.status, 1);
    QCOMPARE(result.out, QString());
    for (const char* named : {"(ИНН 1655000010, КПП 165501001): не указан код налогового органа",
                              "(ИНН 5001007329, КПП 500101001): не указан код налогового органа",
                              "(ИНН 5001007329, КПП 500101001): не указаны фамилия и имя подписанта"})
        QVERIFY2(result.err.contains(QString::fromUtf8(named)), qPrintable(result.err));
    QVERIFY2(!result.err.contains(QStringLiteral("КПП 770701001)")), qPrintable(result.err));
    QVERIFY(QDir(folder.path()).isEmpty());

    // A plot without ОКТМО is named too, and still nothing is written.
    QCOMPARE(setRequisites("1655000010", "165501001", "1655").status, 0);
    QCOMPARE(setRequisites("5001007329", "500101001", "5032").status, 0);
    {
        Connection c(path(QStringLiteral("Vordane.db")), QString::fromLatin1(Password));
        TaxStore::PlotFields fields = TaxStore::plotFields(c, 7);
        fields.oktmo.clear();
        TaxStore::savePlotFields(c, 7, fields);
    }
    const CliResult noOktmo = cli({QStringLiteral("notice"), QStringLiteral("--year"), QStringLiteral("2027"),
                                   QStringLiteral("--annual"), QStringLiteral("--out"), folder.path()});
    {
        Connection c(path(QStringLiteral("Vordane.db")), QString::fromLatin1(Password));
        TaxStore::PlotFields fields = TaxStore::plotFields(c, 7);
        fields.oktmo = QStringLiteral("46755000");
        TaxStore::savePlotFields(c, 7, fields);
    }
    QCOMPARE(noOktmo.status, 1);
    QVERIFY2(noOktmo.err.contains(QStringLiteral("участок 50:20:0010101:7: не указан ОКТМО")), qPrintable(noOktmo.err));
    QVERIFY(QDir(folder.path()).isEmpty());

    const CliResult list = cli({QStringLiteral("institution"), QStringLiteral("list")});
    QCOMPARE(list.status, 0);
    QCOMPARE(list.out.count(u'\n'), 3);
    QVERIFY2(list.out.contains(QStringLiteral("5001007329\t500101001\t5032\tИванова Мария Петровна\tруководитель")),
             qPrintable(list.out));
}

void TestNoticeCli::noticeMatchesTax_data()
{
    QTest::addColumn<QStringList>("period");
    QTest::addColumn<QString>("number"); // НомерМесКварт
    QTest::addColumn<int>("quarter");
    QTest::newRow("I quarter") << QStringList{"--quarter", "1"} << "01" << 1;
    QTest::newRow("II quarter") << QStringList{"--quarter", "2"} << "02" << 2;
    QTest::newRow("III quarter") << QStringList{"--quarter", "3"} << "03" << 3;
    QTest::newRow("year") << QStringList{"--annual"} << "04" << 4;
}

void TestNoticeCli::noticeMatchesTax()
{
    QFETCH(QStringList, period);
    QFETCH(QString, number);
    QFETCH(int, quarter);
    QTemporaryDir folder;
    const CliResult result =
        cli(QStringList{QStringLiteral("notice"), QStringLiteral("--year"), QStringLiteral("2027")} + period +
            QStringList{QStringLiteral("--out"), folder.path()});
    QVERIFY2(result.status == 0, qPrintable(result.err));
    const QStringList written = result.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(written.size(), 3); // one per institution: each has a sum in every period
    Lines notified;
    QSet<QString> institutions;
    for (const QString& file : written) {
        QVERIFY2(QFileInfo(file).fileName().startsWith(QStringLiteral("UT_UVISCHSUMNAL_")), qPrintable(file));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(bytes.startsWith("<?xml version=\"1.0\" encoding=\"windows-1251\"?>"));
        QVERIFY(QFileInfo::exists(QString(file).replace(QStringLiteral(".xml"), QStringLiteral("_сводка.csv"))));
        QXmlStreamReader reader(Iconv::decoded(bytes));
        QString inn, kpp, officeInId;
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QXmlStreamAttributes a = reader.attributes();
            if (reader.name() == u"Файл")
                QCOMPARE(a.value(QStringLiteral("ИдФайл")).toString() + QStringLiteral(".xml"),
                         QFileInfo(file).fileName());
            if (reader.name() == u"НПЮЛ") {
                inn = a.value(QStringLiteral("ИННЮЛ")).toString();
                kpp = a.value(QStringLiteral("КПП")).toString();
                QVERIFY(QFileInfo(file).fileName().contains(u'_' + inn + kpp + u'_'));
                institutions.insert(inn + kpp);
            }
            if (reader.name() == u"УвИсчСумНалог") {
                QCOMPARE(a.value(QStringLiteral("Период")).toString(), QStringLiteral("34"));
                QCOMPARE(a.value(QStringLiteral("НомерМесКварт")).toString(), number);
                QCOMPARE(a.value(QStringLiteral("Год")).toString(), QStringLiteral("2027"));
                const QString key =
                    QStringLiteral("%1/%2 %3 %4 %5")
                        .arg(inn, kpp, a.value(QStringLiteral("КППДекл")).toString(),
                             a.value(QStringLiteral("ОКТМО")).toString(), a.value(QStringLiteral("КБК")).toString());
                QVERIFY2(!notified.contains(key), qPrintable(key));
                notified.insert(key, a.value(QStringLiteral("СумНалогАванс")).toLongLong());
            }
        }
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    }
    QCOMPARE(institutions.size(), 3);
    const Lines expected = taxLines(quarter);
    QCOMPARE(notified.keys(), expected.keys());
    QCOMPARE(notified, expected);
}

void TestNoticeCli::reconcile()
{
    // Each kind of difference once, from the register's own figures (the base of the whole
    // plot, the share, the rate, 12 months): another value, other months, another rate,
    // another share, a benefit only the register has, one only the message has; a plot the
    // register does not have; 50:20:0010101:7 the message does not name.
    QFile message(path(QStringLiteral("message.csv")));
    QVERIFY(message.open(QIODevice::WriteOnly));
    message.write("Кадастровый номер;Налоговая база;Доля;Ставка;Кв;Льгота;Сумма налога\n"
                  "16:50:010101:1;1100000;1;1,5;12;;16500\n"
                  "16:50:010101:2;2000000;1;1,5;6/12;;15000\n"
                  "16:43:020202:3;400000;1;1,5;12;;6000\n"
                  "77:01:0001001:4;2000000;1;1,5;12;;30000\n"
                  "77:01:0001001:5;3000000;1;1,5;12;;45000\n"
                  "50:20:0010101:6;1234567,89;1;1,5;12;500;18019\n"
                  "50:20:0010101:99;500000;1;1,5;12;;7500\n");
    message.close();
    const CliResult result = cli({QStringLiteral("reconcile"), QStringLiteral("--year"), QStringLiteral("2027"),
                                  message.fileName(), QStringLiteral("--csv"), path(QStringLiteral("sverka.csv"))});
    QVERIFY2(result.status == 3, qPrintable(result.err));
    for (const char* cause :
         {"16:50:010101:1 — расхождение", "другая кадастровая стоимость", "16:50:010101:2 — расхождение",
          "другое число месяцев владения (Кв: в реестре 12/12, в сообщении 6/12)",
          "другая ставка (в реестре 0,3 %, в сообщении 1,5 %)", "другая доля в праве (в реестре 0,5, в сообщении 1)",
          "есть в реестре, но не в сообщении", "(500 руб.) есть в сообщении, но не в реестре",
          "50:20:0010101:7 — нет в сообщении", "50:20:0010101:99 — нет в реестре"})
        QVERIFY2(result.out.contains(QString::fromUtf8(cause)), qPrintable(cause + (u'\n' + result.out)));
    QFile csv(path(QStringLiteral("sverka.csv")));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(csv.readAll());
    QVERIFY2(text.contains(QStringLiteral("50:20:0010101:99;нет в реестре;;7500;;")), qPrintable(text));

    // The register's own figures as the message: everything agrees.
    QFile same(path(QStringLiteral("same.csv")));
    QVERIFY(same.open(QIODevice::WriteOnly));
    same.write("Кадастровый номер;Льгота;Сумма налога\n16:50:010101:1;;15000\n16:50:010101:2;;30000\n"
               "16:43:020202:3;;1200\n77:01:0001001:4;;15000\n77:01:0001001:5;45000;0\n50:20:0010101:6;;18519\n"
               "50:20:0010101:7;;12000\n");
    same.close();
    const CliResult agree =
        cli({QStringLiteral("reconcile"), QStringLiteral("--year"), QStringLiteral("2027"), same.fileName()});
    QVERIFY2(agree.status == 0, qPrintable(agree.out + agree.err));
    QVERIFY2(agree.out.contains(QStringLiteral("Совпадают: 7 из 7")), qPrintable(agree.out));

    // A file that cannot be read: its faults, exit 1.
    QFile bad(path(QStringLiteral("bad.csv")));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("Кадастровый номер;Доля\n1;1\n");
    bad.close();
    const CliResult refused =
        cli({QStringLiteral("reconcile"), QStringLiteral("--year"), QStringLiteral("2027"), bad.fileName()});
    QCOMPARE(refused.status, 1);
    QVERIFY2(refused.err.contains(QStringLiteral("нет столбца «Сумма налога»")), qPrintable(refused.err));
    QVERIFY2(refused.err.contains(QStringLiteral("Сверка не выполнена: в %1 1 ошибка").arg(bad.fileName())),
             qPrintable(refused.err));
}

QTEST_GUILESS_MAIN(TestNoticeCli)
#include "tst_notice_cli.moc"
