#pragma once
// The word processor the engine drives, and the conversion of one document
// through the macro template loaded in it.
//
// Every thread that converts holds a word processor of its own: one instance
// per thread is started lazily, reused for every job of that thread and quit
// when the thread calls EndWord. The options below are shared by all threads.

#include "engine/automation.h"

#include <QString>
#include <optional>

// The word processor's application object; empty until StartWord succeeds.
extern thread_local AutoValue WordApp;
// The macro template as the word processor opened it.
extern thread_local AutoValue TemplateDocument;
// Set whenever StartWord returns; decides whether EndWord quits.
extern thread_local bool WordStartTried;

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

// Why an automation object could not be created.
struct CreationFailure {
    QString reason;
    // Nothing is installed that answers the ProgID.
    bool serverMissing = false;
};

// A new object of the class registered under progId. When it cannot be
// created the result is empty and failure (when given) receives why; a
// message box says so when nobody takes the failure or the ProgID is unknown.
AutoValue CreateAutomationObject(const QString &progId, CreationFailure *failure = nullptr);

// The leading number of the word processor's Version text.
int WordMajorVersion();
// The major version of the office the engine holds now; nothing when it holds
// none or cannot tell. Never starts an office.
std::optional<int> RunningOfficeVersion();

// The first run of decimal digits in the text as a number; -1 without one.
int LeadingNumber(const QString &text);

// Shut-down: closes the template and quits the word processor when a start
// was ever tried. Errors are ignored.
void EndWord();

// Bounds a macro run, in seconds; 0 means no bound. Default 120.
void SetConversionTimeout(int seconds);
int ConversionTimeout();

// Bounds every other call into the word processor (listing documents, the
// version, opening and closing the template, closing a document), in seconds;
// 0 means no bound. Default 30. When a bound passes, the word processor is
// ended and the job fails as after a timeout.
void SetOfficeCallTimeout(int seconds);
int OfficeCallTimeout();

// After this many conversions the word processor is quit between two jobs and
// a fresh one is started for the next; 0 means never. Default 200.
void SetOfficeRestartAfter(int conversions);
int OfficeRestartAfter();

// The conversions of the word processor this thread holds now.
int ConversionsByThisOffice();

// Quits this thread's word processor when it has made the set number of
// conversions, so that the next start brings a fresh one. The conversions it
// had made; nothing when it was not due.
std::optional<int> QuitWordWhenDue();

// On the calling thread the word processor is restarted only when the caller
// says so (a pool staggers the restarts of its offices): conversions never
// quit it by themselves.
void LeaveOfficeRestartsToCaller();

// Whether a word processor that cannot be created on the calling thread says
// so in a message (the default); the reason is given to the caller either way.
void ShowStartFailures(bool show);

// The password protected documents are opened with; documents without
// protection ignore it. Empty for none. It reaches the macro through a file of
// the private work folder that only this user can read, and only for the
// length of one job.
void SetOpenPassword(const QString &password);

// Whether the supporting-files folders and image tags of a converted page
// stay. False until first set.
void SetCreateFilesDir(bool create);
bool CreateFilesDir();

// Converts source into the HTML file destination through the conversion
// macro. True with an empty errorText on success; otherwise errorText holds
// the reason. On success, note (when given) receives what the user should know
// of the conversion ("imported as plain text"), or nothing. Errors of the word
// processor while it is started or asked, and of file operations outside the
// guarded steps, are thrown.
bool ConvertDocument(const QString &source, const QString &destination, const QString &formatCode,
                     QString &errorText, QString *note = nullptr);

// The conversion proper, on bracket-free names; only ConvertDocument calls it.
bool ConvertWithWord(const QString &source, const QString &destination, const QString &formatCode,
                     QString &errorText, QString *note = nullptr);

// A value as it travels in a line of the files shared with the macro: "%",
// blanks and control characters as "%" and two hex digits, so that no file
// name can end a line or add one. DecodeParameter undoes it.
QString EncodeParameter(const QString &value);
QString DecodeParameter(const QString &line);
