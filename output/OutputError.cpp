#include "OutputError.h"

OutputError::OutputError(const QString& description)
    : std::runtime_error(description.toStdString()), m_description(description)
{
}
