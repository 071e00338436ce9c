/*
 * Checks which programs are candidates for opening a link and which of them is started, using
 * small shell scripts in temporary folders in place of real browsers. Each test passes its own
 * QProcessEnvironment, not that of the test process. One test looks only at the list from
 * LinkOpeners; the others call OpenLink and compare the attempt it returns with that list or with
 * what the scripts left on disk.
 */
#include "support/linkopener.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A stand-in program that writes its name, its argument count and its first
// argument to "ran-NAME" beside itself.
void WriteRecorder(const QString &path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // printf repeats its format for each argument, so the single '%s\n' writes two lines: the
    // count, then the first argument.
    file.write("#!/bin/sh\n"
               "printf '%s\\n' \"$#\" \"$1\" > \"$(dirname \"$0\")/ran-$(basename \"$0\")\"\n");
    file.close();
    QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
}

} // namespace

class TestLinkOpener : public QObject {
    Q_OBJECT

  private slots:
    void candidatesComeInOrder() {
        QProcessEnvironment environment;
        // The empty entry between the two colons must be dropped, and the xdg-open at the end must
        // not be listed a second time.
        environment.insert("BROWSER", "links2::/opt/web/browse:xdg-open");
        const QStringList openers = LinkOpeners(environment);
        QVERIFY(openers.size() > 4);
        QCOMPARE(openers.mid(0, 3), (QStringList{"xdg-open", "links2", "/opt/web/browse"}));
        QCOMPARE(openers.count("xdg-open"), 1);
        // indexOf gives -1 for a name that is not there, so one comparison checks both that the
        // browser is listed and that it follows entries 0 to 2.
        for (const char *browser :
             {"sensible-browser", "x-www-browser", "firefox", "chromium", "google-chrome"})
            QVERIFY2(openers.indexOf(browser) > 2, browser);
    }

    // Programs on a temporary PATH ("{bin}" stands for it): which of them ran,
    // and which were tried up to it.
    void opensWithTheFirstThatStarts_data() {
        QTest::addColumn<QStringList>("programs");
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("ran");
        QTest::addColumn<QStringList>("tried");
        // Firefox is present and named in $BROWSER, yet xdg-open must win and end the search.
        QTest::newRow("xdg-open first") << QStringList{"xdg-open", "firefox"} << "firefox"
                                        << "xdg-open" << QStringList{"xdg-open"};
        QTest::newRow("no xdg-open: $BROWSER")
            << QStringList{"firefox", "mybrowser"} << "nothing-here:{bin}/mybrowser"
            << "mybrowser" << QStringList{"xdg-open", "nothing-here", "{bin}/mybrowser"};
        QTest::newRow("no xdg-open, no $BROWSER: a usual browser")
            << QStringList{"chromium"} << ""
            << "chromium" << QStringList{"xdg-open", "sensible-browser", "x-www-browser",
                                         "firefox",  "firefox-esr",      "chromium"};
        // The first entry exists but is a folder, the second does not exist at all; both still
        // count as tried.
        QTest::newRow("a $BROWSER entry that is no program is passed over")
            << QStringList{"x-www-browser"} << "{bin}:{bin}/missing"
            << "x-www-browser"
            << QStringList{"xdg-open", "{bin}", "{bin}/missing", "sensible-browser",
                           "x-www-browser"};
    }
    void opensWithTheFirstThatStarts() {
        QFETCH(QStringList, programs);
        QFETCH(QString, browser);
        QFETCH(QString, ran);
        QFETCH(QStringList, tried);
        QTemporaryDir bin;
        for (const QString &program : programs)
            WriteRecorder(bin.filePath(program));
        QProcessEnvironment environment;
        environment.insert("PATH", bin.path());
        if (!browser.isEmpty())
            environment.insert("BROWSER", browser.replace("{bin}", bin.path()));
        tried.replaceInStrings("{bin}", bin.path());

        // A shell would split or change this address at the blank, the & and the ;, and would run
        // the $() part.
        const QUrl url("https://example.org/a b?x=1&y=$(true);z");
        const TOpenAttempt attempt = OpenLink(url, environment);
        QVERIFY(attempt.opened);
        QCOMPARE(attempt.tried, tried);
        QFile record(bin.filePath("ran-" + ran));
        // The shell creates the record before printf fills it, so waiting for the file alone could
        // read it empty.
        QTRY_VERIFY(record.exists() && record.size() > 0);
        QVERIFY(record.open(QIODevice::ReadOnly));
        // One argument, the encoded address as it is: no shell read it.
        QCOMPARE(record.readAll(), "1\n" + url.toEncoded() + "\n");
        for (const QString &other : programs)
            QCOMPARE(QFile::exists(bin.filePath("ran-" + other)), other == ran);
    }

    void nothingToOpenWithSaysWhatWasTried() {
        QTemporaryDir empty;
        QProcessEnvironment environment;
        environment.insert("PATH", empty.path());
        environment.insert("BROWSER", "mybrowser");
        const TOpenAttempt attempt = OpenLink(QUrl("mailto:help@example.org"), environment);
        QVERIFY(!attempt.opened);
        // With nothing to start, the search must have gone through the whole candidate list.
        QCOMPARE(attempt.tried, LinkOpeners(environment));
        QVERIFY(attempt.tried.contains("mybrowser"));
    }
};

QTEST_GUILESS_MAIN(TestLinkOpener)
#include "test_linkopener.moc"
