#pragma once

// Test-side access to workbook files that does not go through the workbook layer: zip
// archives are made and read with libzip directly, XML is read with QXmlStreamReader.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <zip.h>

namespace WorkbookFiles {

using Parts = QList<QPair<QString, QByteArray>>;

// A zip archive of the parts, in memory.
inline QByteArray makeZip(const Parts& parts)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    zip_source_keep(buffer);
    for (const auto& [name, data] : parts) {
        void* copy = ::malloc(static_cast<size_t>(data.size()) + 1);
        ::memcpy(copy, data.constData(), static_cast<size_t>(data.size()));
        zip_source_t* source = zip_source_buffer(archive, copy, static_cast<zip_uint64_t>(data.size()), 1);
        zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    }
    zip_close(archive);
    zip_source_open(buffer);
    zip_stat_t stat;
    zip_source_stat(buffer, &stat);
    QByteArray out(static_cast<qsizetype>(stat.size), '\0');
    zip_source_read(buffer, out.data(), stat.size);
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
}

// Every part of an archive, by name; an archive libzip cannot open gives none.
inline QMap<QString, QByteArray> readZip(const QByteArray& bytes)
{
    QMap<QString, QByteArray> parts;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (!archive) {
        if (source)
            zip_source_free(source);
        zip_error_fini(&error);
        return parts;
    }
    const zip_int64_t n = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        QByteArray data(static_cast<qsizetype>(stat.size), '\0');
        zip_fread(file, data.data(), stat.size);
        zip_fclose(file);
        parts.insert(QString::fromUtf8(stat.name), data);
    }
    zip_close(archive);
    zip_error_fini(&error);
    return parts;
}

// The attributes (by local name, "r:id" as "id") and the text of every element with
// this local name; the text is under the key "#text".
inline QList<QMap<QString, QString>> elements(const QByteArray& xml, const QString& local)
{
    QList<QMap<QString, QString>> found;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == local) {
            QMap<QString, QString> item;
            for (const QXmlStreamAttribute& a : reader.attributes())
                item.insert(a.name().toString(), a.value().toString());
            item.insert(QStringLiteral("#text"), reader.readElementText(QXmlStreamReader::IncludeChildElements));
            found << item;
        }
    }
    return found;
}

inline bool wellFormed(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

// One cell as a reader of the sheet sees it.
struct Cell
{
    QString type;    // the t attribute
    QString style;   // the s attribute
    QString value;   // <v>, or the text of an inline string
    QString formula; // <f>
    QString space;   // xml:space of the inline string's text
};

struct Sheet
{
    QList<int> rows; // row numbers in document order
    QMap<int, QMap<QString, QString>> rowAttributes;
    QMap<QString, Cell> cells; // by reference
    bool cellsInOrder = true;  // every row's cells ascend by column
};

inline int columnOf(const QString& ref)
{
    int column = 0;
    for (const QChar c : ref) {
        if (!c.isLetter())
            break;
        column = column * 26 + (c.toLatin1() - 'A' + 1);
    }
    return column;
}

inline Sheet readSheet(const QByteArray& xml)
{
    Sheet sheet;
    QXmlStreamReader reader(xml);
    int row = 0, lastColumn = 0;
    QString ref;
    Cell cell;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (reader.name() == u"row") {
                row = reader.attributes().value(QStringLiteral("r")).toInt();
                sheet.rows << row;
                QMap<QString, QString> attributes;
                for (const QXmlStreamAttribute& a : reader.attributes())
                    attributes.insert(a.qualifiedName().toString(), a.value().toString());
                sheet.rowAttributes.insert(row, attributes);
                lastColumn = 0;
            } else if (reader.name() == u"c") {
                ref = reader.attributes().value(QStringLiteral("r")).toString();
                cell = Cell{reader.attributes().value(QStringLiteral("t")).toString(),
                            reader.attributes().value(QStringLiteral("s")).toString(),
                            {},
                            {},
                            {}};
                const int column = columnOf(ref);
                if (column <= lastColumn)
                    sheet.cellsInOrder = false;
                lastColumn = column;
            } else if (reader.name() == u"v") {
                cell.value = reader.readElementText();
            } else if (reader.name() == u"f") {
                cell.formula = reader.readElementText();
            } else if (reader.name() == u"t") {
                cell.space = reader.attributes().value(QStringLiteral("xml:space")).toString();
                cell.value += reader.readElementText();
            }
        } else if (reader.isEndElement() && reader.name() == u"c") {
            sheet.cells.insert(ref, cell);
        }
    }
    return sheet;
}

} // namespace WorkbookFiles
