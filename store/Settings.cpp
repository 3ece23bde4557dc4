#include "Settings.h"

#include "Command.h"
#include "DAL.h"
#include "Recordset.h"
#include "Values.h"

Settings::Settings(const RegisterLocation& location) : m_dal(location)
{
    Recordset rows = Recordset::open(m_dal.get().Connect(), QStringLiteral("SELECT * FROM [parameters]"));
    const std::pair<QLatin1StringView, QString*> members[] = {
        {QLatin1StringView("manager"), &m_manager},
        {QLatin1StringView("section"), &m_section},
        {QLatin1StringView("subsection"), &m_subsection},
        {QLatin1StringView("target"), &m_target},
        {QLatin1StringView("type"), &m_type},
        {QLatin1StringView("xml"), &m_xml},
        {QLatin1StringView("xml_item"), &m_xmlItem},
    };
    for (; !rows.eof(); rows.moveNext()) {
        const QVariant name = rows.value(QStringLiteral("name"));
        if (name.isNull())
            continue; // a null name equals nothing
        const QString text = name.toString();
        for (const auto& [parameter, member] : members) {
            if (text == parameter) // exact, letter case counts
                *member = getString(rows.value(QStringLiteral("value"))).toString();
        }
    }
}

Settings::~Settings() = default;

void Settings::Save()
{
    Command command(m_dal->Connect(), QStringLiteral("UPDATE [parameters] SET [value] = ? WHERE [name] = ?"));
    const std::pair<const QString*, QString> rows[] = {
        {&m_manager, QStringLiteral("manager")},
        {&m_section, QStringLiteral("section")},
        {&m_subsection, QStringLiteral("subsection")},
        {&m_target, QStringLiteral("target")},
        {&m_type, QStringLiteral("type")},
    };
    for (const auto& [member, name] : rows) {
        // An empty member is stored as the empty text, never as null.
        command.setParameter(0, *member);
        command.setParameter(1, name);
        command.execute();
    }
}

bool Settings::IsFull() const
{
    return !m_manager.isEmpty() && !m_section.isEmpty() && !m_subsection.isEmpty() && !m_target.isEmpty() &&
           !m_type.isEmpty();
}
