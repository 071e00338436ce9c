#pragma once
// A small tag scanner for HTML pages, and the removal of image tags.
//
// The page is one 8-bit text, taken byte for byte as it is in the file. Tags
// are found by their angle brackets alone: a tag runs from a "<" to the first
// ">" after it, whatever lies between (quotes, further "<", line breaks).

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>

class TTag;

// The attribute pieces of a tag, in order. Every change is reported to the
// list's own OnChange and then to the owning tag's OnChange.
class TParams {
  public:
    explicit TParams(TTag *tag) : fTag(tag) {}
    TParams(const TParams &) = delete;
    TParams &operator=(const TParams &) = delete;

    void Add(const QByteArray &piece);
    void Clear();
    qsizetype Count() const { return items.size(); }
    const QByteArray &operator[](qsizetype index) const { return items[index]; }
    const QList<QByteArray> &Items() const { return items; }
    TTag *Tag() const { return fTag; }

    std::function<void()> OnChange;

  private:
    void Changed();

    QList<QByteArray> items;
    TTag *fTag;
};

// One tag: its name as written (a closing tag's name begins with "/") and the
// pieces that follow the name.
class TTag {
  public:
    TTag() : Params(this) {}
    TTag(const TTag &) = delete;
    TTag &operator=(const TTag &) = delete;

    QByteArray Name;
    TParams Params;
    // Told when Params changes; the parser silences it while it fills the tag.
    std::function<void()> OnChange;
};

// Scans a page for tags and cuts tags out of it. Positions are 1-based, as
// the fields of the scan are defined; Position is 0 right after loading.
//
// A removal does not shift the rest of the page: the text before the scan
// position is never searched again, so the kept text is moved up only as far
// as the scan has come (a gap that follows the scan); saving writes the parts
// on both sides of the gap. Removing many tags therefore costs time in
// proportion to the page, not to the page times the tags.
class THtmlParser {
  public:
    THtmlParser() = default;
    THtmlParser(const THtmlParser &) = delete;
    THtmlParser &operator=(const THtmlParser &) = delete;

    // Reads the file, splits it into lines (at CR, LF or CR LF; a NUL byte
    // ends the text) and keeps them joined with CR LF after every line. Resets
    // the scan. Throws QuillError when the file cannot be read.
    void LoadFromFile(const QString &path);
    // The same for a page already read.
    void LoadText(const QByteArray &page);
    // Writes the text, its lines split as on loading and each ended with
    // CR LF, over the file. Throws QuillError when it cannot be written.
    void SaveToFile(const QString &path);

    // Advances to the next tag; false when there is none.
    bool FindNextTag();
    // The current tag, or nullptr when there is none.
    TTag *CurrentTag();
    // Cuts the current tag out of the text; Position then points at the
    // character that followed it.
    void RemoveCurrentTag();

    QByteArray Text() const;
    qsizetype Position() const { return position; }
    qsizetype TagStart() const { return tagStart; }
    qsizetype TagLength() const { return tagLength; }
    // The tag found last, split into name and pieces when first asked for.
    TTag &Tag();
    // The current tag's Name, read in place without splitting the tag; valid
    // until the parser is next changed.
    QByteArrayView TagName();

  private:
    qsizetype TextLength() const { return gapStart + (buffer.size() - gapEnd); }
    qsizetype ToPhysical(qsizetype offset) const;
    void MoveGapTo(qsizetype offset);
    void ForgetSearches();
    void ClearTag();

    // The text is buffer[0, gapStart) followed by buffer[gapEnd, end).
    QByteArray buffer;
    qsizetype gapStart = 0;
    qsizetype gapEnd = 0;

    qsizetype position = 0;
    qsizetype tagStart = 0;
    qsizetype tagLength = 0;

    // The current tag's text between its brackets, as offsets in buffer.
    qsizetype innerBegin = 0;
    qsizetype innerEnd = 0;
    TTag tag;
    bool tagParsed = true;

    // The last searches for ">" and for the space that ends a name. Inside a
    // tag that holds further "<", each of them starts a tag that ends at the
    // same ">"; remembering the answers keeps such runs from being searched
    // again for every "<".
    struct Search {
        qsizetype from = -1;
        qsizetype to = -1;
        qsizetype hit = -1;
    };
    qsizetype Find(Search &search, char byte, qsizetype from, qsizetype to);
    Search closeSearch;
    Search spaceSearch;
};

// Removes every "img" and "v:imagedata" tag from the page at path and saves it
// back. Throws QuillError with the reason when it cannot be read or written.
void RemoveImageTags(const QString &path);
// The page as RemoveImageTags would save it.
QByteArray WithoutImageTags(const QByteArray &page);

// Whether a page the office exported was written whole: it ends with its
// closing html tag (blanks after it allowed), and holds no NUL byte, which is
// what a stretch of a file that was never written reads as. The office ends
// every page it exports with that tag and writes no NUL byte.
bool IsWholePage(QByteArrayView page);

// The bytes of a page as they are on disk; throws QuillError naming the file
// when it cannot be opened or read.
QByteArray ReadPageBytes(const QString &path);
