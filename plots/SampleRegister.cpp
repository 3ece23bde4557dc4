#include "SampleRegister.h"

#include "PlotItem.h"

#include "ControlDigits.h"

#include "Command.h"
#include "Connection.h"
#include "DbError.h"
#include "ErrorCodes.h"
#include "Recordset.h"

#include <QDate>
#include <QRandomGenerator>
#include <QStringList>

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

// A cadastral number of today's form ("16:50:011105:1234": a quarter of six or seven
// digits, a plot number of one to four) on odd plots, of the older form on even ones.
QString cadastralNumber(QRandomGenerator& random, const QString& code, int plot)
{
    if (plot % 2 == 1)
        return QStringLiteral("%1:%2:%3:%4")
            .arg(code, digits(random, 2), digits(random, 6 + random.bounded(2)),
                 QString::number(random.bounded(1, 10000)));
    return QStringLiteral("%1:%2:%3 %4 %5:%6")
        .arg(code, digits(random, 2), digits(random, 2), digits(random, 2), digits(random, 2), digits(random, 4));
}

const QStringList Formations = {QStringLiteral("г. Казань"), QStringLiteral("Зеленодольский муниципальный район"),
                                QStringLiteral("г. Набережные Челны"),
                                QStringLiteral("Лаишевский муниципальный район")};
const QStringList Streets = {QStringLiteral("ул. Ленина"), QStringLiteral("ул. Гагарина"), QStringLiteral("пр. Победы"),
                             QStringLiteral("ул. Садовая")};
const QStringList Names = {QStringLiteral("Государственное бюджетное учреждение здравоохранения «Городская больница"),
                           QStringLiteral("Государственное автономное учреждение культуры «Музей"),
                           QStringLiteral("Муниципальное бюджетное общеобразовательное учреждение «Средняя школа")};

bool registerEmpty(Connection& connection)
{
    return Recordset::open(connection, QStringLiteral("SELECT * FROM [item] LIMIT 1")).eof();
}

enum class Into { AnyRegister, EmptyRegister };

// The plots, in one immediate transaction: it takes the write lock at once, so nothing
// writes between the test of an empty register and the inserts.
bool insertPlots(Connection& connection, int count, int incompleteEvery, Into into)
{
    const auto regions = referenceRows(connection, QStringLiteral("r$region"));
    const auto categories = referenceRows(connection, QStringLiteral("r$category"));
    const auto rights = referenceRows(connection, QStringLiteral("r$right_type"));
    QRandomGenerator random(20261222);
    connection.exec(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        if (into == Into::EmptyRegister) {
            if (!registerEmpty(connection)) {
                connection.exec(QStringLiteral("ROLLBACK"));
                return false;
            }
            SampleRegister::setClassification(connection);
        }
        Command insert(connection, PlotItem::InsertStatement());
        for (int i = 1; i <= count; ++i) {
            const auto& [code, region] = regions.at(random.bounded(int(regions.size())));
            const bool incomplete = incompleteEvery > 0 && i % incompleteEvery == 0;
            const double square = double(random.bounded(100, 500000)) / 10.0;
            const QVariantList values = {
                region,
                Formations.at(random.bounded(int(Formations.size()))),
                QStringLiteral("%1, д. %2").arg(Streets.at(random.bounded(int(Streets.size())))).arg(i % 200 + 1),
                QStringLiteral("%1 № %2»").arg(Names.at(random.bounded(int(Names.size())))).arg(i),
                withControlDigit(random, ControlDigits::Kind::Inn, code),
                incomplete ? QString() : code + digits(random, 2) + QStringLiteral("01001"),
                // A legal entity's record ("1"), the year, the region.
                withControlDigit(random, ControlDigits::Kind::Ogrn,
                                 QStringLiteral("1%1%2").arg(2 + i % 24, 2, 10, QChar(u'0')).arg(code)),
                QStringLiteral("75"),
                QStringLiteral("85.11"),
                withControlDigit(random, ControlDigits::Kind::Okpo, QString()),
                digits(random, 11),
                cadastralNumber(random, code, i),
                QString(),
                categories.at(1 + random.bounded(int(categories.size()) - 1)).second,
                QStringLiteral("Для размещения объектов здравоохранения"),
                rights.at(3).second,
                100.0,
                QStringLiteral("Свидетельство о государственной регистрации права"),
                QDate(2005, 1, 1).addDays(random.bounded(6000)),
                QStringLiteral("%1-%2/%3").arg(code).arg(i).arg(2000 + i % 25),
                square,
                incomplete ? QVariant() : QVariant(double(random.bounded(10, 1500000)) / 100.0),
                QStringLiteral("Здание больницы\r\nГараж"),
                1.5,
                digits(random, 5),
                incomplete ? 0 : 1,
            };
            for (int p = 0; p < values.size(); ++p)
                insert.setParameter(p, values.at(p));
            insert.execute();
        }
        connection.exec(QStringLiteral("COMMIT"));
    } catch (...) {
        connection.exec(QStringLiteral("ROLLBACK"));
        throw;
    }
    return true;
}

} // namespace

namespace SampleRegister {

void addPlots(Connection& connection, int count, int incompleteEvery)
{
    insertPlots(connection, count, incompleteEvery, Into::AnyRegister);
}

bool addToEmptyRegister(Connection& connection, int count, int incompleteEvery)
{
    return insertPlots(connection, count, incompleteEvery, Into::EmptyRegister);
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
