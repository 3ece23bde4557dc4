#include "Database.h"

#include "Command.h"
#include "Connection.h"
#include "DbError.h"
#include "ErrorCodes.h"
#include "History.h"
#include "Owners.h"
#include "Transaction.h"

#include <QFile>

// Resources of a static library are registered by hand; this must stand outside any namespace.
static void initDataResources()
{
    Q_INIT_RESOURCE(data);
}

namespace {

void initResources()
{
    initDataResources();
}

QString resourceText(const QString& name)
{
    initResources();
    QFile file(QStringLiteral(":/vordane/") + name);
    if (!file.open(QIODevice::ReadOnly))
        throw DbError(ErrorCode::DataError, QStringLiteral("Нет встроенного файла данных %1").arg(name));
    return QString::fromUtf8(file.readAll());
}

void loadReferenceTable(Connection& connection, const Database::ReferenceTable& table)
{
    const QString text = resourceText(QStringLiteral("reference/") + QLatin1String(table.file));
    Command insert(connection,
                   QStringLiteral("INSERT INTO [%1] (code, name) VALUES (?, ?)").arg(QLatin1String(table.table)));
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // line 0 is the header
        const QString& line = lines.at(i);
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(u'\t');
        if (fields.size() != 2)
            throw DbError(ErrorCode::DataError,
                          QStringLiteral("Строка %1 справочника %2 повреждена").arg(i + 1).arg(table.file));
        insert.setParameter(0, fields.at(0));
        insert.setParameter(1, fields.at(1));
        insert.execute();
    }
}

} // namespace

namespace Database {

const QList<ReferenceTable>& referenceTables()
{
    static const QList<ReferenceTable> tables = {
        {"r$region", "region.tsv"},         {"r$category", "category.tsv"},
        {"r$right_type", "right_type.tsv"}, {"r$abbreviation", "abbreviation.tsv"},
        {"r$manager", "manager.tsv"},       {"r$section", "section.tsv"},
        {"r$target", "target.tsv"},         {"r$type", "type.tsv"},
    };
    return tables;
}

void removeWithSideFiles(const QString& path)
{
    QFile::remove(path);
    for (const char* suffix : SideFileSuffixes)
        QFile::remove(path + QLatin1String(suffix));
}

QString schemaSql()
{
    return resourceText(QStringLiteral("schema.sql")) + u'\n' + taxSchemaSql();
}

QString serverSchemaSql()
{
    return resourceText(QStringLiteral("pg/schema.sql")) + u'\n' + serverChangeLogSql() + u'\n' + serverTaxSchemaSql() +
           u'\n' + serverHistorySchemaSql();
}

QString serverChangeLogSql()
{
    return resourceText(QStringLiteral("pg/change_log.sql"));
}

QString serverHistorySchemaSql()
{
    return resourceText(QStringLiteral("pg/history_schema.sql"));
}

QString taxSchemaSql()
{
    return resourceText(QStringLiteral("tax_schema.sql"));
}

QString serverTaxSchemaSql()
{
    return resourceText(QStringLiteral("pg/tax_schema.sql"));
}

QString referenceText(const QString& file)
{
    return resourceText(QStringLiteral("reference/") + file);
}

QString serverOperatorsSql()
{
    return resourceText(QStringLiteral("pg/operator.sql"));
}

QString defaultXmlTemplate()
{
    return resourceText(QStringLiteral("templates/xml.xml"));
}

QString defaultXmlItemTemplate()
{
    return resourceText(QStringLiteral("templates/xml_item.xml"));
}

void fill(Connection& connection)
{
    for (const ReferenceTable& table : referenceTables())
        loadReferenceTable(connection, table);
    Command parameter(connection, QStringLiteral("INSERT INTO [parameters] (name, value) VALUES (?, ?)"));
    const std::pair<const char*, QString> rows[] = {
        {"manager", QString()},
        {"section", QString()},
        {"subsection", QString()},
        {"target", QString()},
        {"type", QString()},
        {"xml", defaultXmlTemplate()},
        {"xml_item", defaultXmlItemTemplate()},
    };
    for (const auto& [name, value] : rows) {
        parameter.setParameter(0, QString::fromLatin1(name));
        parameter.setParameter(1, value);
        parameter.execute();
    }
}

void create(const QString& path, const QString& password)
{
    const QString schema = schemaSql(); // before the file exists: a missing resource leaves nothing behind
    {
        Connection probe(path, password, Connection::Mode::CreateNew);
        try {
            probe.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            Transaction creating(probe);
            probe.exec(schema);
            fill(probe);
            // Made from the tables as they stand; the history begins with the first change.
            probe.exec(History::fileSchemaSql(probe));
            probe.exec(History::fileBeginningSql());
            creating.commit();
        } catch (...) {
            probe.close();
            removeWithSideFiles(path);
            throw;
        }
    }
}

} // namespace Database
