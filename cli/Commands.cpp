#include "Commands.h"

#include "CalendarCommand.h"
#include "FilingCommands.h"
#include "HistoryCommands.h"

#include "Terminal.h"

#include "Connection.h"
#include "DAL.h"
#include "Database.h"
#include "DatabaseCopy.h"
#include "DatabaseKey.h"
#include "DbError.h"
#include "History.h"
#include "HistorySnapshot.h"
#include "InstanceLock.h"
#include "Migration.h"
#include "Owners.h"
#include "PasswordRules.h"
#include "Plural.h"
#include "Recordset.h"
#include "RegisterLocation.h"
#include "SampleRegister.h"
#include "Settings.h"
#include "Values.h"
#include "pg/PgSession.h"
#include "pg/ServerAddress.h"
#include "pg/ServerMigration.h"

#include "Check.h"
#include "FieldRules.h"
#include "PlotItem.h"
#include "PlotStore.h"

#include "Export.h"
#include "NewRegister.h"
#include "OutputError.h"
#include "OutputTarget.h"
#include "ReportTemplate.h"

#include "CsvText.h"
#include "RegisterInstitutions.h"
#include "TaxImport.h"
#include "TaxReport.h"

#include "ImportError.h"
#include "RegisterImport.h"
#include "TaxRules.h"
#include "TaxSample.h"
#include "TaxStore.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

#include <sys/stat.h>
#include <unistd.h>

namespace Cli {
namespace {

void say(const QString& line)
{
    QTextStream(stderr) << line << Qt::endl;
}

void usage()
{
    say(QStringLiteral("Использование: vordane-cli init | info | passwd | demo | check | export-xml ПУТЬ | "
                       "report ПУТЬ | as-of ДАТА export-xml|report ПУТЬ | report --by-institution ПУТЬ [--year ГОД] | "
                       "backup ПУТЬ | restore ПУТЬ | migrate "
                       "postgresql://… | "
                       "tax [--year ГОД] [--csv | --xlsx ПУТЬ] | values import ФАЙЛ.csv [--dry-run] | "
                       "municipalities import ФАЙЛ.csv [--dry-run] | calendar --year ГГГГ | "
                       "institution set ИНН КПП … | institution list [--all] | "
                       "notice --year ГГГГ (--quarter 1|2|3 | --annual) --out ПАПКА | "
                       "reconcile --year ГГГГ ФАЙЛ.csv [--csv ПУТЬ] | "
                       "import ФАЙЛ… [--dry-run] [--replace] | "
                       "history [ID] [--since ДАТА] [--csv] | history restore ID"));
}

// Thrown for a failure that is not the database's own: the message is shown as it is.
struct Refusal
{
    QString message;
};

// Names, before any password goes out, a socket in a folder other than the system's
// socket folders: whoever may write there can listen in the server's place.
void warnOfSocket(const ServerAddress& address)
{
    if (!address.unusualSocketFolder().isEmpty())
        say(QStringLiteral("Внимание: адрес сервера ведёт к сокету в папке %1, не в системной папке сокетов "
                           "PostgreSQL; пароль получит тот, кто слушает этот сокет")
                .arg(address.unusualSocketFolder()));
}

// The password of a server's role, unless libpq's own sources (PGPASSWORD, the password
// and service files) give one or none is needed: asked once. The file's password
// (VORDANE_DB_PASSWORD) is another secret and never goes to a server.
void obtainServerPassword(const ServerAddress& address)
{
    warnOfSocket(address);
    if (!PgSession::needsPassword(address))
        return;
    const std::optional<QString> answer = askSecret(QStringLiteral("Пароль на сервере базы данных: "));
    if (!answer)
        throw Refusal{QStringLiteral("Сервер базы данных (%1) требует пароль: укажите его в переменной PGPASSWORD, "
                                     "в файле паролей PostgreSQL (~/.pgpass) или введите в терминале")
                          .arg(address.display())};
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
void obtainPassword(const RegisterLocation& where)
{
    if (where.isServer())
        return obtainServerPassword(where.server());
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
void upgrade(const RegisterLocation& where)
{
    if (where.isServer())
        return; // a server database is made by init in the current form
    if (const std::optional<QString> notice = Migration::forReading(where.file(), DatabaseKey::password(), say))
        say(*notice);
}

// Whether `path` is the database or one of its side files: by identity, and by name
// whether the side file exists or not, since the engine makes and removes its log and
// journal by name. Both the register's real file and the path it is reached by count.
bool isTheDatabase(const QString& path, const RegisterLocation& where)
{
    const std::optional target = FileIdentity::of(path);
    const QString real = DAL::realPath(path);
    for (const QString& database : {where.file(), where.realFile()}) {
        if (DAL::realPath(database) == real || (target && FileIdentity::of(database) == target))
            return true;
        for (const char* suffix : SideFileSuffixes) {
            const QString file = database + QLatin1String(suffix);
            if (DAL::realPath(file) == real || (target && FileIdentity::of(file) == target))
                return true;
        }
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

int init(const RegisterLocation& where)
{
    if (where.isServer())
        return initOnServer(where.server());
    const QString& path = where.file();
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

QString rowCount(qint64 rows)
{
    return Plural::count(rows, QStringLiteral("строка"), QStringLiteral("строки"), QStringLiteral("строк"));
}

qint64 count(DAL& dal, const QString& sql)
{
    Recordset rows = Recordset::open(dal.Connect(), sql);
    return rows.value(0).toLongLong();
}

int info(const RegisterLocation& where)
{
    obtainPassword(where);
    upgrade(where);
    DAL dal(where);
    QTextStream out(stdout);
    if (where.isServer())
        out << QStringLiteral("Сервер: %1").arg(dal.Connect().path()) << Qt::endl;
    else
        out << QStringLiteral("Файл: %1").arg(where.file()) << Qt::endl;
    out << QStringLiteral("Участков: %1").arg(PlotStore::count(dal.Connect())) << Qt::endl;
    out << QStringLiteral("Незаполненных участков: %1").arg(PlotStore::incompleteCount(dal.Connect())) << Qt::endl;
    for (const Database::ReferenceTable& table : Database::referenceTables()) {
        const QString name = QLatin1String(table.table);
        out << QStringLiteral("Справочник %1: %2")
                   .arg(name, rowCount(count(dal, QStringLiteral("SELECT count(*) FROM [%1]").arg(name))))
            << Qt::endl;
    }
    const Settings settings(where);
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
int passwd(const RegisterLocation& where)
{
    if (where.isServer())
        throw Refusal{QStringLiteral("Реестр на сервере (%1): пароль роли на сервере меняет администратор сервера")
                          .arg(where.server().display())};
    const QString& path = where.file();
    const InstanceLock single(path);
    refuseWhileHeld(single, QStringLiteral("Пароль можно сменить, только когда она закрыта."));
    obtainPassword(where);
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
void refuseOnServer(const QString& what, const RegisterLocation& where)
{
    if (where.isServer())
        throw Refusal{QStringLiteral("Реестр на сервере (%1): %2 базы данных на сервере делает администратор "
                                     "сервера его средствами (pg_dump, pg_restore)")
                          .arg(where.server().display(), what.toLower())};
}

// A consistent encrypted copy of the register under the same key, by the engine's online
// backup: the window may go on working meanwhile.
int backup(const QString& target, const RegisterLocation& where)
{
    refuseOnServer(QStringLiteral("Резервные копии"), where);
    obtainPassword(where);
    upgrade(where);
    const QString path = QFileInfo(target).absoluteFilePath();
    if (isTheDatabase(path, where))
        throw Refusal{QStringLiteral("Файл %1 — сама база данных; копия не записана").arg(path)};
    if (QFileInfo::exists(path) && !QFileInfo(path).isFile())
        throw Refusal{QStringLiteral("%1 не является обычным файлом; копия не записана").arg(path)};
    Connection source(where.file(), DatabaseKey::password());
    DatabaseCopy::Options options;
    options.method = DatabaseCopy::Method::Backup;
    options.password = DatabaseKey::password();
    DatabaseCopy::replace(source, path, options);
    say(QStringLiteral("Резервная копия базы данных сохранена в %1").arg(path));
    return Success;
}

// Puts a copy back in place of the database, once it has proven to open with the key
// and to be sound; the replaced file is kept beside under a dated name.
int restore(const QString& from, const RegisterLocation& where)
{
    refuseOnServer(QStringLiteral("Восстановление из копии"), where);
    const InstanceLock single(where.file());
    refuseWhileHeld(single, QStringLiteral("Восстановить её можно, только когда она закрыта."));
    obtainPassword(where);
    const QString path = QFileInfo(from).absoluteFilePath();
    if (isTheDatabase(path, where))
        throw Refusal{QStringLiteral("Файл %1 — сама база данных; восстанавливать нечего").arg(path)};
    if (!QFileInfo(path).isFile())
        throw Refusal{QStringLiteral("Копия %1 не найдена или не является обычным файлом").arg(path)};
    // A copy on media that cannot be written is read as it is there.
    const bool readOnlyMedia = ::access(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), W_OK) != 0 ||
                               ::access(QFile::encodeName(path).constData(), W_OK) != 0;
    Connection copy(path, DatabaseKey::password(),
                    readOnlyMedia ? Connection::Mode::ReadOnlyMedia : Connection::Mode::OpenExisting);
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
    const QString kept = DatabaseCopy::replace(copy, where.file(), options);
    say(kept.isEmpty() ? QStringLiteral("База данных %1 восстановлена из %2").arg(where.file(), path)
                       : QStringLiteral("База данных %1 восстановлена из %2; прежний файл сохранён как %3")
                             .arg(where.file(), path, kept));
    return Success;
}

// Example plots for a demonstration: only into an empty register.
int demo(const RegisterLocation& where)
{
    // The window's register is not written behind its back.
    const std::optional<InstanceLock> single =
        where.isFile() ? std::optional<InstanceLock>(std::in_place, where.file()) : std::nullopt;
    if (single)
        refuseWhileHeld(*single, QStringLiteral("Примеры можно добавить, только когда она закрыта."));
    obtainPassword(where);
    upgrade(where);
    DAL dal(where);
    if (!SampleRegister::addToEmptyRegister(dal.Connect(), 8, 5, TaxSample::fill))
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

// A text on one line: its line breaks as " / ".
QString oneLine(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral(" / "))
        .replace(u'\n', QStringLiteral(" / "))
        .replace(u'\r', QStringLiteral(" / "));
}

// A text of `check`'s line cut to a length that still reads on a terminal; the
// finding is about the whole text.
QString shortened(const QString& text)
{
    constexpr qsizetype Most = 200;
    return text.size() <= Most ? text : text.left(Most) + QStringLiteral("…");
}

// One line of `check`: the plot by its number, cadastral number and name (as the register
// list shows them, so it is found by any of the three), the field, its value on one line,
// and the reason.
QString findingLine(const PlotItem& item, const FieldFinding& finding)
{
    QString cadastral = item.property(PlotItem::CadastralNumberP);
    if (cadastral.isEmpty())
        cadastral = item.property(PlotItem::CadastralNumberOldStyleP);
    if (cadastral.isEmpty())
        cadastral = QStringLiteral("без кадастрового номера");
    return QStringLiteral("Участок %1 (%2, %3): %4 «%5» — %6")
        .arg(item.Identifier(), shortened(oneLine(cadastral)), shortened(oneLine(item.ULFullName())),
             FieldRules::caption(finding.property), shortened(oneLine(item.property(finding.property))),
             finding.reason);
}

// Every stored plot judged field by field as the editor judges it: the errors that refuse
// a save, the empty fields that leave a plot incomplete, the control digits that do not
// match, the texts too long for the report. One line a finding on stdout; the status is 1
// when a plot is in error or incomplete, 0 when there are only warnings, which the editor
// lets the operator save.
int checkPlots(const RegisterLocation& where)
{
    obtainPassword(where);
    upgrade(where);
    DAL dal(where);
    const std::pair<PlotItem::Property, QSet<QString>> lists[] = {
        {PlotItem::Region, entryNames(dal.RegionList())},
        {PlotItem::Category, entryNames(dal.CategoryList())},
        {PlotItem::RightTypeP, entryNames(dal.RightTypeList())},
    };
    const QList<PlotId> ids = PlotStore::ids(dal.Connect());
    Check check(where);
    PlotItem item(where);
    QTextStream out(stdout);
    qsizetype found = 0;
    bool refused = false;
    for (const PlotId id : ids) {
        item.Load(QString::number(id));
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
            refused = refused || finding.kind != FieldFinding::Kind::Warning;
        }
    }
    if (found == 0)
        say(QStringLiteral("Проверено участков: %1; замечаний нет").arg(ids.size()));
    else
        say(QStringLiteral("Проверено участков: %1; замечаний: %2").arg(ids.size()).arg(found));
    return refused ? Failure : Success;
}

// The target made absolute as it stands: cleaning ".." away by name would change what a
// path through a linked folder means.
QString outputPath(const QString& path)
{
    return QDir::current().absoluteFilePath(path);
}

// An output's target and the database it reads are checked before anything is opened:
// the target once, as it is handed to the output (whose messages name it in full).
OutputTarget::Target checkOutput(const QString& path, const RegisterLocation& where)
{
    OutputTarget::Target target(path, where, outputPath(path));
    OutputTarget::checkDatabase(where);
    return target;
}

int exportXml(const QString& path, const RegisterLocation& where)
{
    const OutputTarget::Target target = checkOutput(path, where);
    obtainPassword(where);
    upgrade(where);
    // Like the register window's buttons, the outputs wait until every plot is complete.
    Export xml(where);
    xml.setRefuseIncomplete(true);
    xml.ExportXml(target);
    say(QStringLiteral("Реестр выгружен в %1").arg(path));
    return Success;
}

int report(const QString& path, const RegisterLocation& where)
{
    const OutputTarget::Target target = checkOutput(path, where);
    obtainPassword(where);
    upgrade(where);
    Export report(where);
    report.setRefuseIncomplete(true);
    report.Save(target);
    say(QStringLiteral("Отчёт сохранён в %1").arg(path));
    return Success;
}

// The moment of `as-of`: a day (ДД.ММ.ГГГГ or ГГГГ-ММ-ДД) means its end, 23:59:59.999 local
// time, so that a figure sent that day is audited with every change made before it; else a
// date and time in ISO-8601 (local time unless it names its zone).
std::optional<QDateTime> asOfMoment(const QString& text)
{
    for (const QString& format : {QStringLiteral("dd.MM.yyyy"), QStringLiteral("yyyy-MM-dd")})
        if (const QDate day = QDate::fromString(text, format); day.isValid())
            return QDateTime(day, QTime(23, 59, 59, 999));
    if (const QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs); at.isValid())
        return at;
    return std::nullopt;
}

// Refuses a moment before the history of the register began: nothing earlier was recorded.
void checkBeginning(Connection& source, const QDateTime& at, const QString& where)
{
    const std::optional<QDateTime> began = History::began(source);
    if (!began)
        throw Refusal{QStringLiteral("%1 не ведёт истории изменений: каким он был раньше, не узнать").arg(where)};
    if (at < *began)
        throw Refusal{QStringLiteral("История изменений реестра начинается %1: каким реестр был %2, не узнать")
                          .arg(began->toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                               at.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")))};
}

// A password for a private copy that lives only while the command runs.
QString throwawayPassword()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

// While it lives, the process is not configured for a server: the copy in the current
// folder is the register its outputs read.
class WithoutServer
{
public:
    WithoutServer() : m_url(qgetenv(ServerAddress::EnvironmentVariable))
    {
        qunsetenv(ServerAddress::EnvironmentVariable);
    }
    ~WithoutServer()
    {
        if (!m_url.isNull())
            qputenv(ServerAddress::EnvironmentVariable, m_url);
    }
    Q_DISABLE_COPY_MOVE(WithoutServer)

private:
    QByteArray m_url;
};

// `as-of DATE export-xml|report PATH`: an output as the register stood at a past moment,
// for the audit of a figure sent then. The register is copied into a private folder,
// every change recorded after the moment is undone in the copy, and the very output code
// of `export-xml` and `report` reads the copy: the output is the one the program would
// have written then, whatever has been changed since. A file is copied by the engine's
// online backup; a server's register is read in one snapshot into a new file (the
// server's operators may make no tables there, not even temporary ones), and the server
// is only read. Here: the register at `where` copied to `copy`, every change recorded after
// `at` undone in the copy; a server's copy is keyed with a password that lives only while
// the command runs.
void copyAsItWas(const RegisterLocation& where, const QDateTime& at, const QString& copy)
{
    // The program's own connection: a register opened first by this command gets its
    // schema's upgrade and the record of when its history began, like any other.
    DAL dal(where);
    Connection& source = dal.Connect();
    if (where.isServer()) {
        checkBeginning(source, at, QStringLiteral("Реестр на сервере (%1)").arg(where.server().display()));
        const QString password = throwawayPassword();
        History::copyAsOf(source, copy, password, at);
        DatabaseKey::setPassword(password);
        return;
    }
    checkBeginning(source, at, QStringLiteral("Реестр %1").arg(where.file()));
    DatabaseCopy::Options options;
    options.method = DatabaseCopy::Method::Backup;
    options.password = DatabaseKey::password();
    DatabaseCopy::replace(source, copy, options);
    Connection connection(copy, DatabaseKey::password(), Connection::Mode::OpenExisting);
    History::undoSince(connection, at);
}

int asOf(const QStringList& arguments, const RegisterLocation& where)
{
    if (arguments.size() != 3 || (arguments.at(1) != u"export-xml" && arguments.at(1) != u"report")) {
        usage();
        return Usage;
    }
    const std::optional<QDateTime> at = asOfMoment(arguments.at(0));
    if (!at)
        throw Refusal{QStringLiteral("Момент %1 не распознан: нужна дата ДД.ММ.ГГГГ (берётся её конец, 23:59:59 "
                                     "местного времени) или дата и время ISO-8601, например 2025-03-31T18:00:00")
                          .arg(arguments.at(0))};
    const bool xml = arguments.at(1) == u"export-xml";
    const QString& path = arguments.at(2);
    const OutputTarget::Target target = checkOutput(path, where);
    obtainPassword(where);
    upgrade(where);
    // The copy is the register's, under its key: readable by its owner only, removed afterwards.
    const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vordane-as-of-XXXXXX"));
    if (!folder.isValid())
        throw Refusal{QStringLiteral("Не удаётся создать временную папку для копии реестра в %1: %2")
                          .arg(QDir::tempPath(), folder.errorString())};
    const QString copy = folder.filePath(QLatin1String(DAL::FileName));
    copyAsItWas(where, *at, copy);
    // The outputs read the copy alone, whatever else in the process would look for a server.
    std::optional<WithoutServer> fileOnly;
    if (where.isServer())
        fileOnly.emplace();
    // The report is filled into the register folder's own template, as `report` fills it.
    if (const QString tpl = ReportTemplate::inCurrentFolder(); QFileInfo::exists(tpl))
        if (!QFile::copy(tpl, folder.filePath(QFileInfo(tpl).fileName())))
            throw Refusal{QStringLiteral("Шаблон отчёта %1 не удаётся прочитать").arg(tpl)};
    const QString here = QDir::currentPath();
    if (!QDir::setCurrent(folder.path()))
        throw Refusal{QStringLiteral("Временная папка %1 недоступна").arg(folder.path())};
    const struct Back
    {
        explicit Back(QString f) : folder(std::move(f)) {}
        ~Back() { QDir::setCurrent(folder); }
        QString folder;
        Back(const Back&) = delete;
        Back& operator=(const Back&) = delete;
    } back{here};
    const QString moment = at->toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    Export output(RegisterLocation::inFile(copy));
    output.setRefuseIncomplete(true);
    if (xml) {
        output.ExportXml(target);
        say(QStringLiteral("Реестр на %1 выгружен в %2").arg(moment, path));
    } else {
        output.Save(target);
        say(QStringLiteral("Отчёт по реестру на %1 сохранён в %2").arg(moment, path));
    }
    return Success;
}

// The consolidated register: the tax year's figures grouped by institution.
int consolidatedReport(const QStringList& options, const RegisterLocation& where)
{
    int year = QDate::currentDate().year();
    QString path;
    for (qsizetype i = 0; i < options.size(); ++i) {
        const QString& option = options.at(i);
        if (option == u"--by-institution" && i + 1 < options.size() && path.isEmpty()) {
            path = options.at(++i);
        } else if (option == u"--year" && i + 1 < options.size()) {
            bool ok = false;
            year = options.at(++i).toInt(&ok);
            if (!ok || year < 2000 || year > 9999)
                throw Refusal{QStringLiteral("Налоговый год — четыре цифры, от 2000: %1").arg(options.at(i))};
        } else {
            usage();
            return Usage;
        }
    }
    if (path.isEmpty()) {
        usage();
        return Usage;
    }
    const OutputTarget::Target target = checkOutput(path, where);
    obtainPassword(where);
    upgrade(where);
    DAL dal(where);
    Connection& connection = dal.Connect();
    const QList<Tax::PlotFigures> figures = TaxStore::figuresForYear(connection, year);
    TaxReport::writeConsolidated(target, year, figures, RegisterInstitutions::list(connection));
    say(QStringLiteral("Сводный реестр за %1 год сохранён в %2").arg(year).arg(path));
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
    warnOfSocket(address);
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
        out << QStringLiteral("%1: %2, SHA-256 %3")
                   .arg(proof.table, rowCount(proof.rows), QString::fromLatin1(proof.checksum))
            << Qt::endl;
    say(QStringLiteral("Реестр из %1 перенесён на сервер (%2); число строк и контрольные суммы всех таблиц "
                       "совпали; файл не изменён")
            .arg(path, address.display()));
    return Success;
}

// The columns of `tax --csv`, in their order.
const QStringList TaxColumns = {
    QStringLiteral("id"),       QStringLiteral("cadastral_number"),
    QStringLiteral("inn"),      QStringLiteral("kpp"),
    QStringLiteral("kpp_decl"), QStringLiteral("oktmo"),
    QStringLiteral("kbk"),      QStringLiteral("base"),
    QStringLiteral("share"),    QStringLiteral("rate"),
    QStringLiteral("kv_q1"),    QStringLiteral("kv_q2"),
    QStringLiteral("kv_q3"),    QStringLiteral("kv_year"),
    QStringLiteral("kl_year"),  QStringLiteral("q1"),
    QStringLiteral("q2"),       QStringLiteral("q3"),
    QStringLiteral("year"),     QStringLiteral("to_pay"),
};
const QStringList TaxHeadings = {
    QStringLiteral("№"),         QStringLiteral("Кадастровый номер"),
    QStringLiteral("ИНН"),       QStringLiteral("КПП"),
    QStringLiteral("КПП декл."), QStringLiteral("ОКТМО"),
    QStringLiteral("КБК"),       QStringLiteral("База, руб."),
    QStringLiteral("Доля"),      QStringLiteral("Ставка, %"),
    QStringLiteral("Кв I"),      QStringLiteral("Кв II"),
    QStringLiteral("Кв III"),    QStringLiteral("Кв год"),
    QStringLiteral("Кл год"),    QStringLiteral("Аванс I"),
    QStringLiteral("Аванс II"),  QStringLiteral("Аванс III"),
    QStringLiteral("Налог"),     QStringLiteral("К уплате"),
};

QStringList figureRow(const Tax::PlotFigures& f)
{
    return {QString::number(f.id),
            f.cadastralNumber,
            f.inn,
            f.kpp,
            f.kppDecl,
            f.oktmo,
            f.kbk,
            f.base.toFixed(2),
            f.share.toText(),
            f.rate.toText(),
            f.kv[0].toFixed(4),
            f.kv[1].toFixed(4),
            f.kv[2].toFixed(4),
            f.kv[3].toFixed(4),
            f.kl[3].toFixed(4),
            QString::number(f.advances[0]),
            QString::number(f.advances[1]),
            QString::number(f.advances[2]),
            QString::number(f.year),
            QString::number(f.toPay)};
}

QStringList totalRow(const Tax::Total& t)
{
    QStringList row(TaxColumns.size());
    row[4] = t.kppDecl;
    row[5] = t.oktmo;
    row[6] = t.kbk;
    row[15] = QString::number(t.advances[0]);
    row[16] = QString::number(t.advances[1]);
    row[17] = QString::number(t.advances[2]);
    row[18] = QString::number(t.year);
    row[19] = QString::number(t.toPay);
    return row;
}

QString csvField(const QString& text)
{
    return CsvText::field(text);
}

void printTable(QTextStream& out, const QList<QStringList>& rows)
{
    QList<qsizetype> widths(TaxHeadings.size());
    for (qsizetype i = 0; i < TaxHeadings.size(); ++i)
        widths[i] = TaxHeadings.at(i).size();
    for (const QStringList& row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row.at(i).size());
    const auto line = [&](const QStringList& cells) {
        QStringList padded;
        for (qsizetype i = 0; i < cells.size(); ++i)
            padded << (i >= 7 ? cells.at(i).rightJustified(widths[i]) : cells.at(i).leftJustified(widths[i]));
        out << padded.join(QStringLiteral("  ")).trimmed() << Qt::endl;
    };
    line(TaxHeadings);
    for (const QStringList& row : rows)
        line(row);
}

// The rows of `tax --csv` on stdout, in UTF-8, under the columns' names.
void printCsv(const QList<QStringList>& rows)
{
    QTextStream out(stdout);
    out.setEncoding(QStringConverter::Utf8);
    out << TaxColumns.join(u';') << '\n';
    for (const QStringList& row : rows) {
        QStringList fields;
        for (const QString& field : row)
            fields << csvField(field);
        out << fields.join(u';') << '\n';
    }
}

int tax(const QStringList& options, const RegisterLocation& where)
{
    int year = QDate::currentDate().year();
    bool csv = false;
    QString xlsx;
    for (qsizetype i = 0; i < options.size(); ++i) {
        const QString& option = options.at(i);
        if (option == u"--year" && i + 1 < options.size()) {
            bool ok = false;
            year = options.at(++i).toInt(&ok);
            if (!ok || year < 2000 || year > 9999)
                throw Refusal{QStringLiteral("Налоговый год — четыре цифры, от 2000: %1").arg(options.at(i))};
        } else if (option == u"--csv") {
            csv = true;
        } else if (option == u"--xlsx" && i + 1 < options.size()) {
            xlsx = options.at(++i);
        } else {
            usage();
            return Usage;
        }
    }
    if (csv && !xlsx.isEmpty()) {
        usage();
        return Usage;
    }
    std::optional<OutputTarget::Target> target;
    if (!xlsx.isEmpty())
        target.emplace(checkOutput(xlsx, where));
    obtainPassword(where);
    upgrade(where);
    DAL dal(where);
    const QList<Tax::PlotFigures> figures = TaxStore::figuresForYear(dal.Connect(), year);
    const QList<Tax::Total> totals = Tax::totals(figures);
    bool failed = false;
    QList<QStringList> rows;
    for (const Tax::PlotFigures& f : figures) {
        const QString plot = QStringLiteral("Участок %1 (%2)").arg(f.id).arg(f.cadastralNumber);
        if (!f.ok()) {
            say(QStringLiteral("%1: налог за %2 год не рассчитан: %3").arg(plot).arg(year).arg(f.reason));
            failed = true;
            continue;
        }
        for (const QString& note : f.notes)
            say(QStringLiteral("%1: %2").arg(plot, note));
        rows << figureRow(f);
    }
    for (const Tax::Total& t : totals)
        rows << totalRow(t);
    if (!xlsx.isEmpty()) {
        TaxReport::write(*target, year, figures);
        say(QStringLiteral("Отчёт «Налог за %1 год» сохранён в %2").arg(year).arg(xlsx));
    } else if (csv) {
        printCsv(rows);
    } else {
        // On screen a total says what it is.
        for (qsizetype i = rows.size() - totals.size(); i < rows.size(); ++i)
            rows[i][1] = QStringLiteral("Итого");
        QTextStream out(stdout);
        printTable(out, rows);
    }
    return failed ? Failure : Success;
}

// `values import` and `municipalities import`: the list read whole, checked whole, and
// applied only when every row reads.
int importList(const QString& what, const QStringList& options, const RegisterLocation& where)
{
    QString path;
    bool dryRun = false;
    for (const QString& option : options) {
        if (option == u"--dry-run")
            dryRun = true;
        else if (path.isEmpty() && !option.startsWith(u'-'))
            path = option;
        else {
            usage();
            return Usage;
        }
    }
    if (path.isEmpty()) {
        usage();
        return Usage;
    }
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw Refusal{QStringLiteral("Файл %1 не открывается: %2").arg(path, file.errorString())};
    if (file.size() > (64LL << 20))
        throw Refusal{QStringLiteral("Файл %1 больше 64 МБ").arg(path)};
    const QByteArray csv = file.readAll();
    obtainPassword(where);
    upgrade(where);
    DAL dal(where);
    const TaxImport::Report report = what == u"values" ? TaxImport::importValues(dal.Connect(), csv, dryRun)
                                                       : TaxImport::importMunicipalities(dal.Connect(), csv, dryRun);
    if (!report.ok()) {
        for (const QString& problem : report.problems)
            say(QStringLiteral("%1: %2").arg(path, problem));
        say(QStringLiteral("В %1 %2 с ошибками; в реестре ничего не изменено")
                .arg(path, Plural::count(report.problems.size(), QStringLiteral("строка"), QStringLiteral("строки"),
                                         QStringLiteral("строк"))));
        return Failure;
    }
    QTextStream out(stdout);
    for (const QString& change : report.changes)
        out << (dryRun ? QStringLiteral("будет ") : QString()) << change << Qt::endl;
    say(dryRun ? QStringLiteral("Проверка %1: будет добавлено или изменено %2, уже в реестре %3; ничего не изменено")
                     .arg(path)
                     .arg(report.changes.size())
                     .arg(report.unchanged)
               : QStringLiteral("Из %1 добавлено или изменено %2, уже было в реестре %3")
                     .arg(path)
                     .arg(report.changes.size())
                     .arg(report.unchanged));
    return Success;
}

// `import`: the files read, judged and written in one transaction; what happened is
// listed after the outcome is known (kept meanwhile in a temporary file, so that the list
// of a large register does not stay in memory).
int importRegisters(const QStringList& options, const RegisterLocation& where)
{
    QStringList paths;
    RegisterImport::Options how;
    for (const QString& option : options) {
        if (option == u"--dry-run")
            how.dryRun = true;
        else if (option == u"--replace")
            how.replace = true;
        else if (!option.startsWith(u'-'))
            paths << option;
        else {
            usage();
            return Usage;
        }
    }
    if (paths.isEmpty()) {
        usage();
        return Usage;
    }
    for (const QString& path : std::as_const(paths))
        if (!QFileInfo(path).isFile())
            throw Refusal{QStringLiteral("Файл %1 не найден или не является обычным файлом").arg(path)};
    obtainPassword(where);
    upgrade(where);
    QTemporaryFile spool;
    if (!spool.open())
        throw Refusal{QStringLiteral("Не удалось создать временный файл: %1").arg(spool.errorString())};
    QTextStream lines(&spool);
    lines.setEncoding(QStringConverter::Utf8);
    const bool terminal = isatty(STDERR_FILENO);
    RegisterImport::Summary summary;
    {
        DAL dal(where);
        summary = RegisterImport::run(
            dal, paths, how,
            [&](const RegisterImport::Event& e) {
                const QString line = RegisterImport::eventLine(e, how.dryRun);
                if (!line.isEmpty())
                    lines << line << '\n';
            },
            [&](qint64 rows) {
                if (terminal)
                    say(QStringLiteral("Прочитано строк: %1…").arg(rows));
            });
    }
    lines.flush();
    spool.seek(0);
    QTextStream out(stdout);
    for (QTextStream in(&spool); !in.atEnd();)
        out << in.readLine() << Qt::endl;
    say(RegisterImport::summaryLine(summary, how.dryRun));
    return summary.rejectedRows > 0 ? Failure : Success;
}

} // namespace

// The table of commands with their forms of call: one line pair each, kept whole so that
// every command's entry is seen in one place.
int run(const QStringList& arguments)
{
    if (arguments.isEmpty()) {
        usage();
        return Usage;
    }
    const QString& command = arguments.first();
    const qsizetype extra = arguments.size() - 1;
    if (command == u"calendar")
        return calendar(arguments.mid(1));
    // Where the register lives is decided here, once, for the whole command.
    const RegisterLocation where = RegisterLocation::resolve();
    try {
        if (command == u"init" && extra == 0)
            return init(where);
        if (command == u"info" && extra == 0)
            return info(where);
        if (command == u"passwd" && extra == 0)
            return passwd(where);
        if (command == u"demo" && extra == 0)
            return demo(where);
        if (command == u"check" && extra == 0)
            return checkPlots(where);
        if (command == u"export-xml" && extra == 1)
            return exportXml(arguments.at(1), where);
        if (command == u"report" && extra == 1)
            return report(arguments.at(1), where);
        if (command == u"report" && extra >= 2)
            return consolidatedReport(arguments.mid(1), where);
        if (command == u"as-of")
            return asOf(arguments.mid(1), where);
        if (command == u"backup" && extra == 1)
            return backup(arguments.at(1), where);
        if (command == u"restore" && extra == 1)
            return restore(arguments.at(1), where);
        if (command == u"migrate" && extra == 1)
            return migrate(arguments.at(1));
        if (command == u"tax")
            return tax(arguments.mid(1), where);
        const auto openRegister = [&where]() -> const RegisterLocation& {
            obtainPassword(where);
            upgrade(where);
            return where;
        };
        if (command == u"institution")
            return institution(arguments.mid(1), openRegister);
        if (command == u"notice")
            return notice(arguments.mid(1), openRegister);
        if (command == u"reconcile")
            return reconcile(arguments.mid(1), openRegister);
        if (command == u"history")
            return history(arguments.mid(1), openRegister);
        if ((command == u"values" || command == u"municipalities") && extra >= 2 && arguments.at(1) == u"import")
            return importList(command, arguments.mid(2), where);
        if (command == u"import" && extra >= 1)
            return importRegisters(arguments.mid(1), where);
    } catch (const ImportError& error) {
        say(error.message());
        say(QStringLiteral("В реестре ничего не изменено"));
        return Failure;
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
