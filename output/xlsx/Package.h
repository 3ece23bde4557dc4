#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

struct zip;
struct zip_source;

namespace xlsx {

// A part whose text is produced while the package is written, so that a large sheet
// never has to lie in memory whole. The writer asks for the exact size first (the
// archive then needs no 64-bit size fields), then reads from the start once or more.
class PartStream
{
public:
    virtual ~PartStream() = default;
    virtual std::uint64_t size() = 0;
    virtual void rewind() = 0;
    // Fills up to `capacity` bytes; 0 at the end.
    virtual std::size_t read(char* buffer, std::size_t capacity) = 0;
};

// An Office Open XML package: the zip archive of a workbook, opened from bytes. Parts are
// read whole (each bounded); changed parts are replaced, added or removed; saving copies
// every untouched part as it was, without unpacking it. Part names are the archive's
// entry names, without a leading "/", matched without regard to letter case.
//
// Failures (not a zip, a damaged archive, a part larger than the limit) throw OutputError.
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
    void write(const std::string& name, std::unique_ptr<PartStream> stream);
    void remove(const std::string& name);

    // Writes the archive; the package cannot be used afterwards.
    QByteArray save();

private:
    void check() const;
    std::int64_t locate(const std::string& name) const;
    void add(const std::string& name, zip_source* source, int level);
    [[noreturn]] void fail(const QString& what) const;

    QByteArray m_bytes; // the archive's source bytes; libzip reads them until save()
    zip_source* m_source = nullptr;
    zip* m_archive = nullptr;
    struct Streamed;
    std::unique_ptr<Streamed> m_streamed;
};

} // namespace xlsx
