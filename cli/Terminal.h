#pragma once

#include <QString>

#include <optional>

// Asking for a secret on the terminal: the prompt goes to stderr, the answer is read
// from the controlling terminal without echo. Nothing when there is no terminal.
std::optional<QString> askSecret(const QString& prompt);
