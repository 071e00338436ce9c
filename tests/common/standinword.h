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
#include <QSet>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace standin {

inline const QStringList progIds = {"Word.Application", "Word.Application.8", "Word.Application.9",
                                    "Word.Application.10", "Word.Basic"};

inline void WriteFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.write(bytes);
}

// What the stand-in was asked, and how its conversion macro behaves. Each
// test has one of its own, shared by the offices it starts, which hold it as
// long as they live. Offices of a pool run the macro on threads of their own:
// the fields are guarded by mutex.
struct Office {
    mutable std::mutex mutex;
    int instances = 0;
    QStringList converted; // the sources the macro converted
    // Runs inside the macro, before it converts (a click during a conversion).
    std::function<void(const QString &source)> during;
    int running = 0;     // macros running now
    int mostRunning = 0; // the most that ran at once
    QSet<QString> writing;    // the pages being written now
    QStringList sharedWrites; // pages that two macros wrote at once
    int macroMs = 0;          // how long each conversion takes
    int startMs = 0;          // how long an office takes to start
    // While set, a start waits: an office whose start the test ends.
    std::atomic<bool> holdStarts = false;
    int alive = 0;            // offices starting or up, and not ended
    int mostAlive = 0;        // the most that were alive at once
    // Each time an office came up or ended: the offices up then, and the
    // conversions made by all offices so far.
    QList<QPair<int, int>> upTimeline;
    int up = 0;
    // For each office started, in order: the conversions made by all offices
    // when its start began.
    QList<int> convertedAtStart;
    // The starts (1 for the first) that fail as when no office profile is free.
    QList<int> refusedStarts;
    int starts = 0;
    // The password each macro run was given (empty for none).
    QStringList passwords;
};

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
// reason; one whose name holds "hang" never ends until its office is ended;
// one whose name holds "crash" ends its office; any other is converted: its
// page is exported for the engine to put in place.
class StandInWord;
inline void RunMacro(StandInWord &word);

class StandInWord : public StandInObject {
  public:
    StandInWord(std::shared_ptr<Office> office, const QString &workFolder)
        : office(std::move(office)), workFolder(workFolder) {}

    const std::shared_ptr<Office> office;
    // Where the engine hands its files over, as a real office's temporary folder.
    const QString workFolder;
    std::shared_ptr<StandInDocuments> documents = std::make_shared<StandInDocuments>();
    // Set once the office is ended: every later call fails, as with a real one.
    std::atomic<bool> ended{false};

    AutoValue getProperty(const QString &name) override {
        failWhenEnded();
        if (name == "Version")
            return QString("11.0");
        if (name == "Documents")
            return AutoValue(AutoObjectPtr(documents));
        throw AutomationError("Unknown name " + name);
    }
    AutoValue invoke(const QString &name, const PositionalArgs &positional,
                     const NamedArgs &named) override {
        failWhenEnded();
        if (name == "Run") {
            {
                const std::lock_guard lock(office->mutex);
                office->passwords << (positional.size() > 1 ? positional.at(1).toString() : "");
            }
            RunMacro(*this);
            failWhenEnded();
            return {};
        }
        if (name == "Quit") {
            end();
            return {};
        }
        return StandInObject::invoke(name, positional, named);
    }
    void abort() override { end(); }
    void end() {
        if (ended.exchange(true))
            return;
        const std::lock_guard lock(office->mutex);
        --office->alive;
        --office->up;
        office->upTimeline << qMakePair(office->up, int(office->converted.size()));
    }
    void failWhenEnded() const {
        if (ended)
            throw AutomationError("LibreOffice is no longer running");
    }
};

inline void WriteFileQuietly(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// Where the conversion macro leaves the page it exported: in the page's
// pictures' folder, under the page's own name.
inline QString ExportedPagePath(const QString &page) {
    const qsizetype nameStart = page.lastIndexOf(u'/') + 1;
    const qsizetype dot = page.lastIndexOf(u'.');
    return (dot >= nameStart ? page.left(dot) : page) + "_files/" + page.mid(nameStart);
}

inline void RunMacro(StandInWord &word) {
    const std::shared_ptr<Office> &office = word.office;
    const QString parametersPath = word.workFolder + "quillmark.ini";
    QFile parameters(parametersPath);
    if (!parameters.open(QIODevice::ReadOnly))
        throw AutomationError("no parameters file at " + parametersPath);
    QStringList lines = QString::fromUtf8(parameters.readAll()).split("\r\n");
    parameters.close();
    for (QString &line : lines)
        line = DecodeParameter(line);
    const QString source = lines.at(0);
    const QString page = lines.at(1);
    const QString name = QFileInfo(source).fileName();
    int macroMs = 0;
    std::function<void(const QString &)> during;
    {
        const std::lock_guard lock(office->mutex);
        office->mostRunning = std::max(office->mostRunning, ++office->running);
        if (office->writing.contains(page))
            office->sharedWrites << page;
        office->writing.insert(page);
        macroMs = office->macroMs;
        during = office->during;
    }
    struct Leave {
        Office &office;
        QString page;
        ~Leave() {
            const std::lock_guard lock(office.mutex);
            --office.running;
            office.writing.remove(page);
        }
    } leave{*office, page};
    if (during)
        during(source);
    if (macroMs > 0)
        QThread::msleep(macroMs);
    if (name.contains("hang")) {
        while (!word.ended)
            QThread::msleep(10);
        return;
    }
    if (name.contains("crash")) {
        word.end();
        return;
    }
    if (name.contains("bad")) {
        WriteFileQuietly(parametersPath, "The document is damaged\r\n");
        return;
    }
    WriteFileQuietly(ExportedPagePath(page),
                     "<html><body>converted from " + source.toUtf8() + "</body></html>");
    {
        const std::lock_guard lock(office->mutex);
        office->converted << source;
    }
    WriteFileQuietly(parametersPath, EncodeParameter(source).toUtf8() + "\r\n");
}

// Points the temporary folder, the data folder and the resources into folders
// below root ("tmp", "home", "res", plus "in" and "out" for the documents),
// with a dummy macro template, and registers the stand-in under every
// word-processor ProgID. The offices it starts from now on share a fresh
// script; offices of before keep theirs.
inline void PrepareStandInWord(const QString &root, std::shared_ptr<Office> &script) {
    for (const char *folder : {"tmp", "home", "res", "in", "out"})
        QVERIFY(QDir(root).mkpath(folder));
    qputenv("TMPDIR", QFile::encodeName(root + "/tmp"));
    qputenv("QUILLMARK_HOME", QFile::encodeName(root + "/home"));
    WriteFile(root + "/res/quillmark.dat", "template");
    SetResourceFolderOverride(root + "/res");

    script = std::make_shared<Office>();
    for (const QString &progId : progIds) {
        RegisterAutomationClass(progId, [office = script](const CreationContext &context) {
            int startMs = 0;
            {
                const std::lock_guard lock(office->mutex);
                if (office->refusedStarts.contains(++office->starts))
                    throw AutomationError("All 8 office profiles are in use");
                ++office->instances;
                office->mostAlive = std::max(office->mostAlive, ++office->alive);
                office->convertedAtStart << int(office->converted.size());
                startMs = office->startMs;
            }
            if (startMs > 0)
                QThread::msleep(startMs);
            while (office->holdStarts)
                QThread::msleep(2);
            const std::lock_guard lock(office->mutex);
            office->upTimeline << qMakePair(++office->up, int(office->converted.size()));
            return std::make_shared<StandInWord>(office, context.workFolder);
        });
    }
}

} // namespace standin
