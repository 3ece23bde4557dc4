#pragma once

#include <QString>

// A new register in a folder: the database file Vordane.db with its schema, reference
// data and parameters, and the delivered report template beside it. The one way to make
// one, for vordane-cli init and for the window's first start alike.
namespace NewRegister {

struct Made
{
    QString database;             // the path of the new Vordane.db
    bool templateWritten = false; // whether report.tpl was written (an existing one is kept)
};

// Refuses an existing Vordane.db. Throws DbError for the database (no file is left
// behind then) and OutputError for the template (the new database stays).
Made create(const QString& dir, const QString& password);

} // namespace NewRegister
