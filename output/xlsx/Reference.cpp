#include "Reference.h"

#include "OutputError.h"

#include <QString>

#include <charconv>

namespace xlsx {

namespace {

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Characters that continue a name, a function name or an unquoted sheet name.
bool isNameChar(char c)
{
    return isLetter(c) || isDigit(c) || c == '_' || c == '.' || c == '\\' || c == '?' ||
           static_cast<unsigned char>(c) >= 0x80;
}

[[noreturn]] void beyondLastRow()
{
    throw OutputError(
        QStringLiteral("Строки не помещаются на лист: после вставки данные вышли бы за строку %1").arg(MaxRows));
}

// Takes the "$" that makes the part after it absolute at `i`.
bool takeDollar(std::string_view text, std::size_t& i)
{
    if (i < text.size() && text[i] == '$') {
        ++i;
        return true;
    }
    return false;
}

// Parses "$?LETTERS" at `pos`; returns the column and moves pos, or 0.
int parseColumnAt(std::string_view text, std::size_t& pos, bool& absolute)
{
    std::size_t i = pos;
    absolute = takeDollar(text, i);
    const std::size_t start = i;
    while (i < text.size() && isLetter(text[i]) && i - start < 4)
        ++i;
    if (i == start || i - start > 3)
        return 0;
    const int column = columnNumber(text.substr(start, i - start));
    if (column == 0)
        return 0;
    pos = i;
    return column;
}

// Parses "$?DIGITS" at `pos`; returns the row and moves pos, or 0.
int parseRowAt(std::string_view text, std::size_t& pos, bool& absolute)
{
    std::size_t i = pos;
    absolute = takeDollar(text, i);
    const std::size_t start = i;
    while (i < text.size() && isDigit(text[i]) && i - start < 8)
        ++i;
    if (i == start || (i < text.size() && isDigit(text[i])))
        return 0;
    int row = 0;
    std::from_chars(text.data() + start, text.data() + i, row);
    if (row < 1 || row > MaxRows)
        return 0;
    pos = i;
    return row;
}

bool endsToken(std::string_view text, std::size_t pos)
{
    return pos >= text.size() || (!isNameChar(text[pos]) && text[pos] != '(' && text[pos] != '$' && text[pos] != '!');
}

// "A1" or "A1:B2", the first cell `first` read up to `i`.
std::optional<FormulaReference> parseCellOrRange(std::string_view text, std::size_t& pos, std::size_t i,
                                                 const FormulaReference::End& first)
{
    FormulaReference ref;
    ref.first = first;
    ref.last = first;
    ref.kind = FormulaReference::Kind::Cell;
    std::size_t j = i;
    if (j < text.size() && text[j] == ':') {
        ++j;
        bool absColumn = false, absRow = false;
        if (const int column = parseColumnAt(text, j, absColumn)) {
            if (const int row = parseRowAt(text, j, absRow); row && endsToken(text, j)) {
                ref.last = {row, column, absRow, absColumn};
                ref.kind = FormulaReference::Kind::Range;
                pos = j;
                return ref;
            }
        }
    }
    if (!endsToken(text, i))
        return std::nullopt;
    pos = i;
    return ref;
}

// Whole columns "A:C", the first column `first` read up to `i`.
std::optional<FormulaReference> parseColumns(std::string_view text, std::size_t& pos, std::size_t i,
                                             const FormulaReference::End& first)
{
    if (i >= text.size() || text[i] != ':')
        return std::nullopt;
    std::size_t j = i + 1;
    bool absColumn = false;
    const int column = parseColumnAt(text, j, absColumn);
    if (!column || !endsToken(text, j))
        return std::nullopt;
    FormulaReference ref;
    ref.kind = FormulaReference::Kind::Columns;
    ref.first = first;
    ref.last = {0, column, false, absColumn};
    pos = j;
    return ref;
}

// Whole rows "3:5" at `pos`.
std::optional<FormulaReference> parseRows(std::string_view text, std::size_t& pos)
{
    std::size_t i = pos;
    bool absFirst = false, absLast = false;
    const int first = parseRowAt(text, i, absFirst);
    if (!first || i >= text.size() || text[i] != ':')
        return std::nullopt;
    std::size_t j = i + 1;
    const int last = parseRowAt(text, j, absLast);
    if (!last || !endsToken(text, j))
        return std::nullopt;
    FormulaReference ref;
    ref.kind = FormulaReference::Kind::Rows;
    ref.first = {first, 0, absFirst, false};
    ref.last = {last, 0, absLast, false};
    pos = j;
    return ref;
}

// A reference at `pos` in one of the forms A1, A1:B2, A:B, 1:2 (each part may carry $).
std::optional<FormulaReference> parseReferenceAt(std::string_view text, std::size_t& pos)
{
    std::size_t i = pos;
    bool absColumn = false, absRow = false;
    if (const int column = parseColumnAt(text, i, absColumn)) {
        const std::size_t afterColumn = i;
        if (const int row = parseRowAt(text, i, absRow))
            return parseCellOrRange(text, pos, i, {row, column, absRow, absColumn});
        return parseColumns(text, pos, afterColumn, {0, column, false, absColumn});
    }
    return parseRows(text, pos);
}

std::string renderEnd(const FormulaReference::End& end, bool withColumn, bool withRow)
{
    std::string out;
    if (withColumn) {
        if (end.absoluteColumn)
            out += '$';
        out += columnName(end.column);
    }
    if (withRow) {
        if (end.absoluteRow)
            out += '$';
        out += std::to_string(end.row);
    }
    return out;
}

std::string renderReference(const FormulaReference& ref)
{
    switch (ref.kind) {
    case FormulaReference::Kind::Cell:
        return renderEnd(ref.first, true, true);
    case FormulaReference::Kind::Range:
        return renderEnd(ref.first, true, true) + ':' + renderEnd(ref.last, true, true);
    case FormulaReference::Kind::Columns:
        return renderEnd(ref.first, true, false) + ':' + renderEnd(ref.last, true, false);
    case FormulaReference::Kind::Rows:
        return renderEnd(ref.first, false, true) + ':' + renderEnd(ref.last, false, true);
    }
    return {};
}

bool onSheet(const FormulaReference& ref, const FormulaScope& scope)
{
    if (ref.external)
        return false;
    if (!ref.qualified)
        return scope.unqualifiedIsSheet;
    if (ref.threeD) {
        // Sheets between the two named ones cannot be told apart here.
        throw OutputError(QStringLiteral("Шаблон отчёта не принят: формула ссылается сразу на несколько листов (%1)")
                              .arg(QString::fromStdString(ref.sheet)));
    }
    return sameSheetName(ref.sheet, scope.sheet);
}

} // namespace

bool sameSheetName(std::string_view a, std::string_view b)
{
    return QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))
               .compare(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())), Qt::CaseInsensitive) == 0;
}

void appendColumnName(std::string& out, int column)
{
    char letters[8];
    int count = 0;
    for (; column > 0 && count < 8; column = (column - 1) / 26)
        letters[count++] = static_cast<char>('A' + (column - 1) % 26);
    while (count > 0)
        out += letters[--count];
}

std::string columnName(int column)
{
    std::string name;
    appendColumnName(name, column);
    return name;
}

int columnNumber(std::string_view letters)
{
    if (letters.empty() || letters.size() > 3)
        return 0;
    int column = 0;
    for (const char c : letters) {
        if (!isLetter(c))
            return 0;
        column = column * 26 + ((c & ~0x20) - 'A' + 1);
    }
    return column <= MaxColumns ? column : 0;
}

std::string cellName(int row, int column)
{
    return columnName(column) + std::to_string(row);
}

std::optional<CellPosition> parseCell(std::string_view text)
{
    std::size_t pos = 0;
    bool absColumn = false, absRow = false;
    const int column = parseColumnAt(text, pos, absColumn);
    if (!column)
        return std::nullopt;
    const int row = parseRowAt(text, pos, absRow);
    if (!row || pos != text.size())
        return std::nullopt;
    return CellPosition{row, column};
}

std::optional<CellRange> parseCellRange(std::string_view text)
{
    const std::size_t colon = text.find(':');
    const std::optional<CellPosition> first = parseCell(text.substr(0, colon));
    const std::optional<CellPosition> last =
        colon == std::string_view::npos ? first : parseCell(text.substr(colon + 1));
    if (!first || !last)
        return std::nullopt;
    return CellRange{*first, *last};
}

int RowInsertion::point(int r) const
{
    if (count == 0 || r < row)
        return r;
    if (r > MaxRows - count)
        beyondLastRow();
    return r + count;
}

std::pair<int, int> RowInsertion::range(int first, int last) const
{
    if (count == 0 || last < row)
        return {first, last};
    if (last > MaxRows - count)
        beyondLastRow();
    if (first <= row)
        return {first, last + count};
    return {first + count, last + count};
}

std::string shiftRange(std::string_view ref, const RowInsertion& insertion)
{
    std::size_t pos = 0;
    std::optional<FormulaReference> parsed = parseReferenceAt(ref, pos);
    if (!parsed || pos != ref.size())
        throw OutputError(QStringLiteral("Шаблон отчёта повреждён: неверный диапазон «%1»")
                              .arg(QString::fromUtf8(ref.data(), static_cast<qsizetype>(ref.size()))));
    if (parsed->kind == FormulaReference::Kind::Columns)
        return std::string(ref);
    const auto [first, last] = insertion.range(parsed->first.row, parsed->last.row);
    if (first == parsed->first.row && last == parsed->last.row)
        return std::string(ref);
    parsed->first.row = first;
    parsed->last.row = last;
    if (parsed->kind == FormulaReference::Kind::Cell && first != last)
        parsed->kind = FormulaReference::Kind::Range;
    return renderReference(*parsed);
}

std::string shiftSqref(std::string_view sqref, const RowInsertion& insertion)
{
    std::string out;
    std::size_t i = 0;
    while (i < sqref.size()) {
        if (sqref[i] == ' ') {
            out += ' ';
            ++i;
            continue;
        }
        std::size_t end = sqref.find(' ', i);
        if (end == std::string_view::npos)
            end = sqref.size();
        out += shiftRange(sqref.substr(i, end - i), insertion);
        i = end;
    }
    return out;
}

namespace {

// One pass over a formula: what is not a reference (a string literal, a workbook's index,
// a function name, a defined name, a number) is copied as it stands, and each reference,
// with the sheet that qualifies it, is offered to the visit.
class FormulaRewriter
{
public:
    FormulaRewriter(std::string_view formula, const std::function<bool(FormulaReference&)>& visit)
        : m_formula(formula), m_visit(visit)
    {
        m_out.reserve(formula.size() + 8);
    }

    std::string run()
    {
        while (m_at < m_formula.size()) {
            const char c = m_formula[m_at];
            if (c == '"')
                stringLiteral();
            else if (c == '[')
                workbookIndex();
            else if (c == '\'')
                quotedName();
            else if (isNameChar(c) || c == '$')
                unquotedName();
            else
                copyTo(m_at + 1);
        }
        return std::move(m_out);
    }

private:
    // Copies the formula up to `end` as it stands.
    void copyTo(std::size_t end)
    {
        m_out.append(m_formula.substr(m_at, end - m_at));
        m_at = end;
    }

    // A reference at the current place, qualified as `prefix` says: offered to the visit
    // and written anew when the visit changed it. False, with nothing consumed, when no
    // reference stands there.
    bool reference(FormulaReference prefix)
    {
        std::size_t end = m_at;
        std::optional<FormulaReference> ref = parseReferenceAt(m_formula, end);
        if (!ref)
            return false;
        ref->qualified = prefix.qualified;
        ref->external = prefix.external;
        ref->threeD = prefix.threeD;
        ref->sheet = std::move(prefix.sheet);
        FormulaReference changed = *ref;
        if (m_visit(changed)) {
            m_out += renderReference(changed);
            m_at = end;
        } else {
            copyTo(end);
        }
        return true;
    }

    // "…", a doubled quote standing for one.
    void stringLiteral()
    {
        std::size_t j = m_at + 1;
        while (j < m_formula.size()) {
            if (m_formula[j] == '"') {
                if (j + 1 < m_formula.size() && m_formula[j + 1] == '"') {
                    j += 2;
                    continue;
                }
                break;
            }
            ++j;
        }
        copyTo(std::min(j + 1, m_formula.size()));
    }

    // [1], the index of another workbook, perhaps nested: the reference after it is external.
    void workbookIndex()
    {
        int depth = 0;
        std::size_t j = m_at;
        do {
            if (m_formula[j] == '[')
                ++depth;
            else if (m_formula[j] == ']')
                --depth;
            ++j;
        } while (j < m_formula.size() && depth > 0);
        copyTo(j);
        m_externalNext = true;
    }

    // 'Sheet name'! before a reference, a doubled apostrophe standing for one; anything
    // else in apostrophes is copied.
    void quotedName()
    {
        std::size_t j = m_at + 1;
        std::string name;
        while (j < m_formula.size()) {
            if (m_formula[j] == '\'') {
                if (j + 1 < m_formula.size() && m_formula[j + 1] == '\'') {
                    name += '\'';
                    j += 2;
                    continue;
                }
                break;
            }
            name += m_formula[j];
            ++j;
        }
        if (j + 1 < m_formula.size() && m_formula[j + 1] == '!') {
            FormulaReference prefix;
            prefix.qualified = true;
            prefix.external = m_externalNext || (!name.empty() && name.front() == '[');
            prefix.threeD = name.find(':') != std::string::npos;
            prefix.sheet = name;
            copyTo(j + 2);
            m_externalNext = false;
            reference(prefix);
            return;
        }
        copyTo(std::min(j + 1, m_formula.size()));
    }

    // A run of name characters: an unquoted sheet name (perhaps a run "Sheet1:Sheet3")
    // before a reference, a reference, or a function name, a defined name, a number or a
    // logical value.
    void unquotedName()
    {
        const char c = m_formula[m_at];
        std::size_t j = m_at;
        while (j < m_formula.size() && (isNameChar(m_formula[j]) || m_formula[j] == '$'))
            ++j;
        std::size_t k = j;
        bool threeD = false;
        if (k < m_formula.size() && m_formula[k] == ':') {
            std::size_t m = k + 1;
            while (m < m_formula.size() && isNameChar(m_formula[m]))
                ++m;
            if (m < m_formula.size() && m_formula[m] == '!' && m > k + 1) {
                threeD = true;
                k = m;
            }
        }
        if (k < m_formula.size() && m_formula[k] == '!' && !isDigit(c) && c != '$') {
            FormulaReference prefix;
            prefix.qualified = true;
            prefix.external = m_externalNext;
            prefix.threeD = threeD;
            prefix.sheet = std::string(m_formula.substr(m_at, k - m_at));
            copyTo(k + 1);
            m_externalNext = false;
            reference(prefix);
            return;
        }
        m_externalNext = false;
        if (!(j < m_formula.size() && m_formula[j] == '(') && reference(FormulaReference{}))
            return;
        copyTo(isDigit(c) ? std::max(numberEnd(), m_at + 1) : j);
    }

    // Where a number at the current place ends: digits, a fraction and an exponent with
    // its sign.
    std::size_t numberEnd() const
    {
        std::size_t m = m_at;
        while (m < m_formula.size() && (isDigit(m_formula[m]) || m_formula[m] == '.'))
            ++m;
        if (m < m_formula.size() && (m_formula[m] == 'E' || m_formula[m] == 'e')) {
            std::size_t e = m + 1;
            if (e < m_formula.size() && (m_formula[e] == '+' || m_formula[e] == '-'))
                ++e;
            if (e < m_formula.size() && isDigit(m_formula[e])) {
                while (e < m_formula.size() && isDigit(m_formula[e]))
                    ++e;
                m = e;
            }
        }
        return m;
    }

    std::string_view m_formula;
    const std::function<bool(FormulaReference&)>& m_visit;
    std::string m_out;
    std::size_t m_at = 0;
    bool m_externalNext = false; // a workbook's index stood just before
};

} // namespace

std::string rewriteReferences(std::string_view f, const std::function<bool(FormulaReference&)>& visit)
{
    return FormulaRewriter(f, visit).run();
}

std::string shiftFormula(std::string_view formula, const RowInsertion& insertion, const FormulaScope& scope)
{
    if (insertion.count == 0)
        return std::string(formula);
    return rewriteReferences(formula, [&](FormulaReference& ref) {
        if (!onSheet(ref, scope) || ref.kind == FormulaReference::Kind::Columns)
            return false;
        if (ref.kind == FormulaReference::Kind::Cell) {
            const int row = insertion.point(ref.first.row);
            if (row == ref.first.row)
                return false;
            ref.first.row = ref.last.row = row;
            return true;
        }
        const auto [first, last] = insertion.range(ref.first.row, ref.last.row);
        if (first == ref.first.row && last == ref.last.row)
            return false;
        ref.first.row = first;
        ref.last.row = last;
        return true;
    });
}

std::string shiftAnchoredFormula(std::string_view formula, const RowInsertion& insertion, const FormulaScope& scope,
                                 int anchorMove)
{
    if (insertion.count == 0)
        return std::string(formula);
    return rewriteReferences(formula, [&](FormulaReference& ref) {
        if (!onSheet(ref, scope) || ref.kind == FormulaReference::Kind::Columns)
            return false;
        const FormulaReference before = ref;
        std::pair<int, int> absolute{ref.first.row, ref.last.row};
        if (ref.kind == FormulaReference::Kind::Cell)
            absolute.first = absolute.second = insertion.point(ref.first.row);
        else
            absolute = insertion.range(ref.first.row, ref.last.row);
        auto moveEnd = [&](FormulaReference::End& end, int shifted) {
            if (end.absoluteRow) {
                end.row = shifted;
            } else {
                end.row += anchorMove;
                if (end.row > MaxRows)
                    beyondLastRow();
            }
        };
        moveEnd(ref.first, absolute.first);
        moveEnd(ref.last, absolute.second);
        return ref.first.row != before.first.row || ref.last.row != before.last.row;
    });
}

std::string translateFormula(std::string_view formula, int rows, int columns)
{
    return rewriteReferences(formula, [&](FormulaReference& ref) {
        if (ref.external)
            return false;
        bool changed = false;
        auto move = [&](FormulaReference::End& end, bool hasRow, bool hasColumn) {
            if (hasRow && !end.absoluteRow && rows != 0) {
                end.row += rows;
                changed = true;
            }
            if (hasColumn && !end.absoluteColumn && columns != 0) {
                end.column += columns;
                changed = true;
            }
            if ((hasRow && (end.row < 1 || end.row > MaxRows)) ||
                (hasColumn && (end.column < 1 || end.column > MaxColumns)))
                throw OutputError(QStringLiteral("Шаблон отчёта повреждён: общая формула выходит за края листа"));
        };
        const bool rowsToo = ref.kind != FormulaReference::Kind::Columns;
        const bool columnsToo = ref.kind != FormulaReference::Kind::Rows;
        move(ref.first, rowsToo, columnsToo);
        move(ref.last, rowsToo, columnsToo);
        return changed;
    });
}

} // namespace xlsx
