#pragma once

#include <QByteArray>
#include <QStringList>

class Connection;

// The lists the accountant receives, loaded at once: cadastral values from ЕГРН
// (`cadastral_number;value;applies_from;ground`) and municipalities
// (`oktmo;name;kbk;advances`). UTF-8, ";" between fields, an optional header row of
// exactly these names. A list with any row that does not read, or that names no plot of
// the register, changes nothing: every such row is reported.
namespace TaxImport {

struct Report
{
    QStringList problems; // "строка N: …"
    QStringList changes;  // what was (or, on a dry run, would be) added
    int unchanged = 0;    // rows the register already holds
    bool ok() const { return problems.isEmpty(); }
};

Report importValues(Connection& connection, const QByteArray& csv, bool dryRun);
Report importMunicipalities(Connection& connection, const QByteArray& csv, bool dryRun);

// A CSV row split at ";", with fields in double quotes allowed ("" for a quote).
QStringList splitRow(const QString& line);

} // namespace TaxImport
