#pragma once

#include "Lazy.h"
#include "OutputTarget.h"
#include "RegisterLocation.h"
#include "ReportTotal.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class Common;
class DAL;
class ReadSnapshot;
struct ReportTemplateLayout;
namespace xlsx {
class Worksheet;
}

// The two outputs of the register: the spreadsheet report (Save, in Export.cpp) and the
// XML export (ExportXml, in XmlExport.cpp). The register window and the command-line
// tool create one Export object per output they make.
//
// Failures: a database failure comes out as DbError; a template that cannot be used, a
// register too large for the sheet or a file that cannot be written as OutputError (a
// Russian description, no number). Neither is caught here.
class Export
{
public:
    // An output of the register at `location`.
    explicit Export(const RegisterLocation& location);
    // The same of the register the process is configured for in the current folder
    // (RegisterLocation::resolve): for the tools and tests that work in that folder.
    Export();
    ~Export();
    Q_DISABLE_COPY_MOVE(Export)

    // Writes the register as a filled copy of the template report.tpl of the current
    // directory to `file_name`: the budget classification's names and codes, a row per
    // plot with its stored and derived values (more rows for a text taller than one row may
    // be), the two tax totals and today's date, each where the template shows its place. The
    // template file is never changed; the report appears whole or not at all, and a
    // failure leaves an existing file of that name as it was. `progress` is called now
    // and then with the work done and the whole work.
    void Save(const QString& file_name, const std::function<void(int done, int total)>& progress = {});
    // The same into a target already checked (against this output's register).
    void Save(const OutputTarget::Target& target, const std::function<void(int done, int total)>& progress = {});

    // Writes the whole register as an XML file at `file_name`, filled from the stored
    // templates, in windows-1251, whole or not at all (XmlExport.cpp). The name cannot be
    // the class's own: C++ would take it for a constructor.
    void ExportXml(const QString& file_name);
    void ExportXml(const OutputTarget::Target& target);
    // `file_name` checked as an output's target against this output's register, and
    // resolved; then the database it reads. Throws OutputError.
    OutputTarget::Target target(const QString& file_name);

    // Whether an output waits while any plot is incomplete (OutputError). Judged, with the
    // register then read, in one view of the register at the moment of the output, so that
    // another operator's plots count too.
    void setRefuseIncomplete(bool refuse) { m_refuseIncomplete = refuse; }

private:
    // The five names of the budget classification: chief manager, section, subsection,
    // target article, kind of expenditure.
    using Classification = std::array<QString, 5>;
    class PlotRows;

    // The steps of Save, each at the places `layout` found in the template: the names of
    // the header block; the plots' rows, from the data row on, answering the row below the
    // last plot's (a plot takes more than one row when a text is taller than a row may be);
    // the two totals; the date and the codes.
    void writeHeader(xlsx::Worksheet& sheet, const ReportTemplateLayout& layout, const Classification& names);
    int writeRows(xlsx::Worksheet& sheet, const ReportTemplateLayout& layout, PlotRows& plots,
                  const std::function<void(int done)>& progress);
    // One plot of writeRows: its cells read and made, then written from `row` on; returns
    // how many rows the plot took.
    struct PlotCells;
    void readPlot(PlotRows& plots, QHash<QString, QVariant>& regionCodes, PlotCells& cells);
    int writePlot(xlsx::Worksheet& sheet, const ReportTemplateLayout& layout, int row, PlotCells& cells);
    // A plot's text cut into pieces that each fit the tallest row of the cell at (row,
    // column), at line feeds where it can and between words where it must; one piece
    // when it fits whole. Read row after row, the pieces give the text as it is.
    static QStringList piecesFitting(const xlsx::Worksheet& sheet, int row, int column, const QString& text);
    void writeTotals(xlsx::Worksheet& sheet, const ReportTemplateLayout& layout, int row);
    void writeStamp(xlsx::Worksheet& sheet, const ReportTemplateLayout& layout, const Classification& names);

    void AddToTotals(const QString& tax_year, const QString& tax_quarter);
    const RegisterLocation& location();
    DAL& dal();       // made at the output's first database access
    Common& common(); // made at the first calculation

    RegisterLocation m_location;
    std::unique_ptr<DAL> m_dal;
    Lazy<Common> m_common;
    bool m_refuseIncomplete = false;
    ReportTotal TotalTaxYear;
    ReportTotal TotalTaxQuarter;
};

// Both outputs wait while any plot of the register is incomplete: judged in the view the
// output then reads. Throws OutputError.
void refuseIncomplete(ReadSnapshot& snapshot);
