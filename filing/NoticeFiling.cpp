#include "NoticeFiling.h"

#include "TaxFields.h"

#include "Amounts.h"
#include "AtomicFile.h"
#include "Check.h"
#include "ControlDigits.h"
#include "CsvText.h"
#include "FieldRules.h"
#include "OutputError.h"
#include "PlainField.h"
#include "TaxCalendar.h"
#include "XmlTemplate.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <algorithm>

#include <memory>
#include <tuple>

namespace NoticeFiling {
namespace {

// The notification exists since the single tax account, 1 January 2023 (Tax Code art. 58
// p. 9 in the wording of law 263-ФЗ of 14.07.2022); Год is a four-digit year.
constexpr int FirstYear = 2023;
constexpr int LastYear = 9999;

bool allDigits(const QString& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The plot's own field rule judges the text, so that the notification accepts what the
// plot's card accepts and nothing else.
bool passesFieldRule(PlotItem::Property property, const QString& text)
{
    Check check;
    PlainField field(text);
    FieldRules::judgeChange(check, FieldRules::rule(property), field);
    return field.validity() != Validity::Invalid;
}

// What is wrong with an ИНН for the tax office, or empty. The card only warns of a control
// digit that does not match; the tax office refuses the file, so here it is a fault.
QString innFault(const QString& inn)
{
    if (inn.isEmpty())
        return QStringLiteral("не указан ИНН");
    if (!passesFieldRule(PlotItem::Inn, inn) || !allDigits(inn))
        return QStringLiteral("ИНН «%1» — нужно 10 цифр").arg(inn);
    if (ControlDigits::mismatch(ControlDigits::Kind::Inn, inn))
        return QStringLiteral("ИНН «%1»: %2").arg(inn, ControlDigits::MismatchReason);
    return QString();
}

QString kppFault(const QString& kpp, const QString& what)
{
    if (kpp.isEmpty())
        return QStringLiteral("не указан %1").arg(what);
    if (!passesFieldRule(PlotItem::Kpp, kpp) || kpp.size() != 9)
        return QStringLiteral("%1 «%2» — нужно 9 знаков: цифры, 5-й и 6-й могут быть заглавными латинскими буквами")
            .arg(what, kpp);
    return QString();
}

QString institutionLabel(const NoticeInstitution& institution)
{
    const QString name = institution.name.isEmpty() ? QStringLiteral("без наименования") : institution.name;
    return QStringLiteral("Учреждение «%1» (ИНН %2, КПП %3)")
        .arg(name, institution.inn.isEmpty() ? QStringLiteral("—") : institution.inn,
             institution.kpp.isEmpty() ? QStringLiteral("—") : institution.kpp);
}

QString plotLabel(const NoticePlot& plot)
{
    return plot.cadastralNumber.isEmpty() ? QStringLiteral("участок без кадастрового номера")
                                          : QStringLiteral("участок %1").arg(plot.cadastralNumber);
}

QString attribute(const char* name, const QString& value)
{
    return QStringLiteral(" %1=\"%2\"").arg(QString::fromUtf8(name), XmlTemplate::escape(value));
}

qint64 total(const QList<NoticeLine>& lines)
{
    qint64 sum = 0;
    for (const NoticeLine& line : lines)
        sum += line.sumRoubles;
    return sum;
}

} // namespace

QString periodCode()
{
    return QStringLiteral("34");
}

QString periodNumber(const NoticePeriod& period)
{
    return QStringLiteral("%1").arg(period.quarter, 2, 10, QLatin1Char('0'));
}

QList<NoticeLine> lines(const NoticeInput& input)
{
    QMap<std::tuple<QString, QString, QString>, NoticeLine> grouped;
    for (const NoticePlot& plot : input.plots) {
        NoticeLine& line = grouped[{plot.kpp, plot.oktmo, plot.kbk}];
        line.kpp = plot.kpp;
        line.oktmo = plot.oktmo;
        line.kbk = plot.kbk;
        line.sumRoubles += plot.sumRoubles.value_or(0);
        line.plots.append(plot.cadastralNumber);
    }
    QList<NoticeLine> result;
    for (const NoticeLine& line : grouped)
        if (line.sumRoubles != 0)
            result.append(line);
    return result;
}

Totals totals(const QList<NoticeInput>& inputs)
{
    Totals sum;
    for (const NoticeInput& input : inputs) {
        const qint64 institution = total(lines(input));
        if (institution != 0) {
            ++sum.institutions;
            sum.sumRoubles += institution;
        }
    }
    return sum;
}

QStringList identityFaults(const NoticeInstitution& institution)
{
    QStringList found;
    if (const QString why = innFault(institution.inn); !why.isEmpty())
        found.append(why);
    if (const QString why = kppFault(institution.kpp, QStringLiteral("КПП")); !why.isEmpty())
        found.append(why);
    return found;
}

QStringList faults(const QList<NoticeInput>& inputs, const NoticePeriod& period)
{
    QStringList found;
    if (period.year < FirstYear || period.year > LastYear)
        found.append(QStringLiteral("Год %1: уведомление об исчисленных суммах подаётся за %2 год и позже")
                         .arg(period.year)
                         .arg(FirstYear));
    if (period.quarter < 1 || period.quarter > TaxCalendar::YearPeriod)
        found.append(QStringLiteral("Период %1: нужен I, II или III квартал либо год").arg(period.quarter));

    QSet<QString> seen;
    for (const NoticeInput& input : inputs) {
        const NoticeInstitution& institution = input.institution;
        const QString label = institutionLabel(institution);
        const auto fault = [&](const QString& what) { found.append(label + QStringLiteral(": ") + what); };
        // An institution whose every sum for the period is known and zero files nothing, so
        // nothing of it can be refused; one whose sum is unknown may owe, and is judged.
        // Requisites judged without plots (as they are stored) are judged whole.
        const bool owes = input.plots.isEmpty() ||
                          std::any_of(input.plots.begin(), input.plots.end(),
                                      [](const NoticePlot& plot) { return !plot.sumRoubles || *plot.sumRoubles != 0; });
        if (!owes)
            continue;

        for (const QString& why : identityFaults(institution))
            fault(why);
        if (const QString key = institution.inn + institution.kpp; seen.contains(key))
            fault(QStringLiteral("указано дважды: на ИНН и КПП подаётся одно уведомление"));
        else
            seen.insert(key);
        if (institution.taxOffice.isEmpty())
            fault(QStringLiteral("не указан код налогового органа"));
        else if (institution.taxOffice.size() != 4 || !allDigits(institution.taxOffice))
            fault(QStringLiteral("код налогового органа «%1» — нужно 4 цифры").arg(institution.taxOffice));

        const NoticeSigner& signer = institution.signer;
        if (signer.surname.trimmed().isEmpty() || signer.name.trimmed().isEmpty())
            fault(QStringLiteral("не указаны фамилия и имя подписанта"));
        if (signer.role == NoticeSigner::Role::Representative && signer.representativeDocument.trimmed().isEmpty())
            fault(QStringLiteral("подписывает представитель, но не указан документ, подтверждающий его полномочия"));

        for (const NoticePlot& plot : input.plots) {
            const QString where = plotLabel(plot) + QStringLiteral(": ");
            if (const QString why = kppFault(plot.kpp, QStringLiteral("КПП по месту нахождения участка"));
                !why.isEmpty())
                fault(where + why);
            if (plot.oktmo.isEmpty())
                fault(where + QStringLiteral("не указан ОКТМО"));
            else if ((plot.oktmo.size() != 8 && plot.oktmo.size() != 11) || !allDigits(plot.oktmo))
                fault(where + QStringLiteral("ОКТМО «%1» — нужно 8 или 11 цифр").arg(plot.oktmo));
            if (plot.kbk.isEmpty())
                fault(where + QStringLiteral("не указан КБК"));
            else if (TaxFields::checkKbk(plot.kbk).state != TaxFields::State::Valid)
                fault(where + QStringLiteral("КБК %1 нет в таблице КБК").arg(plot.kbk));
            if (!plot.sumRoubles)
                fault(where + QStringLiteral("нет налоговой базы за %1 год").arg(period.year));
            else if (*plot.sumRoubles < 0)
                fault(where + QStringLiteral("сумма %1 руб. меньше нуля").arg(*plot.sumRoubles));
        }
    }
    return found;
}

QString fileId(const NoticeInstitution& institution, const QDate& date, const QUuid& guid)
{
    return QStringLiteral("UT_UVISCHSUMNAL_%1_%1_%2%3_%4_%5")
        .arg(institution.taxOffice, institution.inn, institution.kpp, date.toString(QStringLiteral("yyyyMMdd")),
             guid.toString(QUuid::WithoutBraces));
}

QByteArray xml(const NoticeInput& input, const NoticePeriod& period, const QDate& date, const QString& fileId,
               const QString& version)
{
    const NoticeInstitution& institution = input.institution;
    const NoticeSigner& signer = institution.signer;
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n");
    text += QStringLiteral("<Файл") + attribute("ИдФайл", fileId) + attribute("ВерсПрог", version) +
            attribute("ВерсФорм", QStringLiteral("5.03")) + QStringLiteral(">\n");
    text += QStringLiteral("  <Документ") + attribute("КНД", QStringLiteral("1110355")) +
            attribute("ДатаДок", date.toString(QStringLiteral("dd.MM.yyyy"))) +
            attribute("КодНО", institution.taxOffice) + QStringLiteral(">\n");
    text += QStringLiteral("    <СвНП>\n      <НПЮЛ") + attribute("ИННЮЛ", institution.inn) +
            attribute("КПП", institution.kpp) + QStringLiteral("/>\n    </СвНП>\n");
    text += QStringLiteral("    <Подписант") + attribute("ПрПодп", QString::number(int(signer.role))) +
            QStringLiteral(">\n      <ФИО") + attribute("Фамилия", signer.surname.trimmed()) +
            attribute("Имя", signer.name.trimmed());
    if (!signer.patronymic.trimmed().isEmpty())
        text += attribute("Отчество", signer.patronymic.trimmed());
    text += QStringLiteral("/>\n");
    if (signer.role == NoticeSigner::Role::Representative)
        text += QStringLiteral("      <СвПред") + attribute("НаимДок", signer.representativeDocument.trimmed()) +
                QStringLiteral("/>\n");
    text += QStringLiteral("    </Подписант>\n");
    for (const NoticeLine& line : lines(input))
        text += QStringLiteral("    <УвИсчСумНалог") + attribute("КППДекл", line.kpp) + attribute("ОКТМО", line.oktmo) +
                attribute("КБК", line.kbk) + attribute("СумНалогАванс", QString::number(line.sumRoubles)) +
                attribute("Период", periodCode()) + attribute("НомерМесКварт", periodNumber(period)) +
                attribute("Год", QString::number(period.year)) + QStringLiteral("/>\n");
    text += QStringLiteral("  </Документ>\n</Файл>\n");
    return XmlTemplate::toWindows1251(text);
}

QByteArray summary(const NoticeInput& input, const NoticePeriod& period, const QString& fileId)
{
    const NoticeInstitution& institution = input.institution;
    const QList<NoticeLine> noticeLines = lines(input);
    QMap<QString, qint64> plotSums;
    for (const NoticePlot& plot : input.plots)
        plotSums[plot.cadastralNumber] += plot.sumRoubles.value_or(0);

    QString text;
    text += CsvText::row(
        {QStringLiteral("Уведомление об исчисленных суммах налогов (КНД 1110355)"), fileId + QStringLiteral(".xml")});
    text += CsvText::row({QStringLiteral("Учреждение"), institution.name, QStringLiteral("ИНН"), institution.inn,
                          QStringLiteral("КПП"), institution.kpp, QStringLiteral("Налоговый орган"),
                          institution.taxOffice});
    text += CsvText::row({QStringLiteral("Период"), periodCode() + u'/' + periodNumber(period),
                          TaxCalendar::periodText(period.year, period.quarter) +
                              (period.quarter == TaxCalendar::YearPeriod
                                   ? QString()
                                   : u' ' + QString::number(period.year) + QStringLiteral(" года"))});
    text += CsvText::row({});
    text += CsvText::row({QStringLiteral("Строка"), QStringLiteral("КПП"), QStringLiteral("ОКТМО"),
                          QStringLiteral("КБК"), QStringLiteral("Кадастровый номер"), QStringLiteral("Сумма, руб.")});
    int number = 0;
    for (const NoticeLine& line : noticeLines) {
        ++number;
        for (const QString& plot : line.plots)
            text += CsvText::row(
                {QString::number(number), line.kpp, line.oktmo, line.kbk, plot, QString::number(plotSums.value(plot))});
        text += CsvText::row({QString::number(number), line.kpp, line.oktmo, line.kbk,
                              QStringLiteral("итого по строке"), QString::number(line.sumRoubles)});
    }
    const qint64 sum = total(noticeLines);
    text += CsvText::row({QStringLiteral("Итого по уведомлению"), {}, {}, {}, {}, QString::number(sum)});
    text += CsvText::row({});
    text += CsvText::row(
        {QStringLiteral("Для сверки с квитанцией о приёме"), QStringLiteral("файл %1, строк %2, сумма %3 руб.")
                                                                 .arg(fileId)
                                                                 .arg(noticeLines.size())
                                                                 .arg(Amounts::formatRoubles(sum))});
    return CsvText::encode(text);
}

Result write(const QList<NoticeInput>& inputs, const NoticePeriod& period, const QString& folder,
             const RegisterLocation& location, const QDate& date, const std::function<QUuid()>& guid)
{
    Result result;
    result.faults = faults(inputs, period);
    if (!result.faults.isEmpty())
        return result;
    const QFileInfo info(folder);
    if (!info.isDir())
        throw OutputError(QStringLiteral("Папка для уведомлений не найдена: %1").arg(folder));

    // Every file is made in full beside its name first, so that a failure halfway leaves
    // no institution's notification written without the others'.
    struct Pending
    {
        std::unique_ptr<AtomicFile> notice;
        std::unique_ptr<AtomicFile> summary;
        Written written;
    };
    std::vector<Pending> pending;
    const QDir dir(folder);
    for (const NoticeInput& input : inputs) {
        const qint64 sum = total(lines(input));
        if (sum == 0)
            continue;
        const QString id = fileId(input.institution, date, guid());
        Pending file;
        file.written = {dir.filePath(id + QStringLiteral(".xml")), dir.filePath(id + QStringLiteral("_сводка.csv")),
                        sum};
        file.notice = std::make_unique<AtomicFile>(OutputTarget::Target(file.written.notice, location));
        file.notice->write(xml(input, period, date, id, programVersion()));
        file.summary = std::make_unique<AtomicFile>(OutputTarget::Target(file.written.summary, location));
        file.summary->write(summary(input, period, id));
        pending.push_back(std::move(file));
    }
    for (Pending& file : pending) {
        file.notice->commit();
        file.summary->commit();
        result.files.append(file.written);
    }
    return result;
}

QString programVersion()
{
    return QStringLiteral("Vordane " VORDANE_VERSION);
}

} // namespace NoticeFiling
