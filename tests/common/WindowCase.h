#pragma once

// What a test of the register's windows starts every case from, as a base of its test
// class: the user's remembered settings forgotten, a fresh register of its own
// (TestDatabase, on a file or the server by the environment) with the budget
// classification complete, so that the window starts without its settings dialog, and a
// script that answers the program's messages and questions.

#include "Prompts.h"
#include "TestDatabase.h"
#include "UserSettings.h"

#include <QObject>
#include <QString>

#include <memory>

class WindowCase
{
protected:
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<Toolkit::Prompts::Script> m_script;

    // Called from the test's init(), before it makes its window.
    void beginCase()
    {
        UserSettings::open()->clear();
        m_db = std::make_unique<TestDatabase>();
        m_script = std::make_unique<Toolkit::Prompts::Script>();
        TestDatabase::completeClassification();
    }
    // Called from the test's cleanup(), after its window is gone.
    void endCase()
    {
        m_script.reset();
        m_db.reset();
    }

    // A control of a window by its name; a name the form does not have ends the test
    // program, since every later step would look at nothing.
    template <typename T> static T* child(const QObject* window, const char* name)
    {
        T* found = window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
};
