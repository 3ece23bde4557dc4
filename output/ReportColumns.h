#pragma once

#include "PlotItem.h"

#include <array>

// The register's report's columns: one table read by the report that writes them and by
// the import that reads such a report back.

// What fills a column of a data row: a stored column of the plot as it is, or a value the
// report makes of the plot's columns.
enum class Fill {
    Stored,           // the stored value of `property`
    RegionCode,       // the code of the stored region
    CadastralNumbers, // the new-style and the old-style number run together, as text
    Document,         // the title document's name, date and number, as text
    SquarePart,       // the area of the share
    CostCadastral,    // the cadastral value
    RealtyLines,      // the real estate, as text, with its line feeds and no carriage returns
    TaxYear,          // the yearly tax
    TaxQuarter,       // the first-quarter tax
};

struct ReportColumn
{
    Fill fill;
    PlotItem::Property property; // the stored column, for Fill::Stored
};

// The report's columns, left to right: column 1 (A) to column 27 (AA) of the sheet.
inline constexpr std::array<ReportColumn, 27> ReportColumns = {{
    {Fill::RegionCode, PlotItem::Region},
    {Fill::Stored, PlotItem::Region},
    {Fill::Stored, PlotItem::Formation},
    {Fill::Stored, PlotItem::Reference},
    {Fill::Stored, PlotItem::ULFullNameP},
    {Fill::Stored, PlotItem::Inn},
    {Fill::Stored, PlotItem::Kpp},
    {Fill::Stored, PlotItem::Ogrn},
    {Fill::Stored, PlotItem::Okopf},
    {Fill::Stored, PlotItem::OkvedP},
    {Fill::Stored, PlotItem::Okpo},
    {Fill::Stored, PlotItem::Okato},
    {Fill::CadastralNumbers, PlotItem::CadastralNumberP},
    {Fill::Stored, PlotItem::Category},
    {Fill::Stored, PlotItem::Use},
    {Fill::Stored, PlotItem::RightTypeP},
    {Fill::Stored, PlotItem::RightPartP},
    {Fill::Document, PlotItem::DocumentNameP},
    {Fill::Stored, PlotItem::Square},
    {Fill::SquarePart, PlotItem::Square},
    {Fill::Stored, PlotItem::CostSpecificP},
    {Fill::CostCadastral, PlotItem::CostSpecificP},
    {Fill::RealtyLines, PlotItem::Realty},
    {Fill::Stored, PlotItem::TaxRateP},
    {Fill::TaxYear, PlotItem::TaxRateP},
    {Fill::TaxQuarter, PlotItem::TaxRateP},
    {Fill::Stored, PlotItem::CodeBudgetRecipientP},
}};
