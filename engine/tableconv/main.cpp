// quillmark-tableconv: turns a dBASE table or a Lotus 1-2-3 worksheet into an HTML
// table.
//
//   quillmark-tableconv SOURCE HTML [IMPORT-CONVERTER EXPORT-CONVERTER]
//
// The caller names the import and export converters it would use elsewhere
// ("LOTUS32.CNV", "html32.cnv"); they are accepted and not needed here, as the
// source type follows from its extension. On success nothing is printed and
// HTML is written; on failure a message containing "error" is printed and no
// HTML file is left behind.

#include "converterror.h"
#include "dbase.h"
#include "htmlpage.h"
#include "lotus.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {
std::string Lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string FileName(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == path.npos ? path : path.substr(slash + 1);
}

std::string Extension(const std::string &path) {
    const std::string name = FileName(path);
    const size_t dot = name.rfind('.');
    return dot == name.npos ? std::string() : Lowered(name.substr(dot));
}

std::string SystemReason(const std::string &what, const std::string &path) {
    return what + " \"" + path + "\": " + std::strerror(errno);
}

std::string ReadWholeFile(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw ConvertError(SystemReason("can not open", path));
    std::string data;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        data.append(buffer, got);
    const bool failed = std::ferror(file);
    const std::string reason = failed ? SystemReason("can not read", path) : std::string();
    std::fclose(file);
    if (failed)
        throw ConvertError(reason);
    return data;
}

void WriteWholeFile(const std::string &path, const std::string &data) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw ConvertError(SystemReason("can not create", path));
    bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    written = std::fclose(file) == 0 && written;
    if (!written) {
        const std::string reason = SystemReason("can not write", path);
        std::remove(path.c_str());
        throw ConvertError(reason);
    }
}

std::vector<Table> ReadTables(const std::string &source) {
    const std::string extension = Extension(source);
    const bool dbase = extension == ".dbf";
    const bool lotus =
        extension == ".wk1" || extension == ".wk2" || extension == ".wk3" || extension == ".wk4";
    if (!dbase && !lotus)
        throw ConvertError("can not convert \"" + source +
                           "\": only dBASE (.dbf) and Lotus 1-2-3 (.wk1 to .wk4) files are known");
    const std::string data = ReadWholeFile(source);
    try {
        return dbase ? std::vector<Table>{ReadDbaseTable(data)} : ReadLotusSheets(data);
    } catch (const ConvertError &e) {
        throw ConvertError("\"" + source + "\": " + e.what());
    }
}

int Fail(const std::string &reason) {
    std::fprintf(stderr, "quillmark-tableconv: error: %s\n", reason.c_str());
    return 1;
}
} // namespace

int main(int argc, char *argv[]) {
    if (argc != 3 && argc != 5)
        return Fail("usage: quillmark-tableconv SOURCE HTML [IMPORT-CONVERTER EXPORT-CONVERTER]");
    const std::string source = argv[1], html = argv[2];
    try {
        const std::vector<Table> tables = ReadTables(source);
        WriteWholeFile(html, HtmlPage(FileName(source), tables));
    } catch (const ConvertError &e) {
        return Fail(e.what());
    } catch (const std::bad_alloc &) {
        return Fail("out of memory");
    } catch (const std::exception &e) {
        return Fail(e.what());
    }
    return 0;
}
