// vordane-cli's tax year as a user runs it: a real register file, the lists the accountant
// receives loaded by `values import` and `municipalities import`, and the figures of the
// worked plots through `tax --csv` and the year's workbook read back by LibreOffice.

#include "CliProcess.h"
#include "Command.h"
#include "Connection.h"
#include "Recordset.h"
#include "TaxStore.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr const char* Password = "Tax-year 2027";
const QString UrbanOkrug = QStringLiteral("18210606032041000110");
const QString RuralSettlement = QStringLiteral("18210606033101000110");

QDate date(const char* text)
{
    return QDate::fromString(QLatin1String(text), QStringLiteral("dd.MM.yyyy"));
}

} // namespace

class TestTaxCli : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    CliResult cli(const QStringList& args)
    {
        return runCli(m_dir.path(), args, {{QStringLiteral("VORDANE_DB_PASSWORD"), QString::fromLatin1(Password)}},
                      {"VORDANE_DB_NEW_PASSWORD", "VORDANE_DB_URL"}, 120000);
    }
    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }
    void writeFile(const char* name, const QByteArray& data)
    {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    qint64 count(const QString& sql)
    {
        Connection c(path("Vordane.db"), QString::fromLatin1(Password));
        return Recordset::open(c, sql).value(0).toLongLong();
    }
    // One plot of the institution with КПП 165501001 at 1,5 %, as the editor stores it.
    qint64 addPlot(Connection& c, const QString& number, const TaxStore::PlotFields& fields, const QVariant& rate = 1.5)
    {
        Command insert(c, QStringLiteral("INSERT INTO [item] (region, formation, ul_fullname, inn, kpp, "
                                         "cadastral_number, right_part, square, cost_specific, tax_rate, status_id) "
                                         "VALUES ('Республика Татарстан (Татарстан)', 'г. Казань', 'ГБУ', "
                                         "'1655012345', '165501001', ?, 100, 1000, 1200, ?, 1)"));
        insert.setParameter(0, number);
        insert.setParameter(1, rate);
        insert.execute();
        const qint64 id = c.lastInsertRowId();
        TaxStore::savePlotFields(c, id, fields);
        return id;
    }
    static TaxStore::PlotFields fields(const QString& oktmo = QStringLiteral("92701000"))
    {
        TaxStore::PlotFields f;
        f.oktmo = oktmo;
        return f;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QCOMPARE(cli({QStringLiteral("init")}).status, 0);
        Connection c(path("Vordane.db"), QString::fromLatin1(Password));
        TaxStore::PlotFields f = fields();
        addPlot(c, QStringLiteral("16:50:010101:1"), f);
        f.rightFrom = date("10.03.2027");
        addPlot(c, QStringLiteral("16:50:010101:2"), f);
        f.rightFrom = date("16.03.2027");
        addPlot(c, QStringLiteral("16:50:010101:3"), f);
        f = fields();
        f.rightFrom = date("01.02.2015");
        f.rightTo = date("15.08.2027");
        addPlot(c, QStringLiteral("16:50:010101:4"), f);
        f.rightTo = date("16.08.2027");
        addPlot(c, QStringLiteral("16:50:010101:5"), f);
        f = fields();
        f.shareFraction = QStringLiteral("1/3");
        addPlot(c, QStringLiteral("16:50:010101:6"), f);
        f = fields();
        f.benefit = {Tax::BenefitKind::Exemption, QString(), QStringLiteral("п. 1 ст. 395 НК РФ"), date("10.07.2027"),
                     QDate()};
        addPlot(c, QStringLiteral("16:50:010101:7"), f);
        f.benefit = {Tax::BenefitKind::Rate, QStringLiteral("0,3"),
                     QStringLiteral("решение Казанской городской Думы от 01.11.2026 № 5-12"), date("01.04.2027"),
                     QDate()};
        addPlot(c, QStringLiteral("16:50:010101:8"), f);
        f.benefit = {Tax::BenefitKind::BasePart, QStringLiteral("200000"), QStringLiteral("решение № 5-12"), QDate(),
                     QDate()};
        addPlot(c, QStringLiteral("16:50:010101:9"), f);
        f.benefit = {Tax::BenefitKind::SumPercent, QStringLiteral("50"), QStringLiteral("решение № 5-12"), QDate(),
                     QDate()};
        addPlot(c, QStringLiteral("16:50:010101:10"), f);
        addPlot(c, QStringLiteral("16:43:020202:11"), fields(QStringLiteral("92610000")));
        addPlot(c, QStringLiteral("16:50:010101:12"), fields());
    }

    void municipalitiesImport()
    {
        writeFile("bad-municipalities.csv", "oktmo;name;kbk;advances\n"
                                            "92701000;г. Казань;18210606032041000110;1\n"
                                            "9270100;ошибка;18210606032041000110;1\n"
                                            "92610000;Высокогорское с. п.;18210606042101000110;2\n");
        const CliResult bad =
            cli({QStringLiteral("municipalities"), QStringLiteral("import"), path("bad-municipalities.csv")});
        QCOMPARE(bad.status, 1);
        QVERIFY2(bad.err.contains(QStringLiteral("строка 3")) && bad.err.contains(QStringLiteral("строка 4")),
                 qPrintable(bad.err));
        QVERIFY(bad.err.contains(QStringLiteral("ничего не изменено")));
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM [municipality]")), qint64(0));

        writeFile("municipalities.csv", "oktmo;name;kbk;advances\n"
                                        "92701000;г. Казань;182 1 06 06032 04 1000 110;1\n"
                                        "92610000;\"Высокогорское сельское поселение; Татарстан\";"
                                        "18210606033101000110;0\n");
        const QStringList args = {QStringLiteral("municipalities"), QStringLiteral("import"),
                                  path("municipalities.csv")};
        const CliResult dry = cli(args + QStringList{QStringLiteral("--dry-run")});
        QCOMPARE(dry.status, 0);
        QVERIFY2(dry.out.contains(QStringLiteral("будет добавлено 92610000")), qPrintable(dry.out));
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM [municipality]")), qint64(0));
        const CliResult done = cli(args);
        QCOMPARE(done.status, 0);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM [municipality] WHERE kbk = '18210606032041000110' "
                                      "AND advances = 1")),
                 qint64(1));
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM [municipality] WHERE name = 'Высокогорское сельское "
                                      "поселение; Татарстан' AND advances = 0")),
                 qint64(1));
    }

    void valuesImport()
    {
        // A list with faults changes nothing, and names every faulty row.
        writeFile("bad-values.csv", "cadastral_number;value;applies_from;ground\n"
                                    "16:50:010101:1;1200000;01.01.2027;valuation\n"
                                    "16:50:999999:1;1000;01.01.2027;valuation\n"
                                    "16:50:010101:2;12 00 000,5,1;01.01.2027;valuation\n"
                                    "16:50:010101:3;1200000;31.02.2027;valuation\n"
                                    "16:50:010101:4;1200000;01.01.2027;guess\n");
        const QStringList bad = {QStringLiteral("values"), QStringLiteral("import"), path("bad-values.csv")};
        const CliResult refused = cli(bad);
        QCOMPARE(refused.status, 1);
        for (const char* line : {"строка 3", "строка 4", "строка 5", "строка 6"})
            QVERIFY2(refused.err.contains(QString::fromUtf8(line)), qPrintable(refused.err));
        QVERIFY(!refused.err.contains(QStringLiteral("строка 2:")));
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM [cadastral_value]")), qint64(0));

        QByteArray csv = "cadastral_number;value;applies_from;ground\r\n";
        for (int plot : {1, 2, 3, 4, 5, 7, 8, 9, 10})
            csv += "16:50:010101:" + QByteArray::number(plot) + ";1200000;01.01.2027;valuation\r\n";
        csv += "16:50:010101:6;1 234 567,89;01.01.2020;valuation\r\n";
        csv += "16:43:020202:11;1200000.00;01.01.2027;valuation\r\n";
        csv += "16:50:010101:12;1000000;01.01.2022;valuation\r\n";
        csv += "16:50:010101:12;1200000;01.01.2027;valuation\r\n";
        writeFile("values.csv", csv);
        const QStringList args = {QStringLiteral("values"), QStringLiteral("import"), path("values.csv")};
        const CliResult dry = cli(args + QStringList{QStringLiteral("--dry-run")});
        QCOMPARE(dry.status, 0);
        QCOMPARE(dry.out.count(QStringLiteral("будет ")), 13);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM [cadastral_value]")), qint64(0));
        QCOMPARE(cli(args).status, 0);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM [cadastral_value]")), qint64(13));
        // The same list again adds nothing.
        const CliResult again = cli(args);
        QCOMPARE(again.status, 0);
        QVERIFY2(again.err.contains(QStringLiteral("добавлено или изменено 0, уже было в реестре 13")),
                 qPrintable(again.err));
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM [cadastral_value]")), qint64(13));
        // Kopecks are kept exactly as ЕГРН gives them.
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM [cadastral_value] WHERE value = '1234567.89'")), qint64(1));
    }

    void faultyRowsCounted_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("counted");
        const struct
        {
            int rows;
            const char* text;
        } cases[] = {{1, "1 строка"},   {2, "2 строки"},   {5, "5 строк"},   {11, "11 строк"},
                     {21, "21 строка"}, {22, "22 строки"}, {25, "25 строк"}, {111, "111 строк"}};
        for (const auto& c : cases)
            QTest::addRow("%d", c.rows) << c.rows << QString::fromUtf8(c.text);
    }
    void faultyRowsCounted()
    {
        QFETCH(int, rows);
        QFETCH(QString, counted);
        QByteArray csv = "cadastral_number;value;applies_from;ground\n";
        for (int i = 0; i < rows; ++i)
            csv += "16:50:999999:" + QByteArray::number(i + 1) + ";1000;01.01.2027;valuation\n";
        writeFile("counted.csv", csv);
        const CliResult refused = cli({QStringLiteral("values"), QStringLiteral("import"), path("counted.csv")});
        QCOMPARE(refused.status, 1);
        const QString total =
            QStringLiteral("В %1 %2 с ошибками; в реестре ничего не изменено").arg(path("counted.csv"), counted);
        QVERIFY2(refused.err.contains(total), qPrintable(refused.err.right(300)));
    }

    void figuresAsCsv()
    {
        const CliResult r =
            cli({QStringLiteral("tax"), QStringLiteral("--year"), QStringLiteral("2027"), QStringLiteral("--csv")});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        const QString head = QStringLiteral("1655012345;165501001;165501001;");
        const QString u = QStringLiteral("92701000;") + UrbanOkrug + u';';
        const QString full = QStringLiteral("1200000.00;1;1.5;");
        const QStringList expected = {
            QStringLiteral("id;cadastral_number;inn;kpp;kpp_decl;oktmo;kbk;base;share;rate;kv_q1;kv_q2;kv_q3;"
                           "kv_year;kl_year;q1;q2;q3;year;to_pay"),
            // held all year
            "1;16:50:010101:1;" + head + u + full + "1.0000;1.0000;1.0000;1.0000;1.0000;4500;4500;4500;18000;4500",
            // registered 10.03: Kv of the year 10/12, of the first quarter 1/3
            "2;16:50:010101:2;" + head + u + full + "0.3333;1.0000;1.0000;0.8333;1.0000;1500;4500;4500;15000;4500",
            // registered 16.03: no first advance
            "3;16:50:010101:3;" + head + u + full + "0.0000;1.0000;1.0000;0.7500;1.0000;0;4500;4500;13500;4500",
            // ended 15.08: 7/12, the third quarter 1/3
            "4;16:50:010101:4;" + head + u + full + "1.0000;1.0000;0.3333;0.5833;1.0000;4500;4500;1500;10500;0",
            // ended 16.08: 8/12, the third quarter 2/3
            "5;16:50:010101:5;" + head + u + full + "1.0000;1.0000;0.6667;0.6667;1.0000;4500;4500;3000;12000;0",
            // a share of 1/3 of 1 234 567,89
            "6;16:50:010101:6;" + head + u +
                "1234567.89;1/3;1.5;1.0000;1.0000;1.0000;1.0000;1.0000;1543;1543;1543;6173;1544",
            // exempt from July
            "7;16:50:010101:7;" + head + u + full + "1.0000;1.0000;1.0000;1.0000;0.5000;4500;4500;0;9000;0",
            // 0,3 % from April
            "8;16:50:010101:8;" + head + u + full + "1.0000;1.0000;1.0000;1.0000;0.2500;4500;900;900;7200;900",
            // 200 000 roubles of the base not taxed
            "9;16:50:010101:9;" + head + u + full + "1.0000;1.0000;1.0000;1.0000;0.0000;3750;3750;3750;15000;3750",
            // the sum halved
            "10;16:50:010101:10;" + head + u + full + "1.0000;1.0000;1.0000;1.0000;0.0000;2250;2250;2250;9000;2250",
            // a municipality without reporting periods
            "11;16:43:020202:11;" + head + "92610000;" + RuralSettlement + u';' + full +
                "1.0000;1.0000;1.0000;1.0000;1.0000;0;0;0;18000;18000",
            // two values: the one of 1 January 2027
            "12;16:50:010101:12;" + head + u + full + "1.0000;1.0000;1.0000;1.0000;1.0000;4500;4500;4500;18000;4500",
            // the totals per КПП, ОКТМО and КБК
            ";;;;165501001;92610000;" + RuralSettlement + ";;;;;;;;;0;0;0;18000;18000",
            ";;;;165501001;92701000;" + UrbanOkrug + ";;;;;;;;;36043;39943;30943;133373;26444",
        };
        QCOMPARE(r.out.split(u'\n', Qt::SkipEmptyParts), expected);
        // Last year the second plot's older value applied, and the right of plot 2 did not yet exist.
        const CliResult last =
            cli({QStringLiteral("tax"), QStringLiteral("--year"), QStringLiteral("2026"), QStringLiteral("--csv")});
        QVERIFY2(last.status == 0, qPrintable(last.err));
        QVERIFY2(last.out.contains("12;16:50:010101:12;" + head + u +
                                   "1000000.00;1;1.5;1.0000;1.0000;1.0000;1.0000;1.0000;3750;3750;3750;15000;3750"),
                 qPrintable(last.out));
        QVERIFY(
            last.out.contains("2;16:50:010101:2;" + head + u + full + "0.0000;0.0000;0.0000;0.0000;1.0000;0;0;0;0;0"));
        // Where no value applied yet, the specific value × area stands in, and says so.
        QVERIFY2(last.err.contains(QStringLiteral("Участок 1 (16:50:010101:1): нет кадастровой стоимости на 1 января "
                                                  "2026 года: база — УПКСЗ × площадь")),
                 qPrintable(last.err));
    }

    void tableAndFailures()
    {
        const CliResult table = cli({QStringLiteral("tax"), QStringLiteral("--year"), QStringLiteral("2027")});
        QCOMPARE(table.status, 0);
        QVERIFY(table.out.contains(QStringLiteral("Кадастровый номер")));
        QCOMPARE(table.out.count(QStringLiteral("Итого")), 2);
        {
            Connection c(path("Vordane.db"), QString::fromLatin1(Password));
            addPlot(c, QStringLiteral("16:50:010101:13"), fields(), QVariant());
        }
        const CliResult r =
            cli({QStringLiteral("tax"), QStringLiteral("--year"), QStringLiteral("2027"), QStringLiteral("--csv")});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(QStringLiteral("Участок 13 (16:50:010101:13): налог за 2027 год не рассчитан: не "
                                               "указана налоговая ставка")),
                 qPrintable(r.err));
        QVERIFY(!r.out.contains(QStringLiteral("16:50:010101:13")));
        QVERIFY(r.out.contains(QStringLiteral(";36043;39943;30943;133373;26444")));
        QCOMPARE(cli({QStringLiteral("tax"), QStringLiteral("--year"), QStringLiteral("27")}).status, 1);
        QCOMPARE(cli({QStringLiteral("tax"), QStringLiteral("--csv"), QStringLiteral("--xlsx"), path("x.xlsx")}).status,
                 2);
    }

    // The year's workbook, read by LibreOffice: the plots, a total per ОКТМО and КБК, the whole.
    void workbookReadBack()
    {
        const CliResult r = cli({QStringLiteral("tax"), QStringLiteral("--year"), QStringLiteral("2027"),
                                 QStringLiteral("--xlsx"), path("tax-2027.xlsx")});
        QCOMPARE(r.status, 1); // plot 13 has no rate
        QVERIFY(QFile::exists(path("tax-2027.xlsx")));
        QCOMPARE(QFile(path("tax-2027.xlsx")).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFileDevice::Permissions());
        const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (soffice.isEmpty())
            QSKIP("LibreOffice (soffice) is not installed");
        QTemporaryDir profile;
        QProcess p;
        p.setWorkingDirectory(m_dir.path());
        p.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + profile.path(),
                          QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                          QStringLiteral("csv:Text - txt - csv (StarCalc):59,34,76,1,,0,false,true,false"),
                          QStringLiteral("--outdir"), m_dir.path(), path("tax-2027.xlsx")});
        QVERIFY(p.waitForFinished(120000));
        QFile csv(path("tax-2027.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(csv.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(lines.first().startsWith(QStringLiteral("Земельный налог за 2027 год")));
        QVERIFY(lines.at(2).startsWith(QStringLiteral("№;Кадастровый номер;ИНН")));
        const auto find = [&](const QString& start) {
            for (const QString& line : lines)
                if (line.startsWith(start))
                    return line;
            return QString();
        };
        QVERIFY2(find(QStringLiteral("6;16:50:010101:6;")).contains(QStringLiteral(";1543;1543;1543;6173;1544;")),
                 qPrintable(find(QStringLiteral("6;16:50:010101:6;"))));
        QVERIFY(find(QStringLiteral("13;16:50:010101:13;")).contains(QStringLiteral("не указана налоговая ставка")));
        QVERIFY2(find(QStringLiteral(";Итого по ОКТМО 92701000"))
                     .contains(QStringLiteral(";36043;39943;30943;133373;26444;")),
                 qPrintable(lines.join(u'\n')));
        QVERIFY(find(QStringLiteral(";Итого по ОКТМО 92610000")).contains(QStringLiteral(";0;0;0;18000;18000;")));
        QVERIFY(find(QStringLiteral(";Всего;")).contains(QStringLiteral(";36043;39943;30943;151373;44444;")));

        // Printed as the register's report: A3 landscape, the page numbered at its foot.
        const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
        const QString pdfinfo = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
        if (pdftotext.isEmpty() || pdfinfo.isEmpty())
            QSKIP("poppler-utils (pdftotext, pdfinfo) is not installed");
        p.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + profile.path(),
                          QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("pdf"),
                          QStringLiteral("--outdir"), m_dir.path(), path("tax-2027.xlsx")});
        QVERIFY(p.waitForFinished(120000));
        p.start(pdfinfo, {path("tax-2027.pdf")});
        QVERIFY(p.waitForFinished(30000));
        const QString info = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(info.contains(QStringLiteral("1190.55 x 841.89 pts (A3)")), qPrintable(info));
        p.start(pdftotext, {QStringLiteral("-layout"), path("tax-2027.pdf"), QStringLiteral("-")});
        QVERIFY(p.waitForFinished(30000));
        const QString text = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(text.contains(QStringLiteral("Страница 1 из 1")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Кадастровый номер")));
    }

    // A register made before the tax year's tables gets them at its first opening, with
    // nothing of it lost.
    void olderRegisterUpgraded()
    {
        QTemporaryDir dir;
        const QHash<QString, QString> env = {{QStringLiteral("VORDANE_DB_PASSWORD"), QString::fromLatin1(Password)}};
        QCOMPARE(runCli(dir.path(), {QStringLiteral("init")}, env, {"VORDANE_DB_URL"}, 60000).status, 0);
        QCOMPARE(runCli(dir.path(), {QStringLiteral("demo")}, env, {"VORDANE_DB_URL"}, 60000).status, 0);
        const QString file = dir.filePath(QStringLiteral("Vordane.db"));
        {
            Connection c(file, QString::fromLatin1(Password));
            c.exec(QStringLiteral("DROP TRIGGER [item_tax_deleted]; DROP TABLE [item_tax]; DROP TABLE "
                                  "[cadastral_value]; DROP TABLE [municipality]"));
        }
        const CliResult before = runCli(dir.path(), {QStringLiteral("info")}, env, {"VORDANE_DB_URL"}, 60000);
        QCOMPARE(before.status, 0);
        Connection c(file, QString::fromLatin1(Password));
        QCOMPARE(Recordset::open(c, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name IN ('item_tax', "
                                                   "'cadastral_value', 'municipality', 'item_tax_deleted')"))
                     .value(0)
                     .toLongLong(),
                 qint64(4));
        QCOMPARE(Recordset::open(c, QStringLiteral("SELECT count(*) FROM [item]")).value(0).toLongLong(), qint64(8));
        // A deleted plot takes its tax data with it.
        TaxStore::savePlotFields(c, 1, fields());
        TaxStore::addValue(c, 1, {0, Exact::integer(5), date("01.01.2027"), Tax::ValueGround::Valuation});
        c.exec(QStringLiteral("DELETE FROM [item] WHERE item_id = 1"));
        QCOMPARE(Recordset::open(c, QStringLiteral("SELECT (SELECT count(*) FROM [item_tax]) + (SELECT count(*) FROM "
                                                   "[cadastral_value])"))
                     .value(0)
                     .toLongLong(),
                 qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestTaxCli)
#include "tst_tax_cli.moc"
