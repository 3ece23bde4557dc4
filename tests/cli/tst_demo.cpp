// Two `vordane-cli demo` processes started at once on one empty register: one adds the
// example plots, the other finds them or finds the register held by the first and
// refuses; the register never holds them twice.
// The demonstration is a newcomer's first register: each plot's codes agree with its place.

#include "TestDatabase.h"

#include "Check.h"
#include "FieldRules.h"
#include "PlotColumns.h"
#include "SampleRegister.h"

#include "Connection.h"
#include "Recordset.h"

#include <QProcess>
#include <QTest>
#include <algorithm>

#include <memory>

// Runs the command-line program named by VORDANE_CLI as a separate process and judges the register
// that `demo` leaves in a TestDatabase folder. The tests that need a finished register build a
// DemoRegister, which runs `demo` and optionally one more command, and stop if its status is not
// 0; the race test starts its own pair of processes. The plots are compared with the rows of
// demo_municipalities.tsv, and that table is itself checked against kbk.tsv without any register.
class TestDemo : public QObject
{
    Q_OBJECT

private slots:
    void placesAgree();
    void municipalitiesTakeTheirTerritorysKbk();
    void taxYearComputes();
    void twoAtOnce()
    {
        const QString cli = qEnvironmentVariable("VORDANE_CLI");
        QVERIFY2(!cli.isEmpty(), "VORDANE_CLI is not set");
        // How the two processes interleave differs from run to run, so the race is repeated six
        // times, each on a fresh TestDatabase.
        for (int round = 0; round < 6; ++round) {
            TestDatabase db;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("VORDANE_DB_PASSWORD"), QString::fromLatin1(TestDatabase::Password));
            // Declared after db, so on an early return from a failed check the processes are
            // destroyed first; QProcess's destructor kills one that is still running.
            std::unique_ptr<QProcess> runs[2];
            for (auto& run : runs) {
                run = std::make_unique<QProcess>();
                run->setProcessEnvironment(env);
                // No register path is passed on the command line: both processes start in the same
                // folder and so meet on the same register.
                run->setWorkingDirectory(db.path());
                // A read from the null device ends at once, so a process that asked for input
                // would not hang here.
                run->setStandardInputFile(QProcess::nullDevice());
            }
            // Both are started before either is waited for.
            for (auto& run : runs)
                run->start(cli, {QStringLiteral("demo")});
            int added = 0, refused = 0;
            for (auto& run : runs) {
                // The test turns no event loop, so the second process still counts as running
                // until its own wait, even if it ended first. The limit of two minutes applies to
                // each wait.
                QVERIFY(run->waitForFinished(120000));
                const QString err = QString::fromUtf8(run->readAllStandardError());
                // An exit code means something only after a normal exit, so a crash is ruled out
                // before the code is read.
                QCOMPARE(run->exitStatus(), QProcess::NormalExit);
                // Exit code 1 alone does not prove a refusal: the message must say that the
                // register is not empty (the other run had already added its plots) or that
                // another copy has it open (the other run was still at work).
                if (run->exitCode() == 0)
                    ++added;
                else if (run->exitCode() == 1 && (err.contains(QStringLiteral("Реестр не пуст")) ||
                                                  err.contains(QStringLiteral("уже открыта другой копией программы"))))
                    ++refused;
                else
                    QFAIL(qPrintable(QStringLiteral("round %1: exit %2: %3").arg(round).arg(run->exitCode()).arg(err)));
            }
            // Exit codes say only what the processes reported, so the stored plots are counted as
            // well.
            QCOMPARE(TestDatabase::plotCount(), 8);
            QCOMPARE(added, 1);
            QCOMPARE(refused, 1);
        }
    }
};

// A demonstration register made by the real program, with its password.
struct DemoRegister
{
    TestDatabase db;
    // Output of the last command that ran to its end; a later command overwrites that of `demo`.
    QString out, err;
    // Stays -1 unless a command ends normally, so a failed start, a timeout and a crash all differ
    // from the program's own 0.
    int status = -1;
    // Runs `demo`, then `after` in the same folder; the default empty list is skipped. The first
    // non-zero status stops the sequence, so status and err describe the command that failed.
    DemoRegister(const QStringList& after = {})
    {
        for (const QStringList& args : {QStringList{QStringLiteral("demo")}, after}) {
            if (args.isEmpty())
                continue;
            QProcess run;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("VORDANE_DB_PASSWORD"), QString::fromLatin1(TestDatabase::Password));
            run.setProcessEnvironment(env);
            run.setWorkingDirectory(db.path());
            run.setStandardInputFile(QProcess::nullDevice());
            run.start(qEnvironmentVariable("VORDANE_CLI"), args);
            // Here err takes Qt's description in place of the program's messages. An unset
            // VORDANE_CLI also ends here, because an empty program name cannot be started.
            if (!run.waitForStarted() || !run.waitForFinished(120000)) {
                err = run.errorString();
                status = -1;
                return;
            }
            out = QString::fromUtf8(run.readAllStandardOutput());
            err = QString::fromUtf8(run.readAllStandardError());
            status = run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
            if (status != 0)
                return;
        }
    }
};

void TestDemo::placesAgree()
{
    DemoRegister demo;
    QVERIFY2(demo.status == 0, qPrintable(demo.err));
    // Keyed by OKTMO; two rows with the same code would leave only the later one.
    QHash<QString, QHash<QString, QString>> places;
    for (const auto& place : SampleRegister::table(QStringLiteral("demo_municipalities.tsv")))
        places.insert(place.value(QStringLiteral("oktmo")), place);
    // Opened after the `demo` process has ended, since a register held by another copy is refused.
    Connection c(demo.db.file(), QString::fromLatin1(TestDatabase::Password));
    Check check(RegisterLocation::resolve());
    int plots = 0, incomplete = 0;
    // The left joins keep a plot that has no tax row or an unknown region: its joined values come
    // back empty and fail the checks below, where an inner join would drop the plot from the loop.
    for (Recordset r = Recordset::open(c, QStringLiteral("SELECT i.*, t.oktmo AS tax_oktmo, t.kpp_decl, g.code AS "
                                                         "region_code FROM item i LEFT JOIN item_tax t ON "
                                                         "t.item_id = i.item_id LEFT JOIN [r$region] g ON g.name = "
                                                         "i.region ORDER BY i.item_id"));
         !r.eof(); r.moveNext()) {
        ++plots;
        const QString id = r.value(QStringLiteral("item_id")).toString();
        const QString region = r.value(QStringLiteral("region_code")).toString();
        const QString kpp = r.value(QStringLiteral("kpp")).toString();
        const QString oktmo = r.value(QStringLiteral("tax_oktmo")).toString();
        const QString okato = r.value(QStringLiteral("okato")).toString();
        // Checked before the prefixes, because an empty region would equal the prefix of an empty
        // INN.
        QVERIFY2(region.size() == 2, qPrintable(id));
        QCOMPARE(r.value(QStringLiteral("inn")).toString().left(2), region);
        QCOMPARE(r.value(QStringLiteral("cadastral_number")).toString().section(u':', 0, 0), region);
        if (!kpp.isEmpty()) {
            QCOMPARE(kpp.left(2), region);
            QCOMPARE(r.value(QStringLiteral("kpp_decl")).toString(), kpp);
        }
        // Must precede places[oktmo], which would insert an empty row for an unknown code.
        QVERIFY2(places.contains(oktmo), qPrintable(id + u' ' + oktmo));
        const auto& place = places[oktmo];
        QCOMPARE(place.value(QStringLiteral("region")), region);
        QCOMPARE(r.value(QStringLiteral("formation")).toString(), place.value(QStringLiteral("name")));
        QCOMPARE(okato, place.value(QStringLiteral("okato")));
        // Sections 0 to 1 keep the first two parts: a number starting 22:12: gives 22:12.
        QCOMPARE(r.value(QStringLiteral("cadastral_number")).toString().section(u':', 0, 1),
                 place.value(QStringLiteral("cadastral_district")));
        // The classifiers number the subjects alike, the tax service otherwise.
        QCOMPARE(okato.left(2), oktmo.left(2));
        std::array<QString, PlotColumnCount> texts;
        for (int p = 0; p < PlotColumnCount; ++p) {
            const QVariant value = r.value(QLatin1String(plotColumns().at(p).name));
            // Dates as the card shows them.
            texts[p] =
                plotColumns().at(p).kind == ColumnKind::Date
                    ? QDate::fromString(value.toString().left(10), Qt::ISODate).toString(QStringLiteral("dd.MM.yyyy"))
                    : value.toString();
        }
        const QList<FieldFinding> findings = FieldRules::judgePlot(check, texts);
        if (r.value(QStringLiteral("status_id")).toInt() == 0) {
            ++incomplete;
            for (const FieldFinding& finding : findings)
                QCOMPARE(finding.kind, FieldFinding::Kind::Incomplete);
        } else {
            // The message may be built even when the check passes, and value(0) then gives a
            // default finding where at(0) would be out of range.
            QVERIFY2(findings.isEmpty(), qPrintable(id + u' ' + FieldRules::caption(findings.value(0).property)));
        }
    }
    // Without these counts an empty register would pass the loop.
    QCOMPARE(plots, 8);
    QCOMPARE(incomplete, 1);
}

// Each municipality's КБК is the one of its kind of territory.
void TestDemo::municipalitiesTakeTheirTerritorysKbk()
{
    // The first text is sought in the municipality's name, the second at the end of the КБК's
    // name. No first text contains another, so their order does not matter.
    const std::pair<QString, QString> kinds[] = {
        {QStringLiteral("муниципальный округ"), QStringLiteral("границах муниципальных округов")},
        {QStringLiteral("городской округ"), QStringLiteral("границах городских округов")},
        {QStringLiteral("сельское поселение"), QStringLiteral("границах сельских поселений")},
        {QStringLiteral("городское поселение"), QStringLiteral("границах городских поселений")},
    };
    QHash<QString, QString> kbk;
    for (const auto& row : SampleRegister::table(QStringLiteral("kbk.tsv")))
        kbk.insert(row.value(QStringLiteral("code")), row.value(QStringLiteral("name")));
    for (const auto& place : SampleRegister::table(QStringLiteral("demo_municipalities.tsv"))) {
        const QString name = place.value(QStringLiteral("name"));
        const auto kind = std::find_if(std::begin(kinds), std::end(kinds),
                                       [&](const auto& k) { return name.contains(k.first, Qt::CaseInsensitive); });
        QVERIFY2(kind != std::end(kinds), qPrintable(name));
        // A code absent from kbk.tsv gives an empty name and fails here.
        QVERIFY2(kbk.value(place.value(QStringLiteral("kbk"))).endsWith(kind->second), qPrintable(name));
    }
}

// `tax` on the demonstration gives every plot's figures for the year, with the plots
// registered and ended within it counted by their months.
void TestDemo::taxYearComputes()
{
    DemoRegister demo(
        {QStringLiteral("tax"), QStringLiteral("--year"), QStringLiteral("2027"), QStringLiteral("--csv")});
    QVERIFY2(demo.status == 0, qPrintable(demo.err));
    const QStringList lines = demo.out.split(u'\n', Qt::SkipEmptyParts);
    const QStringList header = lines.value(0).split(u';');
    // A missing column gives -1, which the next check stops.
    const qsizetype kl = header.indexOf(QStringLiteral("kv_year"));
    QVERIFY2(kl > 0, qPrintable(lines.value(0)));
    QStringList coefficients;
    // Starts after the header and keeps rows whose second field begins with 22:12:, so other lines
    // of output are not counted as plots.
    for (qsizetype n = 1; n < lines.size(); ++n)
        if (lines.at(n).section(u';', 1, 1).startsWith(QStringLiteral("22:12:")))
            coefficients << lines.at(n).split(u';').value(kl);
    QCOMPARE(coefficients.size(), 8);
    // 0.7500 is 9 months of 12, and 0.5833 is 7 of 12 (0.58333) rounded to four places.
    QVERIFY2(coefficients.contains(QStringLiteral("0.7500")), qPrintable(coefficients.join(u' ')));
    QVERIFY2(coefficients.contains(QStringLiteral("0.5833")), qPrintable(coefficients.join(u' ')));
}

QTEST_GUILESS_MAIN(TestDemo)
#include "tst_demo.moc"
