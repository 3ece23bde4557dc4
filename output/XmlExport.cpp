#include "XmlExport.h"

#include "PlotColumns.h"
#include "PlotStore.h"

#include "AtomicFile.h"
#include "CellText.h"
#include "OutputError.h"
#include "XmlTemplate.h"

#include "Conversions.h"
#include "DAL.h"
#include "Recordset.h"
#include "Settings.h"
#include "Values.h"

#include <QLocale>
#include <QStringList>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A batch of rows as read: the texts as the engine's UTF-8 bytes, run together in one
// buffer, and every other value (a number, a date, a null) as a variant.
struct Batch
{
    qsizetype columns = 0;
    QByteArray text;              // the texts of every cell, one after another
    std::vector<quint32> bounds;  // cell i's text from bounds[i] to bounds[i + 1]
    std::vector<qint32> other;    // cell i's place in others, -1 for a text
    std::vector<QVariant> others; // the values that are not texts (numbers, dates, nulls)

    std::size_t rows() const { return columns ? other.size() / std::size_t(columns) : 0; }
};

// Reads the register on a thread of its own, a batch of rows at a time, while the caller
// fills and encodes the rows already read: the engine's decryption of the pages and the
// export's own work then overlap instead of adding up. The result is the same as reading
// on the caller's thread: the rows come in their order, and a failure of the reading is
// raised again on the caller's thread.
class RowReader
{
public:
    RowReader(Recordset& rows, const QList<int>& columns) : m_rows(rows), m_columns(columns)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~RowReader()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    Q_DISABLE_COPY_MOVE(RowReader)

    // The next batch; an empty one at the end. Throws what the reading threw.
    Batch next()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_batches.empty() || m_done; });
        if (!m_batches.empty()) {
            Batch batch = std::move(m_batches.front());
            m_batches.pop_front();
            lock.unlock();
            m_changed.notify_all();
            return batch;
        }
        if (m_failure)
            std::rethrow_exception(m_failure);
        return {};
    }

private:
    static constexpr std::size_t BatchRows = 512;
    static constexpr std::size_t BatchesAhead = 4;

    Batch fresh() const
    {
        Batch batch;
        batch.columns = m_columns.size();
        batch.bounds.push_back(0);
        return batch;
    }

    void run()
    {
        try {
            Batch batch = fresh();
            for (; !m_rows.eof(); m_rows.moveNext()) {
                for (const int column : m_columns) {
                    if (const std::optional<QByteArrayView> text = m_rows.utf8(column)) {
                        // Copied in place: QByteArray's append is an insert, with its checks.
                        const qsizetype used = batch.text.size();
                        batch.text.resize(used + text->size());
                        std::memcpy(batch.text.data() + used, text->data(), std::size_t(text->size()));
                        batch.other.push_back(-1);
                    } else {
                        batch.other.push_back(qint32(batch.others.size()));
                        batch.others.push_back(m_rows.value(column));
                    }
                    batch.bounds.push_back(quint32(batch.text.size()));
                }
                if (batch.rows() == BatchRows) {
                    if (!hand(std::move(batch)))
                        return;
                    batch = fresh();
                }
            }
            if (batch.rows() > 0)
                hand(std::move(batch));
        } catch (...) {
            const std::lock_guard lock(m_mutex);
            m_failure = std::current_exception();
        }
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
    }

    // Hands a batch over, waiting while enough are ahead; false when the caller stopped.
    bool hand(Batch&& batch)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_batches.size() < BatchesAhead || m_stop; });
        if (m_stop)
            return false;
        m_batches.push_back(std::move(batch));
        lock.unlock();
        m_changed.notify_all();
        return true;
    }

    Recordset& m_rows;
    const QList<int> m_columns;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch> m_batches;
    std::exception_ptr m_failure;
    bool m_done = false;
    bool m_stop = false;
    std::thread m_thread;
};

// Turns what the document holds into its bytes: XML character data in windows-1251. The
// register's texts go straight from the engine's UTF-8; its numbers and dates are written
// in the Russian forms (decimal comma, dd.mm.yyyy) whatever the exporting machine's
// locale: the file is read by another program, which must never have to guess.
class XmlEncoder
{
public:
    XmlEncoder() : m_locale(QLocale::Russian, QLocale::Russia), m_cellText(m_locale) {}

    // Cell `cell` of `batch`, escaped.
    void appendCell(QByteArray& out, const Batch& batch, std::size_t cell) const
    {
        const qint32 other = batch.other[cell];
        if (other < 0) {
            const quint32 from = batch.bounds[cell], to = batch.bounds[cell + 1];
            XmlTemplate::appendEscapedWindows1251(out, QByteArrayView(batch.text.constData() + from, to - from));
            return;
        }
        const QVariant& value = batch.others[std::size_t(other)];
        if (!m_cellText.append(out, value))
            appendText(out, Conversions::valueToText(getString(value), m_locale));
    }
    // A value of the program's own (a classification name), escaped.
    static void appendText(QByteArray& out, const QString& text)
    {
        XmlTemplate::appendWindows1251(out, XmlTemplate::escape(text));
    }
    // A piece of a template, as it stands.
    static void appendLiteral(QByteArray& out, QStringView literal) { XmlTemplate::appendWindows1251(out, literal); }

private:
    const QLocale m_locale;
    const CellText m_cellText;
};

// The file the document goes to: the bytes gather in a buffer that is written out a
// chunk at a time, so the document is never held whole.
class DocumentFile
{
public:
    explicit DocumentFile(const OutputTarget::Target& target) : m_file(target) {}

    QByteArray& buffer() { return m_buffer; }
    void writeIfFull()
    {
        if (m_buffer.size() >= Chunk)
            writeBuffer();
    }
    void writeBuffer()
    {
        m_file.write(m_buffer);
        m_buffer.truncate(0);
    }
    // The buffer, then `bytes`.
    void write(const QByteArray& bytes)
    {
        writeBuffer();
        m_file.write(bytes);
    }
    void commit()
    {
        writeBuffer();
        m_file.commit();
    }

private:
    static constexpr qsizetype Chunk = 1 << 20;
    AtomicFile m_file;
    QByteArray m_buffer;
};

// Fills the item template for one row: its pieces of text (encoded once, with the
// template) and, between them, the cells of the row that its placeholders name.
class ItemFiller
{
public:
    ItemFiller(const XmlTemplate& item, const XmlEncoder& encoder) : m_item(item), m_encoder(encoder) {}

    void fill(QByteArray& out, const Batch& batch, std::size_t row) const
    {
        const std::size_t first = row * std::size_t(batch.columns); // the row's first cell
        m_item.walkEncoded(
            [&](QByteArrayView literal) {
                // Copied in place: QByteArray's append is an insert, with its checks, at
                // every piece of every row.
                const qsizetype used = out.size();
                out.resize(used + literal.size());
                std::memcpy(out.data() + used, literal.data(), std::size_t(literal.size()));
            },
            [&](int placeholder) { m_encoder.appendCell(out, batch, first + std::size_t(placeholder)); });
    }

private:
    const XmlTemplate& m_item;
    const XmlEncoder& m_encoder;
};

// The item list, at each place of "$items$" in the document. The first time the register
// is read (by a RowReader) and each row filled (by an ItemFiller): straight into the file
// where "$items$" stands once, into a kept copy where it stands more than once, which
// every later place then gets again.
class ItemList
{
public:
    ItemList(DAL& dal, const XmlTemplate& item, const XmlEncoder& encoder, bool kept)
        : m_dal(dal), m_filler(item, encoder), m_keep(kept)
    {
    }

    void writeTo(DocumentFile& file)
    {
        if (m_read) {
            file.write(m_kept);
            return;
        }
        m_read = true;
        Recordset rows = PlotStore::stream(m_dal.Connect());
        const QList<int> columns = placeholderColumns(rows);
        if (m_keep)
            file.writeBuffer();
        QByteArray& target = m_keep ? m_kept : file.buffer();
        {
            RowReader reader(rows, columns);
            for (Batch batch = reader.next(); batch.rows() > 0; batch = reader.next()) {
                for (std::size_t row = 0; row < batch.rows(); ++row) {
                    m_filler.fill(target, batch, row);
                    if (!m_keep)
                        file.writeIfFull();
                }
            }
        }
        rows.close();
        if (m_keep)
            file.write(m_kept);
    }

private:
    // The position of each item placeholder's column, in the placeholders' order (that of
    // the plot's columns).
    static QList<int> placeholderColumns(const Recordset& rows)
    {
        QList<int> columns;
        for (const PlotColumn& column : plotColumns())
            columns << PlotStore::column(rows, column.name);
        return columns;
    }

    DAL& m_dal;
    const ItemFiller m_filler;
    const bool m_keep;
    bool m_read = false;
    QByteArray m_kept;
};

} // namespace

namespace XmlExport {

const QStringList& itemPlaceholders()
{
    static const QStringList names = [] {
        QStringList list;
        for (const PlotColumn& column : plotColumns())
            list << QString::fromLatin1(column.placeholder);
        return list;
    }();
    return names;
}

const QStringList& documentPlaceholders()
{
    static const QStringList names = {QStringLiteral("$manager$"),    QStringLiteral("$section$"),
                                      QStringLiteral("$subsection$"), QStringLiteral("$target$"),
                                      QStringLiteral("$type$"),       QStringLiteral("$items$")};
    return names;
}

// A template the register lacks would give an empty file, or a document without a plot,
// reported as a success: the export is refused before anything is written.
void requireTemplate(const QString& text, const QString& name)
{
    if (text.isEmpty())
        throw OutputError(
            QStringLiteral("В базе нет шаблона %1 (параметр «%2» отсутствует или пуст)")
                .arg(name == u"xml" ? QStringLiteral("XML-документа") : QStringLiteral("участка XML"), name));
}

void write(DAL& dal, const QString& file_name)
{
    write(dal, OutputTarget::Target(file_name, dal.location()));
}

void write(DAL& dal, const OutputTarget::Target& target)
{
    const Settings settings(dal.location());
    requireTemplate(settings.Xml(), QStringLiteral("xml"));
    requireTemplate(settings.XmlItem(), QStringLiteral("xml_item"));
    const XmlTemplate document(settings.Xml(), documentPlaceholders());
    const XmlTemplate item(settings.XmlItem(), itemPlaceholders());
    constexpr int Items = 5; // "$items$" among the document placeholders
    const QString names[] = {settings.ManagerName(), settings.SectionName(), settings.SubSectionName(),
                             settings.TargetName(), settings.TypeName()};

    const XmlEncoder encoder;
    DocumentFile file(target);
    ItemList items(dal, item, encoder, document.occurrences(Items) > 1);
    // A document without "$items$" reads no plot.
    document.walk([&](QStringView literal) { XmlEncoder::appendLiteral(file.buffer(), literal); },
                  [&](int placeholder) {
                      if (placeholder == Items)
                          items.writeTo(file);
                      else
                          XmlEncoder::appendText(file.buffer(), names[placeholder]);
                  });
    file.commit();
}

} // namespace XmlExport

#include "Export.h"
#include "OutputError.h"
#include "OutputTarget.h"
#include "ReadSnapshot.h"

void Export::ExportXml(const QString& file_name)
{
    std::optional<OutputTarget::Target> checked;
    try {
        checked.emplace(target(file_name));
    } catch (const OutputError& error) {
        throw error.naming(file_name, QStringLiteral("файл %1 не записан"));
    }
    ExportXml(*checked);
}

void Export::ExportXml(const OutputTarget::Target& target)
{
    try {
        // The register as it is at this moment for every operator, read in one view.
        ReadSnapshot snapshot(dal().Connect());
        if (m_refuseIncomplete)
            refuseIncomplete(snapshot);
        XmlExport::write(dal(), target);
    } catch (const OutputError& error) {
        throw error.naming(target.path(), QStringLiteral("файл %1 не записан"));
    }
}
