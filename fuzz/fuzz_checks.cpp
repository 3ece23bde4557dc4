// Feeds arbitrary text to the conversions, the decimal numeric test and every check and
// formatter, through fields wired as the plot editor wires them, so that the formatters'
// rewrites re-enter the checks. The two checks that read reference data run against a
// database created once in a temporary folder. Beyond crashes, hangs and sanitizer
// reports it stops on broken properties: a state outside the protocol, a
// re-entry that does not end, a formatter whose own output it would rewrite again, a
// canonical date or number that does not read back.
//
// Input: an 8-byte header, then the text.
//   [0] bit 0: the text is UTF-16 (little endian) rather than UTF-8
//   [1] the interval bounds: presets 0..6, 7 takes two raw doubles from the next 16 bytes
//   [2..3] [4..5] minimum and maximum length, [6..7] decimal places (16-bit, little endian)

#include "Check.h"
#include "ControlDigits.h"
#include "Conversions.h"
#include "DAL.h"
#include "Database.h"
#include "DatabaseKey.h"
#include "Decimal.h"
#include "Field.h"
#include "RegisterLocation.h"

#include <QDir>
#include <QLocale>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

namespace {

[[noreturn]] void broken(const char* what, const QString& text)
{
    std::fprintf(stderr, "broken property: %s\ntext: %s\n", what, text.toUtf8().constData());
    std::abort();
}

bool protocolState(Presence presence, Validity validity)
{
    return (presence == Presence::Empty || presence == Presence::Filled) &&
           (validity == Validity::Valid || validity == Validity::Invalid || validity == Validity::Warning);
}

// An editor field in memory: a different text runs the change handler before setText returns.
class FuzzField : public Field
{
public:
    QString text() const override { return m_text; }
    void setText(const QString& text) override
    {
        if (text == m_text)
            return;
        m_text = text;
        if (++m_depth > 16)
            broken("the change handler re-enters without end", text);
        if (onChange)
            onChange();
        --m_depth;
    }
    Presence presence() const override { return m_presence; }
    void setPresence(Presence presence) override { m_presence = presence; }
    Validity validity() const override { return m_validity; }
    void setValidity(Validity validity) override { m_validity = validity; }

    void verifyMarks() const
    {
        if (!protocolState(m_presence, m_validity))
            broken("a state outside the protocol", m_text);
    }

    std::function<void()> onChange;

private:
    QString m_text;
    Presence m_presence = Presence::Empty;
    Validity m_validity = Validity::Valid;
    int m_depth = 0;
};

struct Parameters
{
    bool utf16 = false;
    double min = 0;
    double max = 1.5;
    qint16 minLength = 0;
    qint16 maxLength = 0;
    qint16 places = 0;
};

qint16 readInt16(const uint8_t* p)
{
    return qint16(quint16(p[0]) | quint16(p[1]) << 8);
}

QString readText(const Parameters& parameters, const uint8_t* data, size_t size)
{
    if (!parameters.utf16)
        return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QString text(qsizetype(size / 2), Qt::Uninitialized);
    for (size_t i = 0; i + 1 < size; i += 2)
        text[qsizetype(i / 2)] = QChar(char16_t(data[i] | data[i + 1] << 8));
    return text;
}

void fuzzConversions(const QString& text, const Parameters& parameters)
{
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    for (const bool russian : {true, false}) {
        const QLocale& locale = russian ? ru : en;
        const auto parsed = Conversions::parseNumberText(text, locale);
        const std::optional<double> number = Conversions::toDouble(text, locale);
        if (number && !parsed)
            broken("a double from a text that is no number", text);
        const std::optional<Decimal> decimal = Decimal::fromText(text, locale);
        if (decimal && !parsed)
            broken("a decimal from a text that is no number", text);
        if (parsed) {
            qsizetype wholeDigits = parsed->integerDigits.size();
            for (const QChar c : parsed->integerDigits) {
                if (c != u'0')
                    break;
                --wholeDigits;
            }
            if (!decimal && wholeDigits <= 28)
                broken("a decimal refused within its range", text);
        }
        if (decimal) {
            const std::optional<Decimal> again = Decimal::fromText(decimal->toString(), en);
            if (!again || again->toString() != decimal->toString())
                broken("a decimal that does not read back", text);
            if (number && std::fabs(*number) > 1e-27 && decimal->isNegative() != (*number < 0))
                broken("a decimal and a double of opposite signs", text);
        }
        if (number) {
            // Rounding is defined for a number of places from zero up, all the program uses;
            // below zero it is only run for crashes.
            const double rounded = Conversions::roundHalfEven(*number, parameters.places);
            const QString canonical = Conversions::formatNumber(rounded, locale);
            if (parameters.places >= 0) {
                if (!std::isfinite(rounded))
                    broken("rounding made a finite number infinite", text);
                if (!canonical.contains(u'E') && !Conversions::toDouble(canonical, locale))
                    broken("a canonical number that does not read back", text);
            }
            (void)Conversions::toInt32(*number);
        }
        if (const std::optional<QDate> date = Conversions::toDate(text, locale)) {
            const QString shortDate = Conversions::formatDate(*date, locale);
            // Russian short dates carry four-digit years, so they read back exactly.
            if (russian && Conversions::toDate(shortDate, locale) != date)
                broken("a short date that does not read back", text);
        }
    }
    // The formatter of numbers on every double the raw bytes of the bounds can make.
    (void)Conversions::formatNumber(parameters.min, ru);
    (void)Conversions::formatNumber(parameters.max, en);
    (void)Conversions::roundHalfEven(parameters.min, parameters.places);
}

// The database and the checker every input uses, made once for the run. The checker
// opens its connection in the database's folder and keeps it; the current directory then
// goes back to where libFuzzer reads its corpus and writes what it finds.
struct Fixture
{
    Fixture()
    {
        const QString previous = QDir::currentPath();
        if (!dir.isValid() || !QDir::setCurrent(dir.path()))
            std::abort();
        const QString password = QStringLiteral("Fuzz-pass 12");
        DatabaseKey::setPassword(password);
        Database::create(DAL::DataFile(), password);
        (void)check.withoutForbiddenAbbreviation(QString());
        if (!QDir::setCurrent(previous))
            std::abort();
    }

    QTemporaryDir dir;
    Check check{RegisterLocation::inFile(dir.filePath(QLatin1String(DAL::FileName)))};
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

// One field of the editor: the checks its change runs, the formatter its leaving runs.
void editorField(Check& check, const QString& text, const std::function<void(FuzzField&)>& onChange,
                 const std::function<void(FuzzField&)>& onLeave)
{
    FuzzField field;
    field.onChange = [&] {
        field.setPresence(Check::presence(field.text()));
        if (onChange)
            onChange(field);
    };
    field.setText(text);
    field.verifyMarks();
    if (!onLeave)
        return;
    onLeave(field);
    field.verifyMarks();
    // What a formatter writes is already in its canonical form.
    const QString formatted = field.text();
    onLeave(field);
    if (field.text() != formatted)
        broken("a formatter rewrites its own output", text);
}

void fuzzChecks(const QString& text, const Parameters& p)
{
    Check& check = fixture().check;
    const auto number = [&](qint16 length) {
        return [&check, length](FuzzField& f) { f.setValidity(check.digitsOfLength(f.text(), length)); };
    };
    const auto interval = [&](double min, double max) {
        return [&check, min, max](FuzzField& f) { f.setValidity(check.positiveNumberWithin(f.text(), min, max)); };
    };
    const auto format = [&](qint16 places) {
        return [&check, places](FuzzField& f) { check.FormatDouble(f, places); };
    };
    const std::function<void(FuzzField&)> none;

    editorField(check, text, number(10), [&](FuzzField& f) {
        f.setValidity(check.beginsWithRegionCode(f.text(), QStringLiteral("г. Москва")));
        f.setValidity(check.beginsWithRegionCode(f.text(), text));
    });
    editorField(
        check, text, [&](FuzzField& f) { f.setValidity(check.reasonCode(f.text())); }, none);
    // A control digit is compared only in a text of exactly its number's length.
    for (const ControlDigits::Kind kind :
         {ControlDigits::Kind::Inn, ControlDigits::Kind::Ogrn, ControlDigits::Kind::Okpo}) {
        if (ControlDigits::mismatch(kind, text) && text.size() != ControlDigits::length(kind))
            broken("a control digit is compared in a text of another length", text);
    }
    editorField(
        check, text, [&](FuzzField& f) { f.setValidity(check.activityCode(f.text())); }, none);
    editorField(
        check, text, [&](FuzzField& f) { f.setValidity(check.digitsOfLengths(f.text(), 2, 12)); }, none);
    editorField(
        check, text, [&](FuzzField& f) { f.setValidity(check.cadastralNumber(f.text())); }, none);
    editorField(
        check, text, [&](FuzzField& f) { f.setValidity(check.documentDate(f.text())); },
        [&](FuzzField& f) { check.FormatDate(f); });
    editorField(check, text, interval(0.001, 100), format(3));
    editorField(check, text, interval(1, 1e25), format(1));
    editorField(check, text, interval(0, 999999), format(2));
    editorField(check, text, interval(0, 1.5), format(4));
    editorField(check, text, none, [&](FuzzField& f) { f.setValidity(check.withoutForbiddenAbbreviation(f.text())); });
    // The same with the input's own lengths, bounds and places.
    editorField(
        check, text,
        [&](FuzzField& f) {
            f.setValidity(check.digitsOfLength(f.text(), p.minLength));
            f.setValidity(check.digitsOfLengths(f.text(), p.minLength, p.maxLength));
            f.setValidity(check.numberOfLengthsWithin(f.text(), p.minLength, p.maxLength, p.min, p.max));
            f.setValidity(check.positiveNumberWithin(f.text(), p.min, p.max));
        },
        format(p.places));

    // A formatted date is one the date check accepts.
    FuzzField date;
    date.setText(text);
    check.FormatDate(date);
    if (date.text() != text && check.documentDate(date.text()) != Validity::Valid)
        broken("a formatted date the date check refuses", text);

    if ((Check::presence(text) == Presence::Empty) != text.isEmpty())
        broken("emptiness", text);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The program is made for the Russian locale; the system locale is read at every check.
    setenv("LC_ALL", "ru_RU.UTF-8", 1);
    setenv("LANG", "ru_RU.UTF-8", 1);
    fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t header[8] = {};
    const size_t headerSize = std::min(size, sizeof header);
    std::memcpy(header, data, headerSize);
    data += headerSize;
    size -= headerSize;

    static constexpr double presets[][2] = {{0, 1.5},  {0.001, 100}, {1, 1e25},      {0, 999999},
                                            {10, 100}, {1, 0},       {-1e308, 1e308}};
    Parameters parameters;
    parameters.utf16 = (header[0] & 1) != 0;
    const int preset = header[1] % 8;
    if (preset < 7) {
        parameters.min = presets[preset][0];
        parameters.max = presets[preset][1];
    } else if (size >= 16) {
        std::memcpy(&parameters.min, data, 8);
        std::memcpy(&parameters.max, data + 8, 8);
        data += 16;
        size -= 16;
    } else {
        parameters.min = std::numeric_limits<double>::quiet_NaN();
        parameters.max = std::numeric_limits<double>::infinity();
    }
    parameters.minLength = readInt16(header + 2);
    parameters.maxLength = readInt16(header + 4);
    parameters.places = readInt16(header + 6);

    const QString text = readText(parameters, data, size);
    fuzzConversions(text, parameters);
    fuzzChecks(text, parameters);
    return 0;
}
