#include "XmlExport.h"

#include "AtomicFile.h"
#include "XmlTemplate.h"

#include "Conversions.h"
#include "DAL.h"
#include "DbError.h"
#include "Recordset.h"
#include "Settings.h"
#include "Values.h"

#include <QStringList>

namespace XmlExport {

const QStringList& itemPlaceholders()
{
    static const QStringList names = [] {
        QStringList list;
        for (const char* column :
             {"region", "formation", "reference", "ul_fullname", "inn", "kpp", "ogrn", "okopf", "okved", "okpo",
              "okato", "cadastral_number", "cadastral_number_old_style", "category", "use", "right_type",
              "right_part", "document_name", "document_date", "document_number", "square", "cost_specific",
              "realty", "tax_rate", "code_budget_recipient"})
            list << u'$' + QLatin1String(column) + u'$';
        return list;
    }();
    return names;
}

const QStringList& documentPlaceholders()
{
    static const QStringList names = {QStringLiteral("$manager$"), QStringLiteral("$section$"),
                                      QStringLiteral("$subsection$"), QStringLiteral("$target$"),
                                      QStringLiteral("$type$"), QStringLiteral("$items$")};
    return names;
}

QString build(DAL& dal)
{
    const Settings settings;
    const XmlTemplate document(settings.Xml(), documentPlaceholders());
    const XmlTemplate item(settings.XmlItem(), itemPlaceholders());

    const QStringList& placeholders = itemPlaceholders();
    QList<QString> values(placeholders.size());
    QString items;
    Recordset rows = Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [item] ORDER BY [item_id]"));
    QList<int> columns;
    for (const QString& placeholder : placeholders) {
        const QString column = placeholder.mid(1, placeholder.size() - 2);
        const int index = rows.columnIndex(column);
        if (index < 0)
            throw DbError(1, QStringLiteral("В таблице участков нет столбца %1").arg(column));
        columns << index;
    }
    for (; !rows.eof(); rows.moveNext()) {
        for (qsizetype i = 0; i < columns.size(); ++i) {
            const QVariant value = rows.value(columns.at(i));
            values[i] = XmlTemplate::escape(Conversions::valueToText(getString(value)));
        }
        item.appendTo(items, values);
    }
    rows.close();

    return document.fill({XmlTemplate::escape(settings.ManagerName()), XmlTemplate::escape(settings.SectionName()),
                          XmlTemplate::escape(settings.SubSectionName()), XmlTemplate::escape(settings.TargetName()),
                          XmlTemplate::escape(settings.TypeName()), items});
}

void write(DAL& dal, const QString& file_name)
{
    const QByteArray bytes = XmlTemplate::toWindows1251(build(dal));
    AtomicFile::writeFile(file_name, bytes);
}

} // namespace XmlExport

#include "Export.h"

void Export::ExportXml(const QString& file_name)
{
    XmlExport::write(dal(), file_name);
}
