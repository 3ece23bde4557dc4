#pragma once

// The plot that the fault tests' writer saves, again and again: every field filled as the
// editor would leave it, and the document number a marker unique to the save. The tests
// build the same record in memory to compare what they read back.

#include "Conversions.h"
#include "PlotItem.h"

#include <QDate>
#include <QString>

namespace FaultPlot {

inline QString marker(const QString& prefix, qint64 sequence)
{
    return QStringLiteral("%1-%2").arg(prefix).arg(sequence);
}

// Fills every property of `item` for save number `sequence`; the number texts are in the
// canonical form of the process's locale, so that they read back unchanged.
inline void fill(PlotItem& item, const QString& prefix, qint64 sequence)
{
    item.region(QStringLiteral("Республика Татарстан (Татарстан)"));
    item.formation(QStringLiteral("г. Казань"));
    item.reference(QStringLiteral("ул. Баумана, д. %1").arg(sequence % 300 + 1));
    item.ULFullName(QStringLiteral("Государственное бюджетное учреждение «Архив № %1»").arg(sequence));
    item.inn(QStringLiteral("1655012345"));
    item.kpp(QStringLiteral("165501001"));
    item.ogrn(QStringLiteral("1021602841234"));
    item.okopf(QStringLiteral("75"));
    item.OKVED(QStringLiteral("91.01"));
    item.okpo(QStringLiteral("12345678"));
    item.okato(QStringLiteral("92401000000"));
    item.CadastralNumber(QStringLiteral("16:50:01 01 01:%1").arg(sequence % 10000, 4, 10, QChar(u'0')));
    item.CadastralNumberOldStyle(QString());
    item.category(QStringLiteral("Земли населенных пунктов"));
    item.use(QStringLiteral("Для размещения архива"));
    item.RightType(QStringLiteral("Постоянное (бессрочное) пользование"));
    item.RightPart(Conversions::formatNumber(100));
    item.DocumentName(QStringLiteral("Свидетельство о государственной регистрации права"));
    item.DocumentDate(Conversions::formatDate(QDate(2007, 3, 5)));
    item.DocumentNumber(marker(prefix, sequence));
    item.square(Conversions::formatNumber(1234.5 + double(sequence % 1000)));
    item.CostSpecific(Conversions::formatNumber(812.37));
    item.realty(QStringLiteral("Здание архива\r\nСклад"));
    item.TaxRate(Conversions::formatNumber(1.5));
    item.CodeBudgetRecipient(QStringLiteral("0123456"));
}

} // namespace FaultPlot
