#include "Guard.h"

#include "Prompts.h"

#include <QCoreApplication>

#include <cstdlib>

namespace Toolkit {

namespace {
bool ending = false;
} // namespace

bool programEnding()
{
    return ending;
}

void endProgram(const QString& message)
{
    if (ending)
        return;
    ending = true;
    Prompts::message(nullptr, message);
    QCoreApplication::exit(EXIT_FAILURE);
}

} // namespace Toolkit
