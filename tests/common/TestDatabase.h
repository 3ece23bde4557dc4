#pragma once

// A fresh encrypted Vordane database in a temporary folder that is the current
// directory while the fixture lives: what every database test starts from.

#include "Command.h"
#include "DAL.h"
#include "Database.h"
#include "DatabaseKey.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantList>

class TestDatabase
{
public:
    static constexpr const char* Password = "Test-pass 12";

    explicit TestDatabase(bool create = true) : m_previous(QDir::currentPath())
    {
        QVERIFY2(m_dir.isValid(), "no temporary folder");
        QDir::setCurrent(m_dir.path());
        DatabaseKey::setPassword(QString::fromLatin1(Password));
        if (create)
            Database::create(DAL::DataFile(), QString::fromLatin1(Password));
    }
    ~TestDatabase() { QDir::setCurrent(m_previous); }
    Q_DISABLE_COPY_MOVE(TestDatabase)

    QString path() const { return m_dir.path(); }
    QString file() const { return m_dir.filePath(QString::fromLatin1(DAL::FileName)); }

    // Runs one statement with positional parameters on a connection of its own.
    static void exec(const QString& sql, const QVariantList& params = {})
    {
        DAL dal;
        Command command(dal.Connect(), sql);
        for (int i = 0; i < params.size(); ++i)
            command.setParameter(i, params.at(i));
        command.execute();
    }

    // Sets the five names of the budget classification.
    static void setClassification(const QString& manager, const QString& section, const QString& subsection,
                                  const QString& target, const QString& type)
    {
        const std::pair<const char*, QString> rows[] = {
            {"manager", manager}, {"section", section}, {"subsection", subsection}, {"target", target}, {"type", type}};
        for (const auto& [name, value] : rows)
            exec(QStringLiteral("UPDATE [parameters] SET [value] = ? WHERE [name] = ?"),
                 {value, QString::fromLatin1(name)});
    }

    // Inserts one plot row; `values` maps column names to stored values (others stay null,
    // status_id defaults to 1). Returns the new item_id.
    static qint64 insertPlot(const QVariantHash& values)
    {
        QVariantHash row = values;
        if (!row.contains(QStringLiteral("status_id")))
            row.insert(QStringLiteral("status_id"), 1);
        QStringList columns, marks;
        QVariantList params;
        for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
            columns << it.key();
            marks << QStringLiteral("?");
            params << it.value();
        }
        DAL dal;
        Command command(dal.Connect(), QStringLiteral("INSERT INTO [item] (%1) VALUES (%2)")
                                           .arg(columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
        for (int i = 0; i < params.size(); ++i)
            command.setParameter(i, params.at(i));
        command.execute();
        return dal.Connect().lastInsertRowId();
    }

private:
    QString m_previous;
    QTemporaryDir m_dir;
};
