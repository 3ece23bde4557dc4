#include "XmlExport.h"

#include "PlotColumns.h"

#include "AtomicFile.h"
#include "XmlTemplate.h"

#include "Conversions.h"
#include "DAL.h"
#include "DbError.h"
#include "ErrorCodes.h"
#include "Recordset.h"
#include "Settings.h"
#include "Values.h"

#include <QLocale>
#include <QStringList>

#include <condition_variable>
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
    std::vector<QVariant> others; // cell i's value when it is not a text
    std::vector<char> isText;

    std::size_t rows() const { return columns ? isText.size() / std::size_t(columns) : 0; }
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
                        batch.text.append(text->data(), text->size());
                        batch.others.emplace_back();
                        batch.isText.push_back(1);
                    } else {
                        batch.others.push_back(m_rows.value(column));
                        batch.isText.push_back(0);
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

void write(DAL& dal, const QString& file_name)
{
    const Settings settings;
    const XmlTemplate document(settings.Xml(), documentPlaceholders());
    const XmlTemplate item(settings.XmlItem(), itemPlaceholders());
    // The user's locale, read once for the whole document rather than for every value.
    const QLocale locale = QLocale::system();
    constexpr int Items = 5; // "$items$" among the document placeholders
    constexpr qsizetype Chunk = 1 << 20;

    AtomicFile file(file_name);
    QByteArray out; // written to the file whenever it holds a chunk
    const auto flushIfFull = [&] {
        if (out.size() >= Chunk) {
            file.write(out);
            out.truncate(0);
        }
    };

    // The item list: streamed into the file where "$items$" stands once, kept (encoded) to
    // be written again where it stands more than once.
    const bool keepItems = document.occurrences(Items) > 1;
    QByteArray keptItems;
    bool itemsWritten = false;
    const auto writeItems = [&] {
        if (itemsWritten && keepItems) {
            file.write(out);
            out.truncate(0);
            file.write(keptItems);
            return;
        }
        itemsWritten = true;
        const QStringList& placeholders = itemPlaceholders();
        Recordset rows = Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [item] ORDER BY [item_id]"));
        QList<int> columns;
        for (const QString& placeholder : placeholders) {
            const QString column = placeholder.mid(1, placeholder.size() - 2);
            const int index = rows.columnIndex(column);
            if (index < 0)
                throw DbError(ErrorCode::DataError, QStringLiteral("В таблице участков нет столбца %1").arg(column));
            columns << index;
        }
        QByteArray& target = keepItems ? keptItems : out;
        if (keepItems) {
            file.write(out);
            out.truncate(0);
        }
        const Batch* batch = nullptr;
        std::size_t first = 0; // the current row's first cell in the batch
        const auto appendValue = [&](int placeholder) {
            const std::size_t cell = first + std::size_t(placeholder);
            if (batch->isText[cell]) {
                // Texts straight from the engine's bytes.
                const quint32 from = batch->bounds[cell], to = batch->bounds[cell + 1];
                XmlTemplate::appendEscapedWindows1251(target,
                                                      QByteArrayView(batch->text.constData() + from, to - from));
                return;
            }
            const QString text = Conversions::valueToText(getString(batch->others[cell]), locale);
            XmlTemplate::appendWindows1251(target, XmlTemplate::escape(text));
        };
        {
            RowReader reader(rows, columns);
            for (Batch next = reader.next(); next.rows() > 0; next = reader.next()) {
                batch = &next;
                for (std::size_t row = 0; row < next.rows(); ++row) {
                    first = row * std::size_t(next.columns);
                    item.walkEncoded([&](QByteArrayView literal) { target.append(literal); }, appendValue);
                    if (!keepItems)
                        flushIfFull();
                }
            }
        }
        rows.close();
        if (keepItems)
            file.write(keptItems);
    };

    const QString names[] = {settings.ManagerName(), settings.SectionName(), settings.SubSectionName(),
                             settings.TargetName(), settings.TypeName()};
    document.walk([&](QStringView literal) { XmlTemplate::appendWindows1251(out, literal); },
                  [&](int placeholder) {
                      if (placeholder == Items)
                          writeItems();
                      else
                          XmlTemplate::appendWindows1251(out, XmlTemplate::escape(names[placeholder]));
                  });
    // A document without "$items$" reads no plot.
    file.write(out);
    file.commit();
}

} // namespace XmlExport

#include "Export.h"

void Export::ExportXml(const QString& file_name)
{
    XmlExport::write(dal(), file_name);
}
