#include "PasswordRules.h"

namespace PasswordRules {

QString problem(const QString& password)
{
    if (password.size() < MinimumLength)
        return QStringLiteral("Пароль должен быть не короче %1 символов").arg(MinimumLength);
    for (const QChar c : password) {
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("Пароль содержит непечатаемые символы");
    }
    return {};
}

} // namespace PasswordRules
