#include "SampleRegister.h"

#include "PlotItem.h"
#include "PlotStore.h"

#include "ControlDigits.h"

#include "Command.h"
#include "Connection.h"
#include "Database.h"
#include "DbError.h"
#include "ErrorCodes.h"
#include "Recordset.h"
#include "Transaction.h"

#include <QDate>
#include <QRandomGenerator>
#include <QStringList>

#include <cmath>

namespace {

QList<std::pair<QString, QString>> referenceRows(Connection& connection, const QString& table)
{
    QList<std::pair<QString, QString>> rows;
    for (Recordset r = Recordset::open(connection, QStringLiteral("SELECT * FROM [%1] ORDER BY [code]").arg(table));
         !r.eof(); r.moveNext())
        rows.append({r.value(QStringLiteral("code")).toString(), r.value(QStringLiteral("name")).toString()});
    if (rows.isEmpty())
        throw DbError(ErrorCode::DataError, QStringLiteral("Справочник %1 пуст").arg(table));
    return rows;
}

QString digits(QRandomGenerator& random, int n)
{
    QString text;
    text.reserve(n);
    for (int i = 0; i < n; ++i)
        text.append(QChar(u'0' + random.bounded(10)));
    return text;
}

// `leading` followed by random digits and the control digit that `kind` calls for.
QString withControlDigit(QRandomGenerator& random, ControlDigits::Kind kind, const QString& leading)
{
    const QString body = leading + digits(random, ControlDigits::length(kind) - 1 - int(leading.size()));
    return body + QChar(u'0' + ControlDigits::controlDigit(kind, body));
}

// A cadastral number in the plot's district ("22:12": region, district) of today's form
// ("22:12:011105:1234": a quarter of six or seven digits, a plot number of one to four) on
// odd plots, of the older form on even ones.
QString cadastralNumber(QRandomGenerator& random, const QString& district, int plot)
{
    if (plot % 2 == 1)
        return QStringLiteral("%1:%2:%3")
            .arg(district, digits(random, 6 + random.bounded(2)), QString::number(random.bounded(1, 10000)));
    return QStringLiteral("%1:%2 %3 %4:%5")
        .arg(district, digits(random, 2), digits(random, 2), digits(random, 2), digits(random, 4));
}

// One institution's identifiers, the same on each of its plots.
struct Identifiers
{
    QString inn, kpp, ogrn, okpo;
};

Identifiers identifiersOf(QRandomGenerator& random, const QString& region, const QString& taxOffice, int year)
{
    return {
        withControlDigit(random, ControlDigits::Kind::Inn, region),
        taxOffice + QStringLiteral("01001"),
        // A legal entity's record ("1"), the year, the region.
        withControlDigit(random, ControlDigits::Kind::Ogrn,
                         QStringLiteral("1%1%2").arg(year % 100, 2, 10, QChar(u'0')).arg(region)),
        withControlDigit(random, ControlDigits::Kind::Okpo, QString()),
    };
}

QString referenceName(Connection& connection, const QString& table, const QString& code)
{
    for (const auto& [rowCode, name] : referenceRows(connection, table))
        if (rowCode == code)
            return name;
    throw DbError(ErrorCode::DataError, QStringLiteral("В справочнике %1 нет кода %2").arg(table, code));
}

// The specific value of the plot's cadastral value, roubles per square metre to the kopeck,
// as the field stores it.
double specificValue(QString value, double square)
{
    value.remove(u' ');
    value.replace(u',', u'.');
    return std::round(value.toDouble() / square * 100.0) / 100.0;
}

enum class Into { AnyRegister, EmptyRegister };

// The plots, in one immediate transaction: it takes the write lock at once, so nothing
// writes between the test of an empty register and the inserts. Longer than a function
// should be for the one list of a plot's 26 values, which reads best in column order.
bool insertPlots(Connection& connection, int count, int incompleteEvery, Into into,
                 const std::function<void(Connection&)>& alsoWrite = {})
{
    // The plots of an institution in its villages: all in the lands of settlements.
    const QString settlements = referenceName(connection, QStringLiteral("r$category"), QStringLiteral("003002000000"));
    const auto rights = referenceRows(connection, QStringLiteral("r$right_type"));
    const auto plots = SampleRegister::table(QStringLiteral("demo_plots.tsv"));
    QHash<QString, QHash<QString, QString>> places;
    for (const auto& place : SampleRegister::table(QStringLiteral("demo_municipalities.tsv")))
        places.insert(place.value(QStringLiteral("oktmo")), place);
    QHash<QString, QString> regions;
    for (const auto& place : std::as_const(places))
        regions.insert(place.value(QStringLiteral("region")),
                       referenceName(connection, QStringLiteral("r$region"), place.value(QStringLiteral("region"))));
    QHash<QString, Identifiers> institutions;
    QRandomGenerator random(20261222);
    Transaction writing(connection, Transaction::Kind::Immediate);
    {
        if (into == Into::EmptyRegister) {
            if (!PlotStore::isEmpty(connection)) {
                writing.rollback();
                return false;
            }
            SampleRegister::setClassification(connection);
        }
        Command insert(connection, PlotStore::insertStatement());
        for (int i = 1; i <= count; ++i) {
            const auto& plot = plots.at((i - 1) % plots.size());
            const auto place = places.find(plot.value(QStringLiteral("oktmo")));
            if (place == places.end())
                throw DbError(ErrorCode::DataError, QStringLiteral("demo_plots.tsv: нет муниципального образования %1")
                                                        .arg(plot.value(QStringLiteral("oktmo"))));
            const QString code = place->value(QStringLiteral("region"));
            const QString name = plot.value(QStringLiteral("name"));
            auto institution = institutions.find(name);
            if (institution == institutions.end())
                institution =
                    institutions.insert(name, identifiersOf(random, code, place->value(QStringLiteral("tax_office")),
                                                            2002 + int(institutions.size()) % 20));
            const bool incomplete = incompleteEvery > 0 && i % incompleteEvery == 0;
            const double square = plot.value(QStringLiteral("square")).toDouble();
            const QString rightFrom = plot.value(QStringLiteral("right_from"));
            const QString share = plot.value(QStringLiteral("share"));
            const QVariantList values = {
                regions.value(code),
                place->value(QStringLiteral("name")),
                plot.value(QStringLiteral("reference")),
                name,
                institution->inn,
                incomplete ? QString() : institution->kpp,
                institution->ogrn,
                plot.value(QStringLiteral("okopf")),
                plot.value(QStringLiteral("okved")),
                institution->okpo,
                place->value(QStringLiteral("okato")),
                cadastralNumber(random, place->value(QStringLiteral("cadastral_district")), i),
                QString(),
                settlements,
                plot.value(QStringLiteral("use")),
                rights.at(3).second,
                share == u"1/2" ? 50.0 : 100.0,
                QStringLiteral("Выписка из Единого государственного реестра недвижимости"),
                rightFrom.isEmpty() ? QDate(2005, 1, 1).addDays(random.bounded(6000))
                                    : QDate::fromString(rightFrom, QStringLiteral("dd.MM.yyyy")),
                QStringLiteral("%1/%2-%3").arg(code).arg(i).arg(2005 + i % 20),
                square,
                incomplete ? QVariant() : QVariant(specificValue(plot.value(QStringLiteral("value_2027")), square)),
                QStringLiteral("Здание\r\nГараж"),
                1.5,
                digits(random, 5),
                incomplete ? 0 : 1,
            };
            for (int p = 0; p < values.size(); ++p)
                insert.setParameter(p, values.at(p));
            insert.execute();
        }
        if (alsoWrite)
            alsoWrite(connection);
        writing.commit();
    }
    return true;
}

} // namespace

namespace SampleRegister {

void addPlots(Connection& connection, int count, int incompleteEvery)
{
    insertPlots(connection, count, incompleteEvery, Into::AnyRegister);
}

bool addToEmptyRegister(Connection& connection, int count, int incompleteEvery,
                        const std::function<void(Connection&)>& alsoWrite)
{
    return insertPlots(connection, count, incompleteEvery, Into::EmptyRegister, alsoWrite);
}

QList<QHash<QString, QString>> table(const QString& file)
{
    const QStringList lines = Database::referenceText(file).split(u'\n', Qt::SkipEmptyParts);
    if (lines.size() < 2)
        throw DbError(ErrorCode::DataError, QStringLiteral("Таблица %1 пуста").arg(file));
    const QStringList header = lines.first().split(u'\t');
    QList<QHash<QString, QString>> rows;
    for (qsizetype n = 1; n < lines.size(); ++n) {
        const QStringList fields = lines.at(n).split(u'\t');
        if (fields.size() != header.size())
            throw DbError(ErrorCode::DataError, QStringLiteral("%1, строка %2: полей %3 вместо %4")
                                                    .arg(file)
                                                    .arg(n + 1)
                                                    .arg(fields.size())
                                                    .arg(header.size()));
        QHash<QString, QString> row;
        for (qsizetype c = 0; c < header.size(); ++c)
            row.insert(header.at(c), fields.at(c));
        rows.append(row);
    }
    return rows;
}

void setClassification(Connection& connection)
{
    const auto first = [&](const QString& sql) {
        Recordset r = Recordset::open(connection, sql);
        if (r.eof())
            throw DbError(ErrorCode::DataError, QStringLiteral("Справочник бюджетной классификации пуст"));
        return r.value(QStringLiteral("name")).toString();
    };
    const QString section = first(QStringLiteral("SELECT * FROM [r$section] WHERE [code] = '0900'"));
    const std::pair<QString, QString> values[] = {
        {QStringLiteral("manager"), first(QStringLiteral("SELECT * FROM [r$manager] WHERE [code] = '056'"))},
        {QStringLiteral("section"), section},
        {QStringLiteral("subsection"), first(QStringLiteral("SELECT * FROM [r$section] WHERE [code] = '0901'"))},
        {QStringLiteral("target"), first(QStringLiteral("SELECT * FROM [r$target] ORDER BY [code]"))},
        {QStringLiteral("type"), first(QStringLiteral("SELECT * FROM [r$type] WHERE [code] = '611'"))},
    };
    Command update(connection, QStringLiteral("UPDATE [parameters] SET [value] = ? WHERE [name] = ?"));
    for (const auto& [name, value] : values) {
        update.setParameter(0, value);
        update.setParameter(1, name);
        update.execute();
    }
}

} // namespace SampleRegister
