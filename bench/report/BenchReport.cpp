#include "BenchReport.h"

#include "BenchSupport.h"

#include "Common.h"
#include "Conversions.h"
#include "DAL.h"
#include "Export.h"
#include "ReadSnapshot.h"
#include "Recordset.h"
#include "ReportTemplate.h"
#include "Settings.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QVariant>

#ifdef VORDANE_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#include <zlib.h>

#include <dlfcn.h>
#endif

#include <cstdio>
#include <functional>
#include <vector>

namespace Bench {

namespace {

// The names of D14..D18.
std::vector<QByteArray> cellNames()
{
    std::vector<QByteArray> names;
    const Settings settings(RegisterLocation::resolve());
    for (const QString& name : {settings.ManagerName(), settings.SectionName(), settings.SubSectionName(),
                                settings.TargetName(), settings.TypeName()})
        names.push_back(name.toUtf8());
    return names;
}

// The report's cells of every plot, a row at a time, read through the program's own layer
// in one snapshot as the outputs read it (on a server through a cursor).
void forEachRow(const std::function<void(const std::vector<QVariant>&)>& use)
{
    DAL dal;
    Common common;
    ReadSnapshot snapshot(dal.Connect());
    Recordset rs = Recordset::openStream(dal.Connect(), QStringLiteral("SELECT * FROM [item] ORDER BY [item_id]"));
    auto v = [&](const char* c) { return common.GetString(rs.value(QLatin1String(c))); };
    // A region's code is asked once per name: a statement per row would make the
    // yardstick a round trip to the server per row.
    QHash<QString, QVariant> regionCodes;
    std::vector<QVariant> row;
    for (; !rs.eof(); rs.moveNext()) {
        row.clear();
        const QString region = v("region").toString();
        auto code = regionCodes.find(region);
        if (code == regionCodes.end())
            code = regionCodes.insert(region, dal.RegionCode(region));
        row.push_back(*code);
        for (const char* c : {"region", "formation", "reference", "ul_fullname", "inn", "kpp", "ogrn", "okopf", "okved",
                              "okpo", "okato"})
            row.push_back(v(c));
        row.push_back(v("cadastral_number").toString() + v("cadastral_number_old_style").toString());
        for (const char* c : {"category", "use", "right_type", "right_part"})
            row.push_back(v(c));
        QString document = v("document_name").toString();
        if (!rs.value(QStringLiteral("document_date")).isNull())
            document += QStringLiteral(", ") + Conversions::valueToText(rs.value(QStringLiteral("document_date")));
        if (!v("document_number").toString().isEmpty())
            document += QStringLiteral(", ") + v("document_number").toString();
        row.push_back(document);
        const QVariant p = v("right_part"), s = v("square"), c = v("cost_specific"), r = v("tax_rate");
        row.push_back(s);
        row.push_back(common.CalcSquarePart(p, s));
        row.push_back(c);
        row.push_back(common.CalcCostCadastral(p, s, c));
        row.push_back(v("realty").toString().remove(QChar(u'\r')));
        row.push_back(r);
        row.push_back(common.CalcTaxYear(p, s, c, r));
        row.push_back(common.CalcTaxQuarter(p, s, c, r));
        row.push_back(v("code_budget_recipient"));
        use(row);
    }
}

} // namespace

Cells readCells()
{
    Cells cells;
    cells.names = cellNames();
    forEachRow([&](const std::vector<QVariant>& row) { cells.rows.push_back(row); });
    return cells;
}

#ifdef VORDANE_HAVE_XLSXWRITER
namespace {
// libxlsxwriter packs at zlib's default level and has no setting for it; the report packs
// its sheet at level 1. While the yardstick runs, every deflate stream is opened at level
// 1 so that both pack alike.
bool levelOne = false;
} // namespace
} // namespace Bench

extern "C" int deflateInit2_(z_streamp stream, int level, int method, int windowBits, int memLevel, int strategy,
                             const char* version, int streamSize)
{
    using Real = int (*)(z_streamp, int, int, int, int, int, const char*, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "deflateInit2_"));
    return real(stream, Bench::levelOne ? 1 : level, method, windowBits, memLevel, strategy, version, streamSize);
}

namespace Bench {

namespace {

using RowSink = std::function<void(const std::vector<QVariant>&)>;

// libxlsxwriter writing the names and the rows that `rows` gives its sink.
double writeWorkbook(const std::vector<QByteArray>& names, const std::function<void(const RowSink&)>& rows,
                     const QString& folder, Clock::time_point start)
{
    levelOne = true;
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QStringLiteral("xlsxwriter.xlsx")));
    const QByteArray tmp = QFile::encodeName(folder);
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(tmp.constData());
    lxw_workbook* workbook = workbook_new_opt(path.constData(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Реестр");
    lxw_format* text = workbook_add_format(workbook);
    format_set_num_format(text, "@");
    format_set_border(text, LXW_BORDER_THIN);
    lxw_format* number = workbook_add_format(workbook);
    format_set_num_format(number, "0.0");
    format_set_border(number, LXW_BORDER_THIN);
    lxw_format* date = workbook_add_format(workbook);
    format_set_num_format(date, "dd.mm.yyyy");
    worksheet_write_number(sheet, 12, 26, double(QDate::currentDate().toJulianDay() - 2415019), date);
    for (int i = 0; i < 5; ++i)
        worksheet_write_string(sheet, lxw_row_t(13 + i), 3, names[std::size_t(i)].constData(), text);
    for (int i = 0; i < 5; ++i)
        worksheet_write_string(sheet, lxw_row_t(13 + i), 26, "000\xC2\xA0", text);
    lxw_row_t row = 24;
    double year = 0, quarter = 0;
    QByteArray utf8;
    rows([&](const std::vector<QVariant>& values) {
        for (std::size_t index = 0; index < values.size(); ++index) {
            const auto col = lxw_col_t(index);
            const QVariant& value = values[index];
            if (value.typeId() == QMetaType::QString) {
                if (value.toString().isEmpty()) {
                    worksheet_write_blank(sheet, row, col, text);
                    continue;
                }
                utf8 = value.toString().toUtf8();
                worksheet_write_string(sheet, row, col, utf8.constData(), text);
            } else {
                worksheet_write_number(sheet, row, col, value.toDouble(), number);
            }
        }
        year += values[24].toDouble();
        quarter += values[25].toDouble();
        ++row;
    });
    worksheet_write_number(sheet, row, 24, year, number);
    worksheet_write_number(sheet, row, 25, quarter, number);
    workbook_close(workbook);
    levelOne = false;
    return msSince(start);
}

} // namespace

double yardstick(const Cells& cells, const QString& folder)
{
    return writeWorkbook(
        cells.names,
        [&](const RowSink& put) {
            for (const std::vector<QVariant>& values : cells.rows)
                put(values);
        },
        folder, Clock::now());
}

double streamedYardstick(const QString& folder)
{
    const auto start = Clock::now();
    return writeWorkbook(cellNames(), forEachRow, folder, start);
}
#endif

int benchReport(int n)
{
    Register data(n);
    ReportTemplate::install(data.path());
    const QString out = QDir(data.path()).filePath(QStringLiteral("report_out.xlsx"));

    // The report, twice: the first run warms the caches and the key; the second is counted.
    Export().Save(out);
    resetPeakMemory();
    const double baseline = peakMemoryMiB();
    int calls = 0;
    const auto start = Clock::now();
    Export().Save(out, [&](int, int) { ++calls; });
    const double ours = msSince(start);
    const double peak = peakMemoryMiB();
    const double size = double(QFileInfo(out).size()) / 1048576.0;
    std::printf("report %d plots: Export.Save %.0f ms, %.1f MiB file, peak memory %.1f MiB "
                "(%.1f MiB before the report), %d progress calls\n",
                n, ours, size, peak, baseline, calls);

#ifdef VORDANE_HAVE_XLSXWRITER
    const Cells cells = readCells();
    std::vector<double> theirs;
    theirs.reserve(3);
    for (int i = 0; i < 3; ++i)
        theirs.push_back(yardstick(cells, data.path()));
    const double yard = median(theirs);
    std::printf("libxlsxwriter, constant memory, the same cells (values read beforehand): %.0f ms; "
                "ratio report / libxlsxwriter %.2f\n",
                yard, ours / yard);
    const bool fastEnough = ours <= yard;
#else
    std::printf("libxlsxwriter is not available: no yardstick\n");
    const bool fastEnough = true;
#endif
    if (n >= 32742)
        std::printf("targets for 32742 plots: under 1500 ms %s, not slower than libxlsxwriter %s, "
                    "under 150 MB %s\n",
                    ours < 1500 ? "met" : "MISSED", fastEnough ? "met" : "MISSED", peak < 150 ? "met" : "MISSED");
    return 0;
}

} // namespace Bench
