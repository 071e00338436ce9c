// The window halves of the services other rooms use without a screen.

#include "gui/fittedmessagebox.h"
#include "gui/windowservices.h"
#include "jobs/filelib.h"
#include "support/errors.h"
#include "support/messagebox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

// Two screens side by side, where the platform is the offscreen one.
const QByteArray OffscreenScreens = R"({"screens": [
    {"name": "wide", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96},
    {"name": "small", "x": 1920, "y": 0, "width": 640, "height": 480, "logicalDpi": 96}]})";

QScreen *ScreenNamed(const QString &name) {
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

QRect GlobalRect(const QWidget *widget) {
    return {widget->mapToGlobal(QPoint(0, 0)), widget->size()};
}

// What a shown box looked like, taken while it was open.
struct TShownBox {
    QString screen;
    QRect available;
    QRect frame;
    QRect inner;
    QRect ok;
    bool okVisible = false;
    QString text;
    QString details;
    Qt::TextFormat format = Qt::AutoText;
    // The label shows its whole text: no word runs past it, no line below it.
    bool labelHoldsText = false;
    QRect frameWithDetails;
    QRect okWithDetails;
    QString viewLogText;
};

} // namespace

class TestWindowServices : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

    QString pathOf(const QString &name) const { return tmp.filePath(name); }

    static void placeOn(QWidget &owner, QScreen *screen) {
        owner.setScreen(screen);
        owner.setGeometry(
            QRect(screen->availableGeometry().topLeft() + QPoint(30, 30), QSize(400, 300)));
        owner.show();
        owner.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&owner));
    }

    enum class TClose { Ok, ViewLog, Enter, Esc };

    // Takes what the open box shows, shows its details, takes it again and
    // closes it as asked ("View result log" where offered).
    static void take(TShownBox &shown, TClose close = TClose::Ok) {
        auto *box = qobject_cast<TFittedMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        shown.screen = box->screen()->name();
        shown.available = box->screen()->availableGeometry();
        shown.frame = box->frameGeometry();
        shown.inner = box->geometry();
        QAbstractButton *ok = box->button(QMessageBox::Ok);
        shown.ok = GlobalRect(ok);
        shown.okVisible = ok->isVisible();
        shown.text = box->text();
        shown.details = box->detailedText();
        shown.format = box->textFormat();
        if (const auto *label = box->findChild<QLabel *>("qt_msgbox_label"))
            shown.labelHoldsText =
                label->minimumSizeHint().width() <= label->width() &&
                (!label->wordWrap() || label->heightForWidth(label->width()) <= label->height());
        shown.viewLogText = box->ViewLogButton() ? box->ViewLogButton()->text() : QString();
        shown.frameWithDetails = shown.frame;
        shown.okWithDetails = shown.ok;
        // "Show Details...", the other button beside OK and "View result log".
        const bool byKey = close == TClose::Enter || close == TClose::Esc;
        for (QAbstractButton *button : box->buttons()) {
            if (button == ok || button == box->ViewLogButton() || byKey)
                continue;
            button->click();
            shown.frameWithDetails = box->frameGeometry();
            shown.okWithDetails = GlobalRect(ok);
        }
        if (close == TClose::ViewLog && box->ViewLogButton())
            box->ViewLogButton()->click();
        else if (byKey) // where the box has put the focus
            QTest::keyClick(box->focusWidget() ? box->focusWidget() : box,
                            close == TClose::Enter ? Qt::Key_Return : Qt::Key_Escape);
        if (box->isVisible())
            box->accept();
    }

    static TShownBox showOver(QScreen *screen, const TListMessage &message,
                              TClose close = TClose::Ok) {
        TShownBox shown;
        QWidget owner;
        placeOn(owner, screen);
        QTimer::singleShot(0, [&] { take(shown, close); });
        ShowWindowList(message);
        return shown;
    }

    static QString describe(const TShownBox &shown) {
        const auto text = [](const QRect &rect) {
            return QString("%1x%2 at %3,%4")
                .arg(rect.width())
                .arg(rect.height())
                .arg(rect.x())
                .arg(rect.y());
        };
        return QString("room %1, box %2, with details %3, OK %4")
            .arg(text(shown.available), text(shown.frame), text(shown.frameWithDetails),
                 text(shown.ok));
    }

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

    // The box of a message ending in a list, over a window on either screen:
    // it lies within the screen's available room, with its details shown
    // too; OK is on it; it shows the lead and the first lines of the list,
    // then how many it leaves out, which the details hold with the rest.
    void listBoxKeepsToItsScreen_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("nameLength");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<int>("leavesOut"); // 1 yes, 0 no, -1 either
        for (const char *screen : {"wide", "small"}) {
            const bool wide = QByteArray(screen) == "wide";
            QTest::addRow("%s, 1 error", screen) << screen << 1 << 10 << false << 0;
            QTest::addRow("%s, 26 errors", screen)
                << screen << 26 << 10 << false << (wide ? 0 : -1);
            QTest::addRow("%s, 26 errors, stopped", screen) << screen << 26 << 40 << true << -1;
            QTest::addRow("%s, 2000 errors", screen) << screen << 2000 << 10 << false << 1;
            QTest::addRow("%s, 1 error, a name of 5000", screen)
                << screen << 1 << 5000 << false << 0;
            QTest::addRow("%s, 26 errors, names of 300", screen)
                << screen << 26 << 300 << true << 1;
            QTest::addRow("%s, 2000 errors, names of 300", screen)
                << screen << 2000 << 300 << false << 1;
        }
    }
    void listBoxKeepsToItsScreen() {
        QFETCH(QString, screen);
        QFETCH(int, count);
        QFETCH(int, nameLength);
        QFETCH(bool, stopped);
        QFETCH(int, leavesOut);
        QScreen *onScreen = ScreenNamed(screen);
        if (!onScreen)
            QSKIP("the offscreen platform with its two screens is needed");
        TListMessage message;
        message.lead = "The conversion ended with errors:";
        if (stopped)
            message.lead.prepend("Stopped by the user after 3 of 2040 files\n");
        for (int i = 0; i < count; ++i)
            message.lines << QString("/data/in/%1-%2.docx: the file could not be read")
                                 .arg(QString(nameLength, u'n'))
                                 .arg(i, 4, 10, QChar(u'0'));
        message.inLog = true;

        const TShownBox shown = showOver(onScreen, message);

        QCOMPARE(shown.screen, screen);
        QVERIFY2(shown.available.contains(shown.frame), qPrintable(describe(shown)));
        QVERIFY2(shown.okVisible && shown.inner.contains(shown.ok), qPrintable(describe(shown)));
        QCOMPARE(shown.format, Qt::PlainText);
        QVERIFY2(shown.labelHoldsText, qPrintable(describe(shown)));
        QStringList lines = shown.text.split(u'\n');
        const QStringList lead = message.lead.split(u'\n');
        QCOMPARE(lines.mid(0, lead.size()), lead);
        lines = lines.mid(lead.size());
        qsizetype listed = 0;
        while (listed < lines.size() && lines.at(listed).startsWith("/data/in/n")) {
            // The first lines, in order, a word too wide shortened in the middle.
            const QString &line = lines.at(listed);
            const QString number = QString("-%1.docx").arg(listed, 4, 10, QChar(u'0'));
            QVERIFY2(line.contains(number) || line.contains(QChar(0x2026)), qPrintable(line));
            ++listed;
        }
        const qsizetype more = count - listed;
        if (leavesOut >= 0)
            QCOMPARE(more > 0, leavesOut == 1);
        // Only what the box leaves out or shortens is in the details.
        const bool shortened = shown.text.contains(QChar(0x2026));
        QCOMPARE(shown.details, more > 0 || shortened ? message.Text() : QString());
        if (more == 0) {
            QCOMPARE(lines.size(), listed);
            return;
        }
        QVERIFY2(listed > 0, qPrintable(describe(shown)));
        QCOMPARE(lines.mid(listed), QStringList{QString("and %1 more (see the log)").arg(more)});
        // A screenful: the box takes most of the screen's height.
        QVERIFY2(shown.frameWithDetails.height() > shown.available.height() * 2 / 3,
                 qPrintable(describe(shown)));
        QVERIFY2(shown.available.contains(shown.frameWithDetails), qPrintable(describe(shown)));
        QVERIFY2(shown.available.contains(shown.okWithDetails), qPrintable(describe(shown)));
    }

    // Where the lines left out are in the log and the window can open it,
    // the box offers "View result log"; a click closes the box, then opens
    // the log, while Enter and Esc close it only. A list the log does not
    // hold says only how many more.
    void viewLogButtonWhereTheLogHoldsTheRest_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("inLog");
        QTest::addColumn<bool>("canView");
        QTest::addColumn<int>("close");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("viewed");
        QTest::addColumn<QString>("moreText");
        const int viewLog = int(TClose::ViewLog);
        QTest::newRow("logged, left out, button")
            << 2000 << true << true << viewLog << true << true << "(see the log)";
        QTest::newRow("logged, left out, Enter")
            << 2000 << true << true << int(TClose::Enter) << true << false << "(see the log)";
        QTest::newRow("logged, left out, Esc")
            << 2000 << true << true << int(TClose::Esc) << true << false << "(see the log)";
        QTest::newRow("logged, all shown")
            << 2 << true << true << viewLog << false << false << QString();
        QTest::newRow("logged, no way to view it")
            << 2000 << true << false << viewLog << false << false << "(see the log)";
        QTest::newRow("not logged") << 2000 << false << true << viewLog << false << false << "more";
    }
    void viewLogButtonWhereTheLogHoldsTheRest() {
        QFETCH(int, count);
        QFETCH(bool, inLog);
        QFETCH(bool, canView);
        QFETCH(int, close);
        QFETCH(bool, offered);
        QFETCH(bool, viewed);
        QFETCH(QString, moreText);
        QScreen *onScreen = ScreenNamed("small");
        if (!onScreen)
            QSKIP("the offscreen platform with its two screens is needed");
        TListMessage message;
        for (int i = 0; i < count; ++i)
            message.lines << QString("/data/in/%1.doc").arg(i);
        message.inLog = inLog;
        int views = 0;
        bool boxOpenWhenViewed = false;
        if (canView)
            message.viewLog = [&] {
                ++views;
                boxOpenWhenViewed = QApplication::activeModalWidget() != nullptr;
            };

        const TShownBox shown = showOver(onScreen, message, TClose(close));

        QCOMPARE(shown.viewLogText, offered ? QString("&View result log") : QString());
        QCOMPARE(views, viewed ? 1 : 0);
        QVERIFY(!boxOpenWhenViewed);
        const QString last = shown.text.split(u'\n').last();
        if (moreText.isEmpty())
            QCOMPARE(last, message.lines.last());
        else
            QVERIFY2(last.startsWith("and ") && last.endsWith(moreText), qPrintable(last));
    }

    // A long text that is no list is cut the same way; markup in a name is
    // shown as it stands.
    void plainMessagesKeepToTheScreenAsTyped() {
        QScreen *onScreen = ScreenNamed("small");
        if (!onScreen)
            QSKIP("the offscreen platform with its two screens is needed");
        TShownBox shown;
        QTimer::singleShot(0, [&] { take(shown); });
        ShowWindowMessage("Error, \"<b>x</b>.doc\" is not exists!", true);
        QCOMPARE(shown.format, Qt::PlainText);
        QCOMPARE(shown.text, QString("Error, \"<b>x</b>.doc\" is not exists!"));

        QStringList report;
        for (int i = 0; i < 500; ++i)
            report << QString("line %1 of the report").arg(i);
        QWidget owner;
        placeOn(owner, onScreen);
        QTimer::singleShot(0, [&] { take(shown); });
        ShowWindowMessage(report.join(u'\n'), false);
        QVERIFY2(shown.available.contains(shown.frame), qPrintable(describe(shown)));
        QVERIFY(shown.text.startsWith("line 0 of the report\n"));
        const int listed = int(shown.text.count(u'\n'));
        QVERIFY(shown.text.endsWith(QString("\nand %1 more").arg(500 - listed)));
        QCOMPARE(shown.details, report.join(u'\n'));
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
    QTemporaryDir screens;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && screens.isValid()) {
        QFile config(screens.filePath("screens.json"));
        if (config.open(QIODevice::WriteOnly) && config.write(OffscreenScreens) > 0) {
            config.close();
            qputenv("QT_QPA_PLATFORM",
                    "offscreen:configfile=" + QFile::encodeName(config.fileName()));
        }
    }
    TGuardedApplication app(argc, argv);
    TestWindowServices test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_windowservices.moc"
