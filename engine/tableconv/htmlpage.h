#pragma once
// The HTML page the converter writes: one table per source table or sheet.

#include <string>
#include <string_view>
#include <vector>

// Texts are UTF-8. A table without a header has no <th> row; a caption is
// shown only when set. Rows shorter than `columns` are padded with empty cells,
// so that a sparse sheet needs no text for its empty cells.
struct Table {
    std::string caption;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    size_t columns = 0;
};

// Escapes text for HTML content and attribute values; C0 control characters
// other than tab and line breaks are dropped, as HTML does not allow them, and
// bytes that are not well-formed UTF-8 become U+FFFD.
std::string EscapeHtml(std::string_view text);

// A complete UTF-8 page with CR LF line ends.
std::string HtmlPage(std::string_view title, const std::vector<Table> &tables);
