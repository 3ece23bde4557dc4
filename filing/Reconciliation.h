#pragma once

#include "Exact.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The reconciliation of the register's land tax for a year with the tax service's
// message of the computed sum (КНД 1153007): the tax service computes the tax itself
// from the cadastre's data, and where the two differ the institution explains. Per plot
// the figures the sum is computed from are compared and each difference named with its
// likely cause; sums within one rouble of each other are taken as equal, since the two
// sides may round the quarters' advances differently.
namespace Reconciliation {

// The figures of one plot for the year, as the register has them or as the message
// states them. A figure the message leaves out is empty and not compared.
struct PlotFigures
{
    QString cadastralNumber;
    std::optional<Exact> base;  // the tax base: the cadastral value, roubles
    std::optional<Exact> share; // the share of the right, 0 to 1
    std::optional<Exact> rate;  // per cent: 1,5 % is 1.5
    std::optional<int> months;  // the months of the year the right was held: Кв is months/12
    qint64 benefitRoubles = 0;  // the benefit for the year in roubles; 0 for none
    qint64 sumRoubles = 0;      // the tax computed for the year, whole roubles
};

// What the comparison found for one plot.
struct Finding
{
    enum class Kind {
        Equal,         // the sums agree and so does every figure given
        Different,     // the sums or a figure differ
        NotInRegister, // the message names a plot the register does not have
        NotInMessage,  // the register has a plot the message does not name
    };
    Kind kind = Kind::Equal;
    QString cadastralNumber;
    std::optional<qint64> registerSum;
    std::optional<qint64> messageSum;
    QStringList causes; // the likely causes, one Russian phrase each
};

// The message's rows from a ";"-separated file (UTF-8 or windows-1251), one row per
// cadastral number, under a header naming the columns (in any order, letter case aside):
// "Кадастровый номер", "Налоговая база", "Доля", "Ставка", "Кв", "Льгота", "Сумма налога".
// The first and the last are required; an empty cell is a figure the message leaves out
// (for "Льгота": no benefit). Every fault of the file is listed in `faults`, with its line,
// and then nothing is returned.
QList<PlotFigures> readMessage(const QByteArray& bytes, QStringList* faults);

// The plots of both sides compared: first the register's plots in their order, then the
// message's plots the register does not have.
QList<Finding> compare(const QList<PlotFigures>& registerPlots, const QList<PlotFigures>& messagePlots);

// The findings as a CSV file (UTF-8, ";"), a row each.
QByteArray toCsv(const QList<Finding>& findings, int year);
// The same as a page to read or print: the differences with their causes, the plots only
// one side has, and how many agree.
QString toText(const QList<Finding>& findings, int year);

} // namespace Reconciliation
