#include "Package.h"

#include "OutputError.h"
#include "PackageParts.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <zip.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

namespace xlsx {

void ArchiveDiscarder::operator()(zip* archive) const noexcept
{
    zip_discard(archive);
}

void SourceReleaser::operator()(zip_source* source) const noexcept
{
    zip_source_free(source);
}

namespace {

struct FileCloser
{
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using FilePtr = std::unique_ptr<zip_file_t, FileCloser>;

struct MemoryFree
{
    void operator()(void* memory) const noexcept { ::free(memory); }
};

// A libzip error record, finished when it goes.
class ZipError
{
public:
    ZipError() { zip_error_init(&m_error); }
    ~ZipError() { zip_error_fini(&m_error); }
    Q_DISABLE_COPY_MOVE(ZipError)

    zip_error_t* get() { return &m_error; }

private:
    zip_error_t m_error{};
};

QString reason(zip_error_t* error)
{
    const int system = zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
    return OutputError::zipReason(zip_error_code_zip(error), system);
}

QString brokenTemplate(const QString& detail)
{
    return QStringLiteral("Шаблон отчёта повреждён или не является книгой Excel (.xlsx): %1").arg(detail);
}

[[noreturn]] void fail(const QString& what)
{
    throw OutputError(what);
}

[[noreturn]] void cannotBuild(zip_error_t* error)
{
    fail(QStringLiteral("Не удалось собрать книгу: %1").arg(reason(error)));
}

// The commands every source of ours answers alike: reading from the start, the size and
// checksum it states, its error and its end. Nothing for any other command.
template <typename Source>
std::optional<zip_int64_t> answerReading(Source* source, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    switch (command) {
    case ZIP_SOURCE_OPEN:
        source->offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const zip_uint64_t n = source->read(static_cast<char*>(data), length);
        source->offset += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        source->describe(*stat);
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
        // The source owns its data from the moment libzip took it.
        delete source;
        return 0;
    default:
        return std::nullopt;
    }
}

// libzip's view of a DeflatedPart: packed bytes with their method, sizes and checksum,
// which the archive copies without packing them again. Exceptions must not cross the C
// library: the first one is kept and thrown again by save().
struct PackedSource
{
    PackedSource(DeflatedPart packed, std::exception_ptr* firstFailure) : part(std::move(packed)), failure(firstFailure)
    {
        zip_error_init(&error);
    }
    ~PackedSource() { zip_error_fini(&error); }
    Q_DISABLE_COPY_MOVE(PackedSource)

    zip_uint64_t read(char* data, zip_uint64_t length) const { return part.readPacked(offset, data, length); }
    void describe(zip_stat_t& stat) const
    {
        stat.size = part.size();
        stat.comp_size = part.packedSize();
        stat.comp_method = ZIP_CM_DEFLATE;
        stat.crc = part.crc();
        stat.valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
    }

    DeflatedPart part;
    std::size_t offset = 0;
    std::exception_ptr* failure;
    zip_error_t error{};
};

zip_int64_t packedCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* source = static_cast<PackedSource*>(userdata);
    try {
        if (const std::optional<zip_int64_t> answer = answerReading(source, data, length, command))
            return *answer;
        if (command == ZIP_SOURCE_SUPPORTS)
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    } catch (...) {
        if (!*source->failure)
            *source->failure = std::current_exception();
        zip_error_set(&source->error, ZIP_ER_INTERNAL, 0);
        return -1;
    }
}

} // namespace

namespace {

int unnamedFile();

// libzip's view of the package: the archive read from the bytes it was opened from, and
// the new archive written, on saving, into a file of its own that has no name, so that
// the whole new archive never lies in memory. What libzip keeps of the old archive as it
// is (the entries before the first change) is copied from the bytes.
struct ArchiveSource
{
    explicit ArchiveSource(const QByteArray& source) : bytes(source) { zip_error_init(&error); }
    ~ArchiveSource()
    {
        zip_error_fini(&error);
        for (const int fd : {output, result})
            if (fd >= 0)
                ::close(fd);
    }
    Q_DISABLE_COPY_MOVE(ArchiveSource)

    const QByteArray& bytes;
    zip_uint64_t offset = 0;
    int output = -1; // the new archive while it is written
    int result = -1; // the new archive once written
    zip_error_t error{};

    zip_uint64_t size() const { return static_cast<zip_uint64_t>(bytes.size()); }
    zip_uint64_t read(char* data, zip_uint64_t length) const
    {
        const zip_uint64_t n = std::min(length, size() - std::min(size(), offset));
        std::memcpy(data, bytes.constData() + offset, static_cast<std::size_t>(n));
        return n;
    }
    void describe(zip_stat_t& stat) const
    {
        stat.size = size();
        stat.valid |= ZIP_STAT_SIZE;
    }

    bool writeAll(const char* data, zip_uint64_t length)
    {
        while (length > 0) {
            const ssize_t done = ::write(output, data, static_cast<std::size_t>(length));
            if (done < 0 && errno == EINTR)
                continue;
            if (done < 0) {
                zip_error_set(&error, ZIP_ER_WRITE, errno);
                return false;
            }
            data += done;
            length -= static_cast<zip_uint64_t>(done);
        }
        return true;
    }

    // The commands of writing the new archive.
    zip_int64_t answerWriting(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_BEGIN_WRITE:
        case ZIP_SOURCE_BEGIN_WRITE_CLONING:
            return beginWrite(command == ZIP_SOURCE_BEGIN_WRITE_CLONING ? length : 0);
        case ZIP_SOURCE_WRITE:
            return writeAll(static_cast<const char*>(data), length) ? static_cast<zip_int64_t>(length) : -1;
        case ZIP_SOURCE_SEEK_WRITE: {
            const auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &error);
            if (!args)
                return -1;
            if (::lseek(output, static_cast<off_t>(args->offset), args->whence) < 0) {
                zip_error_set(&error, ZIP_ER_SEEK, errno);
                return -1;
            }
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE: {
            const off_t at = ::lseek(output, 0, SEEK_CUR);
            if (at < 0)
                zip_error_set(&error, ZIP_ER_TELL, errno);
            return at;
        }
        case ZIP_SOURCE_COMMIT_WRITE:
            result = output;
            output = -1;
            return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE:
            if (output >= 0)
                ::close(output);
            output = -1;
            return 0;
        case ZIP_SOURCE_REMOVE:
            return 0;
        default:
            zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    // A new archive that starts with the first `kept` bytes of the old one.
    zip_int64_t beginWrite(zip_uint64_t kept)
    {
        if (kept > size()) {
            zip_error_set(&error, ZIP_ER_INVAL, 0);
            return -1;
        }
        try {
            output = unnamedFile();
        } catch (...) {
            zip_error_set(&error, ZIP_ER_TMPOPEN, errno);
            return -1;
        }
        return writeAll(bytes.constData(), kept) ? 0 : -1;
    }
};

zip_int64_t archiveCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* source = static_cast<ArchiveSource*>(userdata);
    if (const std::optional<zip_int64_t> answer = answerReading(source, data, length, command))
        return *answer;
    switch (command) {
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t at =
            zip_source_seek_compute_offset(source->offset, source->size(), data, length, &source->error);
        if (at < 0)
            return -1;
        source->offset = static_cast<zip_uint64_t>(at);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(source->offset);
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE,
            ZIP_SOURCE_BEGIN_WRITE_CLONING, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
            ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_REMOVE, -1);
    default:
        return source->answerWriting(data, length, command);
    }
}

} // namespace

struct Package::Streamed
{
    std::exception_ptr failure;
    ArchiveSource* source = nullptr; // owned by m_source
};

Package::Package(const QByteArray& bytes) : m_bytes(bytes), m_streamed(std::make_unique<Streamed>())
{
    ZipError error;
    auto source = std::make_unique<ArchiveSource>(m_bytes);
    m_source.reset(zip_source_function_create(archiveCallback, source.get(), error.get()));
    if (!m_source)
        fail(brokenTemplate(reason(error.get())));
    m_streamed->source = source.release();
    // On success the archive holds the source's one reference (and releases it when it
    // goes); on failure the reference stays ours.
    ArchivePtr archive(zip_open_from_source(m_source.get(), ZIP_CHECKCONS, error.get()));
    if (!archive)
        fail(brokenTemplate(reason(error.get())));
    // A reference of our own besides: save() reads the result from the source once the
    // archive is closed.
    zip_source_keep(m_source.get());
    m_archive = std::move(archive);
    check();
}

void Package::check() const
{
    const zip_int64_t entries = zip_get_num_entries(archive(), 0);
    if (entries < 0 || entries > MaxEntries)
        fail(brokenTemplate(QStringLiteral("в архиве %1 частей").arg(entries)));
    QHash<QString, QString> folded; // every name without letter case → the name
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive(), static_cast<zip_uint64_t>(i), 0, &stat) != 0)
            fail(brokenTemplate(reason(zip_get_error(archive()))));
        const std::string name = (stat.valid & ZIP_STAT_NAME) && stat.name ? stat.name : "";
        const QString shown = QString::fromUtf8(name.c_str());
        if (!plainPartName(name))
            fail(brokenTemplate(QStringLiteral("недопустимое имя части «%1»: имена частей не могут начинаться с "
                                               "корня или диска и содержать «..»")
                                    .arg(shown)));
        const QString key = shown.toCaseFolded();
        if (const auto it = folded.constFind(key); it != folded.constEnd())
            fail(brokenTemplate(
                QStringLiteral("части «%1» и «%2» различаются только регистром букв").arg(it.value(), shown)));
        folded.insert(key, shown);
        if (!(stat.valid & ZIP_STAT_SIZE) || stat.size > static_cast<zip_uint64_t>(MaxPartSize))
            fail(QStringLiteral("Шаблон отчёта не принят: часть %1 больше %2 МБ").arg(shown).arg(MaxPartSize >> 20));
        if (stat.valid & ZIP_STAT_ENCRYPTION_METHOD && stat.encryption_method != ZIP_EM_NONE)
            fail(QStringLiteral("Шаблон отчёта не принят: он зашифрован"));
    }
}

Package::~Package() = default;

zip* Package::archive() const
{
    if (!m_archive)
        throw OutputError(QStringLiteral("Книга уже сохранена"));
    return m_archive.get();
}

std::int64_t Package::locate(const std::string& name) const
{
    return zip_name_locate(archive(), name.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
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
    const char* entry = zip_get_name(archive(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
    return entry ? std::string(entry) : std::string();
}

std::string Package::read(const std::string& name) const
{
    const std::int64_t index = locate(name);
    if (index < 0)
        fail(brokenTemplate(QStringLiteral("нет части %1").arg(QString::fromStdString(name))));
    zip_stat_t stat;
    if (zip_stat_index(archive(), static_cast<zip_uint64_t>(index), 0, &stat) != 0)
        fail(brokenTemplate(reason(zip_get_error(archive()))));
    const FilePtr file(zip_fopen_index(archive(), static_cast<zip_uint64_t>(index), 0));
    if (!file)
        fail(brokenTemplate(reason(zip_get_error(archive()))));
    // The stated size is only a claim: read one byte beyond it to catch an entry that
    // unpacks to more.
    std::string data(stat.size + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), data.data() + done, data.size() - done);
        if (got < 0)
            fail(brokenTemplate(
                QStringLiteral("%1: %2").arg(QString::fromStdString(name), reason(zip_file_get_error(file.get())))));
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
        if (done > stat.size)
            fail(QStringLiteral("Шаблон отчёта не принят: часть %1 больше заявленного размера")
                     .arg(QString::fromStdString(name)));
    }
    data.resize(done);
    return data;
}

void Package::add(const std::string& name, SourcePtr source, int level)
{
    // A replaced entry keeps its old method and libzip then ignores a new level: the old
    // entry goes and the part is added anew under its own name.
    std::string entry = name;
    const std::int64_t existing = locate(name);
    if (existing >= 0) {
        entry = entryName(name);
        if (zip_delete(archive(), static_cast<zip_uint64_t>(existing)) != 0)
            cannotBuild(zip_get_error(archive()));
    }
    const zip_int64_t index = zip_file_add(archive(), entry.c_str(), source.get(), ZIP_FL_ENC_UTF_8);
    if (index < 0)
        cannotBuild(zip_get_error(archive()));
    // The archive owns the source from here.
    static_cast<void>(source.release());
    zip_set_file_compression(archive(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                             static_cast<zip_uint32_t>(level));
}

void Package::write(const std::string& name, std::string data)
{
    // libzip reads the buffer at save(); the source owns a copy of it.
    std::unique_ptr<void, MemoryFree> copy(::malloc(data.size() ? data.size() : 1));
    if (!copy)
        throw std::bad_alloc();
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): bytes of a part, not a string
    std::memcpy(copy.get(), data.data(), data.size());
    SourcePtr source(zip_source_buffer(archive(), copy.get(), data.size(), 1));
    if (!source)
        cannotBuild(zip_get_error(archive()));
    static_cast<void>(copy.release()); // freed with the source
    add(name, std::move(source), 6);
}

void Package::write(const std::string& name, DeflatedPart part)
{
    auto userdata = std::make_unique<PackedSource>(std::move(part), &m_streamed->failure);
    SourcePtr source(zip_source_function(archive(), packedCallback, userdata.get()));
    if (!source)
        cannotBuild(zip_get_error(archive()));
    static_cast<void>(userdata.release()); // freed by the source, in packedCallback
    add(name, std::move(source), 0);
}

// ---- DeflatedPart ------------------------------------------------------------------

// zlib's stream, ended with its owner.
struct DeflatedPart::Stream
{
    z_stream z{};
    bool open = false;
    int file = -1; // the packed bytes

    Stream() = default;
    ~Stream()
    {
        if (open)
            deflateEnd(&z);
        if (file >= 0)
            ::close(file);
    }
    Q_DISABLE_COPY_MOVE(Stream)
};

namespace {

[[noreturn]] void cannotSpill(int error)
{
    throw OutputError(
        QStringLiteral("Не удалось записать сжатый лист отчёта во временный файл: %1").arg(OutputError::reason(error)));
}

// A file of the temporary folder without a name: nobody else can open it, and it goes
// when it is closed, even when the process is killed.
int unnamedFile()
{
    const QByteArray folder = QFile::encodeName(QDir::tempPath());
#ifdef O_TMPFILE
    const int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    // A file system without unnamed files: a private name, removed at once.
    QByteArray name = folder + "/.vordane-sheet-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named < 0)
        cannotSpill(errno);
    ::unlink(name.constData());
    return named;
}

} // namespace

DeflatedPart::DeflatedPart() : m_stream(std::make_unique<Stream>())
{
    // Raw deflate as a zip entry holds it; the fastest level packs repetitive XML well.
    if (deflateInit2(&m_stream->z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    m_stream->open = true;
    m_crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
}

DeflatedPart::~DeflatedPart() = default;

void DeflatedPart::spill(const char* data, std::size_t size)
{
    if (size == 0)
        return;
    if (m_stream->file < 0)
        m_stream->file = unnamedFile();
    while (size > 0) {
        const ssize_t done = ::write(m_stream->file, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            cannotSpill(errno);
        data += done;
        size -= static_cast<std::size_t>(done);
        m_packedSize += static_cast<std::uint64_t>(done);
    }
}

std::size_t DeflatedPart::readPacked(std::uint64_t offset, char* data, std::size_t length) const
{
    if (offset >= m_packedSize)
        return 0;
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_packedSize - offset));
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(m_stream->file, data + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            cannotSpill(got < 0 ? errno : EIO);
        done += static_cast<std::size_t>(got);
    }
    return done;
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
        spill(buffer, sizeof buffer - z.avail_out);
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

void DeflatedPart::unpack(const std::function<void(const char*, std::size_t)>& sink) const
{
    if (m_stream->open)
        throw OutputError(QStringLiteral("Лист отчёта ещё не сжат"));
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        throw std::bad_alloc();
    const std::unique_ptr<z_stream, int (*)(z_stream*)> owner(&z, inflateEnd);
    std::vector<char> in(1 << 16), out(1 << 16);
    std::uint64_t offset = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0) {
            const std::size_t got = readPacked(offset, in.data(), in.size());
            if (got == 0)
                break;
            offset += got;
            z.next_in = reinterpret_cast<Bytef*>(in.data());
            z.avail_in = static_cast<uInt>(got);
        }
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            throw OutputError(QStringLiteral("Не удалось прочесть сжатый лист отчёта"));
        sink(out.data(), out.size() - z.avail_out);
    }
    if (rc != Z_STREAM_END)
        throw OutputError(QStringLiteral("Не удалось прочесть сжатый лист отчёта"));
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
    if (index >= 0 && zip_delete(archive(), static_cast<zip_uint64_t>(index)) != 0)
        cannotBuild(zip_get_error(archive()));
}

QByteArray Package::save()
{
    QByteArray result;
    save([&](const char* data, qint64 size) { result.append(data, size); });
    return result;
}

void Package::save(const std::function<void(const char* data, qint64 size)>& sink)
{
    // zip_close frees the archive when it succeeds and leaves it to us when it fails.
    if (zip_close(archive()) != 0) {
        const QString text = reason(zip_get_error(archive()));
        m_archive.reset();
        if (m_streamed->failure)
            std::rethrow_exception(m_streamed->failure);
        fail(QStringLiteral("Не удалось собрать книгу: %1").arg(text));
    }
    static_cast<void>(m_archive.release());
    if (m_streamed->failure)
        std::rethrow_exception(m_streamed->failure);

    // The archive goes out in pieces: it is never held whole.
    const int fd = m_streamed->source->result;
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        fail(QStringLiteral("Не удалось собрать книгу: %1").arg(OutputError::zipReason(ZIP_ER_READ, errno)));
    std::vector<char> piece(1 << 20);
    for (;;) {
        const ssize_t got = ::read(fd, piece.data(), piece.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail(QStringLiteral("Не удалось собрать книгу: %1").arg(OutputError::zipReason(ZIP_ER_READ, errno)));
        if (got == 0)
            break;
        sink(piece.data(), static_cast<qint64>(got));
    }
}

} // namespace xlsx
