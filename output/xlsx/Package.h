#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct zip;
struct zip_source;

namespace xlsx {

// Owners of libzip's handles.
struct ArchiveDiscarder
{
    void operator()(zip* archive) const noexcept;
};
struct SourceReleaser
{
    void operator()(zip_source* source) const noexcept;
};
using ArchivePtr = std::unique_ptr<zip, ArchiveDiscarder>;
using SourcePtr = std::unique_ptr<zip_source, SourceReleaser>;

// A part deflated while it is produced, so that a large sheet never lies in memory,
// unpacked or packed: the text goes in piece by piece, the packed bytes go to a file of
// its own that has no name (readable by this process alone, gone with it however it
// ends), and the archive copies them from there as they are, with their checksum and size.
class DeflatedPart
{
public:
    DeflatedPart();
    ~DeflatedPart();
    DeflatedPart(DeflatedPart&&) noexcept;
    Q_DISABLE_COPY(DeflatedPart)

    void append(const char* data, std::size_t size);
    void append(const std::string& text) { append(text.data(), text.size()); }
    // Ends the stream; nothing can be appended afterwards.
    void finish();

    std::uint64_t packedSize() const { return m_packedSize; }
    // Up to `length` packed bytes from `offset`; the number read.
    std::size_t readPacked(std::uint64_t offset, char* data, std::size_t length) const;
    // Gives the unpacked text of a finished part piece by piece to `sink`.
    void unpack(const std::function<void(const char* data, std::size_t size)>& sink) const;
    std::uint32_t crc() const { return m_crc; }
    std::uint64_t size() const { return m_size; }

private:
    void deflateSome(int flush);

    void spill(const char* data, std::size_t size);

    struct Stream;
    std::unique_ptr<Stream> m_stream;
    std::uint64_t m_packedSize = 0;
    std::uint32_t m_crc = 0;
    std::uint64_t m_size = 0;
};

// An Office Open XML package: the zip archive of a workbook, opened from bytes. Parts are
// read whole (each bounded); changed parts are replaced, added or removed; saving copies
// every untouched part as it was, without unpacking it. Part names are the archive's
// entry names, without a leading "/", matched without regard to letter case.
//
// Failures (not a zip, a damaged archive, a part larger than the limit, a part whose name
// is absolute, climbs out with "..", or differs from another's only in letter case)
// throw OutputError.
class Package
{
public:
    static constexpr std::int64_t MaxPartSize = 64LL << 20;
    static constexpr std::int64_t MaxEntries = 10000;

    explicit Package(const QByteArray& bytes);
    ~Package();
    Q_DISABLE_COPY_MOVE(Package)

    bool contains(const std::string& name) const;
    // The exact entry name of a part, or the empty text.
    std::string entryName(const std::string& name) const;
    std::string read(const std::string& name) const;
    void write(const std::string& name, std::string data);
    void write(const std::string& name, DeflatedPart part);
    void remove(const std::string& name);

    // Writes the archive, piece by piece to `sink`; the package cannot be used afterwards.
    void save(const std::function<void(const char* data, qint64 size)>& sink);
    QByteArray save();

private:
    void check() const;
    std::int64_t locate(const std::string& name) const;
    void add(const std::string& name, SourcePtr source, int level);
    zip* archive() const;

    QByteArray m_bytes; // the archive's source bytes; libzip reads them until save()
    SourcePtr m_source; // the archive's source, kept beyond the archive: save() reads the new archive through it
    ArchivePtr m_archive;
    struct Streamed;
    std::unique_ptr<Streamed> m_streamed;
};

} // namespace xlsx
