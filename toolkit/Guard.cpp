#include "Guard.h"

#include "DbError.h"
#include "Prompts.h"

#include <QApplication>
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

void endProgram(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const DbError& error) {
        endProgram(error.message());
    } catch (const std::exception& error) {
        endProgram(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        endProgram(QStringLiteral("Неизвестная ошибка"));
    }
}

void handleFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const DbError& error) {
        if (!error.passing())
            endProgram(failure);
        else if (!ending)
            Prompts::message(QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                               : QApplication::activeWindow(),
                             error.message());
    } catch (...) {
        endProgram(failure);
    }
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
