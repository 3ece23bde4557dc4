#include "Reconciliation.h"

#include "Amounts.h"
#include "CsvText.h"
#include "Plural.h"

#include <QHash>
#include <QSet>

#include <array>
#include <cstdlib>
#include <functional>

namespace Reconciliation {
namespace {

// Two sums closer than this are the same sum.
constexpr qint64 SumTolerance = 1;

enum Column { Cadastral, Base, Share, Rate, Kv, Benefit, Sum, ColumnCount };
constexpr const char* ColumnNames[ColumnCount] = {
    "Кадастровый номер", "Налоговая база", "Доля", "Ставка", "Кв", "Льгота", "Сумма налога"};

QString columnName(int column)
{
    return QString::fromUtf8(ColumnNames[column]);
}

// A figure read from the message: a decimal text not below zero.
std::optional<Exact> nonNegative(const QString& text)
{
    const std::optional<Exact> value = Exact::fromDecimal(text);
    if (!value || value->isNegative())
        return std::nullopt;
    return value;
}

// A sum in whole roubles, as the message states the tax and the benefit.
std::optional<qint64> wholeRoubles(const QString& text)
{
    const std::optional<Exact> value = nonNegative(text);
    if (!value)
        return std::nullopt;
    const std::optional<qint64> whole = value->roundedWhole();
    if (!whole || !(Exact::integer(*whole) == *value))
        return std::nullopt;
    return whole;
}

// Кв as the message writes it, "7/12", or the number of months alone.
std::optional<int> parseMonths(QStringView text)
{
    QStringView months = text.trimmed();
    if (const qsizetype slash = months.indexOf(u'/'); slash >= 0) {
        if (months.mid(slash + 1).trimmed() != u"12")
            return std::nullopt;
        months = months.left(slash).trimmed();
    }
    const std::optional<qint64> value = wholeRoubles(months.toString());
    if (!value || *value > 12)
        return std::nullopt;
    return int(*value);
}

// The likely causes of the difference of two plots' figures, in the order the sum is
// computed from them.
QStringList causes(const PlotFigures& ours, const PlotFigures& theirs)
{
    QStringList found;
    if (ours.base && theirs.base && !(*ours.base == *theirs.base))
        found.append(QStringLiteral("другая кадастровая стоимость (налоговая база: в реестре %1, в сообщении %2) — "
                                    "значение в ЕГРН изменено или исправлено")
                         .arg(Amounts::formatMoney(*ours.base) + QStringLiteral(" руб."),
                              Amounts::formatMoney(*theirs.base) + QStringLiteral(" руб.")));
    if (ours.months && theirs.months && *ours.months != *theirs.months)
        found.append(QStringLiteral("другое число месяцев владения (Кв: в реестре %1/12, в сообщении %2/12) — "
                                    "проверьте даты возникновения и прекращения права")
                         .arg(*ours.months)
                         .arg(*theirs.months));
    if (ours.rate && theirs.rate && !(*ours.rate == *theirs.rate))
        found.append(QStringLiteral("другая ставка (в реестре %1, в сообщении %2)")
                         .arg(Amounts::formatDecimal(*ours.rate) + QStringLiteral(" %"),
                              Amounts::formatDecimal(*theirs.rate) + QStringLiteral(" %")));
    if (ours.benefitRoubles != 0 && theirs.benefitRoubles == 0)
        found.append(QStringLiteral("льгота (%1 руб.) есть в реестре, но не в сообщении — льгота предоставляется "
                                    "по заявлению в налоговый орган")
                         .arg(Amounts::formatRoubles(ours.benefitRoubles)));
    else if (ours.benefitRoubles == 0 && theirs.benefitRoubles != 0)
        found.append(QStringLiteral("льгота (%1 руб.) есть в сообщении, но не в реестре")
                         .arg(Amounts::formatRoubles(theirs.benefitRoubles)));
    else if (ours.benefitRoubles != theirs.benefitRoubles)
        found.append(
            QStringLiteral("другая сумма льготы (в реестре %1 руб., в сообщении %2 руб.)")
                .arg(Amounts::formatRoubles(ours.benefitRoubles), Amounts::formatRoubles(theirs.benefitRoubles)));
    if (ours.share && theirs.share && !(*ours.share == *theirs.share))
        found.append(QStringLiteral("другая доля в праве (в реестре %1, в сообщении %2)")
                         .arg(Amounts::formatDecimal(*ours.share), Amounts::formatDecimal(*theirs.share)));
    return found;
}

QString kindText(Finding::Kind kind)
{
    switch (kind) {
    case Finding::Kind::Equal:
        return QStringLiteral("совпадает");
    case Finding::Kind::Different:
        return QStringLiteral("расхождение");
    case Finding::Kind::NotInRegister:
        return QStringLiteral("нет в реестре");
    case Finding::Kind::NotInMessage:
        return QStringLiteral("нет в сообщении");
    }
    return QString();
}

QString sumText(const std::optional<qint64>& sum)
{
    return sum ? QString::number(*sum) : QString();
}

// Where each known column stands in the header row; -1 for one it lacks.
std::array<int, ColumnCount> columnsOf(const QStringList& header)
{
    std::array<int, ColumnCount> at{};
    at.fill(-1);
    for (qsizetype i = 0; i < header.size(); ++i)
        for (int column = 0; column < ColumnCount; ++column)
            if (header.at(i).trimmed().compare(columnName(column), Qt::CaseInsensitive) == 0)
                at[column] = int(i);
    return at;
}

// The figures of one row of the message, read from `cell` of each column; each that does
// not read is told to `fault` with its column.
void readFigures(PlotFigures& plot, const std::function<QString(int)>& cell,
                 const std::function<void(int, const QString&)>& fault)
{
    if (const QString text = cell(Base); !text.isEmpty()) {
        plot.base = nonNegative(text);
        if (!plot.base)
            fault(Base, QStringLiteral("«%1» — нужна сумма в рублях, не меньше нуля").arg(text));
    }
    if (const QString text = cell(Share); !text.isEmpty()) {
        plot.share = Exact::fromFraction(text);
        if (plot.share && (plot.share->isNegative() || Exact::integer(1) < *plot.share))
            plot.share.reset();
        if (!plot.share)
            fault(Share, QStringLiteral("«%1» — нужна дробь вроде 1/2 или число от 0 до 1").arg(text));
    }
    if (const QString text = cell(Rate); !text.isEmpty()) {
        plot.rate = nonNegative(QString(text).remove(u'%').trimmed());
        if (!plot.rate)
            fault(Rate, QStringLiteral("«%1» — нужна ставка в процентах, не меньше нуля").arg(text));
    }
    if (const QString text = cell(Kv); !text.isEmpty()) {
        plot.months = parseMonths(text);
        if (!plot.months)
            fault(Kv, QStringLiteral("«%1» — нужно число месяцев от 0 до 12 или дробь вида 7/12").arg(text));
    }
    if (const QString text = cell(Benefit); !text.isEmpty()) {
        const std::optional<qint64> benefit = wholeRoubles(text);
        if (benefit)
            plot.benefitRoubles = *benefit;
        else
            fault(Benefit, QStringLiteral("«%1» — нужна сумма льготы в целых рублях").arg(text));
    }
    const QString sum = cell(Sum);
    if (const std::optional<qint64> value = wholeRoubles(sum); value)
        plot.sumRoubles = *value;
    else
        fault(Sum, sum.isEmpty() ? QStringLiteral("не указана")
                                 : QStringLiteral("«%1» — нужна сумма в целых рублях").arg(sum));
}

} // namespace

QList<PlotFigures> readMessage(const QByteArray& bytes, QStringList* faults)
{
    QStringList found;
    QList<int> lines;
    QString error;
    const QList<QStringList> records = CsvText::parse(CsvText::decode(bytes), &lines, &error);
    if (!error.isEmpty()) {
        faults->append(error);
        return {};
    }
    if (records.isEmpty()) {
        faults->append(QStringLiteral("файл пуст: нужна строка заголовка и строки участков"));
        return {};
    }
    const std::array<int, ColumnCount> at = columnsOf(records.first());
    for (int column : {Cadastral, Sum})
        if (at[column] < 0)
            found.append(QStringLiteral("строка %1: нет столбца «%2»").arg(lines.first()).arg(columnName(column)));
    if (!found.isEmpty()) {
        *faults += found;
        return {};
    }

    QList<PlotFigures> plots;
    QHash<QString, int> seen;
    for (qsizetype r = 1; r < records.size(); ++r) {
        const QStringList& record = records.at(r);
        const int line = lines.at(r);
        const auto cell = [&](int column) {
            return at[column] >= 0 && at[column] < record.size() ? record.at(at[column]).trimmed() : QString();
        };
        const auto fault = [&](int column, const QString& what) {
            found.append(QStringLiteral("строка %1, «%2»: %3").arg(line).arg(columnName(column), what));
        };
        PlotFigures plot;
        plot.cadastralNumber = cell(Cadastral);
        if (plot.cadastralNumber.isEmpty())
            fault(Cadastral, QStringLiteral("не указан"));
        else if (const auto first = seen.constFind(plot.cadastralNumber); first != seen.cend())
            fault(Cadastral, QStringLiteral("%1 уже был в строке %2: нужна одна строка на участок")
                                 .arg(plot.cadastralNumber)
                                 .arg(*first));
        else
            seen.insert(plot.cadastralNumber, line);
        readFigures(plot, cell, fault);
        plots.append(plot);
    }
    if (!found.isEmpty()) {
        *faults += found;
        return {};
    }
    return plots;
}

QList<Finding> compare(const QList<PlotFigures>& registerPlots, const QList<PlotFigures>& messagePlots)
{
    QHash<QString, const PlotFigures*> message;
    for (const PlotFigures& plot : messagePlots)
        message.insert(plot.cadastralNumber, &plot);
    QSet<QString> matched;
    QList<Finding> findings;
    for (const PlotFigures& ours : registerPlots) {
        Finding finding;
        finding.cadastralNumber = ours.cadastralNumber;
        finding.registerSum = ours.sumRoubles;
        const PlotFigures* theirs = message.value(ours.cadastralNumber);
        if (!theirs) {
            finding.kind = Finding::Kind::NotInMessage;
            finding.causes.append(QStringLiteral("сообщение не называет участок — возможно, в ЕГРН нет права "
                                                 "учреждения на него"));
            findings.append(finding);
            continue;
        }
        matched.insert(ours.cadastralNumber);
        finding.messageSum = theirs->sumRoubles;
        finding.causes = causes(ours, *theirs);
        const bool sumsEqual = std::llabs(ours.sumRoubles - theirs->sumRoubles) <= SumTolerance;
        if (!sumsEqual && finding.causes.isEmpty())
            finding.causes.append(QStringLiteral("суммы различаются при одинаковых данных — проверьте расчёт"));
        finding.kind = finding.causes.isEmpty() ? Finding::Kind::Equal : Finding::Kind::Different;
        findings.append(finding);
    }
    for (const PlotFigures& theirs : messagePlots) {
        if (matched.contains(theirs.cadastralNumber))
            continue;
        Finding finding;
        finding.kind = Finding::Kind::NotInRegister;
        finding.cadastralNumber = theirs.cadastralNumber;
        finding.messageSum = theirs.sumRoubles;
        finding.causes.append(QStringLiteral("участка нет в реестре — внесите его или сообщите налоговому органу, "
                                             "что права на него нет"));
        findings.append(finding);
    }
    return findings;
}

QByteArray toCsv(const QList<Finding>& findings, int year)
{
    QString text = CsvText::row({QStringLiteral("Сверка с сообщением об исчисленной сумме налога (КНД 1153007) за "
                                                "%1 год")
                                     .arg(year)});
    text += CsvText::row({QStringLiteral("Кадастровый номер"), QStringLiteral("Итог"),
                          QStringLiteral("Сумма по реестру, руб."), QStringLiteral("Сумма по сообщению, руб."),
                          QStringLiteral("Разница, руб."), QStringLiteral("Вероятные причины")});
    for (const Finding& finding : findings) {
        const QString difference = finding.registerSum && finding.messageSum
                                       ? QString::number(*finding.registerSum - *finding.messageSum)
                                       : QString();
        text += CsvText::row({finding.cadastralNumber, kindText(finding.kind), sumText(finding.registerSum),
                              sumText(finding.messageSum), difference, finding.causes.join(QStringLiteral("; "))});
    }
    return CsvText::encode(text);
}

QString toText(const QList<Finding>& findings, int year)
{
    QString text = QStringLiteral("Сверка с сообщением об исчисленной сумме земельного налога за %1 год\n").arg(year);
    int equal = 0;
    qint64 ourTotal = 0;
    qint64 theirTotal = 0;
    for (const Finding& finding : findings) {
        ourTotal += finding.registerSum.value_or(0);
        theirTotal += finding.messageSum.value_or(0);
        if (finding.kind == Finding::Kind::Equal) {
            ++equal;
            continue;
        }
        text += u'\n' + finding.cadastralNumber + QStringLiteral(" — ") + kindText(finding.kind);
        if (finding.registerSum || finding.messageSum)
            text +=
                QStringLiteral(" (реестр: %1, сообщение: %2)")
                    .arg(finding.registerSum ? Amounts::formatRoubles(*finding.registerSum) + QStringLiteral(" руб.")
                                             : QStringLiteral("—"),
                         finding.messageSum ? Amounts::formatRoubles(*finding.messageSum) + QStringLiteral(" руб.")
                                            : QStringLiteral("—"));
        text += u'\n';
        for (const QString& cause : finding.causes)
            text += QStringLiteral("  • ") + cause + u'\n';
    }
    text += QStringLiteral("\nСовпадают: %1 из %2 %3. Итого по реестру %4 руб., по сообщению %5 руб.\n")
                .arg(equal)
                .arg(findings.size())
                // After "из" the noun stands in the genitive: "из 21 участка", "из 22 участков".
                .arg(Plural::form(findings.size(), QStringLiteral("участка"), QStringLiteral("участков"),
                                  QStringLiteral("участков")))
                .arg(Amounts::formatRoubles(ourTotal), Amounts::formatRoubles(theirTotal));
    return text;
}

} // namespace Reconciliation
