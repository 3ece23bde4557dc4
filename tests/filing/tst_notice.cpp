#include "Iconv.h"
#include "NoticeFiling.h"
#include "OutputError.h"
#include "TaxFields.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <functional>

namespace {

NoticePlot plot(const char* cadastral, const char* kpp, const char* oktmo, const char* kbkCode,
                std::optional<qint64> sum)
{
    return {QString::fromUtf8(cadastral), QString::fromUtf8(kpp), QString::fromUtf8(oktmo), QString::fromUtf8(kbkCode),
            sum};
}

// Three institutions: the first with plots in two municipalities and two lines, one of
// them with plots summed, and a line whose sum is zero; the second signed by a
// representative; the third with nothing to pay this quarter.
QList<NoticeInput> sampleRegister()
{
    NoticeInput school;
    school.institution = {
        QStringLiteral("7707083893"),
        QStringLiteral("770701001"),
        QStringLiteral("ГБОУ Школа № 1"),
        QStringLiteral("7707"),
        {NoticeSigner::Role::Head, QStringLiteral("Иванова"), QStringLiteral("Мария"), QStringLiteral("Петровна"), {}}};
    school.plots = {plot("77:01:0001001:1", "770701001", "45382000", "18210606031031000110", 1000),
                    plot("50:20:0010101:7", "503201001", "46755000", "18210606032041000110", 700),
                    plot("77:01:0001001:2", "770701001", "45382000", "18210606031031000110", 2500),
                    plot("50:20:0010101:8", "503201001", "46755000111", "18210606033101000110", 0)};
    NoticeInput clinic;
    clinic.institution = {QStringLiteral("5001007329"),
                          QStringLiteral("500101001"),
                          QStringLiteral("ГБУЗ Поликлиника"),
                          QStringLiteral("5001"),
                          {NoticeSigner::Role::Representative,
                           QStringLiteral("Петров"),
                           QStringLiteral("Пётр"),
                           {},
                           QStringLiteral("Доверенность № 12 от 10.01.2027")}};
    clinic.plots = {plot("50:01:0020304:15", "500101001", "46704000", "18210606032041000110", 12345)};
    NoticeInput library;
    library.institution = {QStringLiteral("5260001238"),
                           QStringLiteral("526001001"),
                           QStringLiteral("Библиотека"),
                           QStringLiteral("5260"),
                           {NoticeSigner::Role::Head, QStringLiteral("Сидоров"), QStringLiteral("Илья"), {}, {}}};
    library.plots = {plot("52:18:0060101:3", "526001001", "22701000", "18210606032041000110", 0)};
    return {school, clinic, library};
}

const NoticePeriod FirstQuarter{2027, 1};
const QDate NoticeDate(2027, 4, 20);

QUuid fixedGuid(int n)
{
    return QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

// Every element with its path and attributes, in document order: "Файл/Документ/СвНП/НПЮЛ ИННЮЛ=… КПП=…".
QStringList structure(const QString& text)
{
    QXmlStreamReader reader(text);
    QStringList path;
    QStringList elements;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            path.append(reader.name().toString());
            QString element = path.join(u'/');
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                element += u' ' + attribute.name().toString() + u'=' + attribute.value().toString();
            elements.append(element);
        } else if (reader.isEndElement()) {
            path.removeLast();
        }
    }
    if (reader.hasError())
        return {QStringLiteral("ошибка разбора: ") + reader.errorString()};
    return elements;
}

// xmllint reads the file by its own declaration; returns the XPath value or the error.
QString xpath(const QString& file, const QString& expression)
{
    QProcess xmllint;
    xmllint.start(qEnvironmentVariable("XMLLINT"), {QStringLiteral("--xpath"), expression, file});
    xmllint.waitForFinished(10000);
    return QString::fromUtf8(xmllint.readAllStandardOutput()).trimmed() +
           QString::fromUtf8(xmllint.readAllStandardError()).trimmed();
}

} // namespace

// The notification of computed sums: the checks the tax office would refuse a file for,
// the lines and the file in the published structure, written whole or not at all.
class TestNotice : public QObject
{
    Q_OBJECT

private slots:
    void lines();
    void periodCodes_data();
    void periodCodes();
    void faults_data();
    void faults();
    void fileId();
    void structureParsedBack();
    void representativeAndEscaping();
    void readByXmllint();
    void writesOneFilePerInstitution();
    void nothingToPayAsksNothing();
    void faultWritesNothing();
    void failureHalfwayWritesNothing();
    void totalsForTheStatusLine();
    void missingFolder();
    void kbkTable_data();
    void kbkTable();
};

void TestNotice::lines()
{
    const QList<NoticeLine> lines = NoticeFiling::lines(sampleRegister().first());
    // Grouped by КППДекл, ОКТМО and КБК; the line whose plots sum to zero is left out.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0).kpp, QStringLiteral("503201001"));
    QCOMPARE(lines.at(0).oktmo, QStringLiteral("46755000"));
    QCOMPARE(lines.at(0).kbk, QStringLiteral("18210606032041000110"));
    QCOMPARE(lines.at(0).sumRoubles, qint64(700));
    QCOMPARE(lines.at(0).plots, QStringList{QStringLiteral("50:20:0010101:7")});
    QCOMPARE(lines.at(1).kpp, QStringLiteral("770701001"));
    QCOMPARE(lines.at(1).oktmo, QStringLiteral("45382000"));
    QCOMPARE(lines.at(1).sumRoubles, qint64(3500));
    QCOMPARE(lines.at(1).plots, (QStringList{QStringLiteral("77:01:0001001:1"), QStringLiteral("77:01:0001001:2")}));
    QVERIFY(NoticeFiling::lines(sampleRegister().last()).isEmpty());
}

void TestNotice::periodCodes_data()
{
    QTest::addColumn<int>("quarter");
    QTest::addColumn<QString>("number");
    QTest::newRow("I quarter") << 1 << "01";
    QTest::newRow("II quarter") << 2 << "02";
    QTest::newRow("III quarter") << 3 << "03";
    QTest::newRow("year") << 4 << "04";
}

void TestNotice::periodCodes()
{
    QFETCH(int, quarter);
    QFETCH(QString, number);
    const NoticePeriod period{2027, quarter};
    const QStringList elements = structure(Iconv::decoded(NoticeFiling::xml(
        sampleRegister().at(1), period, NoticeDate, QStringLiteral("id"), NoticeFiling::programVersion())));
    const QStringList lines = elements.filter(QStringLiteral("УвИсчСумНалог"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QStringLiteral(" Период=34 НомерМесКварт=%1 Год=2027").arg(number)),
             qPrintable(lines.first()));
}

enum class Fault {
    None,
    InnEmpty,
    InnShort,
    InnLetter,
    InnControl,
    KppShort,
    KppLettered,
    TaxOfficeEmpty,
    TaxOfficeShort,
    SignerUnnamed,
    RepresentativeWithoutDocument,
    PlotKpp,
    OktmoEmpty,
    OktmoNine,
    OktmoLetters,
    KbkUnknown,
    KbkEmpty,
    NoBase,
    Negative,
    Twice,
    YearEarly,
    QuarterFive,
    Several,
};

void TestNotice::faults_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QStringList>("expected");

    const auto row = [](const char* name, Fault fault, const QStringList& expected) {
        QTest::newRow(name) << int(fault) << expected;
    };
    const QString school = QStringLiteral("Учреждение «ГБОУ Школа № 1» (ИНН 7707083893, КПП 770701001): ");
    const QString plot1 = school + QStringLiteral("участок 77:01:0001001:1: ");
    row("valid", Fault::None, {});
    row("ИНН empty", Fault::InnEmpty,
        {QStringLiteral("Учреждение «ГБОУ Школа № 1» (ИНН —, КПП 770701001): не указан ИНН")});
    row("ИНН nine digits", Fault::InnShort,
        {QStringLiteral(
            "Учреждение «ГБОУ Школа № 1» (ИНН 770708389, КПП 770701001): ИНН «770708389» — нужно 10 цифр")});
    row("ИНН with a letter", Fault::InnLetter, {QStringLiteral("ИНН «77070838a3» — нужно 10 цифр")});
    row("ИНН control digit", Fault::InnControl,
        {QStringLiteral("ИНН «7707083894»: контрольная цифра не совпадает (вероятно, опечатка)")});
    row("КПП short", Fault::KppShort, {QStringLiteral("КПП «7707010» — нужно 9 знаков")});
    row("КПП lettered is valid", Fault::KppLettered, {});
    row("tax office empty", Fault::TaxOfficeEmpty, {school + QStringLiteral("не указан код налогового органа")});
    row("tax office short", Fault::TaxOfficeShort,
        {school + QStringLiteral("код налогового органа «770» — нужно 4 цифры")});
    row("signer unnamed", Fault::SignerUnnamed, {school + QStringLiteral("не указаны фамилия и имя подписанта")});
    row("representative without document", Fault::RepresentativeWithoutDocument,
        {QStringLiteral("подписывает представитель, но не указан документ")});
    row("plot КПП", Fault::PlotKpp,
        {plot1 + QStringLiteral("КПП по месту нахождения участка «77070100» — нужно 9 знаков")});
    row("ОКТМО empty", Fault::OktmoEmpty, {plot1 + QStringLiteral("не указан ОКТМО")});
    row("ОКТМО nine digits", Fault::OktmoNine, {plot1 + QStringLiteral("ОКТМО «453820001» — нужно 8 или 11 цифр")});
    row("ОКТМО letters", Fault::OktmoLetters, {plot1 + QStringLiteral("ОКТМО «4538200O» — нужно 8 или 11 цифр")});
    row("КБК unknown", Fault::KbkUnknown, {plot1 + QStringLiteral("КБК 18210606031031000111 нет в таблице КБК")});
    row("КБК empty", Fault::KbkEmpty, {plot1 + QStringLiteral("не указан КБК")});
    row("no base", Fault::NoBase, {plot1 + QStringLiteral("нет налоговой базы за 2027 год")});
    row("negative", Fault::Negative, {plot1 + QStringLiteral("сумма -5 руб. меньше нуля")});
    row("institution twice", Fault::Twice, {QStringLiteral("указано дважды")});
    row("year before the notification", Fault::YearEarly, {QStringLiteral("Год 2022: уведомление")});
    row("quarter five", Fault::QuarterFive, {QStringLiteral("Период 5: нужен I, II или III квартал либо год")});
    row("every fault listed", Fault::Several,
        {QStringLiteral("не указан ИНН"), QStringLiteral("не указан ОКТМО"), QStringLiteral("нет в таблице КБК"),
         QStringLiteral(
             "Учреждение «ГБУЗ Поликлиника» (ИНН 5001007329, КПП 500101001): не указан код налогового органа")});
}

void TestNotice::faults()
{
    QFETCH(int, fault);
    QFETCH(QStringList, expected);
    QList<NoticeInput> inputs = sampleRegister();
    NoticePeriod period = FirstQuarter;
    NoticeInstitution& school = inputs[0].institution;
    NoticePlot& plot1 = inputs[0].plots[0];
    switch (Fault(fault)) {
    case Fault::None:
        break;
    case Fault::InnEmpty:
        school.inn.clear();
        break;
    case Fault::InnShort:
        school.inn = QStringLiteral("770708389");
        break;
    case Fault::InnLetter:
        school.inn = QStringLiteral("77070838a3");
        break;
    case Fault::InnControl:
        school.inn = QStringLiteral("7707083894");
        break;
    case Fault::KppShort:
        school.kpp = QStringLiteral("7707010");
        break;
    case Fault::KppLettered:
        school.kpp = QStringLiteral("7707AB001");
        break;
    case Fault::TaxOfficeEmpty:
        school.taxOffice.clear();
        break;
    case Fault::TaxOfficeShort:
        school.taxOffice = QStringLiteral("770");
        break;
    case Fault::SignerUnnamed:
        school.signer.name = QStringLiteral("  ");
        break;
    case Fault::RepresentativeWithoutDocument:
        inputs[1].institution.signer.representativeDocument.clear();
        break;
    case Fault::PlotKpp:
        plot1.kpp = QStringLiteral("77070100");
        break;
    case Fault::OktmoEmpty:
        plot1.oktmo.clear();
        break;
    case Fault::OktmoNine:
        plot1.oktmo = QStringLiteral("453820001");
        break;
    case Fault::OktmoLetters:
        plot1.oktmo = QStringLiteral("4538200O");
        break;
    case Fault::KbkUnknown:
        plot1.kbk = QStringLiteral("18210606031031000111");
        break;
    case Fault::KbkEmpty:
        plot1.kbk.clear();
        break;
    case Fault::NoBase:
        plot1.sumRoubles.reset();
        break;
    case Fault::Negative:
        plot1.sumRoubles = -5;
        break;
    case Fault::Twice:
        inputs.append(inputs[1]);
        break;
    case Fault::YearEarly:
        period.year = 2022;
        break;
    case Fault::QuarterFive:
        period.quarter = 5;
        break;
    case Fault::Several:
        school.inn.clear();
        inputs[0].plots[1].oktmo.clear();
        inputs[0].plots[2].kbk = QStringLiteral("18210606031031000999");
        inputs[1].institution.taxOffice.clear();
        break;
    }
    const QStringList found = NoticeFiling::faults(inputs, period);
    QCOMPARE(found.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(found.at(i).contains(expected.at(i)), qPrintable(found.join(u'\n')));
}

void TestNotice::fileId()
{
    const QString id = NoticeFiling::fileId(sampleRegister().first().institution, NoticeDate, QUuid::createUuid());
    static const QRegularExpression pattern(
        QStringLiteral("^UT_UVISCHSUMNAL_7707_7707_7707083893770701001_20270420_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-"
                       "9a-f]{4}-[0-9a-f]{12}$"));
    QVERIFY2(pattern.match(id).hasMatch(), qPrintable(id));
}

void TestNotice::structureParsedBack()
{
    const QByteArray bytes = NoticeFiling::xml(sampleRegister().first(), FirstQuarter, NoticeDate,
                                               QStringLiteral("UT_UVISCHSUMNAL_X"), NoticeFiling::programVersion());
    // The declaration with double quotes, the Cyrillic names in windows-1251.
    QVERIFY(bytes.startsWith("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"));
    QVERIFY(bytes.contains("<\xD4\xE0\xE9\xEB ")); // <Файл
    QVERIFY(!bytes.contains("\xD0\xA4"));          // no UTF-8 "Ф"
    const QStringList expected = {
        QStringLiteral("Файл ИдФайл=UT_UVISCHSUMNAL_X ВерсПрог=Vordane 0.1.0 ВерсФорм=5.03"),
        QStringLiteral("Файл/Документ КНД=1110355 ДатаДок=20.04.2027 КодНО=7707"),
        QStringLiteral("Файл/Документ/СвНП"),
        QStringLiteral("Файл/Документ/СвНП/НПЮЛ ИННЮЛ=7707083893 КПП=770701001"),
        QStringLiteral("Файл/Документ/Подписант ПрПодп=1"),
        QStringLiteral("Файл/Документ/Подписант/ФИО Фамилия=Иванова Имя=Мария Отчество=Петровна"),
        QStringLiteral("Файл/Документ/УвИсчСумНалог КППДекл=503201001 ОКТМО=46755000 КБК=18210606032041000110 "
                       "СумНалогАванс=700 Период=34 НомерМесКварт=01 Год=2027"),
        QStringLiteral("Файл/Документ/УвИсчСумНалог КППДекл=770701001 ОКТМО=45382000 КБК=18210606031031000110 "
                       "СумНалогАванс=3500 Период=34 НомерМесКварт=01 Год=2027"),
    };
    QCOMPARE(structure(Iconv::decoded(bytes)), expected);
}

void TestNotice::representativeAndEscaping()
{
    NoticeInput clinic = sampleRegister().at(1);
    // Quotes, an ampersand, and a letter windows-1251 has no code for.
    clinic.institution.signer.surname = QStringLiteral("Д'Артаньян & \"Ко\" Əлиев");
    const QByteArray bytes =
        NoticeFiling::xml(clinic, {2027, 4}, NoticeDate, QStringLiteral("id"), NoticeFiling::programVersion());
    const QStringList elements = structure(Iconv::decoded(bytes));
    QCOMPARE(elements.filter(QStringLiteral("Подписант")),
             (QStringList{QStringLiteral("Файл/Документ/Подписант ПрПодп=2"),
                          QStringLiteral("Файл/Документ/Подписант/ФИО Фамилия=Д'Артаньян & \"Ко\" Əлиев Имя=Пётр"),
                          QStringLiteral("Файл/Документ/Подписант/СвПред НаимДок=Доверенность № 12 от 10.01.2027")}));
    QVERIFY(bytes.contains("&#399;")); // Ə as a character reference
}

void TestNotice::readByXmllint()
{
    if (qEnvironmentVariable("XMLLINT").isEmpty())
        QSKIP("xmllint is not installed");
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("notice.xml"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(NoticeFiling::xml(sampleRegister().first(), FirstQuarter, NoticeDate, QStringLiteral("id"),
                                NoticeFiling::programVersion()));
    out.close();
    // libxml2 reads the declared encoding itself and sums the lines. Its XPath does not
    // parse non-ASCII names in a path, so they are matched by local-name().
    const auto step = [](const char* name) {
        return QStringLiteral("/*[local-name()='%1']").arg(QString::fromUtf8(name));
    };
    const QString lines = step("Файл") + step("Документ") + step("УвИсчСумНалог");
    QCOMPARE(xpath(file, QStringLiteral("sum(%1/@*[local-name()='СумНалогАванс'])").arg(lines)),
             QStringLiteral("4200"));
    QCOMPARE(xpath(file, QStringLiteral("count(%1)").arg(lines)), QStringLiteral("2"));
    QCOMPARE(xpath(file, QStringLiteral("string(%1%2%3/@*[local-name()='Фамилия'])")
                             .arg(step("Файл") + step("Документ"), step("Подписант"), step("ФИО"))),
             QStringLiteral("Иванова"));
}

void TestNotice::writesOneFilePerInstitution()
{
    QTemporaryDir folder;
    int next = 0;
    const NoticeFiling::Result result =
        NoticeFiling::write(sampleRegister(), FirstQuarter, folder.path(), RegisterLocation::resolve(), NoticeDate,
                            [&] { return fixedGuid(++next); });
    QVERIFY(result.faults.isEmpty());
    // The library has nothing to pay: two files, each with its summary, and nothing else.
    QCOMPARE(result.files.size(), 2);
    QStringList names = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(names.size(), 4);
    const QString school = QStringLiteral("UT_UVISCHSUMNAL_7707_7707_7707083893770701001_20270420_00000000-0000-4000-"
                                          "8000-000000000001");
    QCOMPARE(result.files.at(0).notice, folder.filePath(school + QStringLiteral(".xml")));
    QCOMPARE(result.files.at(0).summary, folder.filePath(school + QStringLiteral("_сводка.csv")));
    QCOMPARE(result.files.at(0).sumRoubles, qint64(4200));
    QCOMPARE(result.files.at(1).sumRoubles, qint64(12345));
    QVERIFY(result.files.at(1).notice.contains(u"_5001_5001_5001007329500101001_20270420_"));
    for (const NoticeFiling::Written& written : result.files) {
        QFile file(written.notice);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList elements = structure(Iconv::decoded(file.readAll()));
        // ИдФайл repeats the file's name without its extension.
        QVERIFY(elements.first().startsWith(QStringLiteral("Файл ИдФайл=") +
                                            QFileInfo(written.notice).completeBaseName() + u' '));
    }
    QFile summary(result.files.at(0).summary);
    QVERIFY(summary.open(QIODevice::ReadOnly));
    const QByteArray bytes = summary.readAll();
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF")); // the mark by which a spreadsheet knows UTF-8
    const QString text = QString::fromUtf8(bytes);
    const QStringList expectedRows = {
        QStringLiteral("Период;34/01;за I квартал 2027 года"),
        QStringLiteral("1;503201001;46755000;18210606032041000110;50:20:0010101:7;700"),
        QStringLiteral("1;503201001;46755000;18210606032041000110;итого по строке;700"),
        QStringLiteral("2;770701001;45382000;18210606031031000110;77:01:0001001:1;1000"),
        QStringLiteral("2;770701001;45382000;18210606031031000110;77:01:0001001:2;2500"),
        QStringLiteral("2;770701001;45382000;18210606031031000110;итого по строке;3500"),
        QStringLiteral("Итого по уведомлению;;;;;4200"),
        QStringLiteral("Для сверки с квитанцией о приёме;файл %1, строк 2, сумма 4\u00A0200 руб.").arg(school),
    };
    for (const QString& row : expectedRows)
        QVERIFY2(text.contains(row + QStringLiteral("\r\n")), qPrintable(row));
}

// An institution with nothing to pay for the period files nothing, so its missing
// requisites and codes stop nobody else's notification.
void TestNotice::nothingToPayAsksNothing()
{
    QTemporaryDir folder;
    QList<NoticeInput> inputs = sampleRegister();
    inputs[2].institution.taxOffice.clear();
    inputs[2].institution.signer = {};
    inputs[2].plots[0].oktmo.clear();
    QVERIFY2(NoticeFiling::faults(inputs, FirstQuarter).isEmpty(),
             qPrintable(NoticeFiling::faults(inputs, FirstQuarter).join(u'\n')));
    QCOMPARE(
        NoticeFiling::write(inputs, FirstQuarter, folder.path(), RegisterLocation::resolve(), NoticeDate).files.size(),
        2);
    // A sum not known is not nothing to pay: the plot is named.
    inputs[2].plots[0].sumRoubles.reset();
    QVERIFY(NoticeFiling::faults(inputs, FirstQuarter)
                .join(u'\n')
                .contains(QStringLiteral("не указан код налогового органа")));
}

void TestNotice::faultWritesNothing()
{
    QTemporaryDir folder;
    QList<NoticeInput> inputs = sampleRegister();
    inputs[1].plots[0].oktmo = QStringLiteral("123"); // the second institution's fault stops the first's file too
    const NoticeFiling::Result result =
        NoticeFiling::write(inputs, FirstQuarter, folder.path(), RegisterLocation::resolve(), NoticeDate);
    QCOMPARE(result.faults.size(), 1);
    QVERIFY(result.files.isEmpty());
    QVERIFY(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

void TestNotice::failureHalfwayWritesNothing()
{
    // A folder stands where the second institution's file would go: its file cannot be
    // made, and the first institution's, already prepared, must not appear either.
    QTemporaryDir folder;
    const QString clinic = QStringLiteral("UT_UVISCHSUMNAL_5001_5001_5001007329500101001_20270420_00000000-0000-4000-"
                                          "8000-000000000002.xml");
    QVERIFY(QDir(folder.path()).mkdir(clinic));
    int next = 0;
    QVERIFY_THROWS_EXCEPTION(OutputError, NoticeFiling::write(sampleRegister(), FirstQuarter, folder.path(),
                                                              RegisterLocation::resolve(), NoticeDate,
                                                              [&] { return fixedGuid(++next); }));
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{clinic});
}

void TestNotice::totalsForTheStatusLine()
{
    const NoticeFiling::Totals totals = NoticeFiling::totals(sampleRegister());
    QCOMPARE(totals.institutions, 2); // the library has nothing to pay
    QCOMPARE(totals.sumRoubles, qint64(4200 + 12345));
}

void TestNotice::missingFolder()
{
    QTemporaryDir folder;
    QVERIFY_THROWS_EXCEPTION(OutputError,
                             NoticeFiling::write(sampleRegister(), FirstQuarter, folder.filePath(QStringLiteral("нет")),
                                                 RegisterLocation::resolve(), NoticeDate));
}

// The notification accepts exactly the codes of the reference table the tax year reads:
// each shipped code, and none that differs from one of them in its last digit.
void TestNotice::kbkTable_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("accepted");
    const QList<TaxFields::KbkEntry>& table = TaxFields::kbkTable();
    QVERIFY(!table.isEmpty());
    const auto shipped = [&table](const QString& code) {
        return std::any_of(table.begin(), table.end(), [&](const TaxFields::KbkEntry& e) { return e.code == code; });
    };
    for (const TaxFields::KbkEntry& entry : table) {
        QTest::newRow(qPrintable(entry.code)) << entry.code << true;
        QString neighbour = entry.code;
        neighbour.back() = neighbour.back() == u'0' ? u'1' : u'0';
        if (!shipped(neighbour))
            QTest::newRow(qPrintable(neighbour)) << neighbour << false;
    }
}

void TestNotice::kbkTable()
{
    QFETCH(QString, code);
    QFETCH(bool, accepted);
    QList<NoticeInput> inputs = sampleRegister();
    inputs[0].plots[0].kbk = code;
    const QStringList found = NoticeFiling::faults(inputs, FirstQuarter);
    if (accepted)
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
    else
        QVERIFY2(found.size() == 1 && found.first().endsWith(QStringLiteral("участок 77:01:0001001:1: КБК %1 нет в "
                                                                            "таблице КБК")
                                                                 .arg(code)),
                 qPrintable(found.join(u'\n')));
}

QTEST_GUILESS_MAIN(TestNotice)
#include "tst_notice.moc"
