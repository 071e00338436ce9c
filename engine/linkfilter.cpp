#include "engine/linkfilter.h"
#include "engine/enginefiles.h"
#include "engine/htmlparser.h"

#include "support/catalog.h"
#include "support/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

bool IsHtmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool IsAsciiLetter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(char32_t c) {
    return c >= '0' && c <= '9';
}

bool IsAsciiAlphanumeric(char32_t c) {
    return IsAsciiLetter(c) || IsAsciiDigit(c);
}

// Names of elements and attributes compare without regard to ASCII case;
// `lower` is given in lower case.
bool IsName(QByteArrayView name, QByteArrayView lower) {
    return name.size() == lower.size() &&
           qstrnicmp(name.data(), name.size(), lower.data(), lower.size()) == 0;
}

bool IsOneOf(QByteArrayView name, std::initializer_list<QByteArrayView> lowerNames) {
    return std::any_of(lowerNames.begin(), lowerNames.end(),
                       [name](QByteArrayView lower) { return IsName(name, lower); });
}

// ------------------------------------------------------------ tags

struct Attribute {
    QByteArrayView name;
    // As written: quotes left off, character references not yet decoded.
    QByteArrayView value;
    // The blanks (or "/") before the name, the name, and the end of its value.
    qsizetype separator = 0;
    qsizetype begin = 0;
    qsizetype end = 0;
};

// Finds the start tags of a page as a browser's tokenizer does: quoted values
// may hold ">", and comments, other markup declarations and the text of
// elements such as script and style hold no tags.
class StartTagScanner {
  public:
    explicit StartTagScanner(QByteArrayView page) : page(page) {}

    // Moves to the next start tag; false when there is none.
    bool Next();
    QByteArrayView Name() const { return name; }
    const std::vector<Attribute> &Attributes() const { return attributes; }

  private:
    qsizetype SkipTo(QByteArrayView end, qsizetype from) const;
    qsizetype ReadTag(qsizetype nameBegin);
    qsizetype ReadAttribute(qsizetype separator, qsizetype begin);
    void SkipText();

    QByteArrayView page;
    qsizetype at = 0;
    QByteArrayView name;
    std::vector<Attribute> attributes;
    // Set after a start tag whose element's text holds no tags.
    QByteArrayView textOnlyElement;
};

// The position just past `end`, searched from `from`; the page's end without one.
qsizetype StartTagScanner::SkipTo(QByteArrayView end, qsizetype from) const {
    const qsizetype found = page.indexOf(end, from);
    return found < 0 ? page.size() : found + end.size();
}

bool StartTagScanner::Next() {
    SkipText();
    while (at < page.size()) {
        const qsizetype open = page.indexOf('<', at);
        if (open < 0)
            break;
        const QByteArrayView rest = page.sliced(open + 1);
        if (rest.startsWith("!--")) {
            // Searched from the dashes on, so that "<!-->" is a comment already ended.
            at = SkipTo("-->", open + 2);
        } else if (!rest.isEmpty() && IsAsciiLetter(rest[0])) {
            at = ReadTag(open + 1);
            if (at < 0) {
                // A tag the page ends in is never read as one.
                at = page.size();
                return false;
            }
            if (IsOneOf(name, {"script", "style", "title", "textarea", "xmp", "iframe", "noembed",
                               "noframes", "noscript", "plaintext"}))
                textOnlyElement = name;
            return true;
        } else if (rest.size() >= 2 && rest[0] == '/' && IsAsciiLetter(rest[1])) {
            // An end tag; what it holds is read as a start tag's attributes are.
            at = ReadTag(open + 2);
            if (at < 0)
                at = page.size();
        } else if (rest.startsWith('!') || rest.startsWith('?') || rest.startsWith('/')) {
            at = SkipTo(">", open + 1);
        } else {
            at = open + 1;
        }
    }
    at = page.size();
    return false;
}

// Skips the text of the element last opened when it holds no tags, up to its
// end tag.
void StartTagScanner::SkipText() {
    const QByteArrayView element = std::exchange(textOnlyElement, QByteArrayView());
    if (element.isEmpty())
        return;
    if (IsName(element, "plaintext")) {
        at = page.size();
        return;
    }
    for (qsizetype from = at;; from += 2) {
        from = page.indexOf("</", from);
        if (from < 0) {
            at = page.size();
            return;
        }
        const QByteArrayView after = page.sliced(from + 2);
        if (after.size() > element.size() && IsName(after.first(element.size()), element)) {
            const char next = after[element.size()];
            if (IsHtmlSpace(next) || next == '/' || next == '>') {
                at = from;
                return;
            }
        }
    }
}

// Reads the tag whose name begins at nameBegin; the position after its ">",
// or -1 when the page ends first.
qsizetype StartTagScanner::ReadTag(qsizetype nameBegin) {
    attributes.clear();
    qsizetype i = nameBegin;
    while (i < page.size() && !IsHtmlSpace(page[i]) && page[i] != '/' && page[i] != '>')
        ++i;
    name = page.sliced(nameBegin, i - nameBegin);
    for (;;) {
        const qsizetype separator = i;
        while (i < page.size() && (IsHtmlSpace(page[i]) || page[i] == '/'))
            ++i;
        if (i >= page.size())
            return -1;
        if (page[i] == '>')
            return i + 1;
        i = ReadAttribute(separator, i);
        if (i < 0)
            return -1;
    }
}

// Reads one attribute into the list; the position after it, or -1 when the
// page ends inside it.
qsizetype StartTagScanner::ReadAttribute(qsizetype separator, qsizetype begin) {
    const auto endsName = [this](qsizetype i) {
        const char c = page[i];
        return IsHtmlSpace(c) || c == '/' || c == '>' || c == '=';
    };
    Attribute attribute;
    attribute.separator = separator;
    attribute.begin = begin;
    // The first character belongs to the name, even an "=".
    qsizetype i = begin + 1;
    while (i < page.size() && !endsName(i))
        ++i;
    attribute.name = page.sliced(begin, i - begin);
    attribute.end = i;

    qsizetype j = i;
    while (j < page.size() && IsHtmlSpace(page[j]))
        ++j;
    if (j < page.size() && page[j] == '=') {
        ++j;
        while (j < page.size() && IsHtmlSpace(page[j]))
            ++j;
        if (j >= page.size())
            return -1;
        const char quote = page[j];
        if (quote == '"' || quote == '\'') {
            const qsizetype close = page.indexOf(quote, j + 1);
            if (close < 0)
                return -1;
            attribute.value = page.sliced(j + 1, close - j - 1);
            attribute.end = close + 1;
        } else if (quote != '>') {
            qsizetype k = j;
            while (k < page.size() && !IsHtmlSpace(page[k]) && page[k] != '>')
                ++k;
            attribute.value = page.sliced(j, k - j);
            attribute.end = k;
        } else {
            attribute.end = j;
        }
    }
    attributes.push_back(attribute);
    return attribute.end;
}

// ------------------------------------------------------------ addresses

const char32_t notAscii = 0xFFFD;

// The character reference at value[at] ("&" there), decoded; at moves past it.
// Only references that can make up a scheme matter, so named ones other than
// those for ":", tab and line feed are read as a character no scheme holds.
char32_t DecodeReference(QByteArrayView value, qsizetype &at) {
    qsizetype i = at + 1;
    if (i < value.size() && value[i] == '#') {
        ++i;
        const bool hex = i < value.size() && (value[i] == 'x' || value[i] == 'X');
        if (hex)
            ++i;
        const qsizetype digits = i;
        char32_t code = 0;
        for (; i < value.size(); ++i) {
            const char c = value[i];
            int digit = -1;
            if (IsAsciiDigit(c))
                digit = c - '0';
            else if (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
                digit = (c | 0x20) - 'a' + 10;
            if (digit < 0)
                break;
            code = std::min<char32_t>(code * (hex ? 16 : 10) + digit, 0x110000);
        }
        if (i == digits)
            return value[at++];
        if (i < value.size() && value[i] == ';')
            ++i;
        at = i;
        return code == 0 || code > 0x10FFFF ? notAscii : code;
    }
    qsizetype nameEnd = i;
    while (nameEnd < value.size() && IsAsciiAlphanumeric(value[nameEnd]))
        ++nameEnd;
    if (nameEnd == i || nameEnd >= value.size() || value[nameEnd] != ';')
        return value[at++];
    const QByteArrayView entity = value.sliced(i, nameEnd - i);
    at = nameEnd + 1;
    if (entity == "colon")
        return ':';
    if (entity == "Tab")
        return '\t';
    if (entity == "NewLine")
        return '\n';
    return notAscii;
}

bool IsSchemeCharacter(char32_t c) {
    return IsAsciiAlphanumeric(c) || c == '+' || c == '-' || c == '.';
}

// The scheme of an address as a browser finds it, in lower case: character
// references decoded, ASCII blanks and control characters passed over. Empty
// when the address names none (a relative address).
QByteArray SchemeOf(QByteArrayView value) {
    const qsizetype longestWanted = 10;
    QByteArray scheme;
    qsizetype at = 0;
    while (at < value.size()) {
        const char32_t c =
            value[at] == '&' ? DecodeReference(value, at) : static_cast<unsigned char>(value[at++]);
        if (c <= 0x20 || c == 0x7f)
            continue;
        if (c == ':')
            return scheme;
        if (!IsSchemeCharacter(c) || scheme.size() == longestWanted)
            return {};
        scheme += char(c | (IsAsciiLetter(c) ? 0x20 : 0));
    }
    return {};
}

bool IsScriptAddress(QByteArrayView value) {
    const QByteArray scheme = SchemeOf(value);
    return scheme == "javascript" || scheme == "vbscript" || scheme == "data";
}

// Whether the attribute holds an address the browser follows, loads into a
// frame or runs; a picture's source is none of these.
bool IsLinkAttribute(QByteArrayView element, QByteArrayView attribute) {
    if (IsOneOf(attribute, {"href", "xlink:href", "action", "formaction"}))
        return true;
    if (IsName(attribute, "src"))
        return IsOneOf(element, {"iframe", "frame", "embed", "script"});
    if (IsName(attribute, "data"))
        return IsName(element, "object");
    return false;
}

// ------------------------------------------------------------ cutting

struct Cut {
    qsizetype begin;
    qsizetype end;
};

// The attribute with the blanks before it; one blank stays when another
// attribute follows without any.
Cut CutOf(QByteArrayView page, const Attribute &attribute) {
    qsizetype begin = attribute.separator;
    const char next = attribute.end < page.size() ? page[attribute.end] : '>';
    if (begin < attribute.begin && !IsHtmlSpace(next) && next != '/' && next != '>')
        ++begin;
    return {begin, attribute.end};
}

QByteArray WithoutCuts(const QByteArray &page, const std::vector<Cut> &cuts) {
    QByteArray kept;
    kept.reserve(page.size());
    qsizetype from = 0;
    for (const Cut &cut : cuts) {
        kept.append(page.constData() + from, cut.begin - from);
        from = cut.end;
    }
    kept.append(page.constData() + from, page.size() - from);
    return kept;
}

} // namespace

QByteArray WithoutScriptLinks(const QByteArray &page, int *removed) {
    std::vector<Cut> cuts;
    StartTagScanner scanner(page);
    while (scanner.Next()) {
        for (const Attribute &attribute : scanner.Attributes())
            if (IsLinkAttribute(scanner.Name(), attribute.name) && IsScriptAddress(attribute.value))
                cuts.push_back(CutOf(page, attribute));
    }
    if (removed)
        *removed = int(cuts.size());
    return cuts.empty() ? page : WithoutCuts(page, cuts);
}

QByteArray WithAddressesMoved(const QByteArray &page, const QByteArray &base,
                              const QByteArray &fromFolder, const QByteArray &toFolder) {
    const QUrl baseUrl = QUrl::fromEncoded(base);
    const QByteArray from = fromFolder.endsWith('/') ? fromFolder : fromFolder + '/';
    QByteArray moved;
    moved.reserve(page.size());
    qsizetype copied = 0;
    StartTagScanner scanner(page);
    while (scanner.Next()) {
        for (const Attribute &attribute : scanner.Attributes()) {
            if (!IsOneOf(attribute.name, {"src", "href", "xlink:href", "background"}) ||
                attribute.value.isEmpty())
                continue;
            const QUrl address = baseUrl.resolved(QUrl::fromEncoded(attribute.value.toByteArray()));
            if (address.scheme() != QLatin1String("file"))
                continue;
            const QByteArray path =
                QByteArray::fromPercentEncoding(address.path(QUrl::FullyEncoded).toLatin1());
            if (!path.startsWith(from))
                continue;
            const qsizetype at = attribute.value.data() - page.constData();
            moved.append(page.constData() + copied, at - copied);
            moved.append(toFolder + path.mid(from.size()).toPercentEncoding("/"));
            copied = at + attribute.value.size();
        }
    }
    if (copied == 0)
        return page;
    moved.append(page.constData() + copied, page.size() - copied);
    return moved;
}

bool RemoveScriptLinks(const QString &page, QString &errorText) {
    // A page that is not there holds no links.
    if (!QFileInfo::exists(page))
        return true;
    try {
        int removed = 0;
        const QByteArray filtered = WithoutScriptLinks(ReadPageBytes(page), &removed);
        if (removed > 0)
            return WriteFileWhole(page, filtered, errorText);
    } catch (const QuillError &error) {
        errorText = error.message();
        return false;
    }
    return true;
}
