/*
 * Checks the automation layer without an office: a recording object is registered under a ProgID,
 * created through the registry and driven through AutoValue, and its log shows what arrived.
 * Registrations outlive the call that makes them, so a test that registers a class also takes it
 * out again. The remaining tests cover how AutoValue converts to text and numbers, and the
 * AutomationError thrown where no object or number is there.
 */
#include "engine/automation.h"

#include <QTest>

namespace {
// An object that records what it is asked.
class Recorder : public AutoObject {
  public:
    // Calls, reads and writes share one list, so a comparison also checks their order.
    QStringList log;
    AutoValue getProperty(const QString &name) override {
        log << "get " + name;
        // One property is a number and the rest are text, which lets a test read a numeric result
        // back through toInt.
        return name == "Count" ? AutoValue(3) : AutoValue("v");
    }
    void putProperty(const QString &name, const AutoValue &value) override {
        log << "put " + name + "=" + value.toString();
    }
    AutoValue invoke(const QString &name, const PositionalArgs &positional,
                     const NamedArgs &named) override {
        QStringList args;
        for (const AutoValue &v : positional)
            args << v.toString();
        for (const NamedArg &n : named)
            args << n.name + ":=" + n.value.toString();
        log << name + "(" + args.join(",") + ")";
        return AutoValue();
    }
};
} // namespace

// QFETCH and addColumn carry AutoValue inside a QVariant, which needs the type declared.
Q_DECLARE_METATYPE(AutoValue)

class TestAutomation : public QObject {
    Q_OBJECT
  private slots:
    void registryCreatesByProgIdWithoutRegardToCase() {
        auto recorder = std::make_shared<Recorder>();
        RegisterAutomationClass("Word.Application",
                                [recorder](const CreationContext &) { return recorder; });
        QVERIFY(IsAutomationClassRegistered("word.application"));
        // The class hands out the shared recorder, so equal pointers prove that the registered
        // function ran, whatever the case of the ProgID.
        QCOMPARE(NewAutomationObject("WORD.APPLICATION"), AutoObjectPtr(recorder));
        UnregisterAutomationClass("Word.Application");
        QVERIFY(!IsAutomationClassRegistered("Word.Application"));
    }

    // What the creator says of the server to start reaches the class as it is:
    // no setting of the calling thread stands in for it.
    void theCreationContextReachesTheClass() {
        CreationContext seen;
        RegisterAutomationClass("Word.Application", [&seen](const CreationContext &context) {
            seen = context;
            return std::make_shared<Recorder>();
        });
        // The context holds a pointer to this flag, so it must outlive both contexts.
        std::atomic<bool> cancel{true};
        CreationContext given;
        given.workFolder = "/work/office-2/";
        given.startTimeoutSeconds = 5;
        given.cancel = &cancel;
        NewAutomationObject("Word.Application", given);
        UnregisterAutomationClass("Word.Application");
        QCOMPARE(seen.workFolder, given.workFolder);
        QCOMPARE(seen.startTimeoutSeconds, 5);
        QVERIFY(seen.cancelled());
        // The copy sees the change because it points to the same flag; a copied value would still
        // say cancelled.
        cancel = false;
        QVERIFY(!seen.cancelled());
    }

    void unknownProgIdFails() {
        QVERIFY_THROWS_EXCEPTION(AutomationError, NewAutomationObject("No.Such.Class"));
    }

    void callsPassPositionalAndNamedArguments() {
        auto recorder = std::make_shared<Recorder>();
        AutoValue app(recorder);
        app.call("Open", {{"FileName", "/t/a.dat"}, {"ReadOnly", true}});
        app.call("Run", PositionalArgs{"quillmark.AutoExec.QuillConvert"});
        app.put("Visible", false);
        QCOMPARE(app.get("Count").toInt(), 3);
        QCOMPARE(recorder->log, QStringList({"Open(FileName:=/t/a.dat,ReadOnly:=True)",
                                             "Run(quillmark.AutoExec.QuillConvert)",
                                             "put Visible=False", "get Count"}));
    }

    void callOnValueWithoutObjectFails() {
        QVERIFY_THROWS_EXCEPTION(AutomationError, AutoValue("text").call("Quit"));
        // An empty value fails like text does: neither holds an object to ask.
        QVERIFY_THROWS_EXCEPTION(AutomationError, AutoValue().get("Version"));
    }

    void conversions_data() {
        QTest::addColumn<AutoValue>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("number");
        QTest::newRow("empty") << AutoValue() << "" << qint64(0);
        QTest::newRow("int") << AutoValue(12) << "12" << qint64(12);
        // The number ignores the blanks around it, while the text keeps them.
        QTest::newRow("numeric text") << AutoValue(" 7 ") << " 7 " << qint64(7);
        // True counts as -1, the Automation convention, not 1.
        QTest::newRow("true") << AutoValue(true) << "True" << qint64(-1);
    }
    void conversions() {
        QFETCH(AutoValue, value);
        QFETCH(QString, text);
        QFETCH(qint64, number);
        QCOMPARE(value.toString(), text);
        QCOMPARE(value.toInt(), number);
    }

    void nonNumericTextIsATypeMismatch() {
        // Starting with a digit is not enough: the whole text must be a number.
        QVERIFY_THROWS_EXCEPTION(AutomationError, AutoValue("7.4.7.2x").toInt());
    }
};

QTEST_GUILESS_MAIN(TestAutomation)
#include "test_automation.moc"
