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
    constexpr int Items = 5; // "$items$" among the document placeholders
    constexpr qsizetype Chunk = 1 << 20;

    AtomicFile file(file_name);
    QByteArray out; // written to the file whenever it holds a chunk
    const auto flushIfFull = [&] {
        if (out.size() >= Chunk) {
            file.write(out);
            out.truncate(0);
        }
    };

    // The item list: streamed into the file where "$items$" stands once, kept (encoded) to
    // be written again where it stands more than once.
    const bool keepItems = document.occurrences(Items) > 1;
    QByteArray keptItems;
    bool itemsWritten = false;
    const auto writeItems = [&] {
        if (itemsWritten && keepItems) {
            file.write(out);
            out.truncate(0);
            file.write(keptItems);
            return;
        }
        itemsWritten = true;
        const QStringList& placeholders = itemPlaceholders();
        Recordset rows = Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [item] ORDER BY [item_id]"));
        QList<int> columns;
        for (const QString& placeholder : placeholders) {
            const QString column = placeholder.mid(1, placeholder.size() - 2);
            const int index = rows.columnIndex(column);
            if (index < 0)
                throw DbError(1, QStringLiteral("В таблице участков нет столбца %1").arg(column));
            columns << index;
        }
        QByteArray& target = keepItems ? keptItems : out;
        if (keepItems) {
            file.write(out);
            out.truncate(0);
        }
        const auto appendValue = [&](int placeholder) {
            const int column = columns.at(placeholder);
            if (const std::optional<QByteArrayView> text = rows.utf8(column)) {
                XmlTemplate::appendEscapedWindows1251(target, *text); // texts straight from the engine's bytes
                return;
            }
            const QString text = Conversions::valueToText(getString(rows.value(column)), locale);
            XmlTemplate::appendWindows1251(target, XmlTemplate::escape(text));
        };
        for (; !rows.eof(); rows.moveNext()) {
            item.walkEncoded([&](QByteArrayView literal) { target.append(literal); }, appendValue);
            if (!keepItems)
                flushIfFull();
        }
        rows.close();
        if (keepItems)
            file.write(keptItems);
    };

    const QString names[] = {settings.ManagerName(), settings.SectionName(), settings.SubSectionName(),
                             settings.TargetName(), settings.TypeName()};
    document.walk([&](QStringView literal) { XmlTemplate::appendWindows1251(out, literal); },
                  [&](int placeholder) {
                      if (placeholder == Items)
                          writeItems();
                      else
                          XmlTemplate::appendWindows1251(out, XmlTemplate::escape(names[placeholder]));
                  });
    // A document without "$items$" reads no plot.
    file.write(out);
    file.commit();
}

} // namespace XmlExport

#include "Export.h"

void Export::ExportXml(const QString& file_name)
{
    XmlExport::write(dal(), file_name);
}
