#pragma once

#include "Package.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>


// A workbook's zip archive read straight from its file, for the import: a small part is
// read whole, a large one (the sheet, the shared strings) is given piece by piece, so that
// neither the archive nor the unpacked part ever lies whole in memory. Every part's size
// is bounded by what is actually unpacked, not by what the archive's directory states.
//
// Failures (not a regular file, not a zip, a damaged or cut-short archive, an encrypted
// one, a part name that leaves the archive, a part above its limit) throw ImportError
// naming the file.
class XlsxArchive
{
public:
    static constexpr std::int64_t MaxEntries = 10000;

    explicit XlsxArchive(const QString& path);
    ~XlsxArchive();
    Q_DISABLE_COPY_MOVE(XlsxArchive)

    // The exact entry name of a part, matched without regard to letter case; empty when
    // the archive has no such part.
    std::string entryName(const std::string& name) const;
    // The whole part; ImportError when it is missing or unpacks to more than `limit` bytes.
    std::string read(const std::string& name, std::int64_t limit) const;
    // The part piece by piece, each piece at most `piece` bytes, until its end or until
    // `sink` answers false; ImportError when it unpacks to more than `limit` bytes.
    void stream(const std::string& name, std::int64_t limit,
                const std::function<bool(const char* data, std::size_t size)>& sink,
                std::size_t piece = 1 << 18) const;

    // The operator's sentence for a file that cannot be imported: "Файл … не читается как
    // отчёт программы: <detail>".
    [[noreturn]] void refuse(const QString& detail) const;

private:
    std::int64_t locate(const std::string& name) const;

    QString m_path;
    xlsx::ArchivePtr m_archive;
};
