#include "RegisterInstitutions.h"

#include "Command.h"
#include "Connection.h"
#include "Recordset.h"

#include <QMap>

#include <algorithm>

namespace RegisterInstitutions {

namespace {

const char* const Parts[] = {"manager", "section", "subsection", "target", "type"};

QString textOf(const QVariant& value)
{
    return value.isNull() ? QString() : value.toString();
}

} // namespace

QList<Institution> list(Connection& connection)
{
    QMap<std::pair<QString, QString>, Institution> found;
    {
        Recordset r = Recordset::open(connection, QStringLiteral("SELECT inn, kpp, min(ul_fullname), count(*) FROM "
                                                                 "[item] GROUP BY inn, kpp"));
        for (; !r.eof(); r.moveNext()) {
            Institution i;
            i.inn = textOf(r.value(0));
            i.kpp = textOf(r.value(1));
            i.name = textOf(r.value(2));
            i.plots = r.value(3).toLongLong();
            found.insert({i.inn, i.kpp}, i);
        }
        r.close();
    }
    Recordset r = Recordset::open(connection, QStringLiteral("SELECT inn, kpp, name, manager, section, subsection, "
                                                             "target, type, source_file, imported_at FROM "
                                                             "[institution_report]"));
    for (; !r.eof(); r.moveNext()) {
        const std::pair<QString, QString> key{textOf(r.value(0)), textOf(r.value(1))};
        Institution& i = found[key];
        i.inn = key.first;
        i.kpp = key.second;
        if (const QString name = textOf(r.value(2)); !name.isEmpty())
            i.name = name;
        for (int n = 0; n < 5; ++n)
            i.classification[std::size_t(n)] = textOf(r.value(3 + n));
        i.sourceFile = textOf(r.value(8));
        i.importedAt = QDateTime::fromString(textOf(r.value(9)), Qt::ISODate);
    }
    r.close();
    return found.values();
}

void recordImport(Connection& connection, const QString& inn, const QString& kpp, const QString& name,
                  const Classification& classification, const QString& sourceFile, const QDateTime& at)
{
    const bool reported =
        std::any_of(classification.begin(), classification.end(), [](const QString& part) { return !part.isEmpty(); });
    const QString when = at.toUTC().toString(Qt::ISODate);
    QString set = QStringLiteral("name = ?, source_file = ?, imported_at = ?");
    QVariantList values = {name, sourceFile, when};
    if (reported) {
        for (const char* part : Parts)
            set += QStringLiteral(", %1 = ?").arg(QLatin1String(part));
        for (const QString& part : classification)
            values << part;
    }
    Command update(connection, QStringLiteral("UPDATE [institution_report] SET %1 WHERE inn = ? AND kpp = ?").arg(set));
    int n = 0;
    for (const QVariant& value : std::as_const(values))
        update.setParameter(n++, value);
    update.setParameter(n++, inn);
    update.setParameter(n, kpp);
    if (update.execute() > 0)
        return;
    Command insert(connection, QStringLiteral("INSERT INTO [institution_report] (inn, kpp, name, manager, section, "
                                              "subsection, target, type, source_file, imported_at) VALUES (?, ?, ?, "
                                              "?, ?, ?, ?, ?, ?, ?)"));
    const QVariantList row = {inn,
                              kpp,
                              name,
                              classification[0],
                              classification[1],
                              classification[2],
                              classification[3],
                              classification[4],
                              sourceFile,
                              when};
    for (int i = 0; i < row.size(); ++i)
        insert.setParameter(i, row.at(i));
    insert.execute();
}

QString classificationText(const Classification& classification)
{
    QStringList parts;
    for (const QString& part : classification)
        if (!part.isEmpty())
            parts << part;
    return parts.join(QStringLiteral("; "));
}

} // namespace RegisterInstitutions
