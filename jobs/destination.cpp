/*
 * Takes a destination spec line apart, composes one from a dialog's state or the command line, and
 * works out the output file name for a source file. SplitDestinationSpec does the parsing for
 * display, folder lookup and naming alike. BuildDestinationFileName gets a default name from
 * BuildDestinationBase and, if the spec has a pattern, keeps only its folder and puts the expanded
 * pattern behind it. Both may create folders on the way, so asking for a name can change the disk.
 */
#include "jobs/destination.h"

#include "jobs/namepattern.h"
#include "support/catalog.h"
#include "support/errors.h"
#include "support/filenames.h"
#include "support/markers.h"

#include <QDir>

#include <filesystem>

namespace {

// Up to and including the last "/"; empty when there is none.
QString FolderPart(const QString &path) {
    return path.left(path.lastIndexOf(u'/') + 1);
}

QString NamePart(const QString &path) {
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// From the last full stop of the name part, the full stop included.
QString ExtensionOf(const QString &path) {
    // A full stop in a folder name does not count: in "/a.b/c" it is at 2 and the last "/" at 4,
    // so the extension is empty. With neither present both are -1, and the result is empty too.
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot > path.lastIndexOf(u'/') ? path.mid(dot) : QString();
}

// Only the last extension is exchanged: "a.tar.gz" with ".htm" gives "a.tar.htm". An empty ext
// strips it.
QString WithExtension(const QString &path, const QString &ext) {
    return path.left(path.size() - ExtensionOf(path).size()) + ext;
}

QString WithTrailingSlash(const QString &folder) {
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// A relative folder counts from the current directory. An empty one would become that directory
// itself, so callers rule it out first.
QString ResolvedFolder(const QString &destDir) {
    if (destDir.startsWith(u'/'))
        return destDir;
    return WithTrailingSlash(QDir::currentPath()) + destDir;
}

// The sub-folders of the source file below the root, "" when it lies in the
// root itself; nullopt when the file is not below the root.
std::optional<QString> SubFolderBelowRoot(const QString &sourceFile, const QString &sourceRoot) {
    // The closing slash keeps the root "/docs" from matching in "/docs2/". For
    // "/docs/a/docs/x.doc" the result is "a/docs/".
    const QString root = WithTrailingSlash(sourceRoot);
    QString folder = FolderPart(sourceFile);
    const qsizetype at = folder.indexOf(root, 0, Qt::CaseInsensitive);
    if (at < 0)
        return std::nullopt;
    // Only the root's own occurrence goes: the same name may recur lower in
    // the tree (/docs/a/docs/x.doc).
    return folder.remove(at, root.size());
}

// The command line's page: a name in double quotes, taken as it stands.
bool IsQuotedName(const QString &pattern) {
    // Exactly two quotes means that one quoted piece makes up the whole pattern; "a"yyyy"b" has
    // four and is an ordinary pattern.
    return pattern.size() >= 2 && pattern.startsWith(u'"') && pattern.endsWith(u'"') &&
           pattern.count(u'"') == 2;
}

// Whether the name keeps its extension: the format's own does, and a quoted
// name may also end in the other extension of HTML pages (".html" for ".htm").
bool KeepsExtension(const QString &name, const QString &ext, bool quoted) {
    const QString found = ExtensionOf(name);
    if (found.compare(ext, Qt::CaseInsensitive) == 0)
        return true;
    return quoted && ext.compare(u".htm", Qt::CaseInsensitive) == 0 &&
           found.compare(u".html", Qt::CaseInsensitive) == 0;
}

QString TrimmedLeft(const QString &text) {
    qsizetype start = 0;
    while (start < text.size() && text[start] <= u' ')
        ++start;
    return text.mid(start);
}

} // namespace

QString SameFilePathMarker() {
    return QString::fromLatin1(N_("Same File Path"));
}

QString SameFileTreeMarker() {
    return QString::fromLatin1(N_("[With Same File Tree]"));
}

QString SpecifiedFileMarker() {
    return QString::fromLatin1(N_("[Specified File]"));
}

void SplitDestinationSpec(const QString &spec, QString &base, QString &pattern, bool &sameTree) {
    qsizetype markerLength = 0;
    // The name pattern is cut off first, so the same-tree marker is looked for in the folder part
    // only. The length comes from FindMarker because a marker in another language may be longer or
    // shorter than the English one. "[With Same File Tree]/out[Specified File]*-yy" gives the base
    // "/out", the pattern "*-yy" and sameTree true.
    const qsizetype patternAt = FindMarker(spec, SpecifiedFileMarker(), &markerLength);
    pattern = patternAt < 0 ? QString() : spec.mid(patternAt + markerLength);
    base = patternAt < 0 ? spec : spec.left(patternAt);
    qsizetype treeLength = 0;
    sameTree = FindMarker(base, SameFileTreeMarker(), &treeLength) >= 0;
    if (sameTree)
        base.remove(0, treeLength);
}

bool IsSameFilePath(const QString &base) {
    return IsMarker(base, SameFilePathMarker());
}

QString ShownDestinationSpec(const QString &spec) {
    QString base;
    QString pattern;
    bool sameTree = false;
    SplitDestinationSpec(spec, base, pattern, sameTree);
    QString shown = IsSameFilePath(base)
                        ? Msg(SameFilePathMarker())
                        : (sameTree ? Msg(SameFileTreeMarker()) : QString()) + base;
    // Asks for the marker, not for a non-empty pattern, so a spec that ends in the marker is still
    // shown with it.
    if (FindMarker(spec, SpecifiedFileMarker()) >= 0)
        shown += Msg(SpecifiedFileMarker()) + pattern;
    return shown;
}

QString ComposeDestinationSpec(const TDestinationChoice &choice) {
    QString spec;
    if (choice.sameFilePath)
        spec = SameFilePathMarker();
    if (choice.appointedFilePath)
        spec = choice.sameTree ? SameFileTreeMarker() + choice.destPath : choice.destPath;
    // Only leading blanks and control characters go. A lone "*" stands for the source's name,
    // which is used without a pattern anyway, so it is not stored.
    const QString pattern = TrimmedLeft(choice.pattern);
    if (!pattern.isEmpty() && pattern != u"*")
        spec += SpecifiedFileMarker() + pattern;
    return spec;
}

QString ComposeCommandLineDestinationSpec(const std::optional<QString> &destFolder,
                                          const std::optional<QString> &destFilePath) {
    // The file path wins over the folder: "/out/x.html" becomes "/out/" and the marker, followed
    // by "x.html" in quotes.
    if (destFilePath && !destFilePath->isEmpty()) {
        return FolderPart(*destFilePath) + SpecifiedFileMarker() + u'"' + NamePart(*destFilePath) +
               u'"';
    }
    return destFolder ? *destFolder : SameFilePathMarker();
}

QString DestinationFolderOf(const QString &spec) {
    QString base;
    QString pattern;
    bool sameTree = false;
    SplitDestinationSpec(spec, base, pattern, sameTree);
    if (base.isEmpty() || IsSameFilePath(base))
        return {};
    return WithTrailingSlash(ResolvedFolder(base));
}

bool IsBelowFolder(const QString &path, const QString &folder) {
    const auto below = [](const QString &inner, const QString &outer) {
        // With the slash added, "/ab" is not below "/a". The size test excludes the folder itself
        // when it is written with its slash.
        const QString prefix = WithTrailingSlash(outer);
        return !inner.isEmpty() && !outer.isEmpty() && inner.startsWith(prefix) &&
               inner.size() > prefix.size();
    };
    if (below(QDir::cleanPath(path), QDir::cleanPath(folder)))
        return true;
    // Resolves symbolic links, which the comparison of cleaned names cannot see. A path that
    // cannot be resolved yields an empty name, and below answers false for that.
    const auto canonical = [](const QString &name) {
        std::error_code error;
        const std::filesystem::path real = std::filesystem::canonical(SystemPath(name), error);
        return error ? QString() : FromSystemPath(real);
    };
    return below(canonical(path), canonical(folder));
}

bool ForceDestinationFolder(const QString &folder) {
    if (folder.isEmpty())
        throw QuillError(Msg("Unable to create directory"));
    QString path = folder;
    if (path.endsWith(u'/'))
        path.chop(1);
    // Ends the recursion: at the file system root, whose only slash was just chopped, or at the
    // first level that exists.
    if (path.isEmpty() || TFileStatus(path).isDir() || FolderPart(path) == path)
        return true;
    // Parents come first: for "/a/b/c" with only "/a" present, "/a/b" is made and then "/a/b/c". A
    // parent that is refused stops the levels below it.
    return ForceDestinationFolder(FolderPart(path)) && MakeFolder(path);
}

QString BuildDestinationBase(const QString &sourceFile, bool sameFilePath, const QString &destDir,
                             const QString &sourceRoot, const QString &ext, QString *problem) {
    if (sameFilePath)
        return WithExtension(sourceFile, ext);
    if (destDir.isEmpty())
        return {};
    QString folder = WithTrailingSlash(ResolvedFolder(destDir));
    // A non-empty root asks for the tree: "/docs/a/x.doc" with root "/docs", destination "/out"
    // and ext ".htm" gives "/out/a/x.htm".
    if (!sourceRoot.isEmpty()) {
        const std::optional<QString> subFolder = SubFolderBelowRoot(sourceFile, sourceRoot);
        if (!subFolder) {
            if (problem)
                *problem = Msg("Error, Cann't get same file tree!");
            return {};
        }
        folder += *subFolder;
    }
    ForceDestinationFolder(folder);
    return folder + WithExtension(NamePart(sourceFile), ext);
}

QString BuildDestinationFileName(const QString &sourceFile, const QString &spec, const QString &ext,
                                 const QString &sourceRoot, QString *problem) {
    QString base;
    QString pattern;
    bool sameTree = false;
    // sameTree is only a by-product here; whether the tree is reproduced depends on sourceRoot.
    SplitDestinationSpec(spec, base, pattern, sameTree);

    const QString dest0 =
        BuildDestinationBase(sourceFile, IsSameFilePath(base), base, sourceRoot, ext, problem);
    if (pattern.isEmpty())
        return dest0;

    // The pattern is expanded before the source's name goes in, so that letters of that name are
    // not read as date or time fields.
    QString expanded = FormatNamePattern(pattern, NameClockNow());
    expanded.replace(u'*', WithExtension(NamePart(sourceFile), QString()));
    QString result = FolderPart(dest0) + expanded;
    // An ending that is not the format's is kept as part of the name: "report.v2" with ".htm"
    // becomes "report.v2.htm".
    if (!KeepsExtension(expanded, ext, IsQuotedName(pattern)))
        result += ext;
    // The expansion may hold slashes of its own: "sub/x" behind "/out/" needs "/out/sub/", which
    // BuildDestinationBase did not create.
    ForceDestinationFolder(FolderPart(result));
    return result;
}

QString PreviewNamePattern(const QString &text) {
    // No source file is at hand for a preview, so a lone "*" is described in words.
    if (text == u"*")
        return Msg("=the file name without file extension");
    return u'=' + FormatNamePattern(text.isEmpty() ? QStringLiteral("c") : text, NameClockNow());
}

QStringList NamePatternPresets() {
    return {"*",
            "mmddyy*",
            "*mmddyy",
            "mmddyyyy*",
            "*mmddyyyy",
            "*mm_dd_yyyy",
            R"("dir1"/yyyy/mm/dd/*-hh-nn-ss)"};
}
