// The window halves of the services other rooms use without a screen.

#include "gui/windowservices.h"
#include "jobs/filelib.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

class TestWindowServices : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

    QString pathOf(const QString &name) const { return tmp.filePath(name); }

  private slots:
    void initTestCase() {
        QVERIFY(tmp.isValid());
        InstallWindowServices();
        SetFolderBrowser({});
    }

    // The real dialog: starts at the folder, offers a new folder, reports the
    // folder picked and an empty text on cancel.
    void realFolderDialog_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirm") << true;
        QTest::newRow("cancel") << false;
    }
    void realFolderDialog() {
        QFETCH(bool, confirm);
        const QString start = pathOf("start");
        const QString picked = start + "/picked";
        QVERIFY(QDir().mkpath(picked));

        QString dialogDirectory;
        bool hasNewFolderButton = false;
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            dialogDirectory = dialog->directory().absolutePath();
            auto *newFolder = dialog->findChild<QToolButton *>("newFolderButton");
            hasNewFolderButton = newFolder && newFolder->isVisible() && newFolder->isEnabled();
            if (confirm) {
                dialog->selectFile(picked);
                static_cast<QDialog *>(dialog)->accept(); // QFileDialog hides it
            } else {
                dialog->reject();
            }
        });
        QString folderText = start;
        const QString result = BrowseForFolder(folderText);

        QCOMPARE(dialogDirectory, start);
        QVERIFY(hasNewFolderButton);
        QCOMPARE(result, confirm ? picked : QString());
        QCOMPARE(folderText, confirm ? picked : start);
    }
};

QTEST_MAIN(TestWindowServices)
#include "test_windowservices.moc"
