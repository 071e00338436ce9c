/*
 * Exercises the engine's file helpers on real files: copying, deleting a folder tree, replacing a
 * file in one go, measuring free room, and telling a cut picture from a whole one. Qt Test calls
 * init before and cleanup after each test, so a test starts with an empty temporary folder and a
 * message hook that records texts instead of showing them. The builders at the top make pictures
 * of an exact byte length, because the length decides whether a missing end counts as a cut. Cases
 * that need a tiny disk or an undeletable file are skipped where the system does not allow them.
 */
#include "engine/enginefiles.h"

#include "support/messagebox.h"
#include "tests/common/smalltmpfs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {
// Creates missing parent folders, so tests can name nested paths directly. The QFile closes as it
// leaves scope, which flushes the bytes before the caller looks at the path.
void WriteFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.write(bytes);
}

// A file that cannot be opened reads as empty, so a comparison with non-empty text also proves
// that the file exists.
QByteArray ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The folder's entries that a write left behind under a scratch name.
QStringList ScratchFilesIn(const QString &folder) {
    return QDir(folder).entryList({"~quillmark-*"}, QDir::AllEntries | QDir::Hidden);
}

// Puts the highest byte first: 22 in 2 bytes is shifted by 8 and then by 0, giving 00 16 in hex.
// Bits above the asked width are dropped, so the value must fit.
QByteArray BigEndian(quint32 value, int bytes) {
    QByteArray out;
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out += char((value >> shift) & 0xFF);
    return out;
}

// Pictures of `size` bytes as their formats lay them out (the picture data
// itself is filler): a PNG of chunks, a JPEG with a thumbnail's end marker in
// its first segment and a scan with stuffed bytes and a restart, a GIF with a
// colour table, an extension and an image.
QByteArray Png(int size) {
    QByteArray png = "\x89PNG\r\n\x1A\n";
    png += BigEndian(13, 4) + "IHDR" + QByteArray(13, '\1') + "crc!";
    // Signature and header chunk take 8 + 25 = 33 bytes. The two 12s are the length, type and
    // checksum fields of the data chunk and the end chunk, so a size of 3000 leaves 2943 bytes of
    // data. A size below 57 would make this negative.
    const int data = size - png.size() - 12 - 12;
    png += BigEndian(quint32(data), 4) + "IDAT" + QByteArray(data, '\x7F') + "crc!";
    return png + BigEndian(0, 4) + "IEND" + "crc!";
}

QByteArray Jpeg(int size) {
    QByteArray jpeg = "\xFF\xD8";
    const QByteArray thumbnail = "\xFF\xD8 small picture \xFF\xD9";
    // The length field counts its own two bytes but not the marker, so the 19 bytes of the
    // thumbnail give 21. The thumbnail's FF D9 lies within the first 512 bytes, so a mere search
    // for that marker would take a cut picture for a whole one.
    jpeg += "\xFF\xE1" + BigEndian(quint32(thumbnail.size() + 2), 2) + thumbnail;
    jpeg += "\xFF\xDA" + BigEndian(8, 2) + QByteArray(6, '\3');
    // The length is passed because the literal holds a zero byte, at which a plain C string would
    // end.
    const QByteArray coded("\x12\xFF\x00\x34\xFF\xD0\x56", 7);
    while (jpeg.size() + coded.size() + 2 <= size)
        jpeg += coded;
    // The loop leaves 0 to 6 bytes to fill before the end marker. For 3000 it stops at 2996, so
    // two bytes of filler and the marker complete the size.
    jpeg += QByteArray(size - jpeg.size() - 2, '\x11');
    return jpeg + "\xFF\xD9";
}

QByteArray Gif(int size) {
    QByteArray gif = "GIF89a";
    gif += QByteArray("\x10\x00\x10\x00\x80\x00\x00", 7) + QByteArray(6, '\x20');
    gif += QByteArray("\x21\xF9\x04\x01\x00\x00\x00\x00", 8);
    gif += QByteArray("\x2C\x00\x00\x00\x00\x10\x00\x10\x00\x00\x02", 11);
    // Data sub-blocks of up to 255 bytes, each after its length.
    for (int left = size - int(gif.size()) - 2; left > 0;) {
        // One byte of the remainder goes to the length. For 3000, the headers take 38 and the
        // ending 2, so 2960 are left: eleven blocks of 255 and one of 143, each with its length
        // byte. A remainder of 1 would give a block of 0, which ends GIF data early, so such sizes
        // must not be asked for.
        const int block = std::min(left - 1, 255);
        Q_ASSERT(block > 0);
        gif += char(block) + QByteArray(block, '\x55');
        left -= block + 1;
    }
    return gif + QByteArray("\x00;", 2);
}

// Marks a file immutable, so that not even root may delete it.
bool SetImmutable(const QString &path, bool on) {
    // execute waits for chattr and returns its exit code, or a negative value if the program
    // cannot be started, so a missing tool and a refused change both come back as false.
    return QProcess::execute("chattr", {on ? "+i" : "-i", path}) == 0;
}
} // namespace

class TestEngineFiles : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    // Filled by the hook set in init. The deletion tests expect it to stay empty: a failure is
    // told by the return value and the problem text, not by a message box.
    QStringList shownMessages;
    QString immutableFile;

    QString pathOf(const QString &name) const { return tmp->filePath(name); }

    // A tree with hidden entries, a read-only folder and links out of it.
    void buildTree(const QString &root) {
        WriteFile(root + "/page.htm", "<html>");
        WriteFile(root + "/.hidden", "h");
        WriteFile(root + "/.thumbs/pic.png", "p");
        WriteFile(root + "/deep/er/image001.gif", "g");
        WriteFile(pathOf("outside/keep.txt"), "keep");
        QVERIFY(QFile::link(pathOf("outside"), root + "/deep/folder-link"));
        QVERIFY(QFile::link(pathOf("outside/keep.txt"), root + "/file-link"));
        QVERIFY(QFile::link(pathOf("nowhere"), root + "/dangling-link"));
        // Without write permission on the folder an ordinary user cannot unlink the image in it,
        // so the deletion has to get past this. It comes last because WriteFile could no longer
        // create the image afterwards.
        QVERIFY(QFile::setPermissions(root + "/deep/er", QFile::ReadOwner | QFile::ExeOwner));
    }

  private slots:
    void init() {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        shownMessages.clear();
        SetMessageShower([this](const QString &text) { shownMessages << text; });
    }
    // Runs after failed and skipped tests too, which is why the immutable flag is cleared here.
    // That must happen before tmp.reset(), since the temporary folder could not delete a file that
    // is still immutable.
    void cleanup() {
        if (!immutableFile.isEmpty())
            SetImmutable(immutableFile, false);
        immutableFile.clear();
        SetEngineShuttingDown(false);
        SetMessageShower({});
        tmp.reset();
    }

    // Brackets are wildcard characters in file patterns, so both names must be taken literally.
    // The second copy puts 12 bytes over 25; a tail of the old content would show in the
    // comparison.
    void copyFileWithRetryCopiesAndReplaces() {
        WriteFile(pathOf("a[1].doc"), "source bytes");
        QVERIFY(CopyFileWithRetry(pathOf("a[1].doc"), pathOf("a(1).doc")));
        QCOMPARE(ReadFile(pathOf("a(1).doc")), QByteArray("source bytes"));

        WriteFile(pathOf("old.doc"), "a much longer old content");
        QVERIFY(CopyFileWithRetry(pathOf("a[1].doc"), pathOf("old.doc")));
        QCOMPARE(ReadFile(pathOf("old.doc")), QByteArray("source bytes"));
    }

    void copyFileWithRetryFailsAtOnceOnOtherErrors() {
        QVERIFY(!CopyFileWithRetry(pathOf("missing.doc"), pathOf("copy.doc")));
        QVERIFY(!QFileInfo::exists(pathOf("copy.doc")));
        WriteFile(pathOf("a.doc"), "x");
        QVERIFY(!CopyFileWithRetry(pathOf("a.doc"), pathOf("no/such/folder/a.doc")));
    }

    void deleteFolderTreeRemovesEverythingButFollowsNoLink() {
        const QString root = pathOf("a_files");
        buildTree(root);
        const QString currentBefore = QDir::currentPath();

        QVERIFY(DeleteFolderTree(root));
        QVERIFY(!QFileInfo(root).exists());
        QCOMPARE(ReadFile(pathOf("outside/keep.txt")), QByteArray("keep"));
        // A deletion that changed into the folders on its way could leave the process in another
        // current folder and break relative paths used later.
        QCOMPARE(QDir::currentPath(), currentBefore);
        QCOMPARE(shownMessages, QStringList());
    }

    void deleteFolderTreeAcceptsTrailingSeparator() {
        WriteFile(pathOf("a.files/x.png"), "x");
        QVERIFY(DeleteFolderTree(pathOf("a.files/")));
        QVERIFY(!QFileInfo::exists(pathOf("a.files")));
    }

    void deleteFolderTreeRemovesLinkToFolderAsLink() {
        WriteFile(pathOf("outside/keep.txt"), "keep");
        QVERIFY(QFile::link(pathOf("outside"), pathOf("a_files")));
        QVERIFY(DeleteFolderTree(pathOf("a_files")));
        // exists() follows links and would also be false for a link whose target had been deleted,
        // while isSymLink() looks at the entry itself.
        QVERIFY(!QFileInfo(pathOf("a_files")).isSymLink());
        QCOMPARE(ReadFile(pathOf("outside/keep.txt")), QByteArray("keep"));
    }

    void deleteFolderTreeOfNoFolder_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << "missing";
        QTest::newRow("a file") << "plain.htm";
        QTest::newRow("link to a file") << "file-link";
    }
    // False with an empty problem text means that there was no folder to delete, as opposed to a
    // deletion that failed. A link to a file stays, unlike the link to a folder in the test above.
    void deleteFolderTreeOfNoFolder() {
        QFETCH(QString, name);
        WriteFile(pathOf("plain.htm"), "p");
        QVERIFY(QFile::link(pathOf("plain.htm"), pathOf("file-link")));
        QString problem;
        QVERIFY(!DeleteFolderTree(pathOf(name), &problem));
        QVERIFY(QFileInfo::exists(pathOf("plain.htm")));
        QVERIFY(QFileInfo(pathOf("file-link")).isSymLink());
        QCOMPARE(problem, QString());
        QCOMPARE(shownMessages, QStringList());
    }

    void deleteFolderTreeStopsAtEntryThatCannotBeRemoved() {
        const QString root = pathOf("a_files");
        WriteFile(root + "/sub/locked.png", "l");
        // Noted before the flag is set, so that cleanup undoes it however the test ends.
        immutableFile = root + "/sub/locked.png";
        if (!SetImmutable(immutableFile, true)) {
            immutableFile.clear();
            QSKIP("chattr +i is not available here");
        }
        QString problem;
        QVERIFY(!DeleteFolderTree(root, &problem));
        QVERIFY(QFileInfo::exists(immutableFile));
        // The first line names the folder the caller asked for, not the nested file that stopped
        // the deletion; the system's reason follows on the second.
        QCOMPARE(problem, root + "\n" + "Operation not permitted");
        QCOMPARE(shownMessages, QStringList());
    }

    void deleteFolderTreeStopsWhenShuttingDown() {
        const QString root = pathOf("a_files");
        WriteFile(root + "/one.png", "1");
        SetEngineShuttingDown(true);
        QVERIFY(IsEngineShuttingDown());
        QString problem;
        QVERIFY(!DeleteFolderTree(root, &problem));
        QVERIFY(QFileInfo::exists(root + "/one.png"));
        QVERIFY2(problem.startsWith(root + "\n"), qPrintable(problem));
        QCOMPARE(shownMessages, QStringList());
    }

    // ------------------------------------------------------------ writing whole

    // A file is replaced whole, under a scratch name that fits beside a
    // name of any length and is gone afterwards; a link in its place is
    // replaced, the file it names stays.
    void writeFileWholeReplacesTheFile_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("before"); // "": no file; "link": a link to another file
        QTest::newRow("new file") << "page.htm"
                                  << "";
        QTest::newRow("over an older page") << "page.htm"
                                            << "older page";
        // 251 letters and .htm make 255 bytes, the usual limit for a name on Linux, so a scratch
        // name made by adding to this one would be refused.
        QTest::newRow("name of 255 bytes") << QString(251, u'p') + ".htm"
                                           << "older page";
        QTest::newRow("over a link") << "page.htm"
                                     << "link";
    }
    void writeFileWholeReplacesTheFile() {
        QFETCH(QString, name);
        QFETCH(QString, before);
        const QString path = pathOf("out/" + name);
        // The rows for a new file and for a link have not created the folder yet, and
        // WriteFileWhole fails when it is missing.
        QDir().mkpath(pathOf("out"));
        if (before == "link") {
            WriteFile(pathOf("other.htm"), "other file");
            QVERIFY(QFile::link(pathOf("other.htm"), path));
        } else if (!before.isEmpty()) {
            WriteFile(path, before.toUtf8());
        }
        const QByteArray page = "<html>" + QByteArray(100000, 'x') + "</html>";
        QString errorText;
        QVERIFY2(WriteFileWhole(path, page, errorText), qPrintable(errorText));
        QCOMPARE(errorText, QString());
        QCOMPARE(ReadFile(path), page);
        // ReadFile follows links, so the content alone would also match if the page had been
        // written through the link into other.htm.
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(ScratchFilesIn(pathOf("out")), QStringList());
        if (before == "link")
            QCOMPARE(ReadFile(pathOf("other.htm")), QByteArray("other file"));
    }

    // A write the file system refuses fails with the system's reason and
    // leaves the older file as it was and no scratch file; the room found
    // again, the same write succeeds.
    void writeFileWholeOnAFullFileSystemKeepsTheOlderFile() {
        TSmallTmpfs disk;
        QString why;
        if (!disk.MountOn(pathOf("disk"), why, "1m"))
            QSKIP(qPrintable(why));
        const QString path = disk.FilePath("page.htm");
        // The older page goes in before Fill takes the room; the 65549 bytes of the new page then
        // no longer fit.
        WriteFile(path, "older page");
        QVERIFY2(disk.Fill(why), qPrintable(why));
        const QByteArray page = "<html>" + QByteArray(65536, 'x') + "</html>";
        QString errorText;
        QVERIFY(!WriteFileWhole(path, page, errorText));
        QCOMPARE(errorText, "Cannot write file \"" + path + "\". No space left on device");
        QCOMPARE(ReadFile(path), QByteArray("older page"));
        QCOMPARE(ScratchFilesIn(disk.Path()), QStringList());

        QVERIFY(disk.Unfill());
        QVERIFY2(WriteFileWhole(path, page, errorText), qPrintable(errorText));
        QCOMPARE(ReadFile(path), page);
    }

    // Here the file cannot even be created, whereas on the full disk its bytes cannot be written,
    // and the two errors are worded apart. Both name the wanted path, not the scratch name.
    void writeFileWholeInAFolderThatIsGone() {
        const QString path = pathOf("gone/page.htm");
        QString errorText;
        QVERIFY(!WriteFileWhole(path, "<html></html>", errorText));
        QCOMPARE(errorText, "Cannot create file \"" + path + "\". No such file or directory");
    }

    // The room for a file is found by reserving it; what was reserved is
    // given back at once.
    void roomProblemTellsAFullFileSystem() {
        TSmallTmpfs disk;
        QString why;
        if (!disk.MountOn(pathOf("disk"), why, "4m"))
            QSKIP(qPrintable(why));
        // An empty result means there is room. Of the 4 MiB disk, 1 MiB can be had and 8 MiB
        // cannot; after the partial fill 1 MiB is refused while 64 KiB still fits.
        QCOMPARE(RoomProblem(disk.Path(), 1024 * 1024), QString());
        QCOMPARE(RoomProblem(disk.Path(), 8 * 1024 * 1024), QString("No space left on device"));
        QVERIFY2(disk.Fill(why, 512 * 1024), qPrintable(why));
        QCOMPARE(RoomProblem(disk.Path(), 1024 * 1024), QString("No space left on device"));
        QCOMPARE(RoomProblem(disk.Path(), 64 * 1024), QString());
        QCOMPARE(QDir(disk.Path()).entryList(QDir::Files), QStringList{"fill"});
    }

    // A picture cut short where a full file system cuts writes (at a whole
    // number of disk blocks) is told from a whole one; one that misses its
    // end at another length came that way.
    void wholePictures_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("whole");
        for (const auto &[kind, picture] :
             {std::pair{"PNG", Png(3000)}, std::pair{"JPEG", Jpeg(3000)},
              std::pair{"GIF", Gif(3000)}}) {
            QTest::addRow("%s", kind) << picture << true;
            QTest::addRow("%s with bytes after its end", kind) << picture + "trailing" << true;
            // 1024 and 512 are multiples of 512 and count as cuts by a full disk; 1000 is not, so
            // the same missing end is accepted there. The rows of 2048 bytes are whole blocks too,
            // but pass because their end is in place.
            QTest::addRow("%s cut at a block", kind) << picture.left(1024) << false;
            QTest::addRow("%s cut at the first block", kind) << picture.left(512) << false;
            QTest::addRow("%s cut elsewhere", kind) << picture.left(1000) << true;
        }
        QTest::newRow("PNG of whole blocks") << Png(2048) << true;
        QTest::newRow("JPEG of whole blocks") << Jpeg(2048) << true;
        QTest::newRow("GIF of whole blocks") << Gif(2048) << true;
        QTest::newRow("empty") << QByteArray() << false;
        // An unknown format has no end that could be looked for, so even a whole number of blocks
        // passes.
        QTest::newRow("another kind") << QByteArray(1024, '<') << true;
    }
    void wholePictures() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, whole);
        WriteFile(pathOf("picture"), bytes);
        QCOMPARE(IsWholePicture(pathOf("picture")), whole);
    }

    // The environment belongs to the whole process, so the old value is put back after the
    // comparison. The result must end in a slash, so that a file name can be appended directly.
    void tempFolderPathFollowsTmpdir() {
        const QByteArray saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(tmp->path()));
        QCOMPARE(TempFolderPath(), tmp->path() + "/");
        qputenv("TMPDIR", saved);
    }
};

QTEST_GUILESS_MAIN(TestEngineFiles)
#include "test_enginefiles.moc"
