/*
 * Converts bytes to UTF-8 through one iconv descriptor that the constructor opens, toUtf8 reuses
 * and the destructor closes. That descriptor carries conversion state although toUtf8 is const, so
 * threads must not share a decoder.
 */
#include "textdecoder.h"

#include <cerrno>

namespace {
// iconv_open reports failure with this value, not with null.
const iconv_t noConverter = reinterpret_cast<iconv_t>(-1);

iconv_t OpenToUtf8(const char *codePage) {
    iconv_t converter = iconv_open("UTF-8", codePage);
    if (converter == noConverter)
        converter = iconv_open("UTF-8", "CP1252");
    return converter;
}
} // namespace

TextDecoder::TextDecoder(const char *codePage) : converter(OpenToUtf8(codePage)) {}

TextDecoder::~TextDecoder() {
    if (converter != noConverter)
        iconv_close(converter);
}

void AppendUtf8(std::string &out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00E9 gives 0xC3 0xA9: the top bits 3 go into the lead byte, the low six, 0x29, into
        // the next.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string TextDecoder::toUtf8(std::string_view bytes) const {
    std::string out;
    if (converter == noConverter) {
        // Unsigned, since a negative char would widen to a huge code point and end as U+FFFD.
        for (unsigned char b : bytes)
            AppendUtf8(out, b);
        return out;
    }
    // Drops any shift state an earlier text left behind.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = bytes.size();
    char buffer[1024];
    while (inLeft > 0) {
        char *next = buffer;
        size_t room = sizeof buffer;
        const size_t result = iconv(converter, &in, &inLeft, &next, &room);
        out.append(buffer, static_cast<size_t>(next - buffer));
        // E2BIG only means the buffer is full: the next round continues from where iconv moved in.
        if (result == static_cast<size_t>(-1) && errno != E2BIG) {
            // An undefined or incomplete sequence: mark it and go on after its first byte.
            AppendUtf8(out, 0xFFFD);
            ++in;
            --inLeft;
            iconv(converter, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}
