#pragma once
// The word processor the engine drives, and the conversion of one document
// through the macro template loaded in it.
//
// An OfficeSession holds one word processor: started lazily, reused for every
// conversion it is asked for and quit by EndWord. It keeps everything that
// office needs (its work folder, its template, its counters and bounds), so
// that sessions side by side, on one thread or several, share nothing. Use a
// session on one thread at a time: its office dies with the thread that
// started it.

#include "engine/automation.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Everything one conversion reads.
struct ConversionRequest {
    QString source;
    QString destination; // the page
    QString formatCode;  // handed to the macro: "8"
    // Whether the pictures' folders and image tags of the page stay.
    bool createFilesDir = true;
    // Whether the page keeps links to javascript:, vbscript: and data: addresses.
    bool keepScriptLinks = false;
    // Whether the office may fetch what the document links to (remote pictures).
    bool loadRemoteContent = false;
    // The password protected documents are opened with; documents without
    // protection ignore it. Empty for none. It reaches the macro as its
    // argument, over the office's connection, never through a file.
    QString openPassword;
    // Bounds, in seconds (0: none): the macro run, and every other call into
    // the word processor (listing documents, the version, opening and closing
    // the template, closing a document). When a bound passes the word
    // processor is ended and the conversion fails with the bound's reason.
    int conversionTimeout = 120;
    int officeCallTimeout = 30;
};

// How a conversion ended. Every failure is here, exceptions of the word
// processor and of file operations included: converting never throws.
struct ConversionOutcome {
    bool converted = false;
    // Why it failed, as the user reads it; empty when converted.
    QString reason;
    // What the user should know of a conversion that succeeded ("imported as
    // plain text"), or nothing.
    QString note;
    // What the user should be told in a message of its own: a word processor
    // class that could not be created, a folder that could not be removed.
    QStringList notices;
};

// The bounds a session keeps for its calls into the word processor.
struct OfficeBounds {
    int conversionTimeout = 120; // seconds a macro run may take; 0: no bound
    int officeCallTimeout = 30;  // seconds every other call may take; 0: no bound
    // After this many conversions the word processor is quit between two jobs
    // and a fresh one is started for the next; 0 means never.
    int restartAfter = 200;
};

// Why an automation object could not be created.
struct CreationFailure {
    QString reason;
    // Nothing is installed that answers the ProgID.
    bool serverMissing = false;
    // What the user should be told in a message when the ProgID itself is
    // unknown: "Can not create "X" ole object!"; empty otherwise.
    QString notice;
};

// A new object of the class registered under progId. When it cannot be
// created the result is empty and failure receives why.
AutoValue CreateAutomationObject(const QString &progId, CreationFailure &failure,
                                 const CreationContext &context = {});

// The first run of decimal digits in the text as a number; -1 without one.
int LeadingNumber(const QString &text);

// A value as it travels in a line of the files shared with the macro: "%",
// blanks and control characters as "%" and two hex digits, so that no file
// name can end a line or add one. DecodeParameter undoes it.
QString EncodeParameter(const QString &value);
QString DecodeParameter(const QString &line);

class OfficeSession {
  public:
    // The office keeps its files in the named sub-folder of the process's work
    // folder; without a name, in the work folder itself.
    explicit OfficeSession(const QString &workSubfolder = {});
    // Quits the word processor, as EndWord does.
    ~OfficeSession();
    OfficeSession(const OfficeSession &) = delete;
    OfficeSession &operator=(const OfficeSession &) = delete;

    // Converts one document: quits the word processor first when it is due
    // for a restart (unless restarts are left to the caller), then converts.
    ConversionOutcome convert(const ConversionRequest &request);

    // Converts source into the HTML file destination through the conversion
    // macro, under the request's bounds, which stay the session's bounds
    // afterwards. The office reads the source and writes the page under the
    // names they have, brackets included. A source that is no regular file
    // (a FIFO, a device, a socket) fails without reaching the office.
    ConversionOutcome ConvertDocument(const ConversionRequest &request);

    // Makes sure a live word processor holds the macro template, starting one
    // when there is none or the one held has gone away. errorText is empty on
    // success. Exceptions from listing the open documents reach the caller.
    bool StartWord(bool visible, QString &errorText);
    // Opens "quillmark.dat" read-only unless it is already open.
    bool EnsureMacroTemplate(QString &errorText);
    // True when a document of that full path is open (ASCII letters compared
    // without regard to case). Exceptions reach the caller.
    bool IsDocumentOpen(const QString &path);
    // Closes the document of that path unsaved when it is open. False when any
    // call failed; every exception is swallowed.
    bool CloseDocumentIfOpen(const QString &path);
    // Closes the macro template unsaved; false when that failed.
    bool CloseMacroTemplate();
    // Shut-down: closes the template and quits the word processor when a
    // start was ever tried. Errors are ignored.
    void EndWord();

    // The leading number of the word processor's Version text.
    int WordMajorVersion();
    // The major version of the office held now; nothing when none is held or
    // it cannot tell. Never starts an office.
    std::optional<int> RunningOfficeVersion();

    // The conversions of the word processor held now.
    int ConversionsByThisOffice() const { return conversionsByThisOffice; }
    // Quits the word processor when it has made the set number of
    // conversions, so that the next start brings a fresh one. The conversions
    // it had made; nothing when it was not due.
    std::optional<int> QuitWordWhenDue();
    // The word processor is restarted only when the caller says so (a pool
    // staggers the restarts of its offices): conversions never quit it.
    void LeaveOfficeRestartsToCaller() { restartsLeftToCaller = true; }

    void setBounds(const OfficeBounds &bounds);
    // A flag that a start of the word processor watches: once it is set, a
    // start that takes long gives up soon after. Null, the default, for none.
    void setCancelFlag(const std::atomic<bool> *flag) { cancelFlag = flag; }

    // What the user should be told in messages of their own since the last
    // call (a word processor class that could not be created); a conversion
    // hands them over in its outcome instead.
    QStringList takeNotices();

    // The word processor's application object; empty until StartWord succeeds.
    const AutoValue &WordApp() const { return wordApp; }
    // The macro template as the word processor opened it.
    const AutoValue &TemplateDocument() const { return templateDocument; }
    // Set whenever StartWord returns; decides whether EndWord quits.
    bool WordStartTried() const { return wordStartTried; }
    // The folder this session's office and macro exchange their files in;
    // empty when it cannot be made.
    QString workFolder() const;

  private:
    void ConvertWithWord(const ConversionRequest &request, ConversionOutcome &outcome);
    bool CreateWord(bool visible, QString &errorText);
    bool IsWordAlive();
    void QuitHeldWord();
    bool TemplateKnownOpen() const;
    void RememberTemplateOpen();
    void RunBounded(int seconds, const QString &expiryText, const std::function<void()> &calls);
    void RunSmallCalls(const std::function<void()> &calls);
    QString PrivateWorkFolder() const;
    QString ParametersFilePath() const;
    QString IntermediateFolder() const;
    bool WordCanOpen(const QString &path);
    bool PrepareSource(const QString &source, QString &currentSource, QString &errorText);
    bool RunConversionMacro(const ConversionRequest &request, const QString &currentSource,
                            QString &errorText);

    QString workSubfolder;
    AutoValue wordApp;
    AutoValue templateDocument;
    bool wordStartTried = false;
    int conversionsByThisOffice = 0;
    bool restartsLeftToCaller = false;
    OfficeBounds officeBounds;
    const std::atomic<bool> *cancelFlag = nullptr;
    // Set when a bound ended the word processor during the current job.
    QString officeLostReason;
    // The word processor known to hold the template: this session's own, which
    // nobody else closes it in, so later jobs need not list its documents.
    std::weak_ptr<AutoObject> templateOpenIn;
    QStringList notices;
};
