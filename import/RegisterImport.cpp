#include "RegisterImport.h"

#include "CsvRegisterReader.h"
#include "DecodedFile.h"
#include "ImportError.h"
#include "ImportTexts.h"
#include "XlsxRegisterReader.h"
#include "XmlRegisterReader.h"

#include "Check.h"
#include "FieldRules.h"
#include "PlainField.h"
#include "PlotItem.h"
#include "PlotStore.h"
#include "RegisterInstitutions.h"

#include "TaxFields.h"
#include "TaxRules.h"
#include "TaxStore.h"

#include "Command.h"
#include "Connection.h"
#include "Conversions.h"
#include "DAL.h"
#include "DbError.h"
#include "History.h"
#include "ReadSnapshot.h"
#include "Recordset.h"
#include "Transaction.h"
#include "Values.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace RegisterImport {

namespace {

// Plots of the register removed in one group (see Importer::finish).
constexpr size_t RemovedAtOnce = 500;

// The job of the register's imports, which run one at a time (any number of the
// register's own; the key says "Vordane import").
constexpr qint64 ImportLock = 0x566f7264616e6549;

using Texts = std::array<QString, PlotColumnCount>;

// 128 bits of a SHA-256: what the import keeps of an identity or of a plot's texts, so
// that its memory grows by a few dozen bytes per plot of the register, not by the plot's
// texts. Two different texts share them with a chance of about 2^-128.
struct Hash128
{
    quint64 high = 0, low = 0;
    friend bool operator==(const Hash128&, const Hash128&) = default;
    friend auto operator<=>(const Hash128&, const Hash128&) = default;
};
size_t qHash(const Hash128& h, size_t seed = 0) noexcept
{
    return ::qHash(h.low, seed);
}

Hash128 hash128(QCryptographicHash& hash)
{
    const QByteArrayView result = hash.resultView();
    Hash128 h;
    std::memcpy(&h.high, result.data(), sizeof h.high);
    std::memcpy(&h.low, result.data() + sizeof h.high, sizeof h.low);
    return h;
}

// Where the files gave a plot: the index of the file in the command and its line.
struct Where
{
    qint32 file = -1;
    qint32 line = 0;
};

// A plot the register holds when the import begins. Its texts are not kept: what an
// event about it needs is read again by its id.
struct Existing
{
    Hash128 identity;
    qint64 id = 0;
    qint64 version = 0;
    Hash128 digest;           // of its texts and status
    quint32 institution = 0;  // in Importer::m_institutionNames
    bool versioned = false;   // the register keeps row versions (a server)
    bool ambiguous = false;   // another plot of the register has the same identity
    Where seen;               // the row of the files that matched it, if any
};

const QString& cadastralOf(const Texts& texts)
{
    return texts[PlotItem::CadastralNumberP].isEmpty() ? texts[PlotItem::CadastralNumberOldStyleP]
                                                       : texts[PlotItem::CadastralNumberP];
}

Hash128 identityOf(const Texts& texts)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QString(texts[PlotItem::Inn] + QChar(0x1F) + texts[PlotItem::Kpp] + QChar(0x1F) + cadastralOf(texts))
                     .toUtf8());
    return hash128(hash);
}

QString institutionOf(const Texts& texts)
{
    return texts[PlotItem::Inn] + QChar(0x1F) + texts[PlotItem::Kpp];
}

Hash128 digestOf(const Texts& texts, const QString& status)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& text : texts) {
        const QByteArray utf8 = text.toUtf8();
        const qint64 size = utf8.size();
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(&size), sizeof size));
        hash.addData(utf8);
    }
    hash.addData(status.toUtf8());
    return hash128(hash);
}

QSet<QString> entryNames(Recordset rows)
{
    QSet<QString> names;
    for (; !rows.eof(); rows.moveNext()) {
        const QVariant name = rows.value(QStringLiteral("name"));
        if (!name.isNull())
            names.insert(name.toString());
    }
    rows.close();
    return names;
}

QString shown(const QString& value)
{
    return value.size() > 60 ? value.left(57) + QStringLiteral("…") : value;
}

bool sameTax(const TaxStore::PlotFields& a, const TaxStore::PlotFields& b)
{
    return a.oktmo == b.oktmo && a.kppDecl == b.kppDecl && a.shareFraction == b.shareFraction
           && a.rightFrom == b.rightFrom && a.rightTo == b.rightTo && a.benefit.kind == b.benefit.kind
           && a.benefit.value == b.benefit.value && a.benefit.ground == b.benefit.ground
           && a.benefit.from == b.benefit.from && a.benefit.to == b.benefit.to;
}

// The transaction of one import: rolled back unless committed.
class Writing : public Transaction
{
public:
    explicit Writing(Connection& connection) : Transaction(connection, Kind::Immediate) {}
};

class Importer
{
public:
    Importer(DAL& dal, const Options& options, const std::function<void(const Event&)>& event,
             const std::function<void(qint64)>& progress)
        : m_connection(dal.Connect()), m_options(options), m_event(event), m_progress(progress),
          m_check(dal.location())
    {
        // One import judges every row by the lists as they were when it began.
        m_check.keepReferenceData();
        m_lists = {
            {PlotItem::Region, entryNames(dal.RegionList())},
            {PlotItem::Category, entryNames(dal.CategoryList())},
            {PlotItem::RightTypeP, entryNames(dal.RightTypeList())},
        };
    }

    Summary run(const QStringList& paths)
    {
        std::optional<Writing> writing;
        std::optional<ReadSnapshot> snapshot;
        if (!m_options.dryRun) {
            writing.emplace(m_connection);
            // Imports wait for each other: two imports of one institution's new plots would
            // otherwise each add them, neither seeing the other's rows before its commit.
            writing->holdJob(ImportLock);
        } else {
            // The register as one view, read through a cursor on a server.
            snapshot.emplace(m_connection);
        }
        // Read inside the transaction, so that on a file nobody writes between this and the
        // commit, and on a server each plot's row version is the one the update expects.
        loadRegister();
        for (const QString& path : paths)
            readFile(path);
        finish();
        if (writing && m_summary.rejectedRows == 0) {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            for (const Reported& r : std::as_const(m_reports))
                RegisterInstitutions::recordImport(m_connection, r.inn, r.kpp, r.name, r.classification, r.file, now);
            writing->commit();
            m_summary.written = true;
        }
        return m_summary;
    }

private:
    void loadRegister()
    {
        Recordset rows = PlotStore::stream(m_connection);
        const int version = rows.columnIndex(QStringLiteral("row_version"));
        std::array<int, PlotColumnCount> columns{};
        for (int p = 0; p < PlotColumnCount; ++p)
            columns[p] = rows.columnIndex(QLatin1String(plotColumns()[p].name));
        const int id = rows.columnIndex(QStringLiteral("item_id"));
        const int status = rows.columnIndex(QStringLiteral("status_id"));
        for (; !rows.eof(); rows.moveNext()) {
            Texts texts;
            for (int p = 0; p < PlotColumnCount; ++p)
                texts[p] = Conversions::valueToText(getString(rows.value(columns[p])));
            Existing plot;
            plot.identity = identityOf(texts);
            plot.id = rows.value(id).toLongLong();
            if (version >= 0) {
                plot.version = rows.value(version).toLongLong();
                plot.versioned = true;
            }
            plot.digest = digestOf(texts, Conversions::valueToText(getString(rows.value(status))));
            plot.institution = institutionIndex(institutionOf(texts));
            m_register.push_back(plot);
        }
        rows.close();
        // Sorted by identity, one entry per identity: the first plot, marked when others
        // share it.
        std::stable_sort(m_register.begin(), m_register.end(),
                         [](const Existing& a, const Existing& b) { return a.identity < b.identity; });
        auto kept = m_register.begin();
        for (auto it = m_register.begin(); it != m_register.end(); ++it) {
            if (kept != m_register.begin() && std::prev(kept)->identity == it->identity)
                std::prev(kept)->ambiguous = true;
            else
                *kept++ = *it;
        }
        m_register.erase(kept, m_register.end());
        m_register.shrink_to_fit();
    }

    // The statement of every row of its kind, prepared at the first.
    Command& prepared(std::unique_ptr<Command>& command, const QString& sql)
    {
        if (!command)
            command = std::make_unique<Command>(m_connection, sql);
        return *command;
    }

    quint32 institutionIndex(const QString& institution)
    {
        const auto [it, added] = m_institutionIndex.try_emplace(institution, quint32(m_institutionNames.size()));
        if (added)
            m_institutionNames << institution;
        return it->second;
    }

    Existing* existingOf(const Hash128& identity)
    {
        const auto it = std::lower_bound(m_register.begin(), m_register.end(), identity,
                                         [](const Existing& e, const Hash128& h) { return e.identity < h; });
        return it != m_register.end() && it->identity == identity ? &*it : nullptr;
    }

    QString where(const Where& w) const
    {
        return QStringLiteral("файле %1, строке %2").arg(m_files.value(w.file)).arg(w.line);
    }

    // The number and name of a plot of the register, for the line about it.
    std::pair<QString, QString> described(const Existing& plot)
    {
        Recordset row = Recordset::open(m_connection,
                                        QStringLiteral("SELECT cadastral_number, cadastral_number_old_style, "
                                                       "ul_fullname FROM [item] WHERE item_id = ?"),
                                        {plot.id});
        if (row.eof())
            return {};
        const QString number = Conversions::valueToText(getString(row.value(0)));
        return {number.isEmpty() ? Conversions::valueToText(getString(row.value(1))) : number,
                Conversions::valueToText(getString(row.value(2)))};
    }

    void readFile(const QString& path)
    {
        m_file = path;
        m_files << path;
        DecodedFile file(path);
        const QByteArray head = file.head(4096);
        const auto row = [this](ImportRow&& r) { take(r); };
        m_classification = {};
        if (head.startsWith("PK\x03\x04"))
            XlsxRegisterReader::read(
                path, [this](ImportClassification&& c) { note(c); }, row);
        else if (XmlRegisterReader::looksLikeXml(head))
            XmlRegisterReader::read(
                file, [this](ImportClassification&& c) { note(c); }, row);
        else
            CsvRegisterReader::read(file, row);
    }

    void note(const ImportClassification& c)
    {
        m_classification = {c.manager, c.section, c.subsection, c.target, c.type};
        if (RegisterInstitutions::classificationText(m_classification).isEmpty())
            return;
        const QString text = QStringList{c.manager, c.section, c.subsection, c.target, c.type}.join(QStringLiteral("; "));
        Event e;
        e.kind = Event::Kind::Note;
        e.file = m_file;
        e.reason = QStringLiteral("бюджетная классификация файла: %1").arg(text);
        m_event(e);
    }

    void reject(const ImportRow& row, const QString& field, const QString& value, const QString& reason)
    {
        Event e;
        e.kind = Event::Kind::Rejected;
        e.file = m_file;
        e.line = row.line;
        e.cadastralNumber = row.plot[PlotItem::CadastralNumberP];
        e.name = row.plot[PlotItem::ULFullNameP];
        e.field = field;
        e.value = shown(value);
        e.reason = reason;
        m_event(e);
    }

    // The texts as the editor would have stored them: numbers and dates in the forms the
    // register holds, numbers rounded as leaving their field rounds them.
    Texts normalized(const ImportRow& row)
    {
        Texts texts = row.plot;
        for (int p = 0; p < PlotColumnCount; ++p) {
            const FieldRule& rule = FieldRules::rules()[p];
            switch (plotColumns()[p].kind) {
            case ColumnKind::Number:
                texts[p] = ImportTexts::numberInLocale(texts[p]);
                if (!texts[p].isEmpty() && rule.leaving == FieldRule::Leaving::RoundNumber
                    && Conversions::toDouble(texts[p])) {
                    PlainField field(texts[p]);
                    FieldRules::judgeLeaving(m_check, rule, field);
                    texts[p] = field.text();
                }
                break;
            case ColumnKind::Date:
                texts[p] = ImportTexts::dateInLocale(texts[p]);
                break;
            case ColumnKind::Text:
                break;
            }
        }
        return texts;
    }

    // The tax year's fields of the row, or the reason one is refused (in `refused`).
    std::optional<TaxStore::PlotFields> taxFields(const ImportRow& row, bool& refused)
    {
        const auto& t = *row.tax;
        const auto name = [](TaxColumn c) { return QString::fromLatin1(TaxColumnNames[int(c)]); };
        const auto text = [&](TaxColumn c) { return t[int(c)].trimmed(); };
        TaxStore::PlotFields f;
        const auto check = [&](TaxColumn c, const TaxFields::Finding& finding) {
            if (finding.state == TaxFields::State::Invalid) {
                reject(row, name(c), t[int(c)], finding.message);
                refused = true;
            }
        };
        const auto date = [&](TaxColumn c, QDate& into) {
            if (text(c).isEmpty())
                return;
            if (const std::optional<QDate> d = ImportTexts::date(text(c)))
                into = *d;
            else {
                reject(row, name(c), t[int(c)], QStringLiteral("неверный формат: нужна дата ДД.ММ.ГГГГ"));
                refused = true;
            }
        };
        f.oktmo = text(TaxColumn::Oktmo);
        check(TaxColumn::Oktmo, TaxFields::checkOktmo(f.oktmo));
        f.kppDecl = text(TaxColumn::KppDecl);
        check(TaxColumn::KppDecl, TaxFields::checkKpp(f.kppDecl));
        f.shareFraction = text(TaxColumn::ShareFraction);
        check(TaxColumn::ShareFraction, TaxFields::checkShareFraction(f.shareFraction));
        date(TaxColumn::RightFrom, f.rightFrom);
        date(TaxColumn::RightTo, f.rightTo);
        const QString kindText = text(TaxColumn::BenefitKind);
        std::optional<Tax::BenefitKind> kind = Tax::benefitKindFromName(kindText);
        for (const Tax::BenefitKind k : {Tax::BenefitKind::Exemption, Tax::BenefitKind::Rate,
                                         Tax::BenefitKind::BasePart, Tax::BenefitKind::SumPercent})
            if (!kind && kindText.compare(Tax::benefitKindCaption(k), Qt::CaseInsensitive) == 0)
                kind = k;
        if (!kind) {
            reject(row, name(TaxColumn::BenefitKind), kindText,
                   QStringLiteral("неизвестный вид льготы: нужно exemption, rate, base_part или sum_percent"));
            refused = true;
        } else {
            f.benefit.kind = *kind;
            f.benefit.value = text(TaxColumn::BenefitValue);
            if (f.benefit.kind != Tax::BenefitKind::None || !f.benefit.value.isEmpty())
                check(TaxColumn::BenefitValue, TaxFields::checkBenefitValue(f.benefit.kind, f.benefit.value));
        }
        f.benefit.ground = text(TaxColumn::BenefitGround);
        date(TaxColumn::BenefitFrom, f.benefit.from);
        date(TaxColumn::BenefitTo, f.benefit.to);
        return f;
    }

    void take(const ImportRow& row)
    {
        if (++m_rows % 10000 == 0 && m_progress)
            m_progress(m_rows);
        if (!row.problem.isEmpty()) {
            reject(row, QString(), QString(), row.problem);
            ++m_summary.rejectedRows;
            return;
        }
        const Texts texts = normalized(row);
        bool incomplete = false;
        bool refused = refusedByFields(row, texts, incomplete);
        std::optional<TaxStore::PlotFields> tax;
        if (row.tax)
            tax = taxFields(row, refused);
        const Hash128 identity = identityOf(texts);
        Existing* existing = existingOf(identity);
        if (!refused)
            refused = refusedAsMatched(row, identity, existing);
        if (refused) {
            ++m_summary.rejectedRows;
            return;
        }
        const Where here = taken(row, identity, existing, texts);
        const QString status = incomplete ? QStringLiteral("0") : QStringLiteral("1");
        Event e;
        e.file = m_file;
        e.line = row.line;
        e.cadastralNumber = cadastralOf(texts);
        e.name = texts[PlotItem::ULFullNameP];
        const bool write = !m_options.dryRun && m_summary.rejectedRows == 0;
        if (!existing) {
            e.kind = Event::Kind::Added;
            ++m_summary.added;
            if (write)
                add(texts, status, tax, rowLabel(here, e.cadastralNumber));
        } else if (holds(*existing, texts, status, tax)) {
            e.kind = Event::Kind::Unchanged;
            ++m_summary.unchanged;
        } else {
            e.kind = Event::Kind::Replaced;
            ++m_summary.replaced;
            if (write)
                update(*existing, texts, status, tax, rowLabel(here, e.cadastralNumber));
        }
        m_event(e);
    }

    // Every field the row's plot cannot have, each with its reason: a text longer than
    // its field takes, a name missing from its list, a field rule's error. Whether the
    // plot lacks a field it needs goes to `incomplete`.
    bool refusedByFields(const ImportRow& row, const Texts& texts, bool& incomplete)
    {
        bool refused = false;
        for (int p = 0; p < PlotColumnCount; ++p) {
            const auto property = PlotItem::Property(p);
            const qsizetype limit = FieldRules::typedLimit(property);
            if (limit > 0 && texts[p].size() > limit) {
                reject(row, FieldRules::caption(property), texts[p],
                       QStringLiteral("длиннее %1 знаков, которые принимает поле карточки").arg(limit));
                refused = true;
            }
        }
        for (const auto& [property, names] : m_lists) {
            if (!texts[property].isEmpty() && !names.contains(texts[property])) {
                reject(row, FieldRules::caption(property), texts[property], QStringLiteral("нет в справочнике"));
                refused = true;
            }
        }
        for (const FieldFinding& finding : FieldRules::judgePlot(m_check, texts)) {
            if (finding.kind == FieldFinding::Kind::Error) {
                reject(row, FieldRules::caption(finding.property), texts[finding.property], finding.reason);
                refused = true;
            } else if (finding.kind == FieldFinding::Kind::Incomplete) {
                incomplete = true;
            }
        }
        return refused;
    }

    // Whether the row is refused, with its reason, for what it matches: a plot the files
    // gave before it, or several of the register's, none of which it may replace.
    bool refusedAsMatched(const ImportRow& row, const Hash128& identity, const Existing* existing)
    {
        const auto earlier = m_added.constFind(identity);
        const Where before = existing ? existing->seen : earlier != m_added.cend() ? *earlier : Where{};
        if (before.file >= 0) {
            reject(row, QString(), QString(),
                   QStringLiteral("тот же участок (ИНН, КПП и кадастровый номер), что в %1").arg(where(before)));
            return true;
        }
        if (existing && existing->ambiguous) {
            reject(row, QString(), QString(),
                   QStringLiteral("в реестре несколько участков с этими ИНН, КПП и кадастровым номером; "
                                  "неизвестно, какой из них заменить"));
            return true;
        }
        return false;
    }

    // Where the files gave the accepted plot, noted on the plot it matched or among the
    // added ones; its institution is one of the imported, reported by its first row.
    Where taken(const ImportRow& row, const Hash128& identity, Existing* existing, const Texts& texts)
    {
        const Where here{qint32(m_files.size() - 1), row.line};
        if (existing)
            existing->seen = here;
        else
            m_added.insert(identity, here);
        m_institutions.insert(institutionOf(texts));
        if (auto& reported = m_reports[institutionOf(texts)]; reported.file.isEmpty()) {
            reported = {texts[PlotItem::Inn], texts[PlotItem::Kpp], texts[PlotItem::ULFullNameP], m_classification,
                        QFileInfo(m_file).fileName()};
        }
        return here;
    }

    void add(const Texts& texts, const QString& status, const std::optional<TaxStore::PlotFields>& tax,
             const QString& label)
    {
        Command& insert = prepared(m_insert, PlotItem::InsertStatement());
        PlotItem::bindTexts(insert, texts, status);
        if (tax) {
            // The plot's tax year needs its identifier: this row goes at once.
            written(label, [&] {
                insert.execute();
                TaxStore::savePlotFields(m_connection, m_connection.lastInsertRowId(), *tax);
            });
        } else {
            insert.queue({}, label);
        }
    }

    // Whether the register's plot already holds the row's texts, status and tax year.
    bool holds(const Existing& plot, const Texts& texts, const QString& status,
               const std::optional<TaxStore::PlotFields>& tax)
    {
        if (plot.digest != digestOf(texts, status))
            return false;
        return !tax || sameTax(TaxStore::plotFields(m_connection, plot.id), *tax);
    }

    // How a failure to write a row of the files names it.
    QString rowLabel(const Where& here, const QString& number) const
    {
        return number.isEmpty() ? QStringLiteral("Участок в %1 не записан").arg(where(here))
                                : QStringLiteral("Участок %1 в %2 не записан").arg(number, where(here));
    }

    // Runs `write`, a failure of the database named by `label`.
    template<typename Write>
    static void written(const QString& label, Write&& write)
    {
        try {
            write();
        } catch (const DbError& error) {
            throw DbError(error.number(), QStringLiteral("%1: %2").arg(label, error.description()), error.kind(),
                          error.details());
        }
    }

    void update(Existing& plot, const Texts& texts, const QString& status,
                const std::optional<TaxStore::PlotFields>& tax, const QString& label)
    {
        if (plot.versioned) {
            Command& command = prepared(m_update, PlotItem::VersionedUpdateStatement());
            PlotItem::bindTexts(command, texts, status);
            command.setParameter(PlotColumnCount + 1, plot.id);
            command.setParameter(PlotColumnCount + 2, plot.version);
            // The row's version is checked when the server answers, with the batch.
            command.queue(
                [number = cadastralOf(texts), name = texts[PlotItem::ULFullNameP]](int rows) {
                    if (rows == 0)
                        changedMeanwhile(number, name);
                },
                label);
        }
        if (tax)
            written(label, [&] { TaxStore::savePlotFields(m_connection, plot.id, *tax); });
    }

    // `number` and `name` as the import knows the plot: the other operator may have deleted it.
    [[noreturn]] static void changedMeanwhile(const QString& number, const QString& name)
    {
        throw ImportError(QStringLiteral("Участок %1 «%2» изменил или удалил другой оператор во время импорта; "
                                         "в реестре ничего не изменено, импорт можно повторить")
                              .arg(number, name));
    }

    void remove(const Existing& plot, const Event& e)
    {
        Command& command =
            prepared(plot.versioned ? m_deleteVersioned : m_delete, PlotStore::deleteStatement(plot.versioned));
        command.setParameter(0, plot.id);
        if (plot.versioned)
            command.setParameter(1, plot.version);
        command.queue(
            [number = e.cadastralNumber, name = e.name](int rows) {
                if (rows == 0)
                    changedMeanwhile(number, name);
            },
            QStringLiteral("Участок %1 не удалён").arg(e.cadastralNumber));
    }

    void finish()
    {
        // Plots to remove go in groups: the number and name of each are read first, so that
        // the reads do not send each group's deletes apart, one round trip each.
        std::vector<std::pair<const Existing*, Event>> group;
        const auto removeGroup = [&] {
            for (auto& [plot, e] : group) {
                if (e.kind == Event::Kind::Removed && !m_options.dryRun && m_summary.rejectedRows == 0)
                    remove(*plot, e);
                m_event(e);
            }
            group.clear();
        };
        for (const Existing& plot : m_register) {
            if (plot.seen.file >= 0 || !m_institutions.contains(m_institutionNames.at(plot.institution)))
                continue;
            Event e;
            std::tie(e.cadastralNumber, e.name) = described(plot);
            if (!m_options.replace || plot.ambiguous) {
                e.kind = Event::Kind::Kept;
                ++m_summary.kept;
            } else {
                e.kind = Event::Kind::Removed;
                ++m_summary.removed;
            }
            group.emplace_back(&plot, std::move(e));
            if (group.size() == RemovedAtOnce)
                removeGroup();
        }
        removeGroup();
        // The answers of the last batch, before the import is recorded and committed.
        for (const std::unique_ptr<Command>* command : {&m_insert, &m_update, &m_delete, &m_deleteVersioned})
            if (*command)
                (*command)->flush();
    }

    Connection& m_connection;
    const Options& m_options;
    const std::function<void(const Event&)>& m_event;
    const std::function<void(qint64)>& m_progress;
    Check m_check;
    QList<std::pair<PlotItem::Property, QSet<QString>>> m_lists;
    std::vector<Existing> m_register;                 // sorted by identity
    QHash<Hash128, Where> m_added;                    // identities of the files' plots new to the register
    QStringList m_institutionNames;                   // ИНН + КПП of the register's plots
    std::map<QString, quint32> m_institutionIndex;    // into m_institutionNames
    QSet<QString> m_institutions;                     // ИНН + КПП of the imported plots
    std::unique_ptr<Command> m_insert, m_update, m_delete, m_deleteVersioned;
    QStringList m_files;                              // of the command, in their order
    // What each imported institution's file reported of it: its first row's name and the
    // classification of the file that first gave its plots.
    struct Reported
    {
        QString inn, kpp, name;
        RegisterInstitutions::Classification classification;
        QString file;
    };
    QHash<QString, Reported> m_reports;
    RegisterInstitutions::Classification m_classification; // of the file being read
    QString m_file;
    qint64 m_rows = 0;
    Summary m_summary;
};

} // namespace

Summary run(DAL& dal, const QStringList& paths, const Options& options, const std::function<void(const Event&)>& event,
            const std::function<void(qint64)>& progress)
{
    Importer importer(dal, options, event, progress);
    // The changes of the import are recorded as such, whoever runs it.
    const History::ActionScope action(dal.Connect(), History::Import);
    return importer.run(paths);
}

} // namespace RegisterImport
