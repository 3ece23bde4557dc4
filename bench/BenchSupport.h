#pragma once

#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

// What the benchmarks share: a database of generated plots in a temporary folder that is
// the current directory, a clock, and the process's peak memory.
namespace Bench {

inline constexpr const char* Password = "Bench-pass-1";

class Register
{
public:
    // A new database with `plots` generated plots (all complete) and a full classification:
    // the file Vordane.db, or with `onServer` a fresh database on a PostgreSQL server of the
    // benchmark's own (started at the first use), reached over its local socket as an
    // operator's role through VORDANE_DB_URL.
    explicit Register(int plots, bool onServer = false);
    ~Register();
    QString path() const { return m_dir.path(); }
    // The password the program is given for this register.
    QString password() const;

private:
    QTemporaryDir m_dir;
    QString m_previous;
    bool m_onServer = false;
};

using Clock = std::chrono::steady_clock;
inline double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Peak resident memory of this process, in MiB (VmHWM).
double peakMemoryMiB();
// Resets the peak so that the next reading covers only what follows.
void resetPeakMemory();
// Resident memory of this process now, in MiB (VmRSS).
double residentMiB();

// One step's figures over the rounds.
struct Step
{
    std::vector<double> ms;
    std::vector<double> peak;  // the process's peak resident set during the step, MiB
    std::vector<double> above; // the same above the resident set the step began with
};

// Runs `work`, which returns its own time in milliseconds (or a negative number: the
// wall time of the call is taken), and records it with its memory.
void measure(Step& step, const std::function<double()>& work);

} // namespace Bench
