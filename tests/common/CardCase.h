#pragma once

// What a test of the plot card starts every case from, as a base of its test class: the
// card over a fresh register of its own (TestDatabase, on a file or the server by the
// environment) and a script that answers the program's messages and questions; its
// fields reached and typed into as the operator does.

#include "ItemForm.h"
#include "KeyText.h"
#include "Prompts.h"
#include "RegisterLocation.h"
#include "TestDatabase.h"

#include <QLineEdit>
#include <QString>
#include <QTest>

#include <memory>

class CardCase
{
protected:
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<ItemForm> m_form;
    std::unique_ptr<Toolkit::Prompts::Script> m_script;

    void beginCase()
    {
        m_db = std::make_unique<TestDatabase>();
        m_script = std::make_unique<Toolkit::Prompts::Script>();
        m_form = std::make_unique<ItemForm>(RegisterLocation::resolve());
    }
    void endCase()
    {
        m_form.reset();
        m_script.reset();
        m_db.reset();
    }

    template <typename T = QLineEdit> T* control(const char* name) const
    {
        T* found = m_form->findChild<T*>(QString::fromLatin1(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    QLineEdit* edit(const char* name) const { return control<QLineEdit>(name); }
    // Types into a field as the operator does, after emptying it.
    void type(const char* name, const QString& text)
    {
        QLineEdit* e = edit(name);
        e->setFocus(Qt::TabFocusReason);
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        keyText(e, text);
    }
};
