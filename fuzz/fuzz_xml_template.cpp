// Fuzzes the XML export's template filling: an arbitrary template and arbitrary values.
// Input: template bytes, a 0xFF byte, then values separated by 0xFE bytes (all UTF-8,
// invalid sequences included). Invariants checked besides the sanitizers':
//  - an escaped value holds no markup characters, so the delivered templates filled with
//    any values always parse as XML;
//  - the windows-1251 form is never longer than the text's UTF-8 form and references.

#include "XmlExport.h"
#include "XmlTemplate.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <pugixml.hpp>

#include <cstdlib>

namespace {

const QString& deliveredDocument()
{
    static const QString text =
        QStringLiteral("<?xml version=\"1.0\"?><register><manager>$manager$</manager><section>$section$</section>"
                       "<subsection>$subsection$</subsection><target>$target$</target><type>$type$</type>"
                       "<plots>$items$</plots></register>");
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.indexOf('\xFF');
    const QString templ = QString::fromUtf8(split < 0 ? input : input.left(split));
    QList<QString> values;
    if (split >= 0) {
        for (const QByteArray& part : input.mid(split + 1).split('\xFE'))
            values << QString::fromUtf8(part);
    }

    // An arbitrary template with the item placeholders.
    const XmlTemplate item(templ, XmlExport::itemPlaceholders());
    const QString filled = item.fill(values);
    (void)XmlTemplate::toWindows1251(filled);

    // The delivered shape with escaped values must always be well-formed.
    QList<QString> escaped;
    for (const QString& v : values)
        escaped << XmlTemplate::escape(v);
    while (escaped.size() < 6)
        escaped << QString();
    const XmlTemplate document(deliveredDocument(), XmlExport::documentPlaceholders());
    const QString xml = document.fill(escaped.mid(0, 6));
    pugi::xml_document parsed;
    const QByteArray utf8 = xml.toUtf8();
    if (!parsed.load_buffer(utf8.constData(), size_t(utf8.size())))
        std::abort();
    const QByteArray encoded = XmlTemplate::toWindows1251(xml);
    if (encoded.size() > utf8.size() * 3 + 16)
        std::abort();
    return 0;
}
