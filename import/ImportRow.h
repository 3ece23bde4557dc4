#pragma once

#include "PlotColumns.h"

#include <QString>

#include <array>
#include <optional>

// The tax year's fields of a plot, by the names the files and the item_tax table use.
enum class TaxColumn {
    Oktmo,
    KppDecl,
    ShareFraction,
    RightFrom,
    RightTo,
    BenefitKind,
    BenefitValue,
    BenefitGround,
    BenefitFrom,
    BenefitTo,
};
inline constexpr int TaxColumnCount = 10;
inline constexpr std::array<const char*, TaxColumnCount> TaxColumnNames = {
    "oktmo",        "kpp_decl",      "share_fraction", "right_from",   "right_to",
    "benefit_kind", "benefit_value", "benefit_ground", "benefit_from", "benefit_to",
};

// One plot as a file gives it, before any rule has judged it: the texts of the 25 fields
// as written in the file (a field the file does not carry is empty), and the tax year's
// fields when the file has their columns at all.
struct ImportRow
{
    int line = 0; // where the plot begins in its file, counted from 1
    std::array<QString, PlotColumnCount> plot;
    std::optional<std::array<QString, TaxColumnCount>> tax;
    // What the reader already knows is wrong with the row (an unknown element, a wrong
    // number of cells): the row is rejected with it, and judged no further.
    QString problem;
};

// The budget classification that an XML export carries in its header, by name.
struct ImportClassification
{
    QString manager, section, subsection, target, type;
};
