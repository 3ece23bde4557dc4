#pragma once

#include <QString>

// The rules a new database password must follow, wherever it is chosen (vordane-cli init and
// passwd, the window's first start): at least MinimumLength characters, none of them a
// control character. Returns the empty text for an acceptable password, otherwise the
// Russian reason to show.
namespace PasswordRules {

inline constexpr int MinimumLength = 8;

QString problem(const QString& password);

} // namespace PasswordRules
