#pragma once

#include "Connection.h"
#include "Recordset.h"
#include "RegisterLocation.h"

#include <QString>
#include <QVariant>

#include <memory>

// The data-access object. Every window, record, parameters object, checker and output
// owns one, and each opens its own connection to the register when it is created, at the
// RegisterLocation it is handed (and hands that on to what it makes: `location`);
// `Connect` gives that connection to queries and commands, `Kill` closes it. It also
// gives the reference lists and the name-to-code lookups.
//
// Every list reads the database anew; names are always bound as parameters.
class DAL
{
public:
    static constexpr const char* FileName = "Vordane.db";

    // Opens the connection with the process's password to the register at `location`;
    // throws DbError.
    explicit DAL(const RegisterLocation& location);
    // The same at the register the process is configured for in the current folder
    // (RegisterLocation::resolve): for the tools and tests that work in that folder. The
    // programs resolve the location once and hand it down instead.
    DAL();
    ~DAL();
    Q_DISABLE_COPY_MOVE(DAL)

    Connection& Connect();
    // Where this object's register lives: what the objects made for its owner are made from.
    const RegisterLocation& location() const noexcept { return m_location; }
    // The data source of the connection, built anew at each call. It carries no password:
    // the password reaches the engine through its key interface only.
    QString ConnectionString() const;
    // The path of the data file for the current directory.
    static QString DataFile();
    // The data file with every symbolic link on its way resolved (realpath): the file
    // whose side files (-wal, -shm, -journal) the engine keeps, and the one a replacement
    // writes beside and renames over, so that a linked register stays one register. The
    // file yet to be made, its folder resolved and its name as it stands.
    static QString RealDataFile();
    // `path` resolved the same way.
    static QString realPath(const QString& path);

    Recordset TargetList();
    QVariant TypeCode(const QString& type_name);
    Recordset TypeList();
    Recordset SectionList();
    QVariant SectionCode(const QString& section_name);
    Recordset SubSectionList(const QString& section_name);
    QVariant SubSectionCode(const QString& subsection_name, const QString& section_name);
    Recordset ManagerList();
    QVariant ManagerCode(const QString& manager_name);
    QVariant TargetCode(const QString& target_name);
    Recordset RegionList();
    QVariant RegionCode(const QString& region_name);
    Recordset CategoryList();
    Recordset RightTypeList();
    Recordset AbbreviationList();

    void Kill() noexcept;
    bool isOpen() const noexcept;

private:
    QString SectionPrefix(const QString& section_name);
    QVariant firstCode(const QString& sql, const QVariantList& params);

    RegisterLocation m_location;
    std::unique_ptr<Connection> m_connection;
};
