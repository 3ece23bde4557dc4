#include "Startup.h"

#include "DAL.h"
#include "DatabaseKey.h"
#include "DbError.h"
#include "Guard.h"
#include "InstanceLock.h"
#include "MainForm.h"
#include "Migration.h"
#include "NewRegister.h"
#include "OutputError.h"
#include "PasswordRules.h"
#include "Plural.h"
#include "Prompts.h"
#include "UserSettings.h"
#include "Values.h"
#include "pg/PgSession.h"
#include "pg/ServerAddress.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTextStream>

using Toolkit::Prompts;

namespace Startup {

namespace {

constexpr int PasswordAttempts = 3;

// Whether the server wants a password that neither libpq's password and service files
// nor its own settings give. A refused address wants none: the first connection reports it.
bool serverAsksForPassword(const RegisterLocation& location)
{
    try {
        return location.isServer() && PgSession::needsPassword(location.server());
    } catch (const DbError&) {
        return false;
    }
}

// A refusal at start, before any window: on standard error, for a start from a terminal
// or a desktop session's log, and in a message box wherever there is a screen to show it
// on. The offscreen and minimal platforms have none: a box there would wait for ever for
// an answer nobody can give.
void refuse(const QString& text)
{
    QTextStream(stderr) << text << Qt::endl;
    const QString platform = QGuiApplication::platformName();
    if (platform != u"offscreen" && platform != u"minimal")
        Prompts::message(nullptr, text);
}

// Asks for the new register's password twice until both agree and keep the rules; nothing
// when the operator cancels.
std::optional<QString> newPassword()
{
    for (;;) {
        std::optional<QString> first = Prompts::password(nullptr, QStringLiteral("Пароль нового реестра:"));
        if (!first)
            return std::nullopt;
        if (const QString problem = PasswordRules::problem(*first); !problem.isEmpty()) {
            Prompts::message(nullptr, problem);
            continue;
        }
        const std::optional<QString> second = Prompts::password(nullptr, QStringLiteral("Повторите пароль:"));
        if (!second)
            return std::nullopt;
        if (*second == *first)
            return first;
        Prompts::message(nullptr, QStringLiteral("Пароли не совпадают; введите пароль ещё раз"));
    }
}

bool createRegister()
{
    const std::optional<QString> password = newPassword();
    if (!password)
        return false;
    try {
        NewRegister::create(currentDirectory(), *password);
    } catch (const DbError& error) {
        Prompts::message(nullptr, error.message());
        return false;
    } catch (const OutputError& error) {
        // The register is there; only its report template is missing, which the report
        // itself will name.
        Prompts::message(nullptr, error.message());
    }
    DatabaseKey::setPassword(*password);
    return true;
}

} // namespace

void enterStartFolder(bool lastFolder)
{
    if (!lastFolder)
        return;
    const QString last = UserSettings::open()->value(QLatin1String(UserSettings::LastFolder)).toString();
    if (!last.isEmpty() && QDir::setCurrent(last))
        return;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir().mkpath(documents))
        QDir::setCurrent(documents);
}

std::optional<RegisterLocation> chooseRegister()
{
    // A refused address counts as a server's: the first connection reports it.
    if (RegisterLocation here = RegisterLocation::resolve(); here.isServer())
        return here;
    while (!QFileInfo::exists(DAL::DataFile())) {
        const QString question = QStringLiteral("В папке %1 нет реестра (файла %2). Что сделать?")
                                     .arg(QDir::toNativeSeparators(currentDirectory()), QLatin1String(DAL::FileName));
        const int answer = Prompts::choice(nullptr, question,
                                           {QStringLiteral("Создать новый реестр здесь"),
                                            QStringLiteral("Открыть папку реестра..."), QStringLiteral("Выйти")});
        if (answer == 0) {
            if (createRegister())
                break;
        } else if (answer == 1) {
            const QString folder = Prompts::folder(nullptr, QStringLiteral("Папка реестра"));
            if (!folder.isEmpty() && !QDir::setCurrent(folder))
                Prompts::message(nullptr, QStringLiteral("Не удаётся открыть папку %1").arg(folder));
        } else {
            return std::nullopt;
        }
    }
    // The folder chosen, with whatever it configures.
    return RegisterLocation::resolve();
}

std::unique_ptr<InstanceLock> claimDatabase(const RegisterLocation& location)
{
    if (location.isServer())
        return std::make_unique<InstanceLock>(); // several operators share the register
    const QString& path = location.file();
    try {
        // A migration under way by a command holds the register until the new file is in
        // place: the window waits for it and then takes the new file.
        const auto tell = [](const QString& text) { QTextStream(stderr) << text << Qt::endl; };
        for (;;) {
            auto lock = std::make_unique<InstanceLock>(path);
            if (lock->state() != InstanceLock::State::HeldByAnother)
                return lock;
            if (!InstanceLock::migrationUnderWay(path) || !Migration::awaitMigration(path, tell))
                break;
        }
        refuse(InstanceLock::heldMessage(path) +
               QStringLiteral(" С реестром работает один оператор: закройте другую копию программы и "
                              "запустите её снова."));
    } catch (const DbError& error) {
        refuse(error.message());
    }
    return nullptr;
}

bool obtainPassword(const RegisterLocation& location)
{
    if (DatabaseKey::hasPassword())
        return true;
    // The file's password (VORDANE_DB_PASSWORD) is never sent to a server: a role's comes
    // from libpq's own sources or from the operator, who is asked only when the server
    // asks, and told first of a socket outside the system's socket folders.
    const bool server = location.isServer();
    const bool fromEnvironment = !server && DatabaseKey::loadFromEnvironment();
    const bool ask = !fromEnvironment && (!server || serverAsksForPassword(location));
    QString label;
    if (server && ask) {
        try {
            if (const QString& folder = location.server().unusualSocketFolder(); !folder.isEmpty())
                label = QStringLiteral("Адрес сервера ведёт к сокету в папке %1, не в системной папке сокетов "
                                       "PostgreSQL; пароль получит тот, кто слушает этот сокет.\nПароль на "
                                       "сервере базы данных:")
                            .arg(folder);
        } catch (const DbError&) {
            // A refused address: the first connection reports it.
        }
    }
    for (int attempt = 1;;) {
        if (ask) {
            const std::optional<QString> password = Prompts::password(nullptr, label);
            if (!password)
                return false;
            // An empty answer is an Enter pressed too soon, not a password tried.
            if (password->isEmpty())
                continue;
            DatabaseKey::setPassword(*password);
        }
        try {
            DAL probe(location);
            return true;
        } catch (const DbError& error) {
            // A file that the key does not open, or a server that refuses the password.
            const bool wrongPassword =
                error.code() == ErrorCode::WrongPassword || error.code() == ErrorCode::Authorization;
            if (ask && wrongPassword && attempt == PasswordAttempts) {
                Prompts::message(nullptr, error.message() +
                                              QStringLiteral(" Пароль введён неверно %1 подряд; "
                                                             "программа завершает работу.")
                                                  .arg(Plural::count(PasswordAttempts, QStringLiteral("раз"),
                                                                     QStringLiteral("раза"), QStringLiteral("раз"))));
                DatabaseKey::clear();
                return false;
            }
            Prompts::message(nullptr, error.message());
            if (!ask || !wrongPassword) {
                DatabaseKey::clear();
                return false;
            }
            ++attempt;
        }
    }
}

void rememberFolder()
{
    UserSettings::open()->setValue(QLatin1String(UserSettings::LastFolder), currentDirectory());
}

void showRegister(MainForm& form, const RegisterLocation& location, InstanceLock* single)
{
    form.setLocation(location);
    form.show();
    QMetaObject::invokeMethod(
        &form,
        [&form, location, single] {
            Toolkit::guarded([&] {
                // A file of an earlier version is migrated once, before the register reads it;
                // the window's instance lock goes with the new file. The operator is told
                // where the old file is kept over the register, which holds the new file
                // from the first moment the notice waits for an answer.
                const std::optional<QString> notice =
                    location.isServer() ? std::nullopt
                                        : Migration::run(location.file(), DatabaseKey::password(), single);
                form.activate();
                if (notice)
                    Toolkit::Prompts::message(&form, *notice);
            });
        },
        Qt::QueuedConnection);
}

} // namespace Startup
