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
#include "History.h"
#include "DbError.h"
#include "Recordset.h"
#include "Transaction.h"
#include "Values.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace RegisterImport {

namespace {

using Texts = std::array<QString, PlotColumnCount>;

// A plot the register holds when the import begins.
struct Existing
{
    qint64 id = 0;
    std::optional<qint64> version;
    QByteArray digest; // of its texts and status
    QString cadastralNumber, name, institution;
    bool ambiguous = false; // another plot of the register has the same identity
    bool seen = false;      // a row of the files matched it
};

QString identityOf(const Texts& texts)
{
    const QString& number = texts[PlotItem::CadastralNumberP].isEmpty() ? texts[PlotItem::CadastralNumberOldStyleP]
                                                                         : texts[PlotItem::CadastralNumberP];
    return texts[PlotItem::Inn] + QChar(0x1F) + texts[PlotItem::Kpp] + QChar(0x1F) + number;
}

QString institutionOf(const Texts& texts)
{
    return texts[PlotItem::Inn] + QChar(0x1F) + texts[PlotItem::Kpp];
}

QByteArray digestOf(const Texts& texts, const QString& status)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& text : texts) {
        const QByteArray utf8 = text.toUtf8();
        const qint64 size = utf8.size();
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(&size), sizeof size));
        hash.addData(utf8);
    }
    hash.addData(status.toUtf8());
    return hash.result();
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
        : m_connection(dal.Connect()), m_options(options), m_event(event), m_progress(progress)
    {
        m_lists = {
            {PlotItem::Region, entryNames(dal.RegionList())},
            {PlotItem::Category, entryNames(dal.CategoryList())},
            {PlotItem::RightTypeP, entryNames(dal.RightTypeList())},
        };
    }

    Summary run(const QStringList& paths)
    {
        std::optional<Writing> writing;
        if (!m_options.dryRun)
            writing.emplace(m_connection);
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
        Recordset rows = PlotStore::all(m_connection);
        const int version = rows.columnIndex(QStringLiteral("row_version"));
        for (; !rows.eof(); rows.moveNext()) {
            Texts texts;
            for (int p = 0; p < PlotColumnCount; ++p)
                texts[p] = Conversions::valueToText(getString(rows.value(QLatin1String(plotColumns()[p].name))));
            Existing plot;
            plot.id = rows.value(QStringLiteral("item_id")).toLongLong();
            if (version >= 0)
                plot.version = rows.value(version).toLongLong();
            plot.digest = digestOf(texts, Conversions::valueToText(getString(rows.value(QStringLiteral("status_id")))));
            plot.cadastralNumber = texts[PlotItem::CadastralNumberP].isEmpty()
                                       ? texts[PlotItem::CadastralNumberOldStyleP]
                                       : texts[PlotItem::CadastralNumberP];
            plot.name = texts[PlotItem::ULFullNameP];
            plot.institution = institutionOf(texts);
            const QString identity = identityOf(texts);
            if (auto found = m_register.find(identity); found != m_register.end())
                found->ambiguous = true;
            else
                m_register.insert(identity, plot);
        }
        rows.close();
    }

    void readFile(const QString& path)
    {
        m_file = path;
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
        bool incomplete = false;
        for (const FieldFinding& finding : FieldRules::judgePlot(m_check, texts)) {
            if (finding.kind == FieldFinding::Kind::Error) {
                reject(row, FieldRules::caption(finding.property), texts[finding.property], finding.reason);
                refused = true;
            } else if (finding.kind == FieldFinding::Kind::Incomplete) {
                incomplete = true;
            }
        }
        std::optional<TaxStore::PlotFields> tax;
        if (row.tax)
            tax = taxFields(row, refused);
        const QString identity = identityOf(texts);
        if (!refused) {
            if (const auto earlier = m_imported.constFind(identity); earlier != m_imported.cend()) {
                reject(row, QString(), QString(),
                       QStringLiteral("тот же участок (ИНН, КПП и кадастровый номер), что в %1").arg(*earlier));
                refused = true;
            }
        }
        auto existing = m_register.find(identity);
        if (!refused && existing != m_register.end() && existing->ambiguous) {
            reject(row, QString(), QString(),
                   QStringLiteral("в реестре несколько участков с этими ИНН, КПП и кадастровым номером; "
                                  "неизвестно, какой из них заменить"));
            refused = true;
        }
        if (refused) {
            ++m_summary.rejectedRows;
            return;
        }
        m_imported.insert(identity, QStringLiteral("файле %1, строке %2").arg(m_file).arg(row.line));
        m_institutions.insert(institutionOf(texts));
        if (auto& reported = m_reports[institutionOf(texts)]; reported.file.isEmpty()) {
            reported = {texts[PlotItem::Inn], texts[PlotItem::Kpp], texts[PlotItem::ULFullNameP], m_classification,
                        QFileInfo(m_file).fileName()};
        }
        const QString status = incomplete ? QStringLiteral("0") : QStringLiteral("1");
        Event e;
        e.file = m_file;
        e.line = row.line;
        e.cadastralNumber = identity.section(QChar(0x1F), 2);
        e.name = texts[PlotItem::ULFullNameP];
        const bool write = !m_options.dryRun && m_summary.rejectedRows == 0;
        if (existing == m_register.end()) {
            e.kind = Event::Kind::Added;
            ++m_summary.added;
            if (write) {
                Command insert(m_connection, PlotItem::InsertStatement());
                PlotItem::bindTexts(insert, texts, status);
                insert.execute();
                if (tax)
                    TaxStore::savePlotFields(m_connection, m_connection.lastInsertRowId(), *tax);
            }
        } else {
            existing->seen = true;
            bool same = existing->digest == digestOf(texts, status);
            if (tax && same)
                same = sameTax(TaxStore::plotFields(m_connection, existing->id), *tax);
            if (same) {
                e.kind = Event::Kind::Unchanged;
                ++m_summary.unchanged;
            } else {
                e.kind = Event::Kind::Replaced;
                ++m_summary.replaced;
                if (write)
                    update(*existing, texts, status, tax);
            }
        }
        m_event(e);
    }

    void update(Existing& plot, const Texts& texts, const QString& status,
                const std::optional<TaxStore::PlotFields>& tax)
    {
        if (plot.version) {
            Command command(m_connection, PlotItem::VersionedUpdateStatement());
            PlotItem::bindTexts(command, texts, status);
            command.setParameter(PlotColumnCount + 1, plot.id);
            command.setParameter(PlotColumnCount + 2, *plot.version);
            if (command.execute() == 0)
                changedMeanwhile(plot);
        }
        if (tax)
            TaxStore::savePlotFields(m_connection, plot.id, *tax);
    }

    [[noreturn]] void changedMeanwhile(const Existing& plot) const
    {
        throw ImportError(QStringLiteral("Участок %1 «%2» изменил или удалил другой оператор во время импорта; "
                                         "в реестре ничего не изменено, импорт можно повторить")
                              .arg(plot.cadastralNumber, plot.name));
    }

    void finish()
    {
        for (auto it = m_register.begin(); it != m_register.end(); ++it) {
            Existing& plot = *it;
            if (plot.seen || !m_institutions.contains(plot.institution))
                continue;
            Event e;
            e.cadastralNumber = plot.cadastralNumber;
            e.name = plot.name;
            if (!m_options.replace || plot.ambiguous) {
                e.kind = Event::Kind::Kept;
                ++m_summary.kept;
            } else {
                e.kind = Event::Kind::Removed;
                ++m_summary.removed;
                if (!m_options.dryRun && m_summary.rejectedRows == 0) {
                    Command command(m_connection, PlotStore::deleteStatement(plot.version.has_value()));
                    command.setParameter(0, plot.id);
                    if (plot.version)
                        command.setParameter(1, *plot.version);
                    if (command.execute() == 0)
                        changedMeanwhile(plot);
                }
            }
            m_event(e);
        }
    }

    Connection& m_connection;
    const Options& m_options;
    const std::function<void(const Event&)>& m_event;
    const std::function<void(qint64)>& m_progress;
    Check m_check;
    QList<std::pair<PlotItem::Property, QSet<QString>>> m_lists;
    QHash<QString, Existing> m_register;  // by identity
    QHash<QString, QString> m_imported;   // identity → where the files gave it
    QSet<QString> m_institutions;         // ИНН + КПП of the imported plots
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
