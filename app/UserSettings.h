#pragma once

#include <QSettings>

#include <memory>

// What the program remembers for the user between runs, in Qt's settings file in the
// user's configuration folder (never beside the database, which may be shared or moved):
// the register window's size, place, column widths and order, whether it shows the plots'
// numbers and the tax year's figures, the plot selected last, and the register folder used last.
namespace UserSettings {

std::unique_ptr<QSettings> open();

inline constexpr const char* WindowGeometry = "register/geometry";
inline constexpr const char* ColumnWidths = "register/columnWidths";
inline constexpr const char* OrderColumn = "register/orderColumn";
inline constexpr const char* Descending = "register/descending";
inline constexpr const char* NumberShown = "register/numberShown";
inline constexpr const char* FiguresShown = "register/figuresShown";
inline constexpr const char* InstitutionShown = "register/institutionShown";
inline constexpr const char* SelectedPlot = "register/selectedPlot";
inline constexpr const char* LastFolder = "start/lastFolder";

} // namespace UserSettings
