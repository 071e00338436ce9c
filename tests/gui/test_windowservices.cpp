// The window halves of the services other rooms use without a screen.

#include "gui/windowservices.h"
#include "jobs/filelib.h"
#include "support/errors.h"
#include "support/messagebox.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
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

    // Errors come under the caption "Error" with the error icon, other
    // messages under the program's name; either text can be copied.
    void messageBoxCaptionAndIcon_data() {
        QTest::addColumn<bool>("isError");
        QTest::newRow("error") << true;
        QTest::newRow("information") << false;
    }
    void messageBoxCaptionAndIcon() {
        QFETCH(bool, isError);
        QString caption;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        Qt::TextInteractionFlags flags;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            caption = box->windowTitle();
            icon = box->icon();
            flags = box->textInteractionFlags();
            box->accept();
        });
        ShowWindowMessage("Source File Path can not be empty!", isError);
        QCOMPARE(caption, isError ? QString("Error") : QCoreApplication::applicationName());
        QCOMPARE(icon, isError ? QMessageBox::Critical : QMessageBox::Information);
        QVERIFY(flags & Qt::TextSelectableByMouse);
    }

    // An error that escapes an event handler is shown, and the program goes on.
    void anEscapedErrorIsShownAndTheWindowGoesOn() {
        struct Thrower : QObject {
            bool event(QEvent *) override { throw QuillError("the settings file is read-only"); }
        } thrower;
        QStringList shown;
        SetMessageShower([&](const QString &text) { shown << text; });
        QEvent event(QEvent::User);
        QCOMPARE(QCoreApplication::sendEvent(&thrower, &event), false);
        SetMessageShower({});
        QCOMPARE(shown, QStringList({"Error, reason is the settings file is read-only"}));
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

int main(int argc, char **argv) {
    TGuardedApplication app(argc, argv);
    TestWindowServices test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_windowservices.moc"
