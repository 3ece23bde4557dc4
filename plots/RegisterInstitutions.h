#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>

class Connection;

// The institutions of a register, as a consolidated register gathers them: every ИНН +
// КПП that a plot names, with what its last imported register reported of it (table
// institution_report), and every institution an import reported that has no plot left.
// The same list serves the window's filter, `vordane-cli institution list --all` and the
// consolidated report.
namespace RegisterInstitutions {

// The budget classification by name, in the order of the report's header: the chief
// manager, the section, the subsection, the target article, the kind of expenditure.
using Classification = std::array<QString, 5>;

struct Institution
{
    QString inn, kpp;
    QString name;                  // the imported name, else the plots' first one
    Classification classification; // empty names when nothing was imported
    QString sourceFile;            // the file its data last came in from
    QDateTime importedAt;          // UTC; invalid when nothing was imported
    qint64 plots = 0;

    QString key() const { return inn + u'/' + kpp; }
    bool imported() const { return importedAt.isValid(); }
};

// Ordered by ИНН and КПП. Plots without ИНН and КПП make an institution of empty ones.
QList<Institution> list(Connection& connection);

// Records an import of the institution's register: its name, the classification its file
// reported (an empty one keeps what an earlier import reported), the file and the time.
// Runs in the caller's transaction.
void recordImport(Connection& connection, const QString& inn, const QString& kpp, const QString& name,
                  const Classification& classification, const QString& sourceFile, const QDateTime& at);

// The classification shown in one line, "; " between its names.
QString classificationText(const Classification& classification);

} // namespace RegisterInstitutions
