#include "XmlExport.h"

#include "AtomicFile.h"
#include "XmlTemplate.h"

#include "Conversions.h"
#include "DAL.h"
#include "DbError.h"
#include "Recordset.h"
#include "Settings.h"
#include "Values.h"

#include <QLocale>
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

void write(DAL& dal, const QString& file_name)
{
    const Settings settings;
    const XmlTemplate document(settings.Xml(), documentPlaceholders());
    const XmlTemplate item(settings.XmlItem(), itemPlaceholders());
    // The user's locale, read once for the whole document rather than for every value.
    const QLocale locale = QLocale::system();

    const QStringList& placeholders = itemPlaceholders();
    QByteArray items;
    Recordset rows = Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [item] ORDER BY [item_id]"));
    QList<int> columns;
    for (const QString& placeholder : placeholders) {
        const QString column = placeholder.mid(1, placeholder.size() - 2);
        const int index = rows.columnIndex(column);
        if (index < 0)
            throw DbError(1, QStringLiteral("В таблице участков нет столбца %1").arg(column));
        columns << index;
    }
    const auto appendValue = [&](int placeholder) {
        const int column = columns.at(placeholder);
        if (const std::optional<QByteArrayView> text = rows.utf8(column)) {
            XmlTemplate::appendEscapedWindows1251(items, *text); // texts straight from the engine's bytes
            return;
        }
        const QString text = Conversions::valueToText(getString(rows.value(column)), locale);
        XmlTemplate::appendWindows1251(items, XmlTemplate::escape(text));
    };
    for (; !rows.eof(); rows.moveNext())
        item.walkEncoded([&](QByteArrayView literal) { items.append(literal); }, appendValue);
    rows.close();

    const QString names[] = {settings.ManagerName(), settings.SectionName(), settings.SubSectionName(),
                             settings.TargetName(), settings.TypeName()};
    AtomicFile file(file_name);
    QByteArray text;
    document.walk([&](QStringView literal) { XmlTemplate::appendWindows1251(text, literal); },
                  [&](int placeholder) {
                      if (placeholder < 5) {
                          XmlTemplate::appendWindows1251(text, XmlTemplate::escape(names[placeholder]));
                          return;
                      }
                      file.write(text); // "$items$"
                      text.clear();
                      file.write(items);
                  });
    file.write(text);
    file.commit();
}

} // namespace XmlExport

#include "Export.h"

void Export::ExportXml(const QString& file_name)
{
    XmlExport::write(dal(), file_name);
}
