// Fuzzes the spreadsheet layer's template reader: arbitrary bytes taken for a workbook,
// opened, its active sheet filled and rows inserted as the report does, and saved. A
// template the layer cannot use must be refused with an OutputError; anything else
// (a crash, a hang, a sanitizer report, another exception, unbounded memory) is a fault.
// Row heights are worked out from the template's styles, column widths and merges.
// The first input byte chooses how many rows to insert, so that both the zip reader and
// the row mover are reached; with its high bit set, the rest is not a zip but the texts of
// the template's parts, separated by NUL bytes, which the harness packs itself, so that
// mutations reach the XML readers instead of failing the archive's checksums.

#include "OutputError.h"
#include "xlsx/Workbook.h"

#include <QByteArray>
#include <QDate>
#include <QList>

#include <zip.h>

namespace {

const char* const PartNames[] = {"[Content_Types].xml",        "_rels/.rels",         "xl/workbook.xml",
                                 "xl/_rels/workbook.xml.rels", "xl/styles.xml",       "xl/worksheets/sheet1.xml",
                                 "xl/worksheets/sheet2.xml",   "xl/tables/table1.xml"};

// The parts packed into a zip in memory (stored, with correct checksums).
QByteArray pack(const QList<QByteArray>& parts)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    QByteArray result;
    if (archive) {
        for (qsizetype i = 0; i < parts.size() && i < qsizetype(std::size(PartNames)); ++i) {
            zip_source_t* part = zip_source_buffer(archive, parts[i].constData(), zip_uint64_t(parts[i].size()), 0);
            const zip_int64_t index = zip_file_add(archive, PartNames[i], part, ZIP_FL_OVERWRITE);
            if (index < 0)
                zip_source_free(part);
            else
                zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
        }
        if (zip_close(archive) == 0 && zip_source_open(buffer) == 0) {
            zip_source_seek(buffer, 0, SEEK_END);
            const zip_int64_t size = zip_source_tell(buffer);
            zip_source_seek(buffer, 0, SEEK_SET);
            result.resize(qsizetype(size));
            zip_source_read(buffer, result.data(), zip_uint64_t(size));
            zip_source_close(buffer);
        } else {
            zip_discard(archive);
        }
    }
    zip_source_free(buffer);
    zip_error_fini(&error);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int insert = data[0] % 8;
    QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (data[0] & 0x80)
        bytes = pack(bytes.split('\0'));
    try {
        xlsx::Workbook workbook(bytes);
        xlsx::Worksheet& sheet = workbook.activeSheet();
        sheet.setText(14, 4, QStringLiteral("Министерство <&> \"x\""));
        sheet.setDate(13, 27, QDate(2026, 12, 22));
        sheet.insertRows(25, insert);
        for (int row = 25; row < 25 + insert + 1; ++row) {
            const QString text = QStringLiteral("Земли населённых пунктов\nСклад");
            sheet.setText(row, 6, text);
            sheet.setNumber(row, 19, 1234.5);
            // The height read from the template's styles, widths and merges, as the report does.
            sheet.setRowHeight(row, sheet.heightFor(row, 6, text));
        }
        sheet.setRowHeight(14, sheet.heightFor(14, 4, QStringLiteral("Министерство")));
        sheet.setNumber(26 + insert, 25, 0.1);
        const QByteArray saved = workbook.save();
        // What the layer wrote, it must read again.
        xlsx::Workbook again(saved);
        (void)again.activeSheet().name();
    } catch (const OutputError&) {
        // a refusal with a message: the expected answer to most inputs
    }
    return 0;
}
