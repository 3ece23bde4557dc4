#include "FilingCommands.h"

#include "Commands.h"

#include "Connection.h"
#include "DAL.h"

#include "Amounts.h"
#include "AtomicFile.h"
#include "Institutions.h"
#include "NoticeFiling.h"
#include "Plural.h"
#include "Reconciliation.h"
#include "RegisterInstitutions.h"
#include "TaxFiling.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

namespace Cli {
namespace {

void say(const QString& line)
{
    QTextStream(stderr) << line << Qt::endl;
}

int usage(const QString& form)
{
    say(QStringLiteral("Использование: vordane-cli ") + form);
    return Usage;
}

const QString InstitutionUsage =
    QStringLiteral("institution set ИНН КПП [--tax-office NNNN] [--signer \"Фамилия Имя Отчество\"] "
                   "[--representative \"документ\" | --head] [--name \"наименование\"] | institution list [--all]");
const QString NoticeUsage = QStringLiteral("notice --year ГГГГ (--quarter 1|2|3 | --annual) --out ПАПКА");
const QString ReconcileUsage = QStringLiteral("reconcile --year ГГГГ ФАЙЛ.csv [--csv ПУТЬ]");

std::optional<int> yearOf(const QString& text)
{
    bool ok = false;
    const int year = text.toInt(&ok);
    if (!ok || year < 2000 || year > 9998)
        return std::nullopt;
    return year;
}

// What `institution set` changes of the institution's stored requisites; what it leaves
// out stays as it was.
struct Requisites
{
    std::optional<QString> taxOffice, name, document;
    std::optional<NoticeSigner> signer; // the signer's names: the role stays
    bool head = false;                  // the head signs, no longer a representative
};

void apply(const Requisites& changed, NoticeInstitution& institution)
{
    if (changed.taxOffice)
        institution.taxOffice = *changed.taxOffice;
    if (changed.name)
        institution.name = *changed.name;
    if (changed.signer) {
        NoticeSigner names = *changed.signer;
        names.role = institution.signer.role;
        names.representativeDocument = institution.signer.representativeDocument;
        institution.signer = names;
    }
    if (changed.document) {
        institution.signer.role = NoticeSigner::Role::Representative;
        institution.signer.representativeDocument = *changed.document;
    } else if (changed.head) {
        institution.signer.role = NoticeSigner::Role::Head;
        institution.signer.representativeDocument.clear();
    }
}

int setInstitution(const QStringList& a, const OpenRegister& openRegister)
{
    if (a.size() < 2)
        return usage(InstitutionUsage);
    std::optional<QString> taxOffice, signer, document, name;
    bool head = false;
    for (qsizetype i = 2; i < a.size(); ++i) {
        const QString& option = a.at(i);
        const bool hasValue = i + 1 < a.size();
        if (option == u"--tax-office" && hasValue)
            taxOffice = a.at(++i).trimmed();
        else if (option == u"--signer" && hasValue)
            signer = a.at(++i);
        else if (option == u"--representative" && hasValue)
            document = a.at(++i).trimmed();
        else if (option == u"--name" && hasValue)
            name = a.at(++i).trimmed();
        else if (option == u"--head")
            head = true;
        else
            return usage(InstitutionUsage);
    }
    if (head && document)
        return usage(InstitutionUsage);
    std::optional<NoticeSigner> names;
    if (signer) {
        names = Institutions::signerFromFullName(*signer);
        if (!names) {
            say(QStringLiteral("Подписант «%1»: нужны фамилия, имя и, если есть, отчество через пробел; "
                               "ничего не изменено")
                    .arg(*signer));
            return Failure;
        }
    }
    DAL dal(openRegister());
    Connection& connection = dal.Connect();
    NoticeInstitution institution = Institutions::find(connection, a.at(0), a.at(1)).value_or(NoticeInstitution{});
    institution.inn = a.at(0);
    institution.kpp = a.at(1);
    apply(Requisites{taxOffice, name, document, names, head}, institution);
    // The requisites are checked as the notification checks them, before they are kept.
    const QStringList faults = Institutions::faults(institution);
    if (!faults.isEmpty()) {
        for (const QString& fault : faults)
            say(fault);
        say(QStringLiteral("Реквизиты не сохранены: исправьте указанное"));
        return Failure;
    }
    Institutions::save(connection, institution);
    say(QStringLiteral("Реквизиты учреждения ИНН %1, КПП %2 сохранены").arg(institution.inn, institution.kpp));
    return Success;
}

int listInstitutions(const OpenRegister& openRegister)
{
    DAL dal(openRegister());
    QTextStream out(stdout);
    for (const NoticeInstitution& i : Institutions::list(dal.Connect())) {
        QStringList cells = {i.inn, i.kpp, i.taxOffice, Institutions::fullName(i.signer)};
        if (i.signer.role == NoticeSigner::Role::Representative)
            cells << QStringLiteral("представитель: ") + i.signer.representativeDocument;
        else
            cells << QStringLiteral("руководитель");
        if (!i.name.isEmpty())
            cells << i.name;
        out << cells.join(QStringLiteral("\t")) << Qt::endl;
    }
    return Success;
}

// The register's institutions, from its plots and its imports: one line each.
int listRegisterInstitutions(const OpenRegister& openRegister)
{
    DAL dal(openRegister());
    QTextStream out(stdout);
    for (const RegisterInstitutions::Institution& i : RegisterInstitutions::list(dal.Connect())) {
        const QString imported = i.imported()
                                     ? QStringLiteral("импорт %1 из %2")
                                           .arg(i.importedAt.toLocalTime().toString(u"dd.MM.yyyy HH:mm"), i.sourceFile)
                                     : QStringLiteral("не импортировалось");
        out << QStringList{i.inn,
                           i.kpp,
                           i.name,
                           QStringLiteral("участков: %1").arg(i.plots),
                           RegisterInstitutions::classificationText(i.classification),
                           imported}
                   .join(u'\t')
            << Qt::endl;
    }
    return Success;
}

} // namespace

int institution(const QStringList& arguments, const OpenRegister& openRegister)
{
    if (arguments.size() == 2 && arguments.first() == u"list" && arguments.at(1) == u"--all")
        return listRegisterInstitutions(openRegister);
    if (arguments.size() == 1 && arguments.first() == u"list")
        return listInstitutions(openRegister);
    if (!arguments.isEmpty() && arguments.first() == u"set")
        return setInstitution(arguments.mid(1), openRegister);
    return usage(InstitutionUsage);
}

int notice(const QStringList& arguments, const OpenRegister& openRegister)
{
    std::optional<int> year;
    int quarter = 0;
    QString folder;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& option = arguments.at(i);
        const bool hasValue = i + 1 < arguments.size();
        if (option == u"--year" && hasValue) {
            year = yearOf(arguments.at(++i));
            if (!year) {
                say(QStringLiteral("Налоговый год — четыре цифры, от 2000: %1").arg(arguments.at(i)));
                return Usage;
            }
        } else if (option == u"--quarter" && hasValue && quarter == 0) {
            const QString& q = arguments.at(++i);
            if (q != u"1" && q != u"2" && q != u"3")
                return usage(NoticeUsage);
            quarter = q.toInt();
        } else if (option == u"--annual" && quarter == 0) {
            quarter = TaxCalendar::YearPeriod;
        } else if (option == u"--out" && hasValue) {
            folder = arguments.at(++i);
        } else {
            return usage(NoticeUsage);
        }
    }
    if (!year || quarter == 0 || folder.isEmpty())
        return usage(NoticeUsage);
    if (!QFileInfo(folder).isDir()) {
        say(QStringLiteral("Папка для уведомлений не найдена: %1").arg(folder));
        return Failure;
    }
    DAL dal(openRegister());
    const NoticePeriod period{*year, quarter};
    const NoticeFiling::Result result = TaxFiling::writeNotices(dal.Connect(), dal.location(), period, folder);
    if (!result.faults.isEmpty()) {
        for (const QString& fault : result.faults)
            say(fault);
        say(QStringLiteral("Уведомления %1 не записаны: найдено ошибок %2; реквизиты учреждения задаёт "
                           "vordane-cli institution set")
                .arg(TaxCalendar::periodText(*year, quarter))
                .arg(result.faults.size()));
        return Failure;
    }
    QTextStream out(stdout);
    qint64 sum = 0;
    for (const NoticeFiling::Written& file : result.files) {
        out << file.notice << Qt::endl;
        sum += file.sumRoubles;
    }
    if (result.files.isEmpty())
        say(QStringLiteral("Сумм к уведомлению %1 нет: ни одного файла не записано")
                .arg(TaxCalendar::periodText(*year, quarter)));
    else
        say(QStringLiteral("Записано уведомлений: %1, сумма %2 руб.; сводка рядом с каждым")
                .arg(result.files.size())
                .arg(Amounts::formatRoubles(sum)));
    return Success;
}

int reconcile(const QStringList& arguments, const OpenRegister& openRegister)
{
    std::optional<int> year;
    QString path, csv;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& option = arguments.at(i);
        const bool hasValue = i + 1 < arguments.size();
        if (option == u"--year" && hasValue) {
            year = yearOf(arguments.at(++i));
            if (!year)
                return usage(ReconcileUsage);
        } else if (option == u"--csv" && hasValue) {
            csv = arguments.at(++i);
        } else if (path.isEmpty() && !option.startsWith(u'-')) {
            path = option;
        } else {
            return usage(ReconcileUsage);
        }
    }
    if (!year || path.isEmpty())
        return usage(ReconcileUsage);
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("Файл %1 не открывается: %2").arg(path, file.errorString()));
        return Failure;
    }
    if (file.size() > (64LL << 20)) {
        say(QStringLiteral("Файл %1 больше 64 МБ").arg(path));
        return Failure;
    }
    QStringList faults;
    const QList<Reconciliation::PlotFigures> message = Reconciliation::readMessage(file.readAll(), &faults);
    if (!faults.isEmpty()) {
        for (const QString& fault : faults)
            say(QStringLiteral("%1: %2").arg(path, fault));
        say(QStringLiteral("Сверка не выполнена: в %1 %2")
                .arg(path, Plural::count(faults.size(), QStringLiteral("ошибка"), QStringLiteral("ошибки"),
                                         QStringLiteral("ошибок"))));
        return Failure;
    }
    const RegisterLocation& where = openRegister();
    DAL dal(where);
    const QList<Reconciliation::Finding> findings = TaxFiling::reconcile(dal.Connect(), *year, message);
    if (!csv.isEmpty()) {
        AtomicFile out(OutputTarget::Target(csv, where));
        out.write(Reconciliation::toCsv(findings, *year));
        out.commit();
    }
    QTextStream out(stdout);
    out << Reconciliation::toText(findings, *year);
    out.flush();
    if (!csv.isEmpty())
        say(QStringLiteral("Сверка сохранена в %1").arg(csv));
    const bool agree = std::all_of(findings.begin(), findings.end(), [](const Reconciliation::Finding& f) {
        return f.kind == Reconciliation::Finding::Kind::Equal;
    });
    return agree ? Success : Differences;
}

} // namespace Cli
