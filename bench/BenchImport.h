#pragma once

#include <QList>
#include <QString>

namespace Bench {

// vordane-bench import [N...] [--runs K] [--file | --server] [--only FORMAT]: registers of N
// generated plots (by default 10,000 and 32,742), exported by the program as XML, as its
// report (.xlsx, and LibreOffice's copy of it where LibreOffice is installed) and as a CSV
// of the `item` columns, or only the files of FORMAT (XML, xlsx, CSV); each file imported by the real vordane-cli
// into an empty register and again into the one it filled, with and without a dry run,
// in turns with `vordane-cli export-xml` of the same register, K rounds (by default 3);
// medians of the time and of the child's peak memory, and the memory per plot between
// consecutive sizes.
int benchImport(const QList<int>& sizes, int runs, bool file, bool server, const QString& only = {});

// vordane-bench --peak-of FILE PROGRAM ARGS...: runs PROGRAM, writes its peak resident
// memory in kilobytes to FILE and exits with its status; the benchmark's own helper.
int peakOf(char** argv);

} // namespace Bench
