// Documents converted through a real LibreOffice, end to end.

#include "engine/libreoffice.h"
#include "engine/linkfilter.h"
#include "engine/wordlib.h"
#include "support/appfolders.h"
#include "support/filenames.h"
#include "support/messagebox.h"
#include "support/printable.h"
#include "tests/common/smalltmpfs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

namespace {
const QString fixtures = QStringLiteral(QUILLMARK_SOURCE_DIR "/tests/engine/fixtures/");

QString readText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// True once the process has ended (gone, or a zombie waiting to be reaped).
bool processGone(qint64 pid) {
    const QString stat = readText(QString("/proc/%1/stat").arg(pid));
    return stat.isEmpty() || stat.section(") ", 1, 1).startsWith('Z');
}

QByteArray readBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The text a browser shows of a page's body, blanks folded.
QString visibleText(const QString &html) {
    QString body = html.section(QRegularExpression("<body[^>]*>",
                                                   QRegularExpression::CaseInsensitiveOption), 1);
    body.remove(QRegularExpression("<[^>]*>"));
    return body.replace(QRegularExpression("\\s+"), " ").trimmed();
}

// A file read by the bytes of its name.
QString readRaw(const QString &path) {
    QFile file;
    const int fd = ::open(EncodeFileName(path).constData(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)
               ? QString::fromUtf8(file.readAll())
               : QString();
}

// The names of the files (not folders) in the folder, by their bytes.
QStringList fileNames(const QString &folder) {
    QStringList names;
    for (const auto &entry : std::filesystem::directory_iterator(SystemPath(folder))) {
        if (entry.is_regular_file())
            names << FromSystemPath(entry.path().filename());
    }
    return names;
}

// The file a relative address in the page leads to, its escapes undone as
// a browser undoes them: into bytes.
QString addressed(const QString &page, const QString &address) {
    const QString target = QFileInfo(page).path() + '/' +
                           DecodeFileName(QByteArray::fromPercentEncoding(address.toLatin1()));
    return QDir::cleanPath(target);
}

int countImageTags(const QString &html) {
    return int(
        html.count(QRegularExpression("<img[\\s>]", QRegularExpression::CaseInsensitiveOption)));
}

// A web server on 127.0.0.1 that notes the first line of every request and
// answers GET with a small picture. It runs on a thread of its own, so that it
// answers while the test waits for the office.
class PictureServer {
  public:
    PictureServer() {
        std::promise<quint16> listening;
        std::future<quint16> bound = listening.get_future();
        worker = std::thread([this, &listening] { serve(listening); });
        port = bound.get();
    }
    ~PictureServer() {
        stopping = true;
        worker.join();
    }
    PictureServer(const PictureServer &) = delete;
    PictureServer &operator=(const PictureServer &) = delete;

    QString url(const QString &path) const {
        return QString("http://127.0.0.1:%1/%2").arg(port).arg(path);
    }
    QStringList requests() const {
        std::lock_guard lock(guard);
        return seen;
    }
    void forget() {
        std::lock_guard lock(guard);
        seen.clear();
    }

  private:
    void serve(std::promise<quint16> &listening) {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        listening.set_value(server.serverPort());
        while (!stopping) {
            if (!server.waitForNewConnection(100))
                continue;
            std::unique_ptr<QTcpSocket> client(server.nextPendingConnection());
            answer(*client);
        }
    }
    void answer(QTcpSocket &client) {
        QByteArray request;
        while (!request.contains("\r\n\r\n") && client.waitForReadyRead(5000))
            request += client.readAll();
        const QByteArray line = request.left(request.indexOf("\r\n"));
        {
            std::lock_guard lock(guard);
            seen << QString::fromLatin1(line);
        }
        if (line.startsWith("GET ")) {
            const QByteArray picture =
                QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP"
                                       "4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC");
            client.write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                         QByteArray::number(picture.size()) + "\r\nConnection: close\r\n\r\n" +
                         picture);
        } else {
            client.write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n"
                         "Connection: close\r\n\r\n");
        }
        client.waitForBytesWritten(5000);
        client.disconnectFromHost();
    }

    quint16 port = 0;
    std::thread worker;
    std::atomic<bool> stopping{false};
    mutable std::mutex guard;
    QStringList seen;
};

// A Word 2007 document with a hyperlink to `link` ("click") and a picture
// linked, not embedded, from `picture`: the parts in fixtures/linking with both
// filled in, packed with zip. Empty when that fails.
QString makeLinkingDocument(const QString &folder, const QString &link, const QString &picture) {
    const QString parts = folder + "/parts/";
    for (const QString name : {"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                               "word/_rels/document.xml.rels"}) {
        QString text = readText(fixtures + "linking/" + name);
        text.replace("@LINK@", link.toHtmlEscaped()).replace("@PICTURE@", picture.toHtmlEscaped());
        QDir().mkpath(QFileInfo(parts + name).path());
        QFile part(parts + name);
        if (text.isEmpty() || !part.open(QIODevice::WriteOnly) || part.write(text.toUtf8()) < 0)
            return {};
    }
    const QString document = folder + "/links.docx";
    QProcess zip;
    zip.setWorkingDirectory(parts);
    zip.start(QStandardPaths::findExecutable("zip"), {"-q", "-X", "-r", document, "."});
    if (!zip.waitForFinished(60000) || zip.exitCode() != 0)
        return {};
    return document;
}

// The document saved by the office's own batch mode as Word 97, which keeps the
// picture linked. Empty when that fails.
QString saveAsWord97(const QString &document) {
    const QFileInfo source(document);
    const QUrl profile = QUrl::fromLocalFile(source.absolutePath() + "/batch-profile");
    QProcess office;
    office.start(OfficeProgramFolder() + "soffice",
                 {"-env:UserInstallation=" + profile.toString(), "--headless", "--convert-to",
                  "doc", "--outdir", source.absolutePath(), document});
    if (!office.waitForFinished(120000) || office.exitCode() != 0)
        return {};
    const QString saved = source.absolutePath() + "/" + source.completeBaseName() + ".doc";
    return QFileInfo::exists(saved) ? saved : QString();
}
} // namespace

class TestConversion : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    QStringList messages;
    // One office for every test, as a run has.
    OfficeSession session;
    // The options of the requests convert() makes.
    ConversionRequest options;

    QString out(const QString &name) { return work.filePath("out/" + name); }

    bool convert(const QString &source, const QString &destination, QString &error) {
        ConversionRequest request = options;
        request.source = source;
        request.destination = destination;
        request.formatCode = "8";
        const ConversionOutcome outcome = session.convert(request);
        error = outcome.reason;
        return outcome.converted;
    }

    LibreOfficeApplication *runningOffice() const {
        return dynamic_cast<LibreOfficeApplication *>(session.WordApp().object().get());
    }

  private slots:
    void initTestCase() {
        QVERIFY(work.isValid());
        QDir(work.path()).mkpath("out");
        QDir(work.path()).mkpath("tmp");
        QDir(work.path()).mkpath("home");
        // The office inherits this temporary folder, so a document macro that
        // ran would leave its marker here.
        qputenv("TMPDIR", work.filePath("tmp").toUtf8());
        qputenv("QUILLMARK_HOME", work.filePath("home").toUtf8());
        SetResourceFolderOverride(QUILLMARK_BUILD_DIR);
        SetMessageShower([this](const QString &text) { messages << text; });
        QVERIFY2(RegisterLibreOfficeAutomation(), "LibreOffice is not installed");
        options.createFilesDir = true;
    }

    void cleanupTestCase() { session.EndWord(); }

    void init() { messages.clear(); }

    void documentsBecomePagesWithTheirPictures_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("hasPicture");
        QTest::newRow("doc") << "report.doc" << true;
        QTest::newRow("docx") << "report.docx" << true;
        QTest::newRow("rtf") << "report.rtf" << true;
        QTest::newRow("txt") << "report.txt" << false;
    }
    void documentsBecomePagesWithTheirPictures() {
        QFETCH(QString, source);
        QFETCH(bool, hasPicture);
        const QString base = QFileInfo(source).suffix();
        const QString page = out(base + ".htm");
        QString error;
        QVERIFY2(convert(fixtures + source, page, error), qPrintable(error));
        QVERIFY(error.isEmpty());

        const QString html = readText(page);
        for (const char *word : {"Quarterly", "Grüße", "Köln", "Äpfel", "Birnen"})
            QVERIFY2(html.contains(QString::fromUtf8(word)), word);
        if (source.endsWith(".txt"))
            QVERIFY(!html.contains("<table", Qt::CaseInsensitive) || html.contains("Item"));
        else
            QVERIFY(html.contains("<table", Qt::CaseInsensitive));

        const QDir files(out(base + "_files"));
        QCOMPARE(files.exists(), hasPicture);
        if (hasPicture) {
            const QStringList pictures = files.entryList(QDir::Files);
            QCOMPARE(pictures.size(), 1);
            QVERIFY(html.contains(base + "_files/" + pictures.first()));
        }
        QVERIFY(messages.isEmpty());
    }

    void withoutSupportingFilesThePageHasNoPictures() {
        options.createFilesDir = false;
        const QString page = out("bare.htm");
        QString error;
        const bool ok = convert(fixtures + "report.docx", page, error);
        options.createFilesDir = true;
        QVERIFY2(ok, qPrintable(error));
        QVERIFY(!QFileInfo::exists(out("bare_files")));
        const QString html = readText(page);
        QCOMPARE(countImageTags(html), 0);
        QVERIFY(html.contains(QString::fromUtf8("Grüße")));
    }

    // Brackets belong to the names: the office reads the source as it is named
    // and writes the page and its pictures' folder under the name the
    // destination gives, and the page's links lead a browser to its pictures.
    // Without pictures' folders the page has neither the folder nor images.
    void bracketedNamesAreKept_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("source"); // below in/
        QTest::addColumn<QString>("page");   // below out/
        QTest::addColumn<bool>("filesDir");
        QTest::newRow("r[1].docx") << "report.docx"
                                   << "r[1].docx"
                                   << "r[1].htm" << true;
        QTest::newRow("[a].rtf") << "report.rtf"
                                 << "[a].rtf"
                                 << "[a].htm" << true;
        QTest::newRow("in a folder dir[x]") << "report.doc"
                                            << "dir[x]/s.doc"
                                            << "dir[x]/s.htm" << true;
        QTest::newRow("without pictures' folders") << "report.docx"
                                                   << "b[2].docx"
                                                   << "b[2].htm" << false;
    }
    void bracketedNamesAreKept() {
        QFETCH(QString, fixture);
        QFETCH(QString, source);
        QFETCH(QString, page);
        QFETCH(bool, filesDir);
        const QTemporaryDir folder(work.filePath("names-XXXXXX"));
        const QString sourcePath = folder.filePath("in/" + source);
        const QString pagePath = folder.filePath("out/" + page);
        QVERIFY(QDir().mkpath(QFileInfo(sourcePath).path()));
        QVERIFY(QDir().mkpath(QFileInfo(pagePath).path()));
        QVERIFY(QFile::copy(fixtures + fixture, sourcePath));
        options.createFilesDir = filesDir;
        QString error;
        const bool converted = convert(sourcePath, pagePath, error);
        options.createFilesDir = true;
        QVERIFY2(converted, qPrintable(error));

        const QString html = readText(pagePath);
        QVERIFY(html.contains(QString::fromUtf8("Köln")));
        // No copy of the source beside it, and no page of another name.
        QCOMPARE(QDir(QFileInfo(sourcePath).path()).entryList(QDir::Files),
                 QStringList{QFileInfo(source).fileName()});
        QCOMPARE(QDir(QFileInfo(pagePath).path()).entryList(QDir::Files),
                 QStringList{QFileInfo(page).fileName()});
        const QString picturesFolder =
            QFileInfo(pagePath).path() + "/" + QFileInfo(page).completeBaseName() + "_files";
        QCOMPARE(QFileInfo::exists(picturesFolder), filesDir);
        if (!filesDir) {
            QCOMPARE(countImageTags(html), 0);
            return;
        }
        static const QRegularExpression image("<img[^>]*\\ssrc=\"([^\"]+)\"",
                                              QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch link = image.match(html);
        QVERIFY2(link.hasMatch(), qPrintable(html));
        const QString picture =
            QUrl::fromLocalFile(pagePath).resolved(QUrl(link.captured(1))).toLocalFile();
        QVERIFY2(picture.startsWith(picturesFolder + "/") && QFileInfo(picture).isFile(),
                 qPrintable(link.captured(1)));
    }

    // Names that are not UTF-8 (Latin-1 names from an old share) are kept
    // byte for byte: the office is handed names it can take, the page and its
    // pictures' folder are written under the source's name, and the page's
    // links lead a browser to its pictures.
    void namesThatAreNotUtf8AreKept_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QByteArray>("source"); // below in/
        QTest::addColumn<QByteArray>("page");   // below out/
        QTest::addColumn<bool>("filesDir");
        QTest::newRow("Latin-1 name") << "report.docx" << QByteArray("bad\xff\xfe.docx")
                                      << QByteArray("bad\xff\xfe.htm") << true;
        QTest::newRow("in folders of such names") << "report.rtf" << QByteArray("d\xe9/r\xff.rtf")
                                                  << QByteArray("d\xe9/r\xff.htm") << true;
        QTest::newRow("the source only")
            << "report.doc" << QByteArray("s\xe9.doc") << QByteArray("plain.htm") << true;
        QTest::newRow("the page only")
            << "report.docx" << QByteArray("plain.docx") << QByteArray("p\xe9.htm") << true;
        QTest::newRow("without pictures' folders")
            << "report.docx" << QByteArray("b\xe9.docx") << QByteArray("b\xe9.htm") << false;
    }
    void namesThatAreNotUtf8AreKept() {
        QFETCH(QString, fixture);
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, page);
        QFETCH(bool, filesDir);
        const QTemporaryDir folder(work.filePath("bytes-XXXXXX"));
        const QByteArray root = QFile::encodeName(folder.path());
        const QString sourcePath = DecodeFileName(root + "/in/" + source);
        const QString pagePath = DecodeFileName(root + "/out/" + page);
        const QString sourceFolder = QFileInfo(sourcePath).path();
        const QString pageFolder = QFileInfo(pagePath).path();
        QVERIFY(std::filesystem::create_directories(SystemPath(sourceFolder)));
        QVERIFY(std::filesystem::create_directories(SystemPath(pageFolder)));
        QVERIFY(std::filesystem::copy_file(SystemPath(fixtures + fixture), SystemPath(sourcePath)));
        options.createFilesDir = filesDir;
        QString error;
        const bool converted = convert(sourcePath, pagePath, error);
        options.createFilesDir = true;
        QVERIFY2(converted, qPrintable(EscapeControlCharacters(error)));

        QVERIFY(TFileStatus(pagePath).isFile());
        const QString html = readRaw(pagePath);
        QVERIFY(html.contains(QString::fromUtf8("Köln")));
        // Nothing beside the source, no page of another name.
        QCOMPARE(fileNames(sourceFolder), QStringList{QFileInfo(sourcePath).fileName()});
        QCOMPARE(fileNames(pageFolder), QStringList{QFileInfo(pagePath).fileName()});
        const QString picturesFolder =
            pageFolder + "/" + QFileInfo(pagePath).completeBaseName() + "_files";
        QCOMPARE(TFileStatus(picturesFolder).isDir(), filesDir);
        // The names the office was handed are gone.
        QVERIFY(QDir(session.workFolder()).entryList({"~names-*"}, QDir::AllEntries).isEmpty());
        if (!filesDir) {
            QCOMPARE(countImageTags(html), 0);
            return;
        }
        static const QRegularExpression image("<img[^>]*\\ssrc=\"([^\"]+)\"",
                                              QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch link = image.match(html);
        QVERIFY2(link.hasMatch(), qPrintable(html));
        const QString picture = addressed(pagePath, link.captured(1));
        QVERIFY2(picture.startsWith(picturesFolder + "/") && TFileStatus(picture).isFile(),
                 qPrintable(link.captured(1)));
    }

    // What such a source links relative to itself (a picture beside it, a
    // document), the page links from where it is; and a source of such a
    // name that fails is named as it is.
    void linksOfSuchSourcesLeadToTheirFiles() {
        const QTemporaryDir folder(work.filePath("bytes-XXXXXX"));
        const QByteArray root = QFile::encodeName(folder.path());
        const QString sourceFolder = DecodeFileName(root + "/in/d\xe9");
        QVERIFY(std::filesystem::create_directories(SystemPath(sourceFolder)));
        QVERIFY(std::filesystem::create_directories(SystemPath(folder.filePath("out"))));
        const QString document = makeLinkingDocument(folder.path(), "other.doc", "pic.png");
        QVERIFY2(!document.isEmpty(), "the document could not be made");
        const QString sourcePath = sourceFolder + "/links" + QChar(0xDCFF) + ".docx";
        QVERIFY(std::filesystem::copy_file(SystemPath(document), SystemPath(sourcePath)));
        const QString pagePath = DecodeFileName(root + "/out/links\xff.htm");
        QString error;
        QVERIFY2(convert(sourcePath, pagePath, error), qPrintable(EscapeControlCharacters(error)));
        const QString html = readRaw(pagePath);
        static const QRegularExpression address("<(?:a|img)[^>]*\\s(?:href|src)=\"([^\"]+)\"",
                                                QRegularExpression::CaseInsensitiveOption);
        QStringList targets;
        for (const QRegularExpressionMatch &match : address.globalMatch(html))
            targets << addressed(pagePath, match.captured(1));
        targets.sort();
        QCOMPARE(targets, (QStringList{sourceFolder + "/other.doc", sourceFolder + "/pic.png"}));

        const QString broken = sourceFolder + "/broken" + QChar(0xDCE9) + ".docx";
        QVERIFY(
            std::filesystem::copy_file(SystemPath(fixtures + "broken.docx"), SystemPath(broken)));
        QVERIFY(!convert(broken, DecodeFileName(root + "/out/broken\xe9.htm"), error));
        QVERIFY2(error.startsWith("Cannot open " + broken + ": "),
                 qPrintable(EscapeControlCharacters(error)));
        QVERIFY(!convert(sourceFolder + "/gone" + QChar(0xDCE9) + ".docx",
                         DecodeFileName(root + "/out/gone\xe9.htm"), error));
        QCOMPARE(error, "Cannot open " + sourceFolder + "/gone" + QChar(0xDCE9) +
                            ".docx: the file does not exist");
    }

    // What the office computes when it lays a document out: page numbers and
    // counts, a reference to a page, the text of a box in its place.
    void laidOutContentIsOnThePage_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("inOrder");
        QTest::newRow("page fields") << "pagefields.docx"
                                     << QStringList{"The first page of three. See page 3",
                                                    "The third page of three.", "Page 1 of 3"};
        QTest::newRow("text box")
            << "textbox.docx"
            << QStringList{"Before the box", "Text inside the box", "After the box"};
        // The office keeps what it lays documents out with for the next one.
        QTest::newRow("page fields again") << "pagefields.docx" << QStringList{"Page 1 of 3"};
    }
    void laidOutContentIsOnThePage() {
        QFETCH(QString, source);
        QFETCH(QStringList, inOrder);
        const QString page = out(QFileInfo(source).completeBaseName() + ".htm");
        QString error;
        QVERIFY2(convert(fixtures + source, page, error), qPrintable(error));
        const QString text = visibleText(readText(page));
        qsizetype from = 0;
        for (const QString &expected : inOrder) {
            from = text.indexOf(expected, from);
            QVERIFY2(from >= 0, qPrintable(expected + " missing in order from: " + text));
        }
    }

    void spreadsheetBecomesATable() {
        const QString page = out("sheet.htm");
        QString error;
        QVERIFY2(convert(fixtures + "sheet.xlsx", page, error), qPrintable(error));
        QVERIFY(readText(page).contains("<table", Qt::CaseInsensitive));
    }

    // A destination without room: the office's export ends without an error
    // and leaves its page and picture empty, yet the file fails with the
    // system's reason and leaves nothing there. With room again it converts.
    void fullDestinationFailsWithTheSystemsReason() {
        TSmallTmpfs disk;
        QString why;
        if (!disk.MountOn(work.filePath("full"), why, "1m"))
            QSKIP(qPrintable(why));
        QVERIFY2(disk.Fill(why), qPrintable(why));
        const QString page = disk.FilePath("report.htm");
        QString error;
        QVERIFY(!convert(fixtures + "report.docx", page, error));
        QCOMPARE(error, "Cannot write file \"" + page + "\". No space left on device");
        QCOMPARE(
            QDir(disk.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"fill"});

        QVERIFY(disk.Unfill());
        QVERIFY2(convert(fixtures + "report.docx", page, error), qPrintable(error));
        const QString html = readText(page);
        QVERIFY2(html.trimmed().endsWith("</html>"), qPrintable(html));
        QVERIFY(html.contains(QString::fromUtf8("Birnen")));
        const QStringList pictures = QDir(disk.FilePath("report_files")).entryList(QDir::Files);
        QCOMPARE(pictures.size(), 1);
        QVERIFY(html.contains("report_files/" + pictures.first()));
        QVERIFY(QFileInfo(disk.FilePath("report_files/" + pictures.first())).size() > 0);
    }

    // A plain reason, and where the office gave a code, the code after it for
    // a bug report.
    void unreadableDocumentsFailWithAPlainReason_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QByteArray>("content"); // empty: the fixture of that name
        QTest::addColumn<QString>("reason");
        const QString damaged = "the file is damaged or not a word-processing document";
        QTest::newRow("password protected")
            << "protected.docx" << QByteArray() << "the password is wrong or missing";
        QTest::newRow("bytes no filter reads") << "broken.docx" << QByteArray() << damaged;
        QTest::newRow("zip that is no document")
            << "truncated.docx" << readBytes(fixtures + "report.docx").left(3000) << damaged;
        QTest::newRow("picture named .rtf")
            << "picture.rtf"
            << QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk"
                                      "+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")
            << damaged;
        QTest::newRow("damaged rich text")
            << "damaged.rtf" << QByteArray("{\\rtf1 {\\fonttbl") << damaged + " [";
    }
    void unreadableDocumentsFailWithAPlainReason() {
        QFETCH(QString, source);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QString path = fixtures + source;
        if (!content.isEmpty()) {
            path = work.filePath(source);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        }
        const QString page = out("failed.htm");
        QString error;
        QVERIFY(!convert(path, page, error));
        QVERIFY2(error.startsWith("Cannot open " + path + ": " + reason), qPrintable(error));
        QVERIFY(!QFileInfo::exists(page));

        // The engine stays usable for the next document.
        QVERIFY2(convert(fixtures + "report.rtf", out("after.htm"), error), qPrintable(error));
    }

    // A protected document opens with its password and with no other: Word 97
    // encryption, the standard encryption the office writes, and the agile
    // encryption Word writes, for text and for sheets. An encryption the office
    // cannot decrypt says so, whatever the password.
    void protectedDocumentsOpenWithTheirPasswordOnly_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("reason"); // empty: converted
        const QString refused = "the password is wrong or missing";
        for (const char *source :
             {"protected.doc", "protected.docx", "protected-agile.docx", "protected-agile.xlsx"}) {
            QTest::newRow(qPrintable(QString(source) + ", right password")) << source << "secret"
                                                                            << "";
            QTest::newRow(qPrintable(QString(source) + ", wrong password"))
                << source << "Secret" << refused;
            QTest::newRow(qPrintable(QString(source) + ", no password")) << source << "" << refused;
        }
        const QString unreadable = "the file is encrypted in a way LibreOffice cannot open";
        for (const char *password : {"secret", "Secret", ""}) {
            QTest::newRow(
                qPrintable("protected-sha256.docx, password \"" + QString(password) + "\""))
                << "protected-sha256.docx" << password << unreadable;
        }
    }
    void protectedDocumentsOpenWithTheirPasswordOnly() {
        QFETCH(QString, source);
        QFETCH(QString, password);
        QFETCH(QString, reason);
        options.openPassword = password;
        const QString page = out("protected.htm");
        QFile::remove(page);
        QString error;
        const bool converted = convert(fixtures + source, page, error);
        options.openPassword.clear();
        if (reason.isEmpty()) {
            QVERIFY2(converted, qPrintable(error));
            QVERIFY(readText(page).contains(QString::fromUtf8("Äpfel")));
            return;
        }
        QVERIFY(!converted);
        QCOMPARE(error, "Cannot open " + fixtures + source + ": " + reason);
        QVERIFY(!QFileInfo::exists(page));
    }

    void documentMacrosNeverRun() {
        QString error;
        convert(fixtures + "selfmacro.ods", out("selfmacro.htm"), error);
        // The office's temporary folder is this process's work folder.
        QVERIFY(!QFileInfo::exists(work.filePath("tmp/quillmark-selfmacro-ran")));
        QVERIFY(!QFileInfo::exists(WorkFolder() + "quillmark-selfmacro-ran"));
    }

    // Links that run script leave the page, and the office fetches nothing a
    // document links to, unless the settings keep them.
    //
    // Word 97 documents matter as well: their import asks the server whether a
    // linked picture exists even where the office is told to load no links.
    void linksAndLinkedPicturesFollowTheSettings_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("keep");
        QTest::newRow("docx by default") << "docx" << false;
        QTest::newRow("docx kept and loaded") << "docx" << true;
        // The same office takes the choice back.
        QTest::newRow("docx by default again") << "docx" << false;
        QTest::newRow("doc by default") << "doc" << false;
        QTest::newRow("doc kept and loaded") << "doc" << true;
    }
    void linksAndLinkedPicturesFollowTheSettings() {
        QFETCH(QString, format);
        QFETCH(bool, keep);
        static PictureServer server;
        static const QString docx =
            makeLinkingDocument(work.path(), "javascript:alert(1)", server.url("pic.png"));
        QVERIFY2(!docx.isEmpty(), "the document could not be made");
        static const QString doc = saveAsWord97(docx);
        const QString document = format == "doc" ? doc : docx;
        QVERIFY2(!document.isEmpty(), "the Word 97 document could not be made");
        server.forget();
        options.keepScriptLinks = keep;
        options.loadRemoteContent = keep;
        const QString page = out(format + "-links.htm");
        QString error;
        const bool ok = convert(document, page, error);
        options.keepScriptLinks = false;
        options.loadRemoteContent = false;
        QVERIFY2(ok, qPrintable(error));

        const QString html = readText(page);
        QVERIFY2(html.contains(QRegularExpression("Before\\s+<a[^>]*>click</a>\\s+after")),
                 qPrintable(html));
        QCOMPARE(html.contains("javascript:"), keep);
        // The page links the picture where the document did, either way.
        QVERIFY(html.contains("src=\"" + server.url("pic.png") + "\""));
        if (keep)
            QVERIFY2(server.requests().contains("GET /pic.png HTTP/1.1"),
                     qPrintable(server.requests().join('\n')));
        else
            QVERIFY2(server.requests().isEmpty(), qPrintable(server.requests().join('\n')));
    }

    // Margin notes, tracked changes and footnotes: the office's batch mode
    // converts such documents, and so does the engine.
    void reviewedDocumentsConvert_data() {
        QTest::addColumn<QString>("source");
        QTest::newRow("docx") << "commented.docx";
        QTest::newRow("doc") << "commented.doc";
    }
    void reviewedDocumentsConvert() {
        QFETCH(QString, source);
        const QString page = out(QFileInfo(source).suffix() + "-reviewed.htm");
        QString error;
        QVERIFY2(convert(fixtures + source, page, error), qPrintable(error));
        // The export wraps long lines: compare with blanks folded.
        const QString html = readText(page).simplified();
        for (const char *text : {"Reviewed paragraph about Köln", "Inserted by review",
                                 "Footnote text", "Margin note text"})
            QVERIFY2(html.contains(QString::fromUtf8(text)), text);
    }

    // An office stopped in the middle of a conversion costs that job only:
    // it fails with the timeout within the bound, the office is killed, and
    // the next job converts on a fresh one.
    void stoppedOfficeFailsTheJobAndIsReplaced() {
        QTemporaryDir big;
        QFile text(big.filePath("long.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        for (int paragraph = 0; paragraph < 60000; ++paragraph)
            text.write("A long paragraph of plain text that takes the office a while to lay out "
                       "and export, line after line after line.\n");
        text.close();
        QString error;
        QVERIFY(session.StartWord(false, error));
        auto *office = runningOffice();
        QVERIFY(office);
        const qint64 pid = office->processId();
        const int previous = options.conversionTimeout;
        options.conversionTimeout = 6;
        std::thread stopper([pid] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            ::kill(pid_t(pid), SIGSTOP);
        });
        QElapsedTimer clock;
        clock.start();
        const bool ok = convert(text.fileName(), out("long.htm"), error);
        const qint64 took = clock.elapsed();
        stopper.join();
        options.conversionTimeout = previous;
        QVERIFY2(!ok, "the conversion finished before the office was stopped");
        QCOMPARE(error, QString("The conversion did not finish within 6 seconds"));
        QVERIFY2(took < 30000, qPrintable(QString::number(took)));
        QVERIFY(!QFileInfo::exists(out("long.htm")));
        QVERIFY(!QFileInfo::exists(out("long_files")));
        QTRY_VERIFY(processGone(pid));

        QVERIFY2(convert(fixtures + "report.rtf", out("afterStop.htm"), error), qPrintable(error));
        auto *fresh = runningOffice();
        QVERIFY(fresh && fresh->processId() != pid);
    }

    void killedOfficeIsReplacedWithoutAMessage() {
        QString error;
        QVERIFY(session.StartWord(false, error));
        auto *office = runningOffice();
        QVERIFY(office);
        const qint64 pid = office->processId();
        QVERIFY(pid > 0);
        ::kill(pid_t(pid), SIGKILL);
        QTRY_VERIFY(processGone(pid));

        QVERIFY2(convert(fixtures + "report.docx", out("second.htm"), error), qPrintable(error));
        QVERIFY(messages.isEmpty());
        auto *fresh = runningOffice();
        QVERIFY(fresh && fresh->processId() != pid);
    }

    void runThatNeverEndsIsBoundedByTheTimeout() {
        // A template whose conversion macro never returns.
        QTemporaryDir endless;
        QVERIFY(QFile::copy(QUILLMARK_BUILD_DIR "/tests/engine/fixtures/endless.dat",
                            endless.filePath("quillmark.dat")));
        session.EndWord();
        SetResourceFolderOverride(endless.path());
        const int previous = options.conversionTimeout;
        options.conversionTimeout = 4;
        QString error;
        const bool ok = convert(fixtures + "report.docx", out("endless.htm"), error);
        options.conversionTimeout = previous;
        SetResourceFolderOverride(QUILLMARK_BUILD_DIR);
        QVERIFY(!ok);
        QVERIFY2(error.contains("did not finish within 4 seconds"), qPrintable(error));

        // The next job starts a fresh office with the real template.
        QVERIFY2(convert(fixtures + "report.docx", out("afterTimeout.htm"), error),
                 qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestConversion)
#include "test_conversion.moc"
