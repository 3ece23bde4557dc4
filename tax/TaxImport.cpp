#include "TaxImport.h"

#include "TaxFields.h"
#include "TaxRules.h"
#include "TaxStore.h"

#include "Connection.h"
#include "DbError.h"
#include "Recordset.h"
#include "Transaction.h"

#include <QDate>
#include <QHash>
#include <QStringDecoder>

namespace TaxImport {

namespace {

// The rows of a list with their line numbers; a header row of `header` is left out.
QList<std::pair<int, QStringList>> rows(const QByteArray& csv, const QStringList& header, QStringList& problems)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(csv.startsWith("\xEF\xBB\xBF") ? csv.mid(3) : csv);
    if (decoder.hasError()) {
        problems << QStringLiteral("файл не в кодировке UTF-8");
        return {};
    }
    QList<std::pair<int, QStringList>> result;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        QStringList fields = splitRow(line);
        for (QString& f : fields)
            f = f.trimmed();
        if (result.isEmpty() && i == 0 && fields == header)
            continue;
        if (fields.size() != header.size()) {
            problems << QStringLiteral("строка %1: нужно %2 поля через «;» (%3), а их %4")
                            .arg(i + 1)
                            .arg(header.size())
                            .arg(header.join(u';'))
                            .arg(fields.size());
            continue;
        }
        result.append({int(i + 1), fields});
    }
    return result;
}

QDate readDate(const QString& text)
{
    const QDate date = QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
    return date.isValid() ? date : QDate();
}

} // namespace

QStringList splitRow(const QString& line)
{
    QStringList fields;
    QString current;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == u'"' && i + 1 < line.size() && line.at(i + 1) == u'"') {
                current += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u';') {
            fields << current;
            current.clear();
        } else {
            current += c;
        }
    }
    fields << current;
    return fields;
}

Report importValues(Connection& connection, const QByteArray& csv, bool dryRun)
{
    Report report;
    const QList<std::pair<int, QStringList>> list = rows(csv,
                                                         {QStringLiteral("cadastral_number"), QStringLiteral("value"),
                                                          QStringLiteral("applies_from"), QStringLiteral("ground")},
                                                         report.problems);
    // The plots by cadastral number: a number may name several plots (shares of one plot).
    QHash<QString, QList<qint64>> plots;
    for (Recordset r = Recordset::open(connection, QStringLiteral("SELECT item_id, cadastral_number FROM [item]"));
         !r.eof(); r.moveNext())
        plots[r.value(1).toString().trimmed()].append(r.value(0).toLongLong());
    struct Row
    {
        int line;
        QString number;
        Tax::CadastralValue value;
    };
    QList<Row> accepted;
    for (const auto& [line, f] : list) {
        QStringList wrong;
        if (!plots.contains(f.at(0)))
            wrong << QStringLiteral("в реестре нет участка с кадастровым номером «%1»").arg(f.at(0));
        const std::optional<Exact> value = Exact::fromDecimal(f.at(1));
        if (!value || value->isNegative())
            wrong << QStringLiteral("стоимость «%1» не читается (рубли с десятичной запятой или точкой)").arg(f.at(1));
        const QDate from = readDate(f.at(2));
        if (!from.isValid())
            wrong << QStringLiteral("дата «%1» не читается (ДД.ММ.ГГГГ)").arg(f.at(2));
        const std::optional<Tax::ValueGround> ground = Tax::groundFromName(f.at(3));
        if (!ground)
            wrong << QStringLiteral("основание «%1» не из valuation, correction, market, characteristics").arg(f.at(3));
        if (!wrong.isEmpty()) {
            report.problems << QStringLiteral("строка %1: %2").arg(line).arg(wrong.join(QStringLiteral("; ")));
            continue;
        }
        accepted.append({line, f.at(0), {0, *value, from, *ground}});
    }
    if (!report.ok())
        return report;
    // A dry run is rolled back with the transaction.
    Transaction writing(connection, Transaction::Kind::Immediate);
    {
        for (const Row& row : std::as_const(accepted)) {
            for (const qint64 id : plots.value(row.number)) {
                if (TaxStore::addValue(connection, id, row.value))
                    report.changes << QStringLiteral("участок %1 (%2): %3 руб. с %4, %5")
                                          .arg(id)
                                          .arg(row.number, row.value.value.toFixed(2),
                                               row.value.appliesFrom.toString(QStringLiteral("dd.MM.yyyy")),
                                               Tax::groundCaption(row.value.ground));
                else
                    ++report.unchanged;
            }
        }
        if (!dryRun)
            writing.commit();
    }
    return report;
}

Report importMunicipalities(Connection& connection, const QByteArray& csv, bool dryRun)
{
    Report report;
    const QList<std::pair<int, QStringList>> list =
        rows(csv, {QStringLiteral("oktmo"), QStringLiteral("name"), QStringLiteral("kbk"), QStringLiteral("advances")},
             report.problems);
    QList<Tax::Municipality> accepted;
    QHash<QString, int> seen;
    for (const auto& [line, f] : list) {
        QStringList wrong;
        const TaxFields::Finding oktmo = TaxFields::checkOktmo(f.at(0));
        if (oktmo.state != TaxFields::State::Valid)
            wrong << QStringLiteral("ОКТМО «%1»: 8 или 11 цифр").arg(f.at(0));
        else if (seen.contains(f.at(0)))
            wrong << QStringLiteral("ОКТМО %1 уже был в строке %2").arg(f.at(0)).arg(seen.value(f.at(0)));
        const QString kbk = QString(f.at(2)).remove(u' ');
        const TaxFields::Finding code = TaxFields::checkKbk(kbk);
        if (code.state != TaxFields::State::Valid)
            wrong << QStringLiteral("КБК «%1» не из перечня КБК земельного налога организаций").arg(f.at(2));
        if (f.at(3) != u"1" && f.at(3) != u"0")
            wrong << QStringLiteral("advances «%1»: 1 (авансы уплачиваются) или 0").arg(f.at(3));
        if (!wrong.isEmpty()) {
            report.problems << QStringLiteral("строка %1: %2").arg(line).arg(wrong.join(QStringLiteral("; ")));
            continue;
        }
        seen.insert(f.at(0), line);
        accepted.append({f.at(0), f.at(1), kbk, f.at(3) == u"1"});
    }
    if (!report.ok())
        return report;
    // A dry run is rolled back with the transaction.
    Transaction writing(connection, Transaction::Kind::Immediate);
    {
        for (const Tax::Municipality& m : std::as_const(accepted)) {
            const std::optional<Tax::Municipality> before = TaxStore::municipality(connection, m.oktmo);
            if (before && before->name == m.name && before->kbk == m.kbk && before->advances == m.advances) {
                ++report.unchanged;
                continue;
            }
            TaxStore::saveMunicipality(connection, m);
            report.changes << QStringLiteral("%1 %2: КБК %3, авансы %4")
                                  .arg(before ? QStringLiteral("изменено") : QStringLiteral("добавлено"), m.oktmo,
                                       m.kbk,
                                       m.advances ? QStringLiteral("уплачиваются") : QStringLiteral("не уплачиваются"));
        }
        if (!dryRun)
            writing.commit();
    }
    return report;
}

} // namespace TaxImport
