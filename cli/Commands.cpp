#include "Commands.h"

#include "Terminal.h"

#include "Connection.h"
#include "DAL.h"
#include "Database.h"
#include "DatabaseCopy.h"
#include "DatabaseKey.h"
#include "DbError.h"
#include "InstanceLock.h"
#include "Migration.h"
#include "PasswordRules.h"
#include "Recordset.h"
#include "SampleRegister.h"
#include "Settings.h"
#include "Values.h"
#include "pg/PgSession.h"
#include "pg/ServerAddress.h"
#include "pg/ServerMigration.h"

#include "Check.h"
#include "FieldRules.h"
#include "PlotItem.h"

#include "Export.h"
#include "NewRegister.h"
#include "OutputError.h"
#include "OutputTarget.h"
#include "ReportTemplate.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTextStream>

#include <cstdio>

#include <sys/stat.h>

namespace Cli {
namespace {

void say(const QString& line)
{
    QTextStream(stderr) << line << Qt::endl;
}

void usage()
{
    say(QStringLiteral("Использование: vordane-cli init | info | passwd | demo | check | export-xml ПУТЬ | "
                       "report ПУТЬ | backup ПУТЬ | restore ПУТЬ | migrate postgresql://…"));
}

// Thrown for a failure that is not the database's own: the message is shown as it is.
struct Refusal
{
    QString message;
};

// The password of a server's role, unless libpq's own files give one or none is needed:
// from the environment, or asked once.
void obtainServerPassword(const ServerAddress& address)
{
    if (DatabaseKey::loadFromEnvironment() || !PgSession::needsPassword(address))
        return;
    const std::optional<QString> answer = askSecret(QStringLiteral("Пароль на сервере базы данных: "));
    if (!answer)
        throw Refusal{QStringLiteral("Сервер базы данных (%1) требует пароль: укажите его в переменной %2, в файле "
                                     "паролей PostgreSQL (~/.pgpass) или введите в терминале")
                          .arg(address.display(), QLatin1String(DatabaseKey::EnvironmentVariable))};
    DatabaseKey::setPassword(*answer);
}

// The password of the database file: the setting from the environment, or asked once.
void obtainFilePassword()
{
    if (DatabaseKey::loadFromEnvironment())
        return;
    const std::optional<QString> answer = askSecret(QStringLiteral("Пароль базы данных: "));
    if (!answer)
        throw Refusal{QStringLiteral("Пароль не задан: укажите его в переменной %1 или введите в терминале")
                          .arg(QLatin1String(DatabaseKey::EnvironmentVariable))};
    DatabaseKey::setPassword(*answer);
}

// The password of the register, on the configured server or in the file.
void obtainPassword()
{
    if (const std::optional<ServerAddress> server = ServerAddress::configured())
        return obtainServerPassword(*server);
    obtainFilePassword();
}

// A new password: from the given variable, or asked twice on the terminal.
QString obtainNewPassword(const char* variable, const QString& prompt)
{
    const QByteArray fromEnvironment = qgetenv(variable);
    if (!fromEnvironment.isEmpty())
        return QString::fromLocal8Bit(fromEnvironment);
    const std::optional<QString> first = askSecret(prompt);
    if (!first)
        throw Refusal{QStringLiteral("Новый пароль не задан: укажите его в переменной %1 или введите в терминале")
                          .arg(QLatin1String(variable))};
    const std::optional<QString> second = askSecret(QStringLiteral("Повторите пароль: "));
    if (!second || *second != *first)
        throw Refusal{QStringLiteral("Пароли не совпадают; ничего не изменено")};
    return *first;
}

// A new password follows the rules of every new password; `unchanged` says what was left alone.
void checkPassword(const QString& password, const QString& unchanged)
{
    const QString problem = PasswordRules::problem(password);
    if (!problem.isEmpty())
        throw Refusal{QStringLiteral("%1; %2").arg(problem, unchanged)};
}

// The database in the form this program writes: a file of an earlier version is migrated
// once, and the operator told where the old file is kept.
void upgrade()
{
    if (ServerAddress::configured())
        return; // a server database is made by init in the current form
    if (const std::optional<QString> notice = Migration::run(DAL::DataFile(), DatabaseKey::password()))
        say(*notice);
}

// Device and inode after following links; nothing for a missing file.
std::optional<std::pair<dev_t, ino_t>> identity(const QString& path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

// Whether `path` is the database or one of its side files, by file identity.
bool isTheDatabase(const QString& path)
{
    const std::optional target = identity(path);
    if (!target)
        return false;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        if (identity(DAL::DataFile() + QLatin1String(suffix)) == target)
            return true;
    }
    return false;
}

// The schema on the configured server, in an empty database.
int initOnServer(const ServerAddress& address)
{
    obtainServerPassword(address);
    Database::createOnServer(address, DatabaseKey::password());
    say(QStringLiteral("Создана база данных реестра на сервере (%1)").arg(address.display()));
    if (ReportTemplate::install(currentDirectory()))
        say(QStringLiteral("Создан шаблон отчёта %1/report.tpl").arg(currentDirectory()));
    return Success;
}

int init()
{
    if (const std::optional<ServerAddress> server = ServerAddress::configured())
        return initOnServer(*server);
    const QString path = DAL::DataFile();
    if (QFileInfo::exists(path))
        throw Refusal{QStringLiteral("Файл %1 уже существует; он не изменён").arg(path)};
    QString password;
    if (DatabaseKey::loadFromEnvironment())
        password = DatabaseKey::password();
    else
        password = obtainNewPassword(DatabaseKey::EnvironmentVariable, QStringLiteral("Пароль новой базы данных: "));
    checkPassword(password, QStringLiteral("база данных не создана"));
    const NewRegister::Made made = NewRegister::create(currentDirectory(), password);
    say(QStringLiteral("Создана база данных %1").arg(made.database));
    if (made.templateWritten)
        say(QStringLiteral("Создан шаблон отчёта %1/report.tpl").arg(currentDirectory()));
    return Success;
}

qint64 count(DAL& dal, const QString& sql)
{
    Recordset rows = Recordset::open(dal.Connect(), sql);
    return rows.value(0).toLongLong();
}

int info()
{
    obtainPassword();
    upgrade();
    DAL dal;
    QTextStream out(stdout);
    if (dal.Connect().server())
        out << QStringLiteral("Сервер: %1").arg(dal.Connect().path()) << Qt::endl;
    else
        out << QStringLiteral("Файл: %1").arg(DAL::DataFile()) << Qt::endl;
    out << QStringLiteral("Участков: %1").arg(count(dal, QStringLiteral("SELECT count(*) FROM [item]"))) << Qt::endl;
    out << QStringLiteral("Незаполненных участков: %1")
               .arg(count(dal, QStringLiteral("SELECT count(*) FROM [item] WHERE [status_id] = 0")))
        << Qt::endl;
    for (const Database::ReferenceTable& table : Database::referenceTables()) {
        const QString name = QLatin1String(table.table);
        out << QStringLiteral("Справочник %1: %2 строк")
                   .arg(name)
                   .arg(count(dal, QStringLiteral("SELECT count(*) FROM [%1]").arg(name)))
            << Qt::endl;
    }
    const Settings settings;
    out << (settings.IsFull() ? QStringLiteral("Бюджетная классификация: заполнена")
                              : QStringLiteral("Бюджетная классификация: не заполнена"))
        << Qt::endl;
    return Success;
}

// A command that rewrites the whole database file holds it for itself while it runs:
// never while the register window or another such command has it.
void refuseWhileHeld(const InstanceLock& lock, const QString& what)
{
    if (lock.state() == InstanceLock::State::HeldByAnother)
        throw Refusal{InstanceLock::heldMessage(lock.path()) + u' ' + what};
}

// The new password is given to a re-keyed copy written beside the database, proven and
// renamed over it: the file opens with the old password or with the new, never with
// neither.
int passwd()
{
    if (const std::optional<ServerAddress> server = ServerAddress::configured())
        throw Refusal{QStringLiteral("Реестр на сервере (%1): пароль роли на сервере меняет администратор сервера")
                          .arg(server->display())};
    const QString path = DAL::DataFile();
    const InstanceLock single(path);
    refuseWhileHeld(single, QStringLiteral("Пароль можно сменить, только когда она закрыта."));
    obtainPassword();
    const QString newPassword =
        obtainNewPassword("VORDANE_DB_NEW_PASSWORD", QStringLiteral("Новый пароль базы данных: "));
    checkPassword(newPassword, QStringLiteral("пароль не изменён"));
    {
        Connection connection(path, DatabaseKey::password(), Connection::Mode::OpenExclusive);
        connection.rekey(newPassword);
    }
    DatabaseKey::setPassword(newPassword);
    say(QStringLiteral("Пароль базы данных %1 изменён").arg(path));
    return Success;
}

// The file's own copies are not the server's: its database is copied and restored by the
// server's administrator with the server's tools.
void refuseOnServer(const QString& what)
{
    if (const std::optional<ServerAddress> server = ServerAddress::configured())
        throw Refusal{QStringLiteral("Реестр на сервере (%1): %2 базы данных на сервере делает администратор "
                                     "сервера его средствами (pg_dump, pg_restore)")
                          .arg(server->display(), what.toLower())};
}

// A consistent encrypted copy of the register under the same key, by the engine's online
// backup: the window may go on working meanwhile.
int backup(const QString& target)
{
    refuseOnServer(QStringLiteral("Резервные копии"));
    obtainPassword();
    upgrade();
    const QString path = QFileInfo(target).absoluteFilePath();
    if (isTheDatabase(path))
        throw Refusal{QStringLiteral("Файл %1 — сама база данных; копия не записана").arg(path)};
    if (QFileInfo::exists(path) && !QFileInfo(path).isFile())
        throw Refusal{QStringLiteral("%1 не является обычным файлом; копия не записана").arg(path)};
    Connection source(DAL::DataFile(), DatabaseKey::password());
    DatabaseCopy::Options options;
    options.method = DatabaseCopy::Method::Backup;
    options.password = DatabaseKey::password();
    DatabaseCopy::replace(source, path, options);
    say(QStringLiteral("Резервная копия базы данных сохранена в %1").arg(path));
    return Success;
}

// Puts a copy back in place of the database, once it has proven to open with the key
// and to be sound; the replaced file is kept beside under a dated name.
int restore(const QString& from)
{
    refuseOnServer(QStringLiteral("Восстановление из копии"));
    const InstanceLock single(DAL::DataFile());
    refuseWhileHeld(single, QStringLiteral("Восстановить её можно, только когда она закрыта."));
    obtainPassword();
    const QString path = QFileInfo(from).absoluteFilePath();
    if (isTheDatabase(path))
        throw Refusal{QStringLiteral("Файл %1 — сама база данных; восстанавливать нечего").arg(path)};
    if (!QFileInfo(path).isFile())
        throw Refusal{QStringLiteral("Копия %1 не найдена или не является обычным файлом").arg(path)};
    Connection copy(path, DatabaseKey::password());
    {
        Recordset integrity = Recordset::open(copy, QStringLiteral("PRAGMA integrity_check"));
        const QString verdict = integrity.value(0).toString();
        if (verdict != u"ok")
            throw Refusal{QStringLiteral("Копия %1 повреждена (%2); база данных не изменена").arg(path, verdict)};
    }
    DatabaseCopy::Options options;
    options.method = DatabaseCopy::Method::Export;
    options.password = DatabaseKey::password();
    options.keepReplaced = true;
    const QString kept = DatabaseCopy::replace(copy, DAL::DataFile(), options);
    say(kept.isEmpty() ? QStringLiteral("База данных %1 восстановлена из %2").arg(DAL::DataFile(), path)
                       : QStringLiteral("База данных %1 восстановлена из %2; прежний файл сохранён как %3")
                             .arg(DAL::DataFile(), path, kept));
    return Success;
}

// Example plots for a demonstration: only into an empty register.
int demo()
{
    obtainPassword();
    upgrade();
    DAL dal;
    if (!SampleRegister::addToEmptyRegister(dal.Connect(), 8, 5))
        throw Refusal{QStringLiteral("Реестр не пуст; примеры добавляются только в пустой реестр")};
    say(QStringLiteral("В реестр добавлены примеры участков (один из них не заполнен)"));
    return Success;
}

// The names of a reference list's entries: a stored name the list lacks cannot be chosen
// in the editor, which leaves the list empty.
QSet<QString> entryNames(Recordset rows)
{
    QSet<QString> names;
    for (; !rows.eof(); rows.moveNext()) {
        const QVariant name = rows.value(QStringLiteral("name"));
        if (!name.isNull())
            names.insert(name.toString());
    }
    rows.close();
    return names;
}

// One line of `check`: the plot, the field, its value on one line, and the reason.
QString findingLine(const PlotItem& item, const FieldFinding& finding)
{
    QString value = item.property(finding.property);
    value.replace(QStringLiteral("\r\n"), QStringLiteral(" / "))
        .replace(u'\n', QStringLiteral(" / "))
        .replace(u'\r', QStringLiteral(" / "));
    return QStringLiteral("Участок %1 (%2): %3 «%4» — %5")
        .arg(item.Identifier(), item.ULFullName(), FieldRules::caption(finding.property), value, finding.reason);
}

// Every stored plot judged field by field as the editor judges it: the errors that refuse
// a save, the empty fields that leave a plot incomplete, the control digits that do not
// match. One line a finding on stdout; the status is 1 when there is any.
int checkPlots()
{
    obtainPassword();
    upgrade();
    DAL dal;
    const std::pair<PlotItem::Property, QSet<QString>> lists[] = {
        {PlotItem::Region, entryNames(dal.RegionList())},
        {PlotItem::Category, entryNames(dal.CategoryList())},
        {PlotItem::RightTypeP, entryNames(dal.RightTypeList())},
    };
    QList<QString> ids;
    {
        Recordset rows = Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [item] ORDER BY [item_id]"));
        for (; !rows.eof(); rows.moveNext())
            ids.append(rows.value(QStringLiteral("item_id")).toString());
        rows.close();
    }
    Check check;
    PlotItem item;
    QTextStream out(stdout);
    qsizetype found = 0;
    for (const QString& id : ids) {
        item.Load(id);
        std::array<QString, PlotColumnCount> texts;
        for (int p = 0; p < PlotColumnCount; ++p)
            texts[p] = item.property(PlotItem::Property(p));
        for (const auto& [property, names] : lists) {
            if (!names.contains(texts[property]))
                texts[property].clear();
        }
        for (FieldFinding& finding : FieldRules::judgePlot(check, texts)) {
            if (finding.kind == FieldFinding::Kind::Incomplete && !item.property(finding.property).isEmpty())
                finding.reason = QStringLiteral("нет в справочнике");
            out << findingLine(item, finding) << Qt::endl;
            ++found;
        }
    }
    if (found == 0)
        say(QStringLiteral("Проверено участков: %1; замечаний нет").arg(ids.size()));
    else
        say(QStringLiteral("Проверено участков: %1; замечаний: %2").arg(ids.size()).arg(found));
    return found == 0 ? Success : Failure;
}

// The target made absolute as it stands: cleaning ".." away by name would change what a
// path through a linked folder means.
QString outputPath(const QString& path)
{
    return QDir::current().absoluteFilePath(path);
}

// An output's target and the database it reads are checked before anything is opened.
void checkOutput(const QString& path)
{
    OutputTarget::check(path);
    OutputTarget::checkDatabase();
}

int exportXml(const QString& path)
{
    checkOutput(path);
    obtainPassword();
    upgrade();
    // Like the register window's buttons, the outputs wait until every plot is complete.
    Export xml;
    xml.setRefuseIncomplete(true);
    xml.ExportXml(outputPath(path));
    say(QStringLiteral("Реестр выгружен в %1").arg(path));
    return Success;
}

int report(const QString& path)
{
    checkOutput(path);
    obtainPassword();
    upgrade();
    Export report;
    report.setRefuseIncomplete(true);
    report.Save(outputPath(path));
    say(QStringLiteral("Отчёт сохранён в %1").arg(path));
    return Success;
}

// The file register of the current folder copied to an empty database on a server, with
// the proof of the copy; the file is only read.
int migrate(const QString& uri)
{
    const ServerAddress address = ServerAddress::parse(uri);
    const QString path = DAL::DataFile();
    if (!QFileInfo(path).isFile())
        throw Refusal{QStringLiteral("Файл базы данных не найден: %1").arg(path)};
    obtainFilePassword();
    Connection file(path, DatabaseKey::password(), Connection::Mode::OpenExisting);
    // The server's password comes from libpq's files or is asked; the file's is not sent to it.
    QString serverPassword;
    if (PgSession::needsPassword(address)) {
        const std::optional<QString> answer = askSecret(QStringLiteral("Пароль на сервере базы данных: "));
        if (!answer)
            throw Refusal{QStringLiteral("Сервер базы данных (%1) требует пароль: храните его в файле паролей "
                                         "PostgreSQL (~/.pgpass) или введите в терминале")
                              .arg(address.display())};
        serverPassword = *answer;
    }
    Connection server(address, serverPassword);
    const QList<ServerMigration::TableProof> proofs = ServerMigration::copy(file, server);
    QTextStream out(stdout);
    for (const ServerMigration::TableProof& proof : proofs)
        out << QStringLiteral("%1: %2 строк, SHA-256 %3")
                   .arg(proof.table)
                   .arg(proof.rows)
                   .arg(QString::fromLatin1(proof.checksum))
            << Qt::endl;
    say(QStringLiteral("Реестр из %1 перенесён на сервер (%2); число строк и контрольные суммы всех таблиц "
                       "совпали; файл не изменён")
            .arg(path, address.display()));
    return Success;
}

} // namespace

int run(const QStringList& arguments)
{
    if (arguments.isEmpty()) {
        usage();
        return Usage;
    }
    const QString& command = arguments.first();
    const qsizetype extra = arguments.size() - 1;
    try {
        if (command == u"init" && extra == 0)
            return init();
        if (command == u"info" && extra == 0)
            return info();
        if (command == u"passwd" && extra == 0)
            return passwd();
        if (command == u"demo" && extra == 0)
            return demo();
        if (command == u"check" && extra == 0)
            return checkPlots();
        if (command == u"export-xml" && extra == 1)
            return exportXml(arguments.at(1));
        if (command == u"report" && extra == 1)
            return report(arguments.at(1));
        if (command == u"backup" && extra == 1)
            return backup(arguments.at(1));
        if (command == u"restore" && extra == 1)
            return restore(arguments.at(1));
        if (command == u"migrate" && extra == 1)
            return migrate(arguments.at(1));
    } catch (const DbError& error) {
        say(error.message());
        return Failure;
    } catch (const Refusal& refusal) {
        say(refusal.message);
        return Failure;
    } catch (const OutputError& error) {
        say(error.message());
        return Failure;
    }
    usage();
    return Usage;
}

} // namespace Cli
