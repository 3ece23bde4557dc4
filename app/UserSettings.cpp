#include "UserSettings.h"

namespace UserSettings {

std::unique_ptr<QSettings> open()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vordane"),
                                       QStringLiteral("vordane"));
}

} // namespace UserSettings
