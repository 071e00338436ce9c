#include "engine/htmlparser.h"
#include "engine/enginefiles.h"

#include "support/catalog.h"
#include "support/errors.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

bool IsBlankOrControl(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code <= 0x20 || code == 0x7f;
}

QByteArrayView Trimmed(QByteArrayView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlankOrControl(text[begin]))
        ++begin;
    while (end > begin && IsBlankOrControl(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// Whether every line of the text already ends with CR LF and no NUL byte
// comes before its end, so that splitting and joining its lines gives it back.
// The text's terminating '\0' stops the search at its end.
bool HasCrLfLines(const QByteArray &text) {
    const char *p = text.constData();
    const char *const end = p + text.size();
    while (p != end) {
        p += std::strcspn(p, "\r\n");
        if (p == end || p[0] != '\r' || p[1] != '\n')
            return false;
        p += 2;
    }
    return true;
}

// Lines end at CR, LF or CR LF, and a NUL byte ends the text; every line,
// the last included, is put back followed by CR LF.
QByteArray JoinLinesWithCrLf(const QByteArray &text) {
    if (HasCrLfLines(text))
        return text;
    QByteArray joined;
    joined.reserve(text.size() + 2);
    const char *p = text.constData();
    const char *const end = p + text.size();
    while (p != end && *p != '\0') {
        const char *lineEnd = p + std::strcspn(p, "\r\n"); // stops at a NUL too
        joined.append(p, lineEnd - p);
        joined.append("\r\n", 2);
        p = lineEnd;
        if (p != end && *p == '\r')
            ++p;
        if (p != end && *p == '\n')
            ++p;
    }
    return joined;
}

void AddPiece(TParams &params, QByteArrayView piece) {
    piece = Trimmed(piece);
    if (!piece.isEmpty())
        params.Add(piece.toByteArray());
}

// Splits the text after a tag's name into pieces: a piece ends at a space or
// after a closing quote, except inside quotes.
void SplitParams(QByteArrayView text, TParams &params) {
    bool inDouble = false;
    bool inSingle = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            if (c == '"' && !inSingle)
                inDouble = !inDouble;
            else if (c == '\'' && !inDouble)
                inSingle = !inSingle;
            if (!inDouble && !inSingle) {
                AddPiece(params, text.sliced(start, i + 1 - start));
                start = i + 1;
            }
        } else if (c == ' ' && !inDouble && !inSingle) {
            AddPiece(params, text.sliced(start, i - start));
            start = i + 1;
        }
    }
    AddPiece(params, text.sliced(start));
}

// Whether the name, trimmed of blanks and control characters, is `wanted`
// (lower-case letters) without regard to letter case. The end is checked only
// after the letters matched, so that a long name that differs costs nothing.
bool HasName(QByteArrayView name, QByteArrayView wanted) {
    while (!name.isEmpty() && IsBlankOrControl(name.front()))
        name = name.sliced(1);
    if (name.size() < wanted.size() ||
        qstrnicmp(name.data(), wanted.size(), wanted.data(), wanted.size()) != 0)
        return false;
    const QByteArrayView rest = name.sliced(wanted.size());
    return std::all_of(rest.begin(), rest.end(), IsBlankOrControl);
}

bool IsImageTagName(QByteArrayView name) {
    return HasName(name, "img") || HasName(name, "v:imagedata");
}

} // namespace

void TParams::Add(const QByteArray &piece) {
    items.append(piece);
    Changed();
}

void TParams::Clear() {
    if (items.isEmpty())
        return;
    items.clear();
    Changed();
}

void TParams::Changed() {
    if (OnChange)
        OnChange();
    if (fTag && fTag->OnChange)
        fTag->OnChange();
}

QByteArray ReadPageBytes(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw QuillError(MsgF("Cannot open file \"%s\". %s", {path, file.errorString()}));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw QuillError(MsgF("Cannot read file \"%s\". %s", {path, file.errorString()}));
    return bytes;
}

void THtmlParser::LoadFromFile(const QString &path) {
    LoadText(ReadPageBytes(path));
}

void THtmlParser::LoadText(const QByteArray &page) {
    buffer = JoinLinesWithCrLf(page);
    gapStart = gapEnd = 0;
    position = tagStart = tagLength = 0;
    ForgetSearches();
    ClearTag();
}

void THtmlParser::SaveToFile(const QString &path) {
    // Splitting the text into lines and joining them with CR LF again would
    // give the same bytes: loading leaves a CR LF after every line and no NUL,
    // and a cut tag, which begins with "<" and ends with ">", never takes half
    // of a CR LF. So both parts of the text are written as they stand.
    Q_ASSERT(HasCrLfLines(Text()));

    QString errorText;
    if (!WriteFileWhole(path, Text(), errorText))
        throw QuillError(errorText);
}

bool THtmlParser::FindNextTag() {
    const qsizetype length = TextLength();
    if (length == 0)
        return false;
    if (tagStart != 0)
        ++position;
    position = std::clamp<qsizetype>(position, 1, length);
    if (position - 1 < gapStart)
        MoveGapTo(position - 1);

    const qsizetype end = buffer.size();
    const qsizetype from = ToPhysical(position - 1);
    const void *found = std::memchr(buffer.constData() + from, '<', size_t(end - from));
    const qsizetype open = found ? static_cast<const char *>(found) - buffer.constData() : end;
    const qsizetype close = open < end ? Find(closeSearch, '>', open, end) : end;
    if (close == end) {
        position = length;
        tagStart = 0;
        ClearTag();
        return false;
    }
    tagStart = open - gapEnd + gapStart + 1;
    position = tagStart;
    tagLength = close - open + 1;
    innerBegin = open + 1;
    innerEnd = close;
    tagParsed = false;
    return true;
}

TTag *THtmlParser::CurrentTag() {
    return tagStart != 0 ? &Tag() : nullptr;
}

void THtmlParser::RemoveCurrentTag() {
    if (tagStart == 0)
        return;
    MoveGapTo(tagStart - 1);
    gapEnd += tagLength;
    tagStart = tagLength = 0;
    ClearTag();
}

QByteArray THtmlParser::Text() const {
    if (gapStart == gapEnd)
        return buffer;
    QByteArray text;
    text.reserve(TextLength());
    text.append(buffer.constData(), gapStart);
    text.append(buffer.constData() + gapEnd, buffer.size() - gapEnd);
    return text;
}

TTag &THtmlParser::Tag() {
    if (tagParsed)
        return tag;
    const QByteArrayView name = TagName();
    const QByteArrayView inner(buffer.constData() + innerBegin, innerEnd - innerBegin);
    const auto handler = std::exchange(tag.OnChange, nullptr);
    tag.Name = name.toByteArray();
    tag.Params.Clear();
    if (name.size() < inner.size())
        SplitParams(inner.sliced(name.size() + 1), tag.Params);
    tag.OnChange = handler;
    tagParsed = true;
    return tag;
}

QByteArrayView THtmlParser::TagName() {
    if (tagStart == 0)
        return {};
    const qsizetype nameEnd = Find(spaceSearch, ' ', innerBegin, innerEnd);
    return QByteArrayView(buffer.constData() + innerBegin, nameEnd - innerBegin);
}

qsizetype THtmlParser::ToPhysical(qsizetype offset) const {
    return offset < gapStart ? offset : offset - gapStart + gapEnd;
}

// Moves the gap so that it begins at the text offset given, shifting only the
// bytes between the old and the new place.
void THtmlParser::MoveGapTo(qsizetype offset) {
    ForgetSearches();
    if (gapStart == gapEnd) {
        gapStart = gapEnd = offset;
        return;
    }
    char *data = buffer.data();
    if (offset >= gapStart) {
        const qsizetype count = offset - gapStart;
        std::memmove(data + gapStart, data + gapEnd, size_t(count));
        gapStart += count;
        gapEnd += count;
    } else {
        const qsizetype count = gapStart - offset;
        std::memmove(data + gapEnd - count, data + offset, size_t(count));
        gapStart -= count;
        gapEnd -= count;
    }
}

void THtmlParser::ForgetSearches() {
    closeSearch = {};
    spaceSearch = {};
}

// The tag is emptied with its change handler silenced, as when it is filled.
void THtmlParser::ClearTag() {
    const auto handler = std::exchange(tag.OnChange, nullptr);
    tag.Name.clear();
    tag.Params.Clear();
    tag.OnChange = handler;
    tagParsed = true;
}

// The offset of the first `byte` in buffer[from, to), or `to` when there is
// none. A search that starts inside the stretch the last one covered, before
// what it found, has the same answer.
qsizetype THtmlParser::Find(Search &search, char byte, qsizetype from, qsizetype to) {
    if (to == search.to && from >= search.from && from <= search.hit)
        return search.hit;
    const char *data = buffer.constData();
    const void *found = std::memchr(data + from, byte, size_t(to - from));
    search = {from, to, found ? static_cast<const char *>(found) - data : to};
    return search.hit;
}

namespace {
void CutImageTags(THtmlParser &parser) {
    while (parser.FindNextTag()) {
        if (IsImageTagName(parser.TagName()))
            parser.RemoveCurrentTag();
    }
}
} // namespace

void RemoveImageTags(const QString &path) {
    THtmlParser parser;
    parser.LoadFromFile(path);
    CutImageTags(parser);
    parser.SaveToFile(path);
}

QByteArray WithoutImageTags(const QByteArray &page) {
    THtmlParser parser;
    parser.LoadText(page);
    CutImageTags(parser);
    return parser.Text();
}

bool IsWholePage(QByteArrayView page) {
    if (page.contains('\0'))
        return false;
    const QByteArrayView end = "</html>";
    const QByteArrayView kept = Trimmed(page);
    return kept.size() >= end.size() && qstrnicmp(kept.data() + kept.size() - end.size(),
                                                  end.size(), end.data(), end.size()) == 0;
}
