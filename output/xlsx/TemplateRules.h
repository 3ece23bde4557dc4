#pragma once

#include <QString>

// The two ways the workbook layer turns a template down, as the operator reads them:
// refused, for what the layer cannot fill without breaking it (the rules themselves are
// Worksheet::Data::checkMovable and checkOtherParts, in TemplateRules.cpp), and broken, for
// a file that is not a sound workbook. Both throw OutputError.
namespace xlsx {

[[noreturn]] void refuse(const QString& what);
[[noreturn]] void broken(const QString& what);

} // namespace xlsx
