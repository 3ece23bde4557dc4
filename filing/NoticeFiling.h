#pragma once

#include "Notice.h"
#include "RegisterLocation.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>

// The notification of computed sums (КНД 1110355) as the tax service's electronic format
// 5.03 lays it out (order ЕД-7-8/1047@ of 02.11.2022): one file per institution that has
// a non-zero sum for the period, in windows-1251, named and identified
// UT_UVISCHSUMNAL_<КодНО>_<КодНО>_<ИНН><КПП>_<ГГГГММДД>_<GUID>, and beside it a summary a
// person reads (the lines, their plots, the totals, a line to compare with the tax
// office's receipt).
//
// Nothing is written while anything the tax office would refuse is found: faults()
// lists every such fault, and write() writes only when that list is empty.
namespace NoticeFiling {

// The codes of the period: "34" for the tax whose periods are the quarters and the year,
// with the quarter's number ("01" to "03") for the advances and "04" for the year.
QString periodCode();
QString periodNumber(const NoticePeriod& period);

// The lines of one institution: its plots summed per КППДекл, ОКТМО and КБК, in that
// order; lines whose sum is zero are left out, since the format carries only sums to pay.
QList<NoticeLine> lines(const NoticeInput& input);

// What the register window's status line says of a period: how many institutions have a
// sum to notify and pay, and the sum of them all.
struct Totals
{
    int institutions = 0;
    qint64 sumRoubles = 0;
};
Totals totals(const QList<NoticeInput>& inputs);

// Every fault the tax office would refuse, one Russian sentence each, naming the
// institution and the plot: ИНН and КПП (with the ИНН's control digit), the tax office
// code, the signer, each ОКТМО (8 or 11 digits), each КБК (one of data/reference/kbk.tsv, as TaxFields reads it), the
// period and the year, each sum (present, whole, not negative), an institution given twice.
QStringList faults(const QList<NoticeInput>& inputs, const NoticePeriod& period);

// The faults of the institution's ИНН and КПП themselves, without naming it: no requisites
// typed for it can make its notification valid, the plots' record has to be corrected.
QStringList identityFaults(const NoticeInstitution& institution);

// The file's name without ".xml", which is also its ИдФайл.
QString fileId(const NoticeInstitution& institution, const QDate& date, const QUuid& guid);

// The file's bytes, for an institution whose faults() are empty.
QByteArray xml(const NoticeInput& input, const NoticePeriod& period, const QDate& date, const QString& fileId,
               const QString& programVersion);

// The summary beside the file: UTF-8 CSV with ";" (a spreadsheet opens it as it is).
QByteArray summary(const NoticeInput& input, const NoticePeriod& period, const QString& fileId);

struct Written
{
    QString notice;  // the XML file
    QString summary; // the CSV beside it
    qint64 sumRoubles = 0;
};
struct Result
{
    QStringList faults; // when not empty, nothing was written
    QList<Written> files;
};

// Checks, then writes every institution's file and summary into `folder`, never over a
// file of the register at `location`. Each file is written whole or not at all
// (AtomicFile); all are prepared before the first takes its name. `guid` gives each file
// its identifier (QUuid::createUuid unless a test fixes it). Throws OutputError when a
// file cannot be written.
Result write(const QList<NoticeInput>& inputs, const NoticePeriod& period, const QString& folder,
             const RegisterLocation& location, const QDate& date,
             const std::function<QUuid()>& guid = &QUuid::createUuid);

// "Vordane 0.1.0": the program's version as ВерсПрог names it.
QString programVersion();

} // namespace NoticeFiling
