#pragma once
// Decoding of legacy 8-bit and double-byte text into UTF-8 with iconv.

#include <iconv.h>
#include <string>
#include <string_view>

// Decodes text of one code page (an iconv name such as "CP850"). A code page
// iconv does not know falls back to Windows-1252, and that to Latin-1. Bytes
// the code page leaves undefined become U+FFFD.
class TextDecoder {
  public:
    explicit TextDecoder(const char *codePage);
    ~TextDecoder();
    TextDecoder(const TextDecoder &) = delete;
    TextDecoder &operator=(const TextDecoder &) = delete;

    std::string toUtf8(std::string_view bytes) const;

  private:
    iconv_t converter;
};

// Appends one code point as UTF-8; surrogates and values beyond Unicode become U+FFFD.
void AppendUtf8(std::string &out, char32_t codePoint);
