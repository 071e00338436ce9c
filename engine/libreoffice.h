#pragma once
// The word processor behind the automation layer: a LibreOffice started
// headless for this process, with a private profile in the data folder, and
// driven over UNO. Its application, documents and document objects answer the
// calls the engine makes of a word processor.

#include "engine/automation.h"
#include "engine/officelocator.h"

#include <QString>
#include <memory>

// The word-processor ProgIDs the adapter answers.
QStringList WordProcessorProgIds();

// The office this process uses: $QUILLMARK_OFFICE_PROGRAM (a program folder)
// when set, else the one RegisterLibreOfficeAutomation chose, else the one
// FindOffice finds without a configured path (see officelocator.h).
OfficeLocation OfficeInUse();
// Its program folder (with a trailing "/"), empty when none was found.
QString OfficeProgramFolder();
// True when the program folder holds an office that can be started.
bool IsOfficeInstalled();

// Finds the office (configuredPath: "Office Path" of set.ini, empty for
// none), makes it the one this process uses, registers the application class
// under the word-processor ProgIDs and returns whether an office was found.
// Without one, creating an object fails with a reason that names where the
// office was looked for. Offices already started keep running as they are.
bool RegisterLibreOfficeAutomation(const QString &configuredPath = {});

class OfficeInstance;

// The application object: creating one starts an office of its own. Create and
// use it on one thread, which must outlive it: the office dies with the thread
// that started it.
//
// Besides Visible it takes one property: "LoadRemoteContent", whether the
// office may load what documents link to, such as pictures on a web server,
// while it converts them. False until put: nothing is fetched, and the page
// links the picture where the document did. A change holds from the next
// macro run.
class LibreOfficeApplication : public AutoObject {
  public:
    // Starts the office, with its temporary files in the context's work
    // folder; throws AutomationError when it does not come up.
    explicit LibreOfficeApplication(const CreationContext &context = {});
    ~LibreOfficeApplication() override;

    AutoValue getProperty(const QString &name) override;
    void putProperty(const QString &name, const AutoValue &value) override;
    AutoValue invoke(const QString &name, const PositionalArgs &positional,
                     const NamedArgs &named) override;
    // Kills the office; the call in progress and every later one fail.
    void abort() override;

    // The office's process id, 0 once it has ended.
    qint64 processId() const;
    // The profile folder this office holds (with a trailing "/").
    QString profileFolder() const;

  private:
    std::shared_ptr<OfficeInstance> office;
};

// The lock file that marks a profile folder as taken.
QString OfficeProfileLockPath(const QString &profileFolder);
