#pragma once

#include <QByteArrayView>
#include <Qt>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

class QCollator;

// One column's order of the register list, worked out once and kept until the rows
// change: the rows sorted ascending, stably, and where each run of equal keys begins, so
// that the descending order is the runs backwards, each run still in the order of adding
// (as a stable sort with the reversed comparison gives it) without sorting again.
class ColumnOrder
{
public:
    // `rank` of each row: equal ranks for equal keys, the smaller rank first.
    static ColumnOrder fromRanks(const std::vector<quint32>& ranks, quint32 rankCount);
    // Ranks by the texts in `collator`'s order; each distinct text is keyed once. Keying
    // gives up early, with no ranks, once `stop` is set.
    static std::vector<quint32> rankTexts(qsizetype rows, const std::function<QByteArrayView(qsizetype)>& text,
                                          const QCollator& collator, quint32& rankCount,
                                          const std::atomic<bool>* stop = nullptr);
    // Ranks by numbers; a row without one (nullopt) first.
    static std::vector<quint32> rankNumbers(qsizetype rows, const std::function<QByteArrayView(qsizetype)>& text,
                                            const std::function<std::optional<double>(QByteArrayView)>& number,
                                            quint32& rankCount);

    void write(Qt::SortOrder order, std::vector<int>& rows) const;

private:
    std::vector<int> m_rows;
    std::vector<bool> m_runStarts;
};
