/*
 * Builds the HTML page as one string. HtmlPage writes the frame and hands each table to
 * AppendTable, which writes its rows through AppendRow. Titles, captions and cells pass through
 * EscapeHtml on the way, which checks multi-byte characters with Utf8SequenceLength; the markup
 * itself is appended as it is.
 */
#include "htmlpage.h"

#include <algorithm>

namespace {
const char *const lineEnd = "\r\n";

// The length of the well-formed UTF-8 sequence at text[at], or 0 when there is none.
size_t Utf8SequenceLength(std::string_view text, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    // Each lead byte form sets the length, the first payload bits and the smallest code point that
    // needs this length. E2 82 AC starts with 0x02 and grows to 0x82 and then 0x20AC.
    size_t length;
    char32_t codePoint, smallest;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, codePoint = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07, smallest = 0x10000;
    } else {
        return 0;
    }
    // Compared by subtraction, which cannot wrap because at lies inside the text.
    if (text.size() - at < length)
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        codePoint = codePoint << 6 | (next & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    // Rejects overlong forms, such as C0 80 for 0, as well as surrogates and values past the end
    // of Unicode, such as F4 90 80 80 for 0x110000.
    return codePoint < smallest || codePoint > 0x10FFFF || surrogate ? 0 : length;
}

void AppendRow(std::string &page, const std::vector<std::string> &cells, size_t columns,
               const char *tag) {
    page += "<tr>";
    // With three columns and one cell, two empty cells follow. A row longer than `columns` is
    // written in full, so tables that leave the count at 0 work too.
    for (size_t i = 0; i < std::max(columns, cells.size()); ++i) {
        page += '<';
        page += tag;
        page += '>';
        if (i < cells.size())
            page += EscapeHtml(cells[i]);
        page += "</";
        page += tag;
        page += '>';
    }
    page += "</tr>";
    page += lineEnd;
}

void AppendTable(std::string &page, const Table &table) {
    page += "<table border=\"1\">";
    page += lineEnd;
    if (!table.caption.empty())
        page += "<caption>" + EscapeHtml(table.caption) + "</caption>" + lineEnd;
    if (!table.header.empty())
        AppendRow(page, table.header, table.columns, "th");
    for (const auto &row : table.rows)
        AppendRow(page, row, table.columns, "td");
    page += "</table>";
    page += lineEnd;
}
} // namespace

std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            const size_t length = Utf8SequenceLength(text, i);
            // A bad sequence costs one byte and the next byte is tried afresh, so no valid
            // character after it is lost: E2 82 41 gives two U+FFFD and then "A".
            out += length ? text.substr(i, length) : std::string_view("\xEF\xBF\xBD"); // U+FFFD
            i += length ? length : 1;
            continue;
        }
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                out += c;
        }
        ++i;
    }
    return out;
}

std::string HtmlPage(std::string_view title, const std::vector<Table> &tables) {
    std::string page;
    page += "<!DOCTYPE html>";
    page += lineEnd;
    page += "<html>";
    page += lineEnd;
    page += "<head>";
    page += lineEnd;
    page += "<meta charset=\"utf-8\">";
    page += lineEnd;
    page += "<title>" + EscapeHtml(title) + "</title>" + lineEnd;
    page += "</head>";
    page += lineEnd;
    page += "<body>";
    page += lineEnd;
    for (const Table &table : tables)
        AppendTable(page, table);
    page += "</body>";
    page += lineEnd;
    page += "</html>";
    page += lineEnd;
    return page;
}
