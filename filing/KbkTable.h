#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// The budget classification codes a notification may name: a reference table in the
// house form of data/reference/ (UTF-8, tab-separated, a header line "code<TAB>name").
// A wrong КБК is a common reason for the tax office to refuse a notification, so every
// line's code must be one of the table's.
class KbkTable
{
public:
    // A table that cannot be read, with a Russian message naming the file and the line.
    struct Error
    {
        QString message;
    };

    static KbkTable fromText(const QByteArray& text, const QString& source);
    static KbkTable fromFile(const QString& path);

    bool contains(const QString& code) const { return m_names.contains(code); }
    QString name(const QString& code) const { return m_names.value(code); }
    qsizetype size() const { return m_names.size(); }

private:
    QMap<QString, QString> m_names;
};
