#pragma once
// A scripted stand-in of the word processor for tests of the engine's callers:
// registered under the word-processor ProgIDs, it keeps a list of open
// documents and runs a conversion macro written in C++.

#include "engine/automation.h"
#include "engine/wordlib.h"
#include "support/appfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <functional>
#include <memory>

namespace standin {

inline const QStringList progIds = {"Word.Application", "Word.Application.8", "Word.Application.9",
                                    "Word.Application.10", "Word.Basic"};

inline void WriteFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.write(bytes);
}

inline QString ParametersPath() {
    return WorkFolder() + "quillmark.ini";
}

// What the stand-in was asked, and how its conversion macro behaves.
struct Office {
    int instances = 0;
    QStringList converted; // the sources the macro converted
    // Runs inside the macro, before it converts (a click during a conversion).
    std::function<void(const QString &source)> during;
};
inline Office *office = nullptr;

class StandInObject : public AutoObject {
  public:
    void putProperty(const QString &, const AutoValue &) override {}
    AutoValue invoke(const QString &name, const PositionalArgs &positional,
                     const NamedArgs &named) override {
        if (positional.isEmpty() && named.isEmpty())
            return getProperty(name);
        throw AutomationError("Unknown name " + name);
    }
};

class StandInDocuments;

class StandInDocument : public StandInObject {
  public:
    StandInDocument(StandInDocuments &owner, const QString &fullName)
        : owner(owner), fullName(fullName) {}
    AutoValue getProperty(const QString &name) override {
        if (name == "FullName")
            return fullName;
        throw AutomationError("Unknown name " + name);
    }
    AutoValue invoke(const QString &name, const PositionalArgs &positional,
                     const NamedArgs &named) override;

    StandInDocuments &owner;
    QString fullName;
};

class StandInDocuments : public StandInObject {
  public:
    QList<std::shared_ptr<StandInDocument>> open;

    AutoValue getProperty(const QString &name) override {
        if (name == "Count")
            return AutoValue(qint64(open.size()));
        throw AutomationError("Unknown name " + name);
    }
    AutoValue invoke(const QString &name, const PositionalArgs &positional,
                     const NamedArgs &named) override {
        if (name == "Item")
            return AutoValue(AutoObjectPtr(open.at(positional.at(0).toInt() - 1)));
        if (name == "Open") {
            open << std::make_shared<StandInDocument>(*this, named.at(0).value.toString());
            return AutoValue(AutoObjectPtr(open.last()));
        }
        return StandInObject::invoke(name, positional, named);
    }
};

inline AutoValue StandInDocument::invoke(const QString &name, const PositionalArgs &positional,
                                         const NamedArgs &named) {
    if (name != "Close")
        return StandInObject::invoke(name, positional, named);
    owner.open.removeIf([this](const auto &document) { return document.get() == this; });
    return {};
}

// The conversion macro: a source whose name holds "bad" is refused with a
// reason; any other is converted into its destination.
inline void RunMacro() {
    QFile parameters(ParametersPath());
    QVERIFY(parameters.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(parameters.readAll()).split("\r\n");
    parameters.close();
    const QString source = lines.at(0);
    if (office->during)
        office->during(source);
    if (QFileInfo(source).fileName().contains("bad")) {
        WriteFile(ParametersPath(), "The document is damaged\r\n");
        return;
    }
    WriteFile(lines.at(1), "<html><body>converted</body></html>");
    office->converted << source;
    WriteFile(ParametersPath(), source.toUtf8() + "\r\n");
}

class StandInWord : public StandInObject {
  public:
    std::shared_ptr<StandInDocuments> documents = std::make_shared<StandInDocuments>();

    AutoValue getProperty(const QString &name) override {
        if (name == "Version")
            return QString("11.0");
        if (name == "Documents")
            return AutoValue(AutoObjectPtr(documents));
        throw AutomationError("Unknown name " + name);
    }
    AutoValue invoke(const QString &name, const PositionalArgs &positional,
                     const NamedArgs &named) override {
        if (name == "Run") {
            RunMacro();
            return {};
        }
        if (name == "Quit")
            return {};
        return StandInObject::invoke(name, positional, named);
    }
};

// Points the temporary folder, the data folder and the resources into folders
// below root ("tmp", "home", "res", plus "in" and "out" for the documents),
// with a dummy macro template, and registers the stand-in under every
// word-processor ProgID with no word processor started yet.
inline void PrepareStandInWord(const QString &root, Office &script) {
    for (const char *folder : {"tmp", "home", "res", "in", "out"})
        QVERIFY(QDir(root).mkpath(folder));
    qputenv("TMPDIR", QFile::encodeName(root + "/tmp"));
    qputenv("QUILLMARK_HOME", QFile::encodeName(root + "/home"));
    WriteFile(root + "/res/quillmark.dat", "template");
    SetResourceFolderOverride(root + "/res");

    script = Office();
    office = &script;
    for (const QString &progId : progIds) {
        RegisterAutomationClass(progId, [] {
            ++office->instances;
            return std::make_shared<StandInWord>();
        });
    }
    WordApp = AutoValue();
    TemplateDocument = AutoValue();
    WordStartTried = false;
}

} // namespace standin
