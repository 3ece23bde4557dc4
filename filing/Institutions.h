#pragma once

#include "Notice.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class Connection;

// The institutions' requisites for the notification (table institution), kept once per
// ИНН + КПП on either engine: the tax office's code and the signer. The plots name the
// institution by its ИНН and КПП; what is kept here is what no plot carries.
namespace Institutions {

// Every institution that has requisites, by ИНН and КПП.
QList<NoticeInstitution> list(Connection& connection);
std::optional<NoticeInstitution> find(Connection& connection, const QString& inn, const QString& kpp);
// Adds or replaces the requisites of the institution's ИНН and КПП.
void save(Connection& connection, const NoticeInstitution& institution);
// What the notification would refuse in the requisites alone (ИНН, КПП, the tax office,
// the signer), checked before they are kept, so that no stored requisites fail it later.
QStringList faults(const NoticeInstitution& institution);

// "Фамилия Имя Отчество" split into the signer's three names; the patronymic may be left
// out, and a double surname is written with a hyphen. Empty for fewer than two names or
// more than three.
std::optional<NoticeSigner> signerFromFullName(const QString& fullName);
QString fullName(const NoticeSigner& signer);

} // namespace Institutions
