#pragma once

#include <QByteArray>
#include <QString>

// The one translation between the statements of the store, written in SQLite's dialect,
// and PostgreSQL's:
// - bracketed names ([item]) become quoted names ("item"); so does a bare name holding
//   "$" (r$region);
// - the positional parameters "?" become $1, $2, … in order;
// - the Russian collation (COLLATE RUSSIAN) becomes the schema's ICU collation,
//   COLLATE vordane_ru (ru-x-icu in the file's order of capitals and scripts);
// - the engine's catalogue (sqlite_master) becomes a list of the schema's tables and
//   triggers with the same columns (type, name, tbl_name);
// - PRAGMA data_version becomes a number that moves whenever a transaction completes;
// - BEGIN IMMEDIATE, EXCLUSIVE or DEFERRED becomes BEGIN.
// Texts in quotes and comments are copied as they are.
namespace PgDialect {

struct Statement
{
    QByteArray text;    // UTF-8, for libpq
    int parameters = 0; // how many $n it uses
};

Statement translate(const QString& sql);

} // namespace PgDialect
