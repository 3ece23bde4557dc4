#include "PgDialect.h"

namespace {

constexpr const char* Catalogue =
    "(SELECT 'table' AS type, c.relname::text AS name, c.relname::text AS tbl_name FROM pg_catalog.pg_class c "
    "WHERE c.relkind IN ('r', 'p') AND c.relnamespace = current_schema()::regnamespace "
    "UNION ALL SELECT 'trigger', t.tgname::text, c.relname::text FROM pg_catalog.pg_trigger t "
    "JOIN pg_catalog.pg_class c ON c.oid = t.tgrelid "
    "WHERE NOT t.tgisinternal AND c.relnamespace = current_schema()::regnamespace) AS sqlite_master";

constexpr const char* DataVersion = "SELECT pg_snapshot_xmax(pg_current_snapshot())::text::bigint AS data_version";

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

QString quoted(QStringView name)
{
    QString result = QStringLiteral("\"");
    for (const QChar c : name) {
        if (c == u'"')
            result += u'"';
        result += c;
    }
    return result + u'"';
}

} // namespace

namespace PgDialect {

// One pass over the text, one branch per kind of token (quoted text, comment, bracketed
// name, parameter, word, number): it stays one function, since split up every piece would
// take the position, the output and the last word along.
Statement translate(const QString& sql)
{
    const QString trimmed = sql.trimmed();
    if (trimmed.compare(QLatin1String("PRAGMA data_version"), Qt::CaseInsensitive) == 0)
        return {QByteArray(DataVersion), 0};
    // The file engine's kinds of write transaction: the server's rows lock as they are written.
    for (const char* begin : {"BEGIN IMMEDIATE", "BEGIN EXCLUSIVE", "BEGIN DEFERRED"}) {
        if (trimmed.compare(QLatin1String(begin), Qt::CaseInsensitive) == 0)
            return {QByteArray("BEGIN"), 0};
    }

    QString out;
    out.reserve(sql.size() + 16);
    int parameters = 0;
    QString previousWord; // the last bare word, for COLLATE RUSSIAN
    const qsizetype n = sql.size();
    qsizetype i = 0;
    // Copies up to and including the closing `quote`; a doubled quote stays inside.
    const auto copyQuoted = [&](QChar quote) {
        out += sql.at(i++);
        while (i < n) {
            const QChar c = sql.at(i++);
            out += c;
            if (c == quote) {
                if (i < n && sql.at(i) == quote)
                    out += sql.at(i++);
                else
                    return;
            }
        }
    };
    while (i < n) {
        const QChar c = sql.at(i);
        if (c == u'\'' || c == u'"') {
            copyQuoted(c);
            previousWord.clear();
        } else if (c == u'-' && i + 1 < n && sql.at(i + 1) == u'-') {
            const qsizetype end = sql.indexOf(u'\n', i);
            const qsizetype stop = end < 0 ? n : end;
            out += QStringView(sql).mid(i, stop - i);
            i = stop;
        } else if (c == u'/' && i + 1 < n && sql.at(i + 1) == u'*') {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            out += QStringView(sql).mid(i, stop - i);
            i = stop;
        } else if (c == u'[') {
            const qsizetype end = sql.indexOf(u']', i + 1);
            const qsizetype stop = end < 0 ? n : end;
            out += quoted(QStringView(sql).mid(i + 1, stop - i - 1));
            i = end < 0 ? n : end + 1;
            previousWord.clear();
        } else if (c == u'?') {
            out += u'$' + QString::number(++parameters);
            ++i;
            previousWord.clear();
        } else if (isWordChar(c) && !c.isDigit()) {
            qsizetype end = i;
            while (end < n && isWordChar(sql.at(end)))
                ++end;
            const QStringView word = QStringView(sql).mid(i, end - i);
            if (word.compare(QLatin1String("RUSSIAN"), Qt::CaseInsensitive) == 0 &&
                previousWord.compare(QLatin1String("COLLATE"), Qt::CaseInsensitive) == 0)
                out += QLatin1String("vordane_ru");
            else if (word.compare(QLatin1String("sqlite_master"), Qt::CaseInsensitive) == 0)
                out += QLatin1String(Catalogue);
            else if (word.contains(u'$'))
                out += quoted(word);
            else
                out += word;
            previousWord = word.toString();
            i = end;
        } else if (c.isDigit()) {
            // A number (or a name's digits): copied whole, so "1e5" or "x1" stay as they are.
            qsizetype end = i;
            while (end < n && isWordChar(sql.at(end)))
                ++end;
            out += QStringView(sql).mid(i, end - i);
            i = end;
            previousWord.clear();
        } else {
            out += c;
            ++i;
            if (!c.isSpace())
                previousWord.clear();
        }
    }
    return {out.toUtf8(), parameters};
}

} // namespace PgDialect
