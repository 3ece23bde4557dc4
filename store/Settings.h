#pragma once

#include <QString>
#include <QVariant>

#include "Lazy.h"
#include "RegisterLocation.h"

class DAL;

// A snapshot of the `parameters` table taken when the object is created: the five
// names of the institution's budget classification and the two XML templates. The
// five names can be changed and stored with Save; the templates are read only.
class Settings
{
public:
    // Reads every parameter through a connection of its own to the register at `location`;
    // throws DbError.
    explicit Settings(const RegisterLocation& location);
    ~Settings();
    Q_DISABLE_COPY_MOVE(Settings)

    void Save();
    bool IsFull() const;

    QString ManagerName() const { return m_manager; }
    void ManagerName(const QVariant& value) { m_manager = value.toString(); }
    QString SectionName() const { return m_section; }
    void SectionName(const QVariant& value) { m_section = value.toString(); }
    QString SubSectionName() const { return m_subsection; }
    void SubSectionName(const QVariant& value) { m_subsection = value.toString(); }
    QString TargetName() const { return m_target; }
    void TargetName(const QVariant& value) { m_target = value.toString(); }
    QString TypeName() const { return m_type; }
    void TypeName(const QVariant& value) { m_type = value.toString(); }
    QString Xml() const { return m_xml; }
    QString XmlItem() const { return m_xmlItem; }

private:
    Lazy<DAL, RegisterLocation> m_dal; // made by the constructor, which reads the parameters through it
    QString m_manager, m_section, m_subsection, m_target, m_type, m_xml, m_xmlItem;
};
