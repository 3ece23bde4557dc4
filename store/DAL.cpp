#include "DAL.h"

#include "Backend.h"
#include "DatabaseKey.h"
#include "DbError.h"
#include "ErrorCodes.h"
#include "History.h"
#include "RegisterLocation.h"
#include "SchemaUpgrade.h"
#include "Values.h"

#include <QFileInfo>

DAL::DAL() : DAL(RegisterLocation::resolve()) {}

DAL::DAL(const RegisterLocation& location)
    : m_location(location), m_connection(location.connect(DatabaseKey::password()))
{
    SchemaUpgrade::apply(*m_connection);
    History::attach(*m_connection);
}

DAL::~DAL() = default;

QString DAL::DataFile()
{
    // One separator joins the directory and the name, whatever the directory ends with.
    return currentDirectory() + u'/' + QLatin1String(FileName);
}

QString DAL::RealDataFile()
{
    return realPath(DataFile());
}

QString DAL::realPath(const QString& path)
{
    const QFileInfo file(path);
    if (QString real = file.canonicalFilePath(); !real.isEmpty())
        return real;
    // A file yet to be made (a side file, a copy): its folder resolved, its name as given.
    if (const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath(); !folder.isEmpty())
        return folder + u'/' + file.fileName();
    return file.absoluteFilePath();
}

Connection& DAL::Connect()
{
    if (!m_connection->isOpen())
        throw DbError(ErrorCode::ConnectionClosed, QStringLiteral("Соединение с базой данных уже закрыто"));
    return *m_connection;
}

QString DAL::ConnectionString() const
{
    if (!m_connection->backend().has(Backend::Feature::File))
        return QStringLiteral("Server=") + m_connection->path();
    return QStringLiteral("Data Source=") + DataFile();
}

void DAL::Kill() noexcept
{
    m_connection->close();
}

bool DAL::isOpen() const noexcept
{
    return m_connection->isOpen();
}

QVariant DAL::firstCode(const QString& sql, const QVariantList& params)
{
    Recordset rows = Recordset::open(Connect(), sql, params);
    if (rows.eof())
        return QString();
    return rows.value(QStringLiteral("code"));
}

Recordset DAL::TargetList()
{
    return Recordset::open(Connect(), QStringLiteral("SELECT * FROM [r$target] ORDER BY name COLLATE RUSSIAN"));
}

QVariant DAL::TypeCode(const QString& type_name)
{
    // No shortcut for the empty name: a row whose name is empty is found like any other.
    return firstCode(QStringLiteral("SELECT * FROM [r$type] WHERE [name] = ? ORDER BY [name] COLLATE RUSSIAN"),
                     {type_name});
}

Recordset DAL::TypeList()
{
    return Recordset::open(Connect(), QStringLiteral("SELECT * FROM [r$type] ORDER BY name COLLATE RUSSIAN"));
}

Recordset DAL::SectionList()
{
    return Recordset::open(
        Connect(), QStringLiteral("SELECT * FROM [r$section] WHERE [code] like '%00' ORDER BY name COLLATE RUSSIAN"));
}

QVariant DAL::SectionCode(const QString& section_name)
{
    if (section_name.isEmpty())
        return QString();
    return firstCode(QStringLiteral("SELECT * FROM [r$section] WHERE [name] = ? ORDER BY [name] COLLATE RUSSIAN"),
                     {section_name});
}

QString DAL::SectionPrefix(const QString& section_name)
{
    Recordset rows = Recordset::open(
        Connect(), QStringLiteral("SELECT * FROM [r$section] WHERE [name] = ? ORDER BY [name] COLLATE RUSSIAN"),
        {section_name});
    if (rows.eof())
        return QString();
    const QVariant code = rows.value(QStringLiteral("code"));
    if (code.isNull())
        throw DbError(ErrorCode::MissingValue,
                      QStringLiteral("У раздела «%1» в справочнике разделов нет кода").arg(section_name));
    return code.toString().left(2);
}

Recordset DAL::SubSectionList(const QString& section_name)
{
    if (section_name.isEmpty())
        return Recordset();
    const QString prefix = SectionPrefix(section_name);
    if (prefix.isEmpty())
        return Recordset();
    // The prefix is compared literally: a code may hold characters that LIKE would treat
    // as wildcards.
    return Recordset::open(
        Connect(),
        QStringLiteral(
            "SELECT * FROM [r$section] WHERE substr([code], 1, ?) = ? AND [code] <> ? ORDER BY [name] COLLATE RUSSIAN"),
        {prefix.size(), prefix, prefix + QStringLiteral("00")});
}

QVariant DAL::SubSectionCode(const QString& subsection_name, const QString& section_name)
{
    const QString prefix = SectionPrefix(section_name);
    if (subsection_name.isEmpty() || prefix.isEmpty())
        return QString();
    return firstCode(
        QStringLiteral(
            "SELECT * FROM [r$section] WHERE [name] = ? AND substr([code], 1, ?) = ? ORDER BY [name] COLLATE RUSSIAN"),
        {subsection_name, prefix.size(), prefix});
}

Recordset DAL::ManagerList()
{
    return Recordset::open(Connect(), QStringLiteral("SELECT * FROM [r$manager] ORDER BY name COLLATE RUSSIAN"));
}

QVariant DAL::ManagerCode(const QString& manager_name)
{
    if (manager_name.isEmpty())
        return QString();
    return firstCode(QStringLiteral("SELECT * FROM [r$manager] WHERE [name] = ? ORDER BY [name] COLLATE RUSSIAN"),
                     {manager_name});
}

QVariant DAL::TargetCode(const QString& target_name)
{
    if (target_name.isEmpty())
        return QString();
    return firstCode(QStringLiteral("SELECT * FROM [r$target] WHERE [name] = ? ORDER BY [name] COLLATE RUSSIAN"),
                     {target_name});
}

Recordset DAL::RegionList()
{
    return Recordset::open(Connect(), QStringLiteral("SELECT * FROM [r$region] ORDER BY name COLLATE RUSSIAN"));
}

QVariant DAL::RegionCode(const QString& region_name)
{
    if (region_name.isEmpty())
        return QString();
    return firstCode(QStringLiteral("SELECT * FROM [r$region] WHERE [name] = ? ORDER BY [name] COLLATE RUSSIAN"),
                     {region_name});
}

Recordset DAL::CategoryList()
{
    return Recordset::open(Connect(), QStringLiteral("SELECT * FROM [r$category] ORDER BY name COLLATE RUSSIAN"));
}

Recordset DAL::RightTypeList()
{
    return Recordset::open(Connect(), QStringLiteral("SELECT * FROM [r$right_type] ORDER BY name COLLATE RUSSIAN"));
}

Recordset DAL::AbbreviationList()
{
    return Recordset::open(Connect(), QStringLiteral("SELECT * FROM [r$abbreviation] ORDER BY name COLLATE RUSSIAN"));
}
