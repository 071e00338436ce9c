// The name-pattern help panel of the three destination dialogs under a real X
// server with a window manager, driven by the real pointer and keyboard
// through xdotool: the panel shows over the pattern group, goes when the
// pointer moves onto "Specified File Path", and the click and the folder typed
// next land in that radio button and the destination field. Run by
// run-under-x11, which gives it a display of its own; skipped elsewhere.
// With QUILLMARK_SHOTS naming a folder, a screenshot of the screen with the
// panel showing is saved there for each dialog and language.

#include "support/appfolders.h"
#include "support/language.h"
#include "support/messagebox.h"
#include "tests/gui/patterndialogs.h"

#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTest>
#include <memory>

namespace {

bool XDo(const QStringList &arguments) {
    return QProcess::execute("xdotool", arguments) == 0;
}

bool MovePointer(const QPoint &global) {
    return XDo({"mousemove", QString::number(global.x()), QString::number(global.y())});
}

// Lets the server, the window manager and the dialog catch up.
void Settle() {
    XDo({"sync"});
    QTest::qWait(300);
}

bool SaveScreenshot(const QString &name) {
    const QString folder = qEnvironmentVariable("QUILLMARK_SHOTS");
    if (folder.isEmpty())
        return true;
    return QProcess::execute("import", {"-window", "root", folder + "/" + name + ".png"}) == 0;
}

QRect GlobalRect(const QWidget *widget) {
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

} // namespace

class TestPatternPanelX11 : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != "xcb")
            QSKIP("needs an X display: run it with tests/gui/run-under-x11");
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("needs xdotool");
        SetMessageShower([](const QString &) {});
        SetResourceFolderOverride(QStringLiteral(QUILLMARK_BUILD_DIR));
    }
    void cleanupTestCase() {
        SwitchLanguage({});
        SetResourceFolderOverride({});
        SetMessageShower({});
    }

    void realPointerAndKeys_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("language");
        for (const char *language : {"en", "de"})
            for (const char *kind : {"set dest path", "add folders", "add watch"})
                QTest::addRow("%s, %s", kind, language)
                    << QString::fromLatin1(kind) << QString::fromLatin1(language);
    }
    void realPointerAndKeys() {
        QFETCH(QString, kind);
        QFETCH(QString, language);
        SwitchLanguage(language);
        std::unique_ptr<QDialog> dialog = NewDialog(kind);
        auto *group = Child<QGroupBox>(dialog.get(), "GroupBoxDestFile");
        auto *panel = Child<QPlainTextEdit>(dialog.get(), "MemoDestFileNameHelp");
        auto *specified = Child<QRadioButton>(dialog.get(), "RadioButtonAppointedFilePath");
        dialog->show();
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        Settle();

        const QPoint frame = group->mapToGlobal(QPoint(group->width() - 3, group->height() - 3));
        QVERIFY(MovePointer(frame));
        QTRY_VERIFY(panel->isVisible());
        Settle();
        QVERIFY(SaveScreenshot(QString(kind).replace(u' ', u'-') + u'-' + language));

        QVERIFY(MovePointer(GlobalRect(specified).center()));
        Settle();
        QVERIFY(XDo({"click", "1"}));
        QTRY_VERIFY(specified->isChecked());
        QVERIFY(XDo({"type", "--delay", "20", "/srv/out"}));
        QTRY_COMPARE(DestFieldText(dialog.get()), "/srv/out");
        QVERIFY(!panel->isVisible());
    }

    // A dialog shown again under a pointer at rest over its pattern group
    // shows no panel until the pointer moves.
    void noPanelWhenOpeningUnderThePointer() {
        SwitchLanguage("en");
        TFormSelectFolder dialog;
        auto *group = Child<QGroupBox>(&dialog, "GroupBoxDestFile");
        auto *panel = Child<QPlainTextEdit>(&dialog, "MemoDestFileNameHelp");
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        Settle();
        const QPoint inGroup = group->mapToGlobal(group->rect().center());
        dialog.hide();
        Settle();
        QVERIFY(MovePointer(inGroup));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        Settle();
        QVERIFY(GlobalRect(group).contains(inGroup));
        QVERIFY(!panel->isVisible());
        QVERIFY(MovePointer(inGroup + QPoint(6, 0)));
        QTRY_VERIFY(panel->isVisible());
    }
};

QTEST_MAIN(TestPatternPanelX11)
#include "test_patternpanel_x11.moc"
