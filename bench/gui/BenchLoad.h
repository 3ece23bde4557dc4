#pragma once

#include "../BenchSupport.h"

#include <QList>

class MainForm;

namespace Bench {

// The register window's start as the program does it, timed from `created` (the moment
// before `form` was made): shown, activated (the whole list read, the parameters read)
// and painted.
struct WindowStart
{
    double firstList = 0; // the activation alone, ms
    double startup = 0;   // from `created` to the painted window, ms
};
WindowStart startWindow(MainForm& form, Clock::time_point created);

// vordane-bench load: one table for registers of 1,000, 32,742 and 100,000 plots (or the
// sizes given): start-up to the first shown register window, a register list load, the
// editor opening on a stored plot, a plot save, the XML export, the report, and the peak
// memory of the whole run for that size.
int benchLoad(const QList<int>& sizes);

// vordane-bench engines N: the same figures for N plots in the file and on a PostgreSQL
// server over its local socket, side by side, in one run.
int benchEngines(int plots);

} // namespace Bench
