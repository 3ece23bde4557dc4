#include "RegisterImport.h"

#include "Plural.h"

namespace RegisterImport {

QString eventLine(const Event& e, bool dryRun)
{
    using Kind = Event::Kind;
    const QString plot =
        e.name.isEmpty() ? e.cadastralNumber : QStringLiteral("%1 «%2»").arg(e.cadastralNumber, e.name);
    const QString where = QStringLiteral("%1, строка %2: ").arg(e.file).arg(e.line);
    switch (e.kind) {
    case Kind::Added:
        return where + (dryRun ? QStringLiteral("будет добавлен ") : QStringLiteral("добавлен ")) + plot;
    case Kind::Replaced:
        return where + (dryRun ? QStringLiteral("будет заменён ") : QStringLiteral("заменён ")) + plot;
    case Kind::Unchanged:
        return QString();
    case Kind::Removed:
        return (dryRun ? QStringLiteral("будет удалён ") : QStringLiteral("удалён ")) + plot +
               QStringLiteral(" (его нет в импортированных файлах)");
    case Kind::Kept:
        return QStringLiteral("оставлен ") + plot +
               QStringLiteral(" (его нет в импортированных файлах; удалить — с --replace)");
    case Kind::Rejected:
        if (e.field.isEmpty())
            return where + QStringLiteral("отклонена: ") + e.reason;
        return where + QStringLiteral("отклонена: поле «%1», значение «%2»: %3").arg(e.field, e.value, e.reason);
    case Kind::Note:
        return QStringLiteral("%1: %2").arg(e.file, e.reason);
    }
    return QString();
}

QString summaryLine(const Summary& summary, bool dryRun)
{
    const auto plots = [](qint64 n) {
        return Plural::count(n, QStringLiteral("участок"), QStringLiteral("участка"), QStringLiteral("участков"));
    };
    if (summary.rejectedRows > 0)
        return QStringLiteral("Отклонено: %1; в реестре ничего не изменено")
            .arg(Plural::count(summary.rejectedRows, QStringLiteral("строка"), QStringLiteral("строки"),
                               QStringLiteral("строк")));
    const QString counts = QStringLiteral("добавлено: %1, заменено: %2, без изменений: %3, удалено: %4, оставлено: %5")
                               .arg(plots(summary.added), plots(summary.replaced), plots(summary.unchanged),
                                    plots(summary.removed), plots(summary.kept));
    return dryRun ? QStringLiteral("Проверка импорта: %1; ничего не изменено").arg(counts)
                  : QStringLiteral("Импорт: %1").arg(counts);
}

} // namespace RegisterImport
