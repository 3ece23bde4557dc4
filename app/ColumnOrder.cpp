#include "ColumnOrder.h"

#include <QCollator>
#include <QString>

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace {

// The distinct texts of a column, and each row's index among them: a register holds few
// formations and institutions and many plots of each, so keys are made per distinct text.
struct Distinct
{
    std::vector<QByteArrayView> texts;
    std::vector<quint32> ofRow;
};

Distinct distinct(qsizetype rows, const std::function<QByteArrayView(qsizetype)>& text)
{
    Distinct d;
    d.ofRow.resize(size_t(rows));
    std::unordered_map<std::string_view, quint32> seen;
    for (qsizetype row = 0; row < rows; ++row) {
        const QByteArrayView t = text(row);
        const auto [it, added] =
            seen.try_emplace(std::string_view(t.data(), size_t(t.size())), quint32(d.texts.size()));
        if (added)
            d.texts.push_back(t);
        d.ofRow[size_t(row)] = it->second;
    }
    return d;
}

// Ranks of the rows from the distinct texts in order and whether each equals the one before.
std::vector<quint32> ranksOf(const Distinct& d, const std::vector<quint32>& sorted,
                             const std::function<bool(quint32, quint32)>& equal, quint32& rankCount)
{
    std::vector<quint32> rankOfText(d.texts.size());
    quint32 rank = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0 && !equal(sorted[i - 1], sorted[i]))
            ++rank;
        rankOfText[sorted[i]] = rank;
    }
    rankCount = sorted.empty() ? 0 : rank + 1;
    std::vector<quint32> ranks(d.ofRow.size());
    for (size_t row = 0; row < ranks.size(); ++row)
        ranks[row] = rankOfText[d.ofRow[row]];
    return ranks;
}

} // namespace

ColumnOrder ColumnOrder::fromRanks(const std::vector<quint32>& ranks, quint32 rankCount)
{
    // A counting sort: stable, and linear in the rows.
    std::vector<quint32> starts(size_t(rankCount) + 1, 0);
    for (const quint32 r : ranks)
        ++starts[size_t(r) + 1];
    for (size_t i = 1; i < starts.size(); ++i)
        starts[i] += starts[i - 1];
    ColumnOrder order;
    order.m_rows.resize(ranks.size());
    order.m_runStarts.assign(ranks.size(), false);
    for (quint32 r = 0; r < rankCount; ++r)
        if (starts[r] < starts[size_t(r) + 1])
            order.m_runStarts[starts[r]] = true;
    for (size_t row = 0; row < ranks.size(); ++row)
        order.m_rows[starts[ranks[row]]++] = int(row);
    return order;
}

std::vector<quint32> ColumnOrder::rankTexts(qsizetype rows, const std::function<QByteArrayView(qsizetype)>& text,
                                            const QCollator& collator, quint32& rankCount,
                                            const std::atomic<bool>* stop)
{
    const Distinct d = distinct(rows, text);
    std::vector<QCollatorSortKey> keys;
    keys.reserve(d.texts.size());
    for (const QByteArrayView t : d.texts) {
        // Looked at now and then: a key takes a microsecond or two.
        if (stop && keys.size() % 1024 == 0 && stop->load(std::memory_order_relaxed)) {
            rankCount = 0;
            return {};
        }
        keys.push_back(collator.sortKey(QString::fromUtf8(t)));
    }
    std::vector<quint32> sorted(d.texts.size());
    for (size_t i = 0; i < sorted.size(); ++i)
        sorted[i] = quint32(i);
    std::sort(sorted.begin(), sorted.end(), [&](quint32 a, quint32 b) { return keys[a].compare(keys[b]) < 0; });
    return ranksOf(
        d, sorted, [&](quint32 a, quint32 b) { return keys[a].compare(keys[b]) == 0; }, rankCount);
}

std::vector<quint32> ColumnOrder::rankNumbers(qsizetype rows, const std::function<QByteArrayView(qsizetype)>& text,
                                              const std::function<std::optional<double>(QByteArrayView)>& number,
                                              quint32& rankCount)
{
    const Distinct d = distinct(rows, text);
    std::vector<std::optional<double>> values;
    values.reserve(d.texts.size());
    for (const QByteArrayView t : d.texts)
        values.push_back(number(t));
    std::vector<quint32> sorted(d.texts.size());
    for (size_t i = 0; i < sorted.size(); ++i)
        sorted[i] = quint32(i);
    // nullopt is less than any number.
    std::sort(sorted.begin(), sorted.end(), [&](quint32 a, quint32 b) { return values[a] < values[b]; });
    return ranksOf(
        d, sorted, [&](quint32 a, quint32 b) { return values[a] == values[b]; }, rankCount);
}

void ColumnOrder::write(Qt::SortOrder order, std::vector<int>& rows) const
{
    if (order == Qt::AscendingOrder) {
        rows = m_rows;
        return;
    }
    rows.resize(m_rows.size());
    // The runs from the last, each in its own order.
    size_t out = 0;
    size_t runEnd = m_rows.size();
    for (size_t i = m_rows.size(); i-- > 0;) {
        if (!m_runStarts[i])
            continue;
        for (size_t j = i; j < runEnd; ++j)
            rows[out++] = m_rows[j];
        runEnd = i;
    }
}
