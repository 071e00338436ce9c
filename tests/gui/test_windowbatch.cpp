// The Convert command of the window, converting real documents through
// LibreOffice: the progress bar and status panel, the closing message, and a
// left click during the run asking whether to stop, and closing the main
// window during a run.

#include "app/appcore.h"
#include "engine/libreoffice.h"
#include "gui/mainwindow.h"
#include "gui/windowbatch.h"
#include "jobs/destination.h"
#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/language.h"
#include "support/messagebox.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace {
const QString fixtures = QStringLiteral(QUILLMARK_SOURCE_DIR "/tests/engine/fixtures/");
const QString samples = QStringLiteral(QUILLMARK_SOURCE_DIR "/samples/");

// Gives an empty text for a file that cannot be opened, so counting lines in a day log that does
// not exist yet gives 0.
QString ReadText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Posts the press instead of sending it, so it is delivered when events are next handled, which
// during a run happens inside the conversion. The event is made with new because the queue takes
// ownership and deletes it.
void PostLeftPress(QWidget *widget) {
    const QPointF inside(2, 2);
    QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonPress, inside,
                                                        widget->mapToGlobal(inside), Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
}
} // namespace

// Most tests share one core, one plain window and one office, as starting the office is slow;
// those that need the real main window build a TFormMain with its own core. Tests are kept apart
// by a folder and an empty job list for each, while settings of the shared batch last until they
// are changed.
class TestWindowBatch : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    std::unique_ptr<TAppCore> core;
    std::unique_ptr<QMainWindow> window;
    // Owned by the window, which deletes it.
    QProgressBar *bar = nullptr;
    std::unique_ptr<TWindowBatch> batch;
    QStringList messages;
    // Never goes back, so each test and each data row gets a new folder and finds no pages of an
    // earlier one.
    int caseNumber = 0;
    QString caseDir;

    QString out() const { return caseDir + "/out"; }

    // Returns the full path of the copy, or an empty string when the copy fails, for example
    // because the name is already there.
    QString copyFixture(const QString &fixture, const QString &name) {
        const QString target = caseDir + "/src/" + name;
        return QFile::copy(fixtures + fixture, target) ? target : QString();
    }

    // The pattern "*" keeps the source's base name, which page() relies on: "first.docx" ends up
    // as "first" plus the format's extension in out().
    QString outSpec() const {
        TDestinationChoice choice;
        choice.appointedFilePath = true;
        choice.destPath = out();
        choice.pattern = "*";
        return ComposeDestinationSpec(choice);
    }

    void addFileJob(const QString &path, const QString &spec) {
        QVERIFY2(core->JobList.AddJob(true, path, spec, {}, {}, false), qPrintable(path));
    }

    // Takes the extension of the format the shared core is set to. A test with its own TFormMain
    // sees the same names as long as both cores use the same format.
    QString page(const QString &baseName) const {
        return out() + "/" + baseName +
               FormatExtensionAt(core->FormatList, core->Batch.FormatIndex);
    }

  private slots:
    void initTestCase() {
        QVERIFY(work.isValid());
        QDir(work.path()).mkpath("tmp");
        QDir(work.path()).mkpath("home");
        qputenv("TMPDIR", work.filePath("tmp").toUtf8());
        qputenv("QUILLMARK_HOME", work.filePath("home").toUtf8());
        SetResourceFolderOverride(QUILLMARK_BUILD_DIR);
        SetMessageShower([this](const QString &text) { messages << text; });
        QVERIFY2(RegisterLibreOfficeAutomation(), "LibreOffice is not installed");

        core = std::make_unique<TAppCore>(QStringList{"quillmark"});
        window = std::make_unique<QMainWindow>();
        bar = new QProgressBar(window.get());
        window->setCentralWidget(bar);
        window->statusBar()->setObjectName("StatusBarProcess");
        batch = std::make_unique<TWindowBatch>(*core, bar, window->statusBar());
        window->show();
    }

    // The batch works on the core, the bar and the status bar, so it goes first, then the window
    // with its bar, then the core.
    void cleanupTestCase() {
        batch.reset();
        window.reset();
        core.reset(); // quits the office
        SetMessageShower({});
    }

    void init() {
        caseDir = work.filePath(QString("case%1").arg(++caseNumber));
        QVERIFY(QDir().mkpath(caseDir + "/src"));
        // The error list is not cleared here. The tests count on each run starting its own: the
        // data row with two broken files expects exactly two errors after the row with one.
        core->JobList.entries.clear();
        messages.clear();
    }

    void statusPanelsAreShared() {
        QStatusBar *status = window->statusBar();
        QLabel *panel1 = StatusPanel(status, 1);
        QVERIFY(panel1);
        QCOMPARE(panel1->objectName(), QString("Panel1"));
        QVERIFY(StatusPanel(status, 0));
        QCOMPARE(StatusPanel(status, 1), panel1);
        // Panels 0 and 1 make two labels, and asking again for panel 1 must not have added a
        // third.
        QCOMPARE(status->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly).size(), 2);
    }

    void convertsTheCheckedFiles() {
        addFileJob(copyFixture("report.docx", "first.docx"), outSpec());
        addFileJob(copyFixture("report.rtf", "second.rtf"), outSpec());
        addFileJob(copyFixture("report.txt", "skipped.txt"), outSpec());
        // An unchecked job is not converted but still counts in the status text, which says
        // "(1/3)" and "(2/3)"; the bar counts files and ends with a maximum of 2.
        core->JobList.entries[2].checked = false;

        QStringList statusTexts;
        // The batch's own handler is kept and called from the new one, so the panel goes on
        // working while the texts are recorded.
        const auto shown = core->Batch.OnStatus;
        core->Batch.OnStatus = [&](const QString &text) {
            statusTexts << text;
            shown(text);
        };
        QLabel *panel = StatusPanel(window->statusBar(), 1);

        // Returns when the run is over, although events are handled meanwhile, so the results can
        // be checked on the next lines.
        batch->ToolButtonConvertClick();
        QVERIFY(!batch->IsRunning());

        QCOMPARE(messages, QStringList({"OK, Convert Complete!"}));
        QVERIFY(QFileInfo(page("first")).size() > 0);
        QVERIFY(QFileInfo(page("second")).size() > 0);
        QVERIFY(!QFileInfo::exists(page("skipped")));
        QVERIFY(core->Log.ErrorList.isEmpty());
        // Both files reported in the status panel (with several offices both
        // may be under way at once); bar and panel cleared at the end. While
        // the office starts, the status says so.
        core->Batch.OnStatus = shown;
        // Taking the start text off the list makes the first file's line the first entry for the
        // next check.
        QCOMPARE(statusTexts.takeFirst(), QString("Starting LibreOffice…"));
        QVERIFY(statusTexts.first().startsWith("(1/3) Converting " + caseDir +
                                               "/src/first.docx to "));
        // Searched for anywhere in the list, because the place of the second file's line depends
        // on how many offices work.
        QVERIFY(std::any_of(statusTexts.cbegin(), statusTexts.cend(), [&](const QString &text) {
            return text.contains("(2/3) Converting " + caseDir + "/src/second.rtf to ");
        }));
        QCOMPARE(statusTexts.last(), QString());
        QCOMPARE(panel->text(), QString());
        QCOMPARE(bar->maximum(), 2);
        // The bar falls back to 0 but keeps its maximum, so it looks empty after the run.
        QCOMPARE(bar->value(), 0);
        // A busy cursor set during the run would still be on the override stack here.
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    }

    void failedFilesEndWithALineEach_data() {
        QTest::addColumn<QStringList>("broken");
        QTest::newRow("one") << QStringList{"broken.docx"};
        // The names are in alphabetical order on purpose: the message lines are sorted below and
        // then compared with the sources index by index.
        QTest::newRow("two") << QStringList{"first.docx", "second.docx"};
    }
    void failedFilesEndWithALineEach() {
        QFETCH(QStringList, broken);
        QStringList sources;
        for (const QString &name : broken) {
            sources << copyFixture("broken.docx", name);
            addFileJob(sources.last(), outSpec());
        }
        // Added last, so its page shows that the run goes on after files that failed.
        addFileJob(copyFixture("report.docx", "good.docx"), outSpec());

        batch->ToolButtonConvertClick();

        QCOMPARE(messages.size(), 1);
        QCOMPARE(core->Log.ErrorList.size(), sources.size());
        // One message holds everything: the heading, then a line for each broken file, so two
        // broken files give three lines.
        QStringList lines = messages.first().split('\n');
        QCOMPARE(lines.takeFirst(), QString("The conversion ended with errors:"));
        // Several offices may finish the files in any order.
        lines.sort();
        QCOMPARE(lines.size(), sources.size());
        for (int i = 0; i < lines.size(); ++i) {
            const QString &line = lines.at(i);
            QVERIFY2(line.startsWith(sources.at(i) + ": "), qPrintable(line));
            // Skips the path and the two characters of ": " to get at the reason.
            const QString reason = line.mid(sources.at(i).size() + 2);
            // The reason alone: no second copy of the file, no log wording,
            // not the office's own words.
            QVERIFY2(!reason.isEmpty() && !reason.contains(sources.at(i)), qPrintable(line));
            for (const char *noise : {"Cann't", "Error Reason", "Cannot open", "handleLoadError"})
                QVERIFY2(!reason.contains(noise), qPrintable(line));
        }
        QVERIFY(QFileInfo(page("good")).size() > 0);
    }

    // The closing line shows the file, then only the plain reason: the
    // engine's "Cannot open SOURCE: " and the office's bracketed words go, in
    // English or in the window's language; other brackets stay.
    void plainReasonDropsWhatTheLineShows_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("plain");
        // The office's words contain brackets themselves, so the whole outer pair has to go:
        // cutting from the last "[" would leave "[handleLoadError: 0x1" behind.
        QTest::newRow("office words")
            << "en"
            << "/in/a.docx"
            << "Cannot open /in/a.docx: the file could not be read [handleLoadError: 0x1 [io]]"
            << "the file could not be read";
        QTest::newRow("no office words")
            << "en"
            << "/in/a.docx"
            << "Cannot open /in/a.docx: the password is wrong or missing"
            << "the password is wrong or missing";
        // The German sentence begins with the file and not with a fixed phrase, so looking for the
        // English opening would miss it.
        QTest::newRow("German, office words")
            << "de"
            << "/in/a.docx"
            << "/in/a.docx kann nicht geöffnet werden: die Datei ist beschädigt oder kein "
               "Textdokument [handleLoadError: 0x2d]"
            << "die Datei ist beschädigt oder kein Textdokument";
        QTest::newRow("English line, German window")
            << "de"
            << "/in/a.docx"
            << "Cannot open /in/a.docx: the format is not supported [type detection failed]"
            << "the format is not supported";
        // The brackets of the name belong to the part that is dropped with the source; the cut
        // must not start at "[2]".
        QTest::newRow("brackets in the file name")
            << "en"
            << "/in/draft [2].docx"
            << "Cannot open /in/draft [2].docx: the file could not be read [handleLoadError: 0x1]"
            << "the file could not be read";
        // Without the bracketed words no reason would be left, so they are kept here.
        QTest::newRow("office words alone stay") << "en"
                                                 << "/in/a.docx"
                                                 << "Cannot open /in/a.docx: [handleLoadError: 0x1]"
                                                 << "[handleLoadError: 0x1]";
        QTest::newRow("brackets of another reason stay")
            << "en"
            << "/in/a.docx"
            << "the conversion did not finish [after 120 s]"
            << "the conversion did not finish [after 120 s]";
    }
    void plainReasonDropsWhatTheLineShows() {
        QFETCH(QString, language);
        QFETCH(QString, source);
        QFETCH(QString, reason);
        QFETCH(QString, plain);
        SwitchLanguage(language);
        // Msg() hands back the English text when it has no translation. Comparing the two tells
        // whether the German catalog was really in use, as otherwise the German rows would not
        // test what they name.
        const bool german = Msg("Cannot open %s: %s") != QLatin1String("Cannot open %s: %s");
        const QString shown = PlainFailureReason({false, source, {}, reason, {}});
        // Switched back before the comparisons, because a failed QCOMPARE leaves the function at
        // once and later tests expect English texts.
        SwitchLanguage({});
        QCOMPARE(german, language == "de");
        QCOMPARE(shown, plain);
    }

    // A folder of documents through two offices: the bar's maximum is the
    // files found, and it is full only once the last file's line is logged.
    void progressCountsTheFilesFound() {
        // Remembered, as the core is shared; the old number is put back after the run, before its
        // results are compared.
        const int offices = core->Batch.ParallelConversions;
        core->Batch.ParallelConversions = 2;
        const QString folder = caseDir + "/src";
        QVERIFY(QDir(folder).mkpath("more"));
        const QStringList documents = {"letter.doc", "notes.rtf", "report.docx",
                                       "more/minutes.docx"};
        for (const QString &name : documents)
            QVERIFY2(QFile::copy(samples + name, folder + "/" + name), qPrintable(name));
        // "*.doc*" matches both .doc and .docx, so with "*.rtf" the one job finds all four
        // documents, including the one in "more".
        QVERIFY(core->JobList.AddJob(true, folder, outSpec(), "*.doc*;*.rtf", {}, true));
        int logged = 0;
        // Counts the finished files as the log records them. The handler uses a local variable and
        // is therefore removed after the run.
        core->Log.OnRecord = [&](const TConversionRecord &) { ++logged; };
        QStringList wrong;
        int fullShown = 0;
        // Runs at each change of the bar and notes a wrong maximum or a bar that is full too
        // early: "4 of 4, 3 logged" would be an error. The final fall to 0 passes, since 0 of 4 is
        // not full. Findings are collected and compared after the run, because a QCOMPARE in here
        // would leave just the lambda.
        const auto check = [&] {
            const QString shown =
                QString("%1 of %2, %3 logged").arg(bar->value()).arg(bar->maximum()).arg(logged);
            if (bar->maximum() != int(documents.size()) ||
                (bar->value() == bar->maximum() && logged < documents.size()))
                wrong << shown;
            // Without this count the test would also pass if the bar never became full.
            fullShown += bar->value() == bar->maximum() ? 1 : 0;
        };
        connect(bar, &QProgressBar::valueChanged, this, check);

        batch->ToolButtonConvertClick();

        disconnect(bar, nullptr, this, nullptr);
        core->Log.OnRecord = nullptr;
        core->Batch.ParallelConversions = offices;
        QCOMPARE(logged, int(documents.size()));
        QCOMPARE(core->Log.ErrorList, QStringList());
        QCOMPARE(wrong, QStringList());
        QVERIFY(fullShown > 0);
    }

    void anErrorInsideTheRunEndsIt() {
        // A name pattern without a folder: the destination folder cannot be made.
        addFileJob(copyFixture("report.docx", "first.docx"), SpecifiedFileMarker() + "mmddyy*");
        addFileJob(copyFixture("report.rtf", "second.rtf"), outSpec());

        batch->ToolButtonConvertClick();

        // Two jobs but one error: the failure ends the whole run, so the second job is not tried
        // and has no page.
        QCOMPARE(core->Log.ErrorList.size(), 1);
        QVERIFY2(core->Log.ErrorList.first().contains(
                     "Cann't do batch conversion, error reason is Unable to create directory"),
                 qPrintable(core->Log.ErrorList.first()));
        // An error of no file is shown as it was logged.
        QCOMPARE(messages, QStringList({"The conversion ended with errors:\n" +
                                        core->Log.ErrorList.first()}));
        QVERIFY(!QFileInfo::exists(page("second")));
        QVERIFY(!batch->IsRunning());
    }

    // With one office the second file waits for the first, so a click made
    // meanwhile comes before it (several offices would take both at once).
    void aClickDuringTheRunAsksToStop() {
        core->Batch.ParallelConversions = 1;
        addFileJob(copyFixture("report.docx", "first.docx"), outSpec());
        addFileJob(copyFixture("report.rtf", "second.rtf"), outSpec());

        // One button lies in the window that runs the batch, the other in a dialog of its own; the
        // same press has to be treated differently in the two.
        QPushButton target("target", window.get());
        target.show();
        QSignalSpy targetPressed(&target, &QPushButton::pressed);
        QDialog dialog;
        QPushButton dialogButton("answer", &dialog);
        dialog.show();
        QSignalSpy dialogPressed(&dialogButton, &QPushButton::pressed);

        QStringList questions;
        // Takes the place of the real question, which would wait for a user. The answer false lets
        // the run go on, so both files are converted in the end.
        batch->AskStop = [&](const QString &question) {
            questions << question;
            return false;
        };
        // No event loop runs yet, so the timer fires when the conversion first handles events.
        // That puts both presses into the middle of the run.
        QTimer::singleShot(0, this, [&] {
            PostLeftPress(&dialogButton);
            PostLeftPress(&target);
        });

        batch->ToolButtonConvertClick();

        QCOMPARE(questions, QStringList({"Do you want to stop this conversion?"}));
        QCOMPARE(targetPressed.count(), 0); // the click was taken as the stop request
        QCOMPARE(dialogPressed.count(), 1); // dialogs stay answerable
        QCOMPARE(messages, QStringList({"OK, Convert Complete!"}));
        QVERIFY(QFileInfo(page("first")).size() > 0);
        QVERIFY(QFileInfo(page("second")).size() > 0);

        // Once the run is over a click reaches its widget again.
        PostLeftPress(&target);
        // The press was only posted, so events have to be handled until the button reports it.
        QTRY_COMPARE(targetPressed.count(), 1);
    }

    void yesStopsBeforeTheNextFile() {
        // With one office the files go one after the other, which makes "1 of 2" certain: the
        // first is under way when the question comes, and the second has not begun.
        core->Batch.ParallelConversions = 1;
        addFileJob(copyFixture("report.docx", "first.docx"), outSpec());
        addFileJob(copyFixture("report.rtf", "second.rtf"), outSpec());
        int asked = 0;
        batch->AskStop = [&](const QString &) {
            ++asked;
            return true;
        };
        // The press lands on the progress bar itself: a click needs no button under it to count as
        // a stop request.
        QTimer::singleShot(0, this, [&] { PostLeftPress(bar); });

        batch->ToolButtonConvertClick();

        QCOMPARE(asked, 1);
        QVERIFY(!QFileInfo::exists(page("second")));
        QCOMPARE(messages, QStringList({"Stopped by the user after 1 of 2 files"}));
    }

    // Stop (the button or Esc) is there only during a run, Convert only
    // outside one. It stops without a question once the file in progress is
    // done, and the logs and the closing message say after how many files.
    void stopEndsTheRunAfterTheFileInProgress_data() {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("Stop button") << false;
        QTest::newRow("Esc key") << true;
    }
    void stopEndsTheRunAfterTheFileInProgress() {
        QFETCH(bool, byKey);
        // A complete main window with a core and job list of its own; the shared core's jobs play
        // no part here. Messages still arrive in the same list, because the message shower is set
        // for the whole program.
        TFormMain form({"quillmark"});
        form.OpenUrl = [](const QUrl &) {};
        form.show();
        form.activateWindow();
        // Key presses reach the window's shortcuts only while it is active, which the Esc row
        // depends on.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        TAppCore &formCore = form.Core();
        formCore.Batch.ParallelConversions = 1;
        for (const char *name : {"first.docx", "second.docx", "third.docx"})
            QVERIFY(formCore.JobList.AddJob(true, copyFixture("report.docx", name), outSpec(), {},
                                            {}, false));
        auto *stop = form.findChild<QAction *>("ToolButtonStopAction");
        auto *stopButton = form.findChild<QWidget *>("ToolButtonStop");
        const QList<QAction *> converts = {form.findChild<QAction *>("ToolButtonConvertAction"),
                                           form.findChild<QAction *>("Convert1")};
        QVERIFY(stop && stopButton && converts[0] && converts[1]);
        // Order of the list: Stop, then the two Convert actions. Idle is {false, true, true},
        // running {true, false, false}.
        const auto enabled = [&] {
            return QList<bool>{stop->isEnabled(), converts[0]->isEnabled(),
                               converts[1]->isEnabled()};
        };
        QCOMPARE(enabled(), QList<bool>({false, true, true}));
        const QString stopped = "Stopped by the user after 1 of 3 files";
        // The day log is a file that outlives a single window, so lines of an earlier data row may
        // be in it. After the Stop button row wrote one, the Esc row starts from 1 and expects 2.
        const int dayLogLinesBefore = ReadText(formCore.Log.GetLogFileName()).count(stopped);
        int questions = 0;
        // The answer does not matter here; the handler counts questions, and Stop must not ask
        // any.
        form.WindowBatch().AskStop = [&](const QString &) {
            ++questions;
            return false;
        };
        QList<bool> enabledDuring;
        const auto shown = formCore.Batch.OnStatus;
        formCore.Batch.OnStatus = [&](const QString &text) {
            shown(text);
            if (!text.startsWith("(1/3) Converting "))
                return;
            enabledDuring = enabled();
            // The press is put off until the status handler has returned and events are handled
            // again, as with a real user. Done directly, it would run inside the batch's own call.
            QTimer::singleShot(0, &form, [&] {
                if (byKey)
                    QTest::keyClick(&form, Qt::Key_Escape);
                else
                    QTest::mouseClick(stopButton, Qt::LeftButton);
            });
        };

        form.ToolButtonConvertClick();

        formCore.Batch.OnStatus = shown;
        QCOMPARE(enabledDuring, QList<bool>({true, false, false}));
        QCOMPARE(enabled(), QList<bool>({false, true, true}));
        QCOMPARE(questions, 0);
        QVERIFY(QFileInfo(page("first")).size() > 0);
        QVERIFY(!QFileInfo::exists(page("second")));
        QCOMPARE(messages, QStringList{stopped});
        // The stop line has to be in the window's log panel exactly once, and once more than
        // before in the day log.
        const QString panel = form.findChild<QPlainTextEdit *>("MemoManualLog")->toPlainText();
        QCOMPARE(panel.count(stopped), 1);
        QCOMPARE(ReadText(formCore.Log.GetLogFileName()).count(stopped), dayLogLinesBefore + 1);
        // Taken off while the window still exists; the window is destroyed at the end of this
        // function.
        formCore.Log.OnLine = nullptr;
    }

    // The closing message of a run with errors is a list the log holds,
    // under its heading, and under the Stop line when the run was stopped;
    // it can open the day's log.
    void closingErrorsAreALoggedList_data() {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("finished") << false;
        QTest::newRow("stopped") << true;
    }
    void closingErrorsAreALoggedList() {
        QFETCH(bool, stopped);
        TFormMain form({"quillmark"});
        QList<QUrl> opened;
        form.OpenUrl = [&](const QUrl &url) { opened << url; };
        TAppCore &formCore = form.Core();
        formCore.Batch.ParallelConversions = 1;
        // Folders without any document: each is a job that fails with "Cann't find files", which
        // gives two error lines without a broken file. They are jobs 1 and 2, so the documents are
        // jobs 3 and 4.
        for (const char *folder : {"empty1", "empty2"}) {
            QVERIFY(QDir(caseDir).mkpath(folder));
            QVERIFY(formCore.JobList.AddJob(true, caseDir + "/" + folder, outSpec(), "*.doc", {},
                                            false));
        }
        for (const char *name : {"first.docx", "second.docx"})
            QVERIFY(formCore.JobList.AddJob(true, copyFixture("report.docx", name), outSpec(), {},
                                            {}, false));
        const auto shown = formCore.Batch.OnStatus;
        formCore.Batch.OnStatus = [&](const QString &text) {
            shown(text);
            // "(3/4)" is the first real document. Stop is called while it is being announced, so
            // in the stopped row the errors of both empty folders are already logged.
            if (stopped && text.startsWith("(3/4) Converting "))
                form.WindowBatch().Stop();
        };
        QList<TListMessage> lists;
        // A closing message with a list comes here and not through the plain message shower, so
        // `messages` has to stay empty. The handler refers to a local list and is removed right
        // after the run.
        SetListMessageShower([&](const TListMessage &message) { lists << message; });

        form.ToolButtonConvertClick();

        SetListMessageShower({});
        formCore.Batch.OnStatus = shown;
        QCOMPARE(messages, QStringList());
        QCOMPARE(lists.size(), 1);
        const TListMessage &closing = lists.first();
        QVERIFY(closing.isError);
        QVERIFY(closing.inLog);
        QCOMPARE(closing.lines, QStringList({caseDir + "/empty1/*.doc: Cann't find files",
                                             caseDir + "/empty2/*.doc: Cann't find files"}));
        const QString heading = "The conversion ended with errors:";
        if (stopped) {
            // The number of files is left open here; what counts is that the stop line comes first
            // and the heading follows on a line of its own.
            QVERIFY2(closing.lead.startsWith("Stopped by the user after "),
                     qPrintable(closing.lead));
            QVERIFY2(closing.lead.endsWith("\n" + heading), qPrintable(closing.lead));
        } else {
            QCOMPARE(closing.lead, heading);
        }
        // Checked before the call, as calling an empty function object would throw.
        QVERIFY(closing.viewLog);
        closing.viewLog();
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(formCore.Log.GetLogFileName())});
        formCore.Log.OnLine = nullptr;
    }

    void closingDuringARunAsksFirst_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("yes: stops, then closes") << true;
        QTest::newRow("no: the run goes on") << false;
    }

    void closingDuringARunAsksFirst() {
        QFETCH(bool, answer);
        TFormMain form({"quillmark"});
        form.OpenUrl = [](const QUrl &) {};
        form.show();
        TAppCore &formCore = form.Core();
        formCore.Batch.ParallelConversions = 1;
        for (const char *name : {"first.docx", "second.docx"})
            QVERIFY(formCore.JobList.AddJob(true, copyFixture("report.docx", name), outSpec(), {},
                                            {}, false));
        QStringList questions;
        // This question belongs to the window's closing and is separate from the batch's AskStop.
        // The fixed answer stands for the user's yes or no.
        form.AskConfirm = [&](const QString &question) {
            questions << question;
            return answer;
        };
        // Closed once the first file is under way.
        bool runningWhenClosed = false;
        const auto shown = formCore.Batch.OnStatus;
        formCore.Batch.OnStatus = [&](const QString &text) {
            shown(text);
            if (!text.startsWith("(1/2) Converting "))
                return;
            // Closing is put off until the status handler has returned, so it arrives as an event
            // in the middle of the first file. The flag records that the run was really going on
            // then.
            QTimer::singleShot(0, &form, [&] {
                runningWhenClosed = form.WindowBatch().IsRunning();
                form.close();
            });
        };

        // Comes back after the run has ended, even if the window was asked to close meanwhile, so
        // the checks below see the final state.
        form.ToolButtonConvertClick();

        QVERIFY(runningWhenClosed);
        QCOMPARE(questions, QStringList({"A conversion is running. Stop it after the files in "
                                         "progress and close?"}));
        const QString second =
            out() + "/second" + FormatExtensionAt(formCore.FormatList, formCore.Batch.FormatIndex);
        // Yes stops before the second file, so its page is missing and the window is gone; no
        // leaves the page made and the window open.
        QCOMPARE(QFileInfo::exists(second), !answer);
        QCOMPARE(form.isVisible(), !answer);
        // A window that closes after the run shows no closing message.
        QCOMPARE(messages, answer ? QStringList() : QStringList({"OK, Convert Complete!"}));
        // The file in progress was finished and logged before the window closed.
        QVERIFY(QFileInfo(out() + "/first" +
                          FormatExtensionAt(formCore.FormatList, formCore.Batch.FormatIndex))
                    .size() > 0);
        // A closed window is hidden but the object still exists, so its log panel can be read.
        const QString log = form.findChild<QPlainTextEdit *>("MemoManualLog")->toPlainText();
        QVERIFY2(log.contains(caseDir + "/src/first.docx"), qPrintable(log));
        QCOMPARE(log.contains("Stopped by the user after 1 of 2 files"), answer);
        formCore.Log.OnLine = nullptr;
    }
};

QTEST_MAIN(TestWindowBatch)
#include "test_windowbatch.moc"
