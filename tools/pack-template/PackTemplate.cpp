// Build-time tool: packs the report template's XML parts into report.tpl.
//
//   vordane-pack-template OUTPUT SOURCE_DIR PART...
//
// The parts are stored in the order given ([Content_Types].xml first, as readers
// expect), deflated, with a fixed time stamp so that the same sources give the same file.
#include <zip.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUTPUT SOURCE_DIR PART...\n", argv[0]);
        return 2;
    }
    const std::string output = argv[1];
    const std::string temporary = output + ".part";
    const std::string source = argv[2];
    std::remove(temporary.c_str());
    int error = 0;
    zip_t* archive = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!archive) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        std::fprintf(stderr, "%s: %s\n", temporary.c_str(), zip_error_strerror(&e));
        zip_error_fini(&e);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        const std::string part = argv[i];
        std::string path = source;
        path.append(1, '/').append(part);
        zip_source_t* file = zip_source_file(archive, path.c_str(), 0, -1);
        if (!file) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), zip_strerror(archive));
            zip_discard(archive);
            std::remove(temporary.c_str());
            return 1;
        }
        const zip_int64_t index = zip_file_add(archive, part.c_str(), file, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            std::fprintf(stderr, "%s: %s\n", part.c_str(), zip_strerror(archive));
            zip_source_free(file);
            zip_discard(archive);
            std::remove(temporary.c_str());
            return 1;
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
        // 2024-01-01 00:00 local time of the build: any fixed moment will do.
        zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), 1704067200, 0);
    }
    if (zip_close(archive) != 0) {
        std::fprintf(stderr, "%s: %s\n", temporary.c_str(), zip_strerror(archive));
        zip_discard(archive);
        std::remove(temporary.c_str());
        return 1;
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::perror(output.c_str());
        return 1;
    }
    return 0;
}
