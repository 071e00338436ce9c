// "quillmark --add FILE...": a first one opens the window with the files in
// its batch list; a later one, run as its own process, hands them to that
// window over the window's socket and ends without a window of its own.

#include "../common/serviceprocess.h"
#include "app/servicechannel.h"
#include "app/windowchannel.h"
#include "gui/joblistview.h"
#include "gui/mainwindow.h"
#include "support/appfolders.h"
#include "support/language.h"
#include "support/messagebox.h"

#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <future>
#include <memory>

namespace {
const QString Program = QStringLiteral(QUILLMARK_BUILD_DIR "/quillmark");

// Serves the window's events while the blocking work runs on a thread.
template <typename Work> auto WhileServing(Work work) {
    auto result = std::async(std::launch::async, std::move(work));
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(5);
    return result.get();
}

QStringList Sources(TFormMain &form) {
    QStringList sources;
    for (const TJobEntry &entry : form.Core().JobList.entries)
        sources << QDir::cleanPath(entry.source);
    return sources;
}
} // namespace

class TestAddFiles : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> work;
    QByteArray savedHome, savedRuntimeFolder;
    QStringList messages;
    int dialogRuns = 0;

    QString dataFolder() const { return work->filePath("home"); }

    QString writeFile(const QString &name) {
        const QString path = work->filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("text");
        return path;
    }

    // A window as the program makes it, its dialogs answered with OK.
    std::unique_ptr<TFormMain> newWindow() {
        auto form = std::make_unique<TFormMain>(QStringList{"quillmark"});
        form->OpenUrl = [](const QUrl &) {};
        form->JobListView().RunDialog = [this](QDialog &) {
            ++dialogRuns;
            return int(QDialog::Accepted);
        };
        return form;
    }

  private slots:
    void initTestCase() {
        savedHome = qgetenv("QUILLMARK_HOME");
        savedRuntimeFolder = qgetenv("XDG_RUNTIME_DIR");
        SetMessageShower([this](const QString &text) { messages << text; });
    }

    void cleanupTestCase() {
        SetMessageShower({});
        qputenv("QUILLMARK_HOME", savedHome);
        qputenv("XDG_RUNTIME_DIR", savedRuntimeFolder);
    }

    void init() {
        work = std::make_unique<QTemporaryDir>();
        QVERIFY(work->isValid());
        QVERIFY(QDir().mkpath(dataFolder()));
        QVERIFY(QDir().mkpath(work->filePath("tmp")));
        QVERIFY(QDir().mkdir(work->filePath("run")));
        QFile::setPermissions(work->filePath("run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("QUILLMARK_HOME", QFile::encodeName(dataFolder()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(work->filePath("run")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(work->filePath("config")));
        messages.clear();
        dialogRuns = 0;
    }

    void cleanup() { SwitchLanguage({}); }

    // No window open: the entry opens one, which lists the files and the
    // folder as a drop of them does, and takes what later runs hand it.
    void firstAddOpensTheWindowWithTheFiles() {
        const QString file = writeFile("a.doc");
        const QString folder = QFileInfo(writeFile("docs/b.doc")).path();
        const TAddRequest add =
            ReadAddRequest({"quillmark", "--add", "a.doc", "docs"}, work->path());
        QCOMPARE(HandOverAdd(add, DataFolder()), std::nullopt);

        const auto form = newWindow();
        QString error;
        QVERIFY2(form->ListenForAddedFiles(error), qPrintable(error));
        form->AddHandedPaths(add.Paths);
        QVERIFY(form->isVisible());
        QCOMPARE(Sources(*form), (QStringList{file, folder}));
        QVERIFY(form->Core().JobList.entries.at(1).folder);
        QCOMPARE(dialogRuns, 2); // the destination's, the folder's: once each, as for a drop
        QVERIFY(messages.isEmpty());

        const QString more = writeFile("c.docx");
        QCOMPARE(WhileServing([&] {
                     return HandOverAdd({true, {more}, {}}, DataFolder());
                 }),
                 std::optional<int>(0));
        QTRY_COMPARE(Sources(*form), (QStringList{file, folder, more}));
    }

    // The real program hands the files over and ends at once, without making
    // a window: its screen names no display a window could be shown on.
    void programHandsFilesToTheOpenWindow() {
        const QString a = writeFile("a.doc");
        const QString b = writeFile("b.docx");
        const auto form = newWindow();
        QString error;
        QVERIFY2(form->ListenForAddedFiles(error), qPrintable(error));
        form->show();
        form->showMinimized();
        form->findChild<QTabWidget *>("PageControl1")->setCurrentIndex(1);

        QProcess second;
        QProcessEnvironment env = ProgramEnvironment(dataFolder(), work->path());
        env.insert("DISPLAY", ":quillmark-no-such-display");
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(work->path());
        KillOnExit guard{second};
        second.start(Program, {"--add", "a.doc", "b.docx"});
        QVERIFY(second.waitForStarted());
        const QDeadlineTimer deadline(20000);
        while (second.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(10);
        QCOMPARE(second.state(), QProcess::NotRunning);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        const QByteArray errors = second.readAllStandardError();
        QVERIFY2(errors.isEmpty(), errors.constData());
        QCOMPARE(second.exitCode(), 0);

        QTRY_COMPARE(Sources(*form), (QStringList{a, b}));
        QVERIFY(!form->isMinimized());
        QVERIFY(form->ManualPageActive());
    }

    // A second start of the window, without files, brings the open one to
    // the front on the page it shows, and ends at once without a window of
    // its own: its screen names no display one could be shown on.
    void programStartedAgainBringsTheOpenWindowForward() {
        const auto form = newWindow();
        QString error;
        QVERIFY2(form->ListenForAddedFiles(error), qPrintable(error));
        form->show();
        form->showMinimized();
        form->findChild<QTabWidget *>("PageControl1")->setCurrentIndex(1);

        QProcess second;
        QProcessEnvironment env = ProgramEnvironment(dataFolder(), work->path());
        env.insert("DISPLAY", ":quillmark-no-such-display");
        second.setProcessEnvironment(env);
        KillOnExit guard{second};
        second.start(Program, {});
        QVERIFY(second.waitForStarted());
        const QDeadlineTimer deadline(20000);
        while (second.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(10);
        QCOMPARE(second.state(), QProcess::NotRunning);
        const QByteArray errors = second.readAllStandardError();
        QVERIFY2(errors.isEmpty(), errors.constData());
        QCOMPARE(second.exitCode(), 0);

        QTRY_VERIFY(!form->isMinimized());
        QVERIFY(form->isVisible());
        QVERIFY(!form->ManualPageActive());
        QVERIFY(form->Core().JobList.entries.isEmpty());
        QVERIFY(messages.isEmpty());
    }

    // Usage errors end the program before any window, whether or not one is open.
    void programRefusesWithAUsageError_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("display");
        QTest::addColumn<QString>("line");
        QTest::newRow("no display") << QStringList{"--add", "a.doc"} << false << "needs a window";
        QTest::newRow("another option")
            << QStringList{"--add", "--dest=/out", "a.doc"} << true << "not --dest=/out";
    }

    void programRefusesWithAUsageError() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, display);
        QFETCH(QString, line);
        const auto form = newWindow();
        QString error;
        QVERIFY2(form->ListenForAddedFiles(error), qPrintable(error));
        QProcess program;
        QProcessEnvironment env = ProgramEnvironment(dataFolder(), work->path());
        if (display)
            env.insert("DISPLAY", ":quillmark-no-such-display");
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(work->path());
        KillOnExit guard{program};
        program.start(Program, arguments);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitCode(), 2);
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        QVERIFY2(errors.startsWith("The option --add") && errors.contains(line) &&
                     errors.contains("Usage: quillmark"),
                 qPrintable(errors));
        QTest::qWait(50);
        QVERIFY(form->Core().JobList.entries.isEmpty());
    }

    // Files handed over while the dialogs of earlier ones are open wait for
    // them, rather than opening the same dialog a second time.
    void filesDuringTheDialogsWaitTheirTurn() {
        const QString a = writeFile("a.doc");
        const QString b = writeFile("b.doc");
        const auto form = newWindow();
        int open = 0;
        int mostOpen = 0;
        form->JobListView().RunDialog = [&](QDialog &) {
            mostOpen = std::max(mostOpen, ++open);
            if (dialogRuns++ == 0)
                form->AddHandedPaths({b});
            --open;
            return int(QDialog::Accepted);
        };
        form->AddHandedPaths({a});
        QCOMPARE(Sources(*form), (QStringList{a, b}));
        QCOMPARE(mostOpen, 1);
        QCOMPARE(dialogRuns, 2);
    }

    // One window of the data folder takes the files; a second one leaves its
    // socket alone, and once the first has ended a new run opens a window.
    void onlyTheFirstWindowListens() {
        const auto first = newWindow();
        QString error;
        QVERIFY2(first->ListenForAddedFiles(error), qPrintable(error));
        const auto second = newWindow();
        QVERIFY(!WhileServing([&] { return second->ListenForAddedFiles(error); }));
        QVERIFY(!second->ListensForAddedFiles());
        QVERIFY(first->ListensForAddedFiles());
        first->FormDestroy();
        QVERIFY(!QFile::exists(WindowSocketPath(DataFolder())));
        QCOMPARE(HandOverAdd({true, {"/a.doc"}, {}}, DataFolder()), std::nullopt);
    }
};

QTEST_MAIN(TestAddFiles)

#include "test_addfiles.moc"
