#include "Institutions.h"

#include "Command.h"
#include "Connection.h"
#include "NoticeFiling.h"
#include "Recordset.h"

#include <QRegularExpression>

namespace Institutions {
namespace {

const QString Columns = QStringLiteral("inn, kpp, name, tax_office, signer_role, signer_surname, signer_name, "
                                       "signer_patronymic, representative_document");

NoticeInstitution fromRow(const Recordset& r)
{
    NoticeInstitution i;
    i.inn = r.value(QStringLiteral("inn")).toString();
    i.kpp = r.value(QStringLiteral("kpp")).toString();
    i.name = r.value(QStringLiteral("name")).toString();
    i.taxOffice = r.value(QStringLiteral("tax_office")).toString();
    i.signer.role = r.value(QStringLiteral("signer_role")).toLongLong() == 2 ? NoticeSigner::Role::Representative
                                                                             : NoticeSigner::Role::Head;
    i.signer.surname = r.value(QStringLiteral("signer_surname")).toString();
    i.signer.name = r.value(QStringLiteral("signer_name")).toString();
    i.signer.patronymic = r.value(QStringLiteral("signer_patronymic")).toString();
    i.signer.representativeDocument = r.value(QStringLiteral("representative_document")).toString();
    return i;
}

QVariant textOrNull(const QString& text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

} // namespace

QList<NoticeInstitution> list(Connection& connection)
{
    QList<NoticeInstitution> found;
    for (Recordset r =
             Recordset::open(connection, QStringLiteral("SELECT %1 FROM [institution] ORDER BY inn, kpp").arg(Columns));
         !r.eof(); r.moveNext())
        found.append(fromRow(r));
    return found;
}

std::optional<NoticeInstitution> find(Connection& connection, const QString& inn, const QString& kpp)
{
    Recordset r = Recordset::open(
        connection, QStringLiteral("SELECT %1 FROM [institution] WHERE inn = ? AND kpp = ?").arg(Columns), {inn, kpp});
    if (r.eof())
        return std::nullopt;
    return fromRow(r);
}

void save(Connection& connection, const NoticeInstitution& i)
{
    const bool representative = i.signer.role == NoticeSigner::Role::Representative;
    const QVariantList values = {textOrNull(i.name),
                                 textOrNull(i.taxOffice),
                                 qint64(representative ? 2 : 1),
                                 textOrNull(i.signer.surname),
                                 textOrNull(i.signer.name),
                                 textOrNull(i.signer.patronymic),
                                 representative ? textOrNull(i.signer.representativeDocument) : QVariant(),
                                 i.inn,
                                 i.kpp};
    Command update(connection, QStringLiteral("UPDATE [institution] SET name = ?, tax_office = ?, signer_role = ?, "
                                              "signer_surname = ?, signer_name = ?, signer_patronymic = ?, "
                                              "representative_document = ? WHERE inn = ? AND kpp = ?"));
    for (int n = 0; n < values.size(); ++n)
        update.setParameter(n, values.at(n));
    if (update.execute() > 0)
        return;
    Command insert(connection, QStringLiteral("INSERT INTO [institution] (name, tax_office, signer_role, "
                                              "signer_surname, signer_name, signer_patronymic, "
                                              "representative_document, inn, kpp) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (int n = 0; n < values.size(); ++n)
        insert.setParameter(n, values.at(n));
    insert.execute();
}

std::optional<NoticeSigner> signerFromFullName(const QString& fullName)
{
    const QStringList names = fullName.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (names.size() < 2 || names.size() > 3)
        return std::nullopt;
    NoticeSigner signer;
    signer.surname = names.at(0);
    signer.name = names.at(1);
    if (names.size() == 3)
        signer.patronymic = names.at(2);
    return signer;
}

QString fullName(const NoticeSigner& signer)
{
    return QStringList{signer.surname, signer.name, signer.patronymic}.join(u' ').trimmed();
}

QStringList faults(const NoticeInstitution& institution)
{
    // A notification of the institution with no plots: only what concerns the requisites
    // is found, for a period that is valid in itself.
    return NoticeFiling::faults({NoticeInput{institution, {}}}, {2023, 1});
}

} // namespace Institutions
