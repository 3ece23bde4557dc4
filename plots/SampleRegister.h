#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

class Connection;

// Example plots for the demonstration database and the benchmarks: plausible values in
// every field, as the editor would store them. Written in one transaction.
namespace SampleRegister {

// Adds `count` complete plots; every `incompleteEvery`-th one (0: none) is stored as
// incomplete, with some fields left empty.
void addPlots(Connection& connection, int count, int incompleteEvery = 0);

// As addPlots, after setClassification, only into an empty register: the test that the
// register is empty, the classification and the plots are one immediate transaction, so
// that of two processes adding at once one adds and the other finds plots. False, and
// nothing changed, when the register already holds a plot.
// `alsoWrite` runs in the same transaction after the plots, for what the layers above add
// to them (the tax year's data of the demonstration).
bool addToEmptyRegister(Connection& connection, int count, int incompleteEvery = 0,
                        const std::function<void(Connection&)>& alsoWrite = {});

// The rows of a tab-separated table of data/reference by the names of its header; a
// missing file or a row of another width is a DbError.
QList<QHash<QString, QString>> table(const QString& file);

// Fills the five names of the budget classification with entries of the reference lists.
void setClassification(Connection& connection);

} // namespace SampleRegister
