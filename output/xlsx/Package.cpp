#include "Package.h"

#include "OutputError.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

namespace xlsx {

namespace {

QString zipError(zip_error_t* error)
{
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

QString brokenTemplate(const QString& detail)
{
    return QStringLiteral("Шаблон отчёта повреждён или не является книгой Excel (.xlsx): %1").arg(detail);
}

// libzip's view of a DeflatedPart: packed bytes with their method, sizes and checksum,
// which the archive copies without packing them again. Exceptions must not cross the C
// library: the first one is kept and thrown again by save().
struct PackedSource
{
    DeflatedPart part;
    std::size_t offset = 0;
    std::exception_ptr* failure;
    zip_error_t error;
};

zip_int64_t packedCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* source = static_cast<PackedSource*>(userdata);
    try {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            source->offset = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const std::string& packed = source->part.packed();
            const std::size_t n = std::min<std::size_t>(length, packed.size() - source->offset);
            std::memcpy(data, packed.data() + source->offset, n);
            source->offset += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->size = source->part.size();
            stat->comp_size = source->part.packed().size();
            stat->comp_method = ZIP_CM_DEFLATE;
            stat->crc = source->part.crc();
            stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&source->error, data, length);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&source->error);
            delete source;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    } catch (...) {
        if (!*source->failure)
            *source->failure = std::current_exception();
        zip_error_set(&source->error, ZIP_ER_INTERNAL, 0);
        return -1;
    }
}

} // namespace

struct Package::Streamed
{
    std::exception_ptr failure;
};

Package::Package(const QByteArray& bytes) : m_bytes(bytes), m_streamed(std::make_unique<Streamed>())
{
    zip_error_t error;
    zip_error_init(&error);
    m_source = zip_source_buffer_create(m_bytes.constData(), static_cast<zip_uint64_t>(m_bytes.size()), 0, &error);
    if (!m_source) {
        const QString text = zipError(&error);
        zip_error_fini(&error);
        throw OutputError(brokenTemplate(text));
    }
    m_archive = zip_open_from_source(m_source, ZIP_CHECKCONS, &error);
    if (!m_archive) {
        const QString text = zipError(&error);
        zip_error_fini(&error);
        zip_source_free(m_source);
        m_source = nullptr;
        throw OutputError(brokenTemplate(text));
    }
    zip_error_fini(&error);
    // The archive's own source stays with us after closing: save() reads the result from it.
    zip_source_keep(m_source);

    try {
        check();
    } catch (...) {
        zip_discard(m_archive);
        m_archive = nullptr;
        zip_source_free(m_source);
        m_source = nullptr;
        throw;
    }
}

void Package::check() const
{
    const zip_int64_t entries = zip_get_num_entries(m_archive, 0);
    if (entries < 0 || entries > MaxEntries)
        fail(brokenTemplate(QStringLiteral("в архиве %1 частей").arg(entries)));
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(m_archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0)
            fail(brokenTemplate(zipError(zip_get_error(m_archive))));
        if (!(stat.valid & ZIP_STAT_SIZE) || stat.size > static_cast<zip_uint64_t>(MaxPartSize))
            fail(QStringLiteral("Шаблон отчёта не принят: часть %1 больше %2 МБ")
                     .arg(QString::fromUtf8(stat.name ? stat.name : "?"))
                     .arg(MaxPartSize >> 20));
        if (stat.valid & ZIP_STAT_ENCRYPTION_METHOD && stat.encryption_method != ZIP_EM_NONE)
            fail(QStringLiteral("Шаблон отчёта не принят: он зашифрован"));
    }
}

Package::~Package()
{
    if (m_archive)
        zip_discard(m_archive);
    if (m_source)
        zip_source_free(m_source);
}

void Package::fail(const QString& what) const
{
    throw OutputError(what);
}

std::int64_t Package::locate(const std::string& name) const
{
    if (!m_archive)
        throw OutputError(QStringLiteral("Книга уже сохранена"));
    return zip_name_locate(m_archive, name.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
}

bool Package::contains(const std::string& name) const
{
    return locate(name) >= 0;
}

std::string Package::entryName(const std::string& name) const
{
    const std::int64_t index = locate(name);
    if (index < 0)
        return {};
    const char* entry = zip_get_name(m_archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
    return entry ? std::string(entry) : std::string();
}

std::string Package::read(const std::string& name) const
{
    const std::int64_t index = locate(name);
    if (index < 0)
        fail(brokenTemplate(QStringLiteral("нет части %1").arg(QString::fromStdString(name))));
    zip_stat_t stat;
    if (zip_stat_index(m_archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
        fail(brokenTemplate(zipError(zip_get_error(m_archive))));
    zip_file_t* file = zip_fopen_index(m_archive, static_cast<zip_uint64_t>(index), 0);
    if (!file)
        fail(brokenTemplate(zipError(zip_get_error(m_archive))));
    // The stated size is only a claim: read one byte beyond it to catch an entry that
    // unpacks to more.
    std::string data(stat.size + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file, data.data() + done, data.size() - done);
        if (got < 0) {
            const QString text = zipError(zip_file_get_error(file));
            zip_fclose(file);
            fail(brokenTemplate(QStringLiteral("%1: %2").arg(QString::fromStdString(name), text)));
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
        if (done > stat.size) {
            zip_fclose(file);
            fail(QStringLiteral("Шаблон отчёта не принят: часть %1 больше заявленного размера")
                     .arg(QString::fromStdString(name)));
        }
    }
    zip_fclose(file);
    data.resize(done);
    return data;
}

void Package::add(const std::string& name, zip_source* source, int level)
{
    // A replaced entry keeps its old method and libzip then ignores a new level: the old
    // entry goes and the part is added anew under its own name.
    std::string entry = name;
    const std::int64_t existing = locate(name);
    if (existing >= 0) {
        entry = entryName(name);
        if (zip_delete(m_archive, static_cast<zip_uint64_t>(existing)) != 0) {
            zip_source_free(source);
            fail(QStringLiteral("Не удалось собрать книгу: %1").arg(zipError(zip_get_error(m_archive))));
        }
    }
    const zip_int64_t index = zip_file_add(m_archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        fail(QStringLiteral("Не удалось собрать книгу: %1").arg(zipError(zip_get_error(m_archive))));
    }
    zip_set_file_compression(m_archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                             static_cast<zip_uint32_t>(level));
}

void Package::write(const std::string& name, std::string data)
{
    if (!m_archive)
        throw OutputError(QStringLiteral("Книга уже сохранена"));
    // libzip reads the buffer at save(); the source owns a copy of it.
    void* copy = ::malloc(data.size() ? data.size() : 1);
    if (!copy)
        throw std::bad_alloc();
    std::memcpy(copy, data.data(), data.size());
    zip_source* source = zip_source_buffer(m_archive, copy, data.size(), 1);
    if (!source) {
        ::free(copy);
        fail(QStringLiteral("Не удалось собрать книгу: %1").arg(zipError(zip_get_error(m_archive))));
    }
    add(name, source, 6);
}

void Package::write(const std::string& name, DeflatedPart part)
{
    if (!m_archive)
        throw OutputError(QStringLiteral("Книга уже сохранена"));
    auto* userdata = new PackedSource{std::move(part), 0, &m_streamed->failure, {}};
    zip_error_init(&userdata->error);
    zip_source* source = zip_source_function(m_archive, packedCallback, userdata);
    if (!source) {
        zip_error_fini(&userdata->error);
        delete userdata;
        fail(QStringLiteral("Не удалось собрать книгу: %1").arg(zipError(zip_get_error(m_archive))));
    }
    add(name, source, 0);
}

// ---- DeflatedPart ------------------------------------------------------------------

struct DeflatedPart::Stream
{
    z_stream z{};
    bool open = false;
};

DeflatedPart::DeflatedPart() : m_stream(std::make_unique<Stream>())
{
    // Raw deflate as a zip entry holds it; the fastest level packs repetitive XML well.
    if (deflateInit2(&m_stream->z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    m_stream->open = true;
    m_crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
}

DeflatedPart::~DeflatedPart()
{
    if (m_stream && m_stream->open)
        deflateEnd(&m_stream->z);
}

DeflatedPart::DeflatedPart(DeflatedPart&&) noexcept = default;

void DeflatedPart::deflateSome(int flush)
{
    z_stream& z = m_stream->z;
    char buffer[1 << 16];
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        const int rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR)
            throw OutputError(QStringLiteral("Не удалось сжать лист отчёта"));
        m_packed.append(buffer, sizeof buffer - z.avail_out);
        if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0))
            return;
    }
}

void DeflatedPart::append(const char* data, std::size_t size)
{
    if (!m_stream->open)
        throw OutputError(QStringLiteral("Лист отчёта уже сжат"));
    m_size += size;
    while (size > 0) {
        const uInt piece = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        m_crc = static_cast<std::uint32_t>(crc32(m_crc, reinterpret_cast<const Bytef*>(data), piece));
        m_stream->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_stream->z.avail_in = piece;
        deflateSome(Z_NO_FLUSH);
        data += piece;
        size -= piece;
    }
}

void DeflatedPart::finish()
{
    if (!m_stream->open)
        return;
    m_stream->z.next_in = nullptr;
    m_stream->z.avail_in = 0;
    deflateSome(Z_FINISH);
    deflateEnd(&m_stream->z);
    m_stream->open = false;
}

void Package::remove(const std::string& name)
{
    const std::int64_t index = locate(name);
    if (index >= 0 && zip_delete(m_archive, static_cast<zip_uint64_t>(index)) != 0)
        fail(QStringLiteral("Не удалось собрать книгу: %1").arg(zipError(zip_get_error(m_archive))));
}

QByteArray Package::save()
{
    if (!m_archive)
        throw OutputError(QStringLiteral("Книга уже сохранена"));
    if (zip_close(m_archive) != 0) {
        const QString text = zipError(zip_get_error(m_archive));
        zip_discard(m_archive);
        m_archive = nullptr;
        if (m_streamed->failure)
            std::rethrow_exception(m_streamed->failure);
        fail(QStringLiteral("Не удалось собрать книгу: %1").arg(text));
    }
    m_archive = nullptr;
    if (m_streamed->failure)
        std::rethrow_exception(m_streamed->failure);

    zip_stat_t stat;
    if (zip_source_stat(m_source, &stat) != 0 || zip_source_open(m_source) != 0)
        fail(QStringLiteral("Не удалось собрать книгу: %1").arg(zipError(zip_source_error(m_source))));
    QByteArray result;
    result.resize(static_cast<qsizetype>(stat.size));
    qsizetype done = 0;
    while (done < result.size()) {
        const zip_int64_t got =
            zip_source_read(m_source, result.data() + done, static_cast<zip_uint64_t>(result.size() - done));
        if (got <= 0)
            break;
        done += static_cast<qsizetype>(got);
    }
    zip_source_close(m_source);
    if (done != result.size())
        fail(QStringLiteral("Не удалось собрать книгу: %1").arg(zipError(zip_source_error(m_source))));
    return result;
}

} // namespace xlsx
