#pragma once

#include <QString>

#include <exception>
#include <utility>

// What happens to a failure that no part of the program handles: a failure of the
// database (DbError) or anything else thrown out of a handler ends the program, after a
// message box with the error's number and description. A database failure that passes (a
// server out of reach, a file held by another program: DbError::passing) only shows its
// message: the handler's work is not done, and the windows stay as they were.
//
// Qt does not carry exceptions through its event loop, so every entry point from Qt into
// the program (event handlers, slots) runs its body through `guarded`; the application
// object catches what might still escape as a last resort.
namespace Toolkit {

// Shows `message` (once: a second failure while ending shows nothing) and ends every
// event loop, so that the program ends as soon as the current handler returns.
void endProgram(const QString& message);
// The same for a caught exception: a DbError shows its number and description.
void endProgram(const std::exception_ptr& failure);
// True once endProgram has run: handlers then do nothing more.
bool programEnding();
// A failure that reached a handler's top: a passing database failure is shown, anything
// else ends the program.
void handleFailure(const std::exception_ptr& failure);

template <typename Body> void guarded(Body&& body) noexcept
{
    if (programEnding())
        return;
    try {
        std::forward<Body>(body)();
    } catch (...) {
        handleFailure(std::current_exception());
    }
}

} // namespace Toolkit
