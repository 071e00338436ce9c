#include "engine/enginefiles.h"

#include "support/messagebox.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {
void WriteFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.write(bytes);
}

QByteArray ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Marks a file immutable, so that not even root may delete it.
bool SetImmutable(const QString &path, bool on) {
    return QProcess::execute("chattr", {on ? "+i" : "-i", path}) == 0;
}
} // namespace

class TestEngineFiles : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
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
        QVERIFY(QFile::setPermissions(root + "/deep/er", QFile::ReadOwner | QFile::ExeOwner));
    }

  private slots:
    void init() {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        shownMessages.clear();
        SetMessageShower([this](const QString &text) { shownMessages << text; });
    }
    void cleanup() {
        if (!immutableFile.isEmpty())
            SetImmutable(immutableFile, false);
        immutableFile.clear();
        SetEngineShuttingDown(false);
        SetMessageShower({});
        tmp.reset();
    }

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
        QVERIFY(!QFileInfo(pathOf("a_files")).isSymLink());
        QCOMPARE(ReadFile(pathOf("outside/keep.txt")), QByteArray("keep"));
    }

    void deleteFolderTreeOfNoFolder_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << "missing";
        QTest::newRow("a file") << "plain.htm";
        QTest::newRow("link to a file") << "file-link";
    }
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
        immutableFile = root + "/sub/locked.png";
        if (!SetImmutable(immutableFile, true)) {
            immutableFile.clear();
            QSKIP("chattr +i is not available here");
        }
        QString problem;
        QVERIFY(!DeleteFolderTree(root, &problem));
        QVERIFY(QFileInfo::exists(immutableFile));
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

    void tempFolderPathFollowsTmpdir() {
        const QByteArray saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(tmp->path()));
        QCOMPARE(TempFolderPath(), tmp->path() + "/");
        qputenv("TMPDIR", saved);
    }
};

QTEST_GUILESS_MAIN(TestEngineFiles)
#include "test_enginefiles.moc"
