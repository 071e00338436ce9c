#include "jobs/findfile.h"

#include "support/catalog.h"
#include "support/errors.h"
#include "support/filekind.h"
#include "support/filenames.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lines of a list whose items are separated by ";" or line breaks.
QStringList SplitLines(QString text) {
    text.replace(u';', u'\n');
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text.split(u'\n');
}

// The non-empty lines, lower-cased: empty words never match anything.
QStringList LowerWords(const QString &text) {
    QStringList words = SplitLines(text.toLower());
    words.removeAll(QString());
    return words;
}

bool ContainsAny(const QString &lowerText, const QStringList &lowerWords) {
    return std::any_of(lowerWords.begin(), lowerWords.end(),
                       [&](const QString &word) { return lowerText.contains(word); });
}

QString WithTrailingSlash(const QString &folder) {
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

char16_t Fold(char16_t c) {
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
    return QChar::toCaseFolded(c);
}

// Lets the application process its pending messages so that the window stays
// responsive during a scan. Each processing polls the window system's connection
// (about 3 us measured), and a folder walk comes here at every entry it lists:
// a request that follows the last processing within a millisecond is skipped,
// which keeps the window as responsive while the polling no longer dominates a
// large walk.
class MessagePump {
  public:
    void processPendingMessages() {
        if (lastProcessing.isValid() && lastProcessing.nsecsElapsed() < MinimumGapNs)
            return;
        QCoreApplication::processEvents();
        lastProcessing.start();
    }

  private:
    static constexpr qint64 MinimumGapNs = 1000 * 1000;
    QElapsedTimer lastProcessing;
};

} // namespace

// ---------------------------------------------------------------------------
// TFileMask

TFileMask::TFileMask(const QString &mask) {
    for (qsizetype i = 0; i < mask.size(); ++i) {
        const char16_t c = mask[i].unicode();
        if (c == u'*') {
            if (tokens.empty() || tokens.back().kind != Token::AnyRun)
                tokens.push_back({Token::AnyRun});
        } else if (c == u'?') {
            tokens.push_back({Token::AnyChar});
        } else if (c != u'[') {
            tokens.push_back({Token::Literal, false, Fold(c)});
        } else {
            // A set runs to the first "]"; "[]" is an empty set that matches no
            // character. A "-" between two characters makes a range, anywhere
            // else it stands for itself.
            const qsizetype open = i;
            Token set{Token::Set};
            set.first = quint32(ranges.size());
            ++i;
            if (i < mask.size() && mask[i] == u'!') {
                set.negated = true;
                ++i;
            }
            for (; i < mask.size() && mask[i] != u']'; ++i) {
                const char16_t low = Fold(mask[i].unicode());
                if (i + 2 < mask.size() && mask[i + 1] == u'-' && mask[i + 2] != u']') {
                    ranges.push_back({low, Fold(mask[i + 2].unicode())});
                    i += 2;
                } else {
                    ranges.push_back({low, low});
                }
            }
            if (i >= mask.size())
                throw QuillError(
                    MsgF("'%s' is an invalid mask at (%d)", {mask, QString::number(open + 1)}));
            set.count = quint32(ranges.size()) - set.first;
            tokens.push_back(set);
        }
    }
}

bool TFileMask::tokenMatches(const Token &token, char16_t folded) const {
    switch (token.kind) {
    case Token::Literal:
        return token.ch == folded;
    case Token::AnyChar:
        return true;
    case Token::Set: {
        const auto begin = ranges.begin() + token.first;
        const bool inSet = std::any_of(begin, begin + token.count, [folded](const Range &r) {
            return folded >= r.low && folded <= r.high;
        });
        return inSet != token.negated;
    }
    case Token::AnyRun:
        break;
    }
    return false;
}

// Every token but "*" takes exactly one character, so a greedy match that
// only ever goes back to the last "*" seen is complete.
template <typename Text> bool TFileMask::matchText(Text name) const {
    const size_t tokenCount = tokens.size();
    size_t t = 0;
    qsizetype n = 0;
    size_t afterStar = 0;
    qsizetype starResume = -1;
    while (n < name.size()) {
        if (t < tokenCount && tokens[t].kind == Token::AnyRun) {
            afterStar = ++t;
            starResume = n;
        } else if (t < tokenCount && tokenMatches(tokens[t], Fold(name[n].unicode()))) {
            ++t;
            ++n;
        } else if (starResume >= 0) {
            t = afterStar;
            n = ++starResume;
        } else {
            return false;
        }
    }
    while (t < tokenCount && tokens[t].kind == Token::AnyRun)
        ++t;
    return t == tokenCount;
}

bool TFileMask::matches(QStringView name) const {
    return matchText(name);
}
bool TFileMask::matches(QLatin1String name) const {
    return matchText(name);
}

bool MatchesMask(QStringView name, const QString &mask) {
    return TFileMask(mask).matches(name);
}

bool MatchesAnyWord(const QString &path, const QString &words) {
    const QString lowerPath = path.toLower();
    for (QString word : SplitLines(words.toLower())) {
        if (word.isEmpty())
            continue;
        if (!word.startsWith(u'*'))
            word.prepend(u'*');
        if (word.lastIndexOf(u'*') != word.size() - 1)
            word.append(u'*');
        if (TFileMask(word).matches(lowerPath))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The listing: the entries of one folder whose names match a mask, by the
// listing rule. Ordinary files are always returned; hidden entries (names
// beginning with ".", but not "." and "..") only with ffHidden, folders only
// with ffDirectory. A symbolic link counts as what it points to; a dangling
// one as a file. Pipes, sockets and devices are returned to a search by mask
// only, known as such: opening one for conversion would hang or read endless
// data, so the search passes them over and says so.

class ThhFindFile::Listing {
  public:
    // mask == nullptr lists every name.
    Listing(const QString &folder, const TFileMask *mask, TAttrOptions attributes)
        : mask(mask), attributes(attributes) {
        fd = ::open(EncodeFileName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            error = errno;
    }
    ~Listing() {
        if (fd >= 0)
            ::close(fd);
    }
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;

    bool next() {
        while (fd >= 0) {
            if (position >= filled) {
                const ssize_t read = getdents64(fd, buffer, sizeof buffer);
                if (read < 0)
                    error = errno;
                if (read <= 0)
                    return false;
                filled = size_t(read);
                position = 0;
            }
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer + position);
            position += entry->d_reclen;
            if (take(entry))
                return true;
        }
        return false;
    }

    const QString &name() {
        if (!nameDecoded) {
            decodedName = DecodeFileName(rawName);
            nameDecoded = true;
        }
        return decodedName;
    }
    bool isDots() const {
        return rawName[0] == '.' && (rawName[1] == 0 || (rawName[1] == '.' && rawName[2] == 0));
    }
    bool isDirectory() const { return directory; }
    // A FIFO, socket or device (or a link to one): its type bits; 0 otherwise.
    mode_t specialType() const { return special; }
    bool isSymLink() const { return symLink; }
    // Not writable by its owner.
    bool isReadOnly() { return statTarget() && !(target.st_mode & S_IWUSR); }
    // Folders count with size 0.
    qint64 size() { return !directory && statTarget() ? qint64(target.st_size) : 0; }
    // The entry's device and inode; false when they cannot be read.
    bool identity(dev_t &device, ino_t &inode) {
        if (!statTarget())
            return false;
        device = target.st_dev;
        inode = target.st_ino;
        return true;
    }
    // Why the folder could not be opened or read to its end; 0 when it could.
    int errorCode() const { return error; }

  private:
    bool take(const dirent64 *entry) {
        rawName = entry->d_name;
        nameDecoded = false;
        targetState = Unknown;
        symLink = false;
        if (rawName[0] == '.' && !isDots() && !attributes.testFlag(ffHidden))
            return false;
        if (mask && !matchesMask())
            return false;
        if (!classify(entry->d_type))
            return false;
        if (special != 0)
            return mask != nullptr;
        return !directory || attributes.testFlag(ffDirectory);
    }

    bool matchesMask() {
        const size_t length = std::strlen(rawName);
        const bool ascii = std::all_of(rawName, rawName + length,
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii)
            return mask->matches(QLatin1String(rawName, qsizetype(length)));
        return mask->matches(name());
    }

    // Sets directory, symLink and special; false for entries that cannot be
    // told.
    bool classify(unsigned char type) {
        special = 0;
        if (type == DT_UNKNOWN) {
            struct stat own;
            if (fstatat(fd, rawName, &own, AT_SYMLINK_NOFOLLOW) != 0)
                return false;
            type = IFTODT(own.st_mode);
        }
        if (type == DT_LNK) {
            symLink = true;
            directory = statTarget() && S_ISDIR(target.st_mode);
            if (targetState == Known && !S_ISDIR(target.st_mode) && !S_ISREG(target.st_mode))
                special = target.st_mode & S_IFMT;
            return true;
        }
        directory = type == DT_DIR;
        if (type != DT_DIR && type != DT_REG)
            special = DTTOIF(type);
        return true;
    }

    bool statTarget() {
        if (targetState == Unknown)
            targetState = fstatat(fd, rawName, &target, 0) == 0 ? Known : Failed;
        return targetState == Known;
    }

    int fd = -1;
    int error = 0;
    alignas(dirent64) char buffer[32 * 1024];
    size_t filled = 0;
    size_t position = 0;
    const TFileMask *mask;
    TAttrOptions attributes;
    const char *rawName = "";
    QString decodedName;
    bool nameDecoded = false;
    bool directory = false;
    bool symLink = false;
    mode_t special = 0;
    enum { Unknown, Known, Failed } targetState = Unknown;
    struct stat target {};
};

// ---------------------------------------------------------------------------
// ThhFindFile

struct ThhFindFile::ScanState {
    // A folder never entered: its cleaned path, and once it exists, which
    // folder on disk it is.
    struct SkippedFolder {
        QString path;
        QByteArray encodedPath;
        bool identified = false;
        dev_t device = 0;
        ino_t inode = 0;

        bool identify() {
            struct stat info {};
            if (!identified && ::stat(encodedPath.constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
                identified = true;
                device = info.st_dev;
                inode = info.st_ino;
            }
            return identified;
        }
    };

    QStringList includeWords; // lower-cased, non-empty
    QStringList excludeWords;
    // One per mask of the filter, in order.
    std::vector<std::optional<TFileMask>> masks;
    TAttrOptions listingAttributes;
    std::vector<SkippedFolder> skippedFolders;
    QCollator collator;
    MessagePump messages;

    // The user's locale order without regard to case; names equal that way
    // are ordered by their characters so that the order is always the same.
    bool less(QStringView a, QStringView b) const {
        const int order = collator.compare(a, b);
        return order != 0 ? order < 0 : a < b;
    }
};

namespace {

// A mask of the filter as the listing applies it; nullopt for a mask that
// lists nothing (empty, or with a set that is never closed).
std::optional<TFileMask> ListingMask(const QString &mask) {
    if (mask.isEmpty())
        return std::nullopt;
    try {
        // As in a directory search, "*.*" also matches names without a dot.
        return TFileMask(mask == QLatin1String("*.*") ? QStringLiteral("*") : mask);
    } catch (const QuillError &) {
        return std::nullopt;
    }
}

} // namespace

ThhFindFile::ThhFindFile(QObject *owner) : QObject(owner) {}

void ThhFindFile::Execute() {
    abortFlag = false;
    ScanState state;
    state.listingAttributes = Attributes;
    state.includeWords = LowerWords(IncludeWords);
    state.excludeWords = LowerWords(ExcludeWords);
    for (const QString &mask : SplitLines(Filter))
        state.masks.push_back(ListingMask(mask));
    for (const QString &folder : std::as_const(SkippedFolders)) {
        if (!folder.isEmpty())
            state.skippedFolders.push_back({QDir::cleanPath(folder), EncodeFileName(folder)});
    }
    state.collator.setCaseSensitivity(Qt::CaseInsensitive);
    ScanState *const outerScan = scan; // a handler may start another scan
    scan = &state;

    foundFiles.clear();
    totalSize = 0;
    folderCount = 0;
    fileCount = 0;

    struct ScanEnd {
        ThhFindFile *self;
        ScanState *outer;
        ~ScanEnd() { self->scan = outer; }
    } scanEnd{this, outerScan};

    if (BeforeExecute)
        BeforeExecute(this);
    if (!Directory.isEmpty()) {
        if (Recurse)
            walkFolders();
        else
            searchFolder(Directory);
    }
    if (AfterExecute)
        AfterExecute(this);
}

// A queue of pending folders. Sorted, the sub-folders of each folder go to
// the front and the whole queue is kept in name order, so the walk always
// continues with the alphabetically first pending folder (depth first);
// unsorted, they go to the end (level by level). Symbolic links to folders
// are not followed, so a link loop cannot trap the walk.
void ThhFindFile::walkFolders() {
    std::deque<QString> pending{WithTrailingSlash(Directory)};
    const auto less = [this](const QString &a, const QString &b) { return scan->less(a, b); };
    while (!pending.empty()) {
        const QString folder = WithTrailingSlash(pending.front());
        pending.pop_front();

        bool listed = true;
        QStringList subFolders = listSubFolders(folder, listed);
        if (Sorted)
            pending.insert(pending.begin(), subFolders.begin(), subFolders.end());
        else
            pending.insert(pending.end(), subFolders.begin(), subFolders.end());

        if (listed)
            searchFolder(folder);

        if (Sorted) {
            // The rest of the queue is sorted already: sorting the new front
            // and merging is sorting the whole queue.
            const auto newEnd = pending.begin() + subFolders.size();
            std::stable_sort(pending.begin(), newEnd, less);
            std::inplace_merge(pending.begin(), newEnd, pending.end(), less);
        }
        if (abortFlag)
            break;
    }
}

// listed is false when the folder could not be read (and was reported).
QStringList ThhFindFile::listSubFolders(const QString &folder, bool &listed) {
    QStringList accepted;
    Listing listing(folder, nullptr, scan->listingAttributes | ffDirectory);
    while (listing.next()) {
        if (AllFinding) {
            AllFinding(this, folder + listing.name(), abortFlag);
            if (abortFlag)
                break;
        }
        if (listing.isDirectory() && !listing.isDots() && !listing.isSymLink()) {
            const QString subFolder = folder + listing.name();
            if (!ContainsAny(QString(u'/' + subFolder + u'/').toLower(), scan->excludeWords) &&
                !isSkipped(subFolder, listing))
                accepted.append(subFolder);
        }
        scan->messages.processPendingMessages();
    }
    listed = listing.errorCode() == 0;
    if (!listed)
        reportFolderError(folder, listing.errorCode());
    return accepted;
}

bool ThhFindFile::isSkipped(const QString &subFolder, Listing &listing) const {
    if (scan->skippedFolders.empty())
        return false;
    const QString cleaned = QDir::cleanPath(subFolder);
    dev_t device = 0;
    ino_t inode = 0;
    bool identityRead = false;
    for (ScanState::SkippedFolder &skipped : scan->skippedFolders) {
        if (skipped.path == cleaned)
            return true;
        // A folder made during the scan (the first page written) is found then.
        if (!skipped.identify())
            continue;
        if (!identityRead && !listing.identity(device, inode))
            return false;
        identityRead = true;
        if (skipped.device == device && skipped.inode == inode)
            return true;
    }
    return false;
}

void ThhFindFile::reportFolderError(const QString &folder, int errorCode) {
    // A folder removed (or replaced by a file) since it was listed holds nothing to find.
    if (errorCode == ENOENT || errorCode == ENOTDIR || !OnFolderError)
        return;
    OnFolderError(this, WithTrailingSlash(folder), qt_error_string(errorCode));
}

void ThhFindFile::searchFolder(QString folder) {
    folder = WithTrailingSlash(folder);
    if (OnNewPath)
        OnNewPath(this, folder, abortFlag);
    if (abortFlag)
        return;

    const bool testWords = !scan->includeWords.isEmpty() || !scan->excludeWords.isEmpty();
    const QString lowerFolder = testWords ? folder.toLower() : QString();
    QStringList sortedPaths;
    for (size_t m = 0; m < scan->masks.size() && !abortFlag; ++m) {
        if (!scan->masks[m])
            continue;
        Listing listing(folder, &*scan->masks[m], scan->listingAttributes);
        while (listing.next()) {
            const QString path = folder + listing.name();
            if (AllFinding) {
                AllFinding(this, path, abortFlag);
                if (abortFlag)
                    break;
            }
            if (testWords && !passesWordTests(lowerFolder, listing.name())) {
                scan->messages.processPendingMessages();
                continue;
            }
            if (listing.isDots())
                continue;
            if (StrictRO && !Attributes.testFlag(ffReadOnly) && listing.isReadOnly())
                continue;
            if (listing.specialType() != 0) {
                if (OnNotRegularFile)
                    OnNotRegularFile(this, path, NotRegularFileReason(listing.specialType()));
                continue;
            }
            accept(path, listing, sortedPaths);
            if (abortFlag)
                break;
        }
        // Once per folder, not per mask.
        if (listing.errorCode() != 0) {
            reportFolderError(folder, listing.errorCode());
            break;
        }
    }
    if (Sorted)
        appendSorted(sortedPaths, folder.size());
}

bool ThhFindFile::passesWordTests(const QString &lowerFolder, const QString &name) const {
    const QString lowerPath = lowerFolder + name.toLower();
    if (!scan->includeWords.isEmpty() && !ContainsAny(lowerPath, scan->includeWords))
        return false;
    return !ContainsAny(lowerPath, scan->excludeWords);
}

void ThhFindFile::accept(const QString &path, Listing &listing, QStringList &sortedPaths) {
    // Read before Finding, whose handler may convert and then delete the file.
    const bool isFolder = listing.isDirectory();
    const qint64 size = listing.size();
    if (Finding)
        Finding(this, path, abortFlag);
    (Sorted ? sortedPaths : foundFiles).append(path);
    if (isFolder)
        ++folderCount;
    else
        ++fileCount;
    totalSize += size;
}

// All paths share the folder, so only the names after nameOffset are compared.
// Only identical paths are duplicates: "A.doc" and "a.doc" are two files here.
void ThhFindFile::appendSorted(QStringList &paths, qsizetype nameOffset) {
    std::sort(paths.begin(), paths.end(), [&](const QString &a, const QString &b) {
        return scan->less(QStringView(a).mid(nameOffset), QStringView(b).mid(nameOffset));
    });
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    foundFiles.append(paths);
}
