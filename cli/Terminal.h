#pragma once

#include <QString>

#include <optional>

// Asking for a secret on the terminal: the prompt is written to the controlling terminal
// and the answer read from it without echo. Nothing when there is no terminal.
std::optional<QString> askSecret(const QString& prompt);
