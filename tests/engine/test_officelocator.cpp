// The office found at run time: the configured path, then `soffice` on PATH
// with its links followed, then the usual folders; fake offices are folders
// with an executable "soffice".

#include "engine/officelocator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Anchors the relative names of a test row at the base folder. Absolute paths stay as they are,
// and so does the text "soffice on PATH": it is an entry in FindOffice's search report and no
// path, so "usr-lib/program/" gains the base in front while that entry is compared word for word.
QStringList prefixed(const QString &base, const QStringList &paths) {
    QStringList result;
    for (const QString &path : paths)
        result << (path.startsWith(u'/') || path == "soffice on PATH" ? path : base + '/' + path);
    return result;
}
} // namespace

class TestOfficeLocator : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString root; // the test folder with its links resolved, as found offices are named

    QString at(const QString &relative) const { return root + '/' + relative; }

    // Makes the parent folders first, since QFile::open does not create them. A QVERIFY in here
    // returns from this helper alone: the test is marked as failed, but the caller's next line
    // still runs.
    void makeFile(const QString &relative, bool executable, const QByteArray &content = "") {
        QDir().mkpath(QFileInfo(at(relative)).path());
        QFile file(at(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        if (executable)
            QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        // The folder is checked before this, as canonicalFilePath gives an empty string for a path
        // that does not exist, and every name built by at() would then start at the file system's
        // root.
        root = QFileInfo(dir.path()).canonicalFilePath();
    }
    // Runs before every data row, so no office or link of one row is found by the next.
    // removeRecursively takes the folder itself away too, hence the mkpath after it.
    void init() { QVERIFY(QDir(root).removeRecursively() && QDir().mkpath(root)); }

    void findsTheOffice_data() {
        QTest::addColumn<QString>("configured");  // relative to the test folder; "" none
        QTest::addColumn<QStringList>("path");    // PATH's folders
        QTest::addColumn<QStringList>("roots");
        QTest::addColumn<QStringList>("offices"); // program folders holding an executable soffice
        QTest::addColumn<QStringList>("links");   // "link=target": symbolic links to make
        QTest::addColumn<QString>("expected");    // program folder; "" none
        QTest::addColumn<QStringList>("searched");

        const QStringList roots{"usr-lib", "opt-new", "opt-old"};
        // Both the setting and PATH lead to a working office here, so just the order of the search
        // can give "mine/program/". The search list ends with the hit: neither PATH nor a root is
        // reported.
        QTest::newRow("the configured office folder, before PATH")
            << "mine" << QStringList{"bin"} << roots
            << QStringList{"mine/program", "opt-new/program"}
            << QStringList{"bin/soffice=opt-new/program/soffice"} << "mine/program/"
            << QStringList{"mine/program/"};
        // A configured folder is tried with "program/" added first and as it stands second, which
        // is why a setting that already names the program folder reports "mine/program/program/"
        // before the hit.
        QTest::newRow("the configured program folder")
            << "mine/program" << QStringList{} << roots << QStringList{"mine/program"}
            << QStringList{} << "mine/program/"
            << QStringList{"mine/program/program/", "mine/program/"};
        // The link on PATH would give a working office, yet the result is empty and two places are
        // reported: once a folder is configured, the search does not go on to PATH or the roots.
        QTest::newRow("a configured folder without an office is not passed over")
            << "empty" << QStringList{"bin"} << roots << QStringList{"opt-new/program"}
            << QStringList{"bin/soffice=opt-new/program/soffice"} << ""
            << QStringList{"empty/program/", "empty/"};
        // Two links in a row have to be followed, bin/soffice to link/soffice to the real file.
        // The office in usr-lib is there to show that PATH comes before the roots.
        QTest::newRow("soffice on PATH, its links followed to the program folder")
            << "" << QStringList{"nothing", "bin"} << roots
            << QStringList{"usr-lib/program", "elsewhere/office/program"}
            << QStringList{"bin/soffice=link/soffice", "link/soffice=elsewhere/office/program/soffice"}
            << "elsewhere/office/program/" << QStringList{"soffice on PATH"};
        // The office in opt-old is not reached: the roots are tried in their order and the list of
        // searched folders ends at the first hit.
        QTest::newRow("no soffice on PATH: the first root holding an office")
            << "" << QStringList{"bin"} << roots << QStringList{"opt-new/program", "opt-old/program"}
            << QStringList{} << "opt-new/program/"
            << QStringList{"soffice on PATH", "usr-lib/program/", "opt-new/program/"};
        QTest::newRow("a dangling link on PATH is passed over")
            << "" << QStringList{"bin"} << roots << QStringList{"opt-old/program"}
            << QStringList{"bin/soffice=gone/soffice"} << "opt-old/program/"
            << QStringList{"soffice on PATH", "usr-lib/program/", "opt-new/program/",
                           "opt-old/program/"};
        // "soffice on PATH" is reported even though PATH is empty in this row.
        QTest::newRow("no office anywhere")
            << "" << QStringList{} << roots << QStringList{} << QStringList{} << ""
            << QStringList{"soffice on PATH", "usr-lib/program/", "opt-new/program/",
                           "opt-old/program/"};
    }
    void findsTheOffice() {
        QFETCH(QString, configured);
        QFETCH(QStringList, path);
        QFETCH(QStringList, roots);
        QFETCH(QStringList, offices);
        QFETCH(QStringList, links);
        QFETCH(QString, expected);
        QFETCH(QStringList, searched);
        for (const QString &office : offices)
            makeFile(office + "/soffice", true);
        // Each entry is split at its first "=": "bin/soffice=gone/soffice" makes bin/soffice point
        // to gone/soffice. The target is given as an absolute path, because a relative one would
        // be resolved from the link's own folder.
        for (const QString &link : links) {
            const QString name = at(link.section('=', 0, 0));
            QDir().mkpath(QFileInfo(name).path());
            QVERIFY(QFile::link(at(link.section('=', 1)), name));
        }
        // An empty setting has to stay empty. at("") would give the test folder with a slash,
        // which counts as a configured folder and would end the search before PATH.
        const OfficeSearch search{configured.isEmpty() ? QString() : at(configured),
                                  prefixed(root, path).join(':'),
                                  prefixed(root, roots)};
        const OfficeLocation location = FindOffice(search);
        QCOMPARE(location.programFolder, expected.isEmpty() ? QString() : at(expected));
        QCOMPARE(location.searched, prefixed(root, searched));
        QCOMPARE(location.found(), !expected.isEmpty());
    }

    // Only an executable soffice marks an office.
    void aPlainFileIsNoOffice() {
        makeFile("bin/soffice", false);
        makeFile("root/program/soffice", false);
        // The same plain file lies on PATH and in a root, so both ways of finding an office are
        // checked for the executable bit. "root" is a folder inside the test folder here, not the
        // member.
        const OfficeLocation location = FindOffice({{}, at("bin"), {at("root")}});
        QVERIFY(!location.found());
        QCOMPARE(location.notFoundMessage(),
                 "LibreOffice was not found (looked in: soffice on PATH, " + at("root/program/") +
                     ")");
    }

    // Versions are ordered as numbers: as text, 7.6 would come before 7.10 and both before 24.2.
    // The folder without a version comes last, "other" is left out, and /usr/lib/libreoffice leads
    // the list whatever the given folder holds.
    void standardRootsAreNewestFirst() {
        for (const QString &name : {"libreoffice7.6", "libreoffice24.2", "libreoffice7.10",
                                    "libreoffice", "other"})
            QVERIFY(QDir().mkpath(at("opt/" + name)));
        makeFile("opt/libreoffice25.2", false); // a file, not an office folder
        QCOMPARE(StandardOfficeRoots(at("opt")),
                 QStringList({"/usr/lib/libreoffice", at("opt/libreoffice24.2"),
                              at("opt/libreoffice7.10"), at("opt/libreoffice7.6"),
                              at("opt/libreoffice")}));
        QCOMPARE(StandardOfficeRoots(at("no-opt")), QStringList{"/usr/lib/libreoffice"});
    }

    void productNameFromTheProgramFolder_data() {
        QTest::addColumn<QByteArray>("bootstraprc"); // empty: no file
        QTest::addColumn<QString>("expected");
        QTest::newRow("ProductKey") << QByteArray("[Bootstrap]\nInstallMode=<installmode>\n"
                                                  "ProductKey=LibreOffice 7.4\n")
                                    << "LibreOffice 7.4";
        QTest::newRow("no ProductKey") << QByteArray("[Bootstrap]\nInstallMode=x\n") << "";
        QTest::newRow("no file") << QByteArray() << "";
    }
    void productNameFromTheProgramFolder() {
        QFETCH(QByteArray, bootstraprc);
        QFETCH(QString, expected);
        QVERIFY(QDir().mkpath(at("program")));
        if (!bootstraprc.isEmpty())
            makeFile("program/bootstraprc", false, bootstraprc);
        // The folder is passed with its closing slash, the form in which FindOffice names a
        // program folder. A missing file and a missing key both give an empty name.
        QCOMPARE(OfficeProductName(at("program/")), expected);
    }
};

QTEST_GUILESS_MAIN(TestOfficeLocator)
#include "test_officelocator.moc"
