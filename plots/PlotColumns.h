#pragma once

#include <array>

// The kinds of value a plot's column holds: a text as typed, or a number or a date that
// the text becomes only when the row is written.
enum class ColumnKind { Text, Number, Date };

// One column of the plot: its name in the `item` table, the kind of its value, its
// placeholder in the XML item template and its caption in the editor. The record, the XML
// export, the report and the register list all read this one table.
struct PlotColumn
{
    const char* name;
    ColumnKind kind;
    const char* placeholder;
    const char* caption;
};

inline constexpr int PlotColumnCount = 25;

// The 25 columns in the order of PlotItem::Property (and of the XML item template).
const std::array<PlotColumn, PlotColumnCount>& plotColumns();
