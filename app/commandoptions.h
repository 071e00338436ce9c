#pragma once
// The options of the command line, each described once: the forms it is
// typed in, its value, what the usage text says of it and what it sets. The
// reading of the arguments, the usage text and the bash completion are all
// made from this table.

#include <QString>
#include <QStringList>
#include <span>

// What an option's value is: how it is completed, and whether one follows.
enum class TOptionValue {
    None,   // a switch
    Text,   // words, a password, a format code
    Number, // a whole number
    File,   // a file's path
    Folder, // a folder's path
};

// Where the usage text names an option.
enum class TOptionListing {
    // Kept for old command lines, never named.
    Hidden,
    // The slash form on a line of its own, the dash forms in the list of the
    // usual forms.
    Listed,
    // The dash forms open a sentence of their own after that list.
    Sentence,
};

struct TCommandLine;
struct TOption;

// One option as it was found among the arguments.
struct TOptionUse {
    const TOption &option;
    const QString &argument; // as it was typed
    const QString &value;    // empty for a switch
};

// Sets what the option sets; false ends the reading (the error is noted in
// the line).
using TOptionAction = bool (*)(TCommandLine &line, const TOptionUse &use);

// One option: every form it is typed in, its value, its words in the usage
// text and what it sets.
struct TOption {
    const char *Slash;     // "/d:" when a value follows, "/s" for a switch; nullptr: none
    const char *Short;     // "-d"; nullptr: none
    const char *Long;      // "--dest"; nullptr: none
    TOptionValue Value;    // None, a switch, unless given
    const char *ValueName; // "FOLDER": the value as the usage text names it
    TOptionListing Listing;
    // English, looked up in the catalogue. Help: the slash form's line of
    // the usage text ("\n" where it goes on below). Note: what follows the
    // dash forms, in brackets in the list or as the rest of their sentence.
    const char *Help;
    const char *Note;
    TOptionAction Apply;
    bool ExactCase = false; // the slash form matches only as written

    // The long form, or else the slash form: how tests and callers name it.
    QString Name() const;
    bool TakesValue() const { return Value != TOptionValue::None; }
};

// Every option, in the order the usage text lists them.
std::span<const TOption> CommandLineOptions();

// The option an argument stands for, and the form it was typed in.
struct TOptionMatch {
    const TOption *option = nullptr; // nullptr: no option of the table
    QString spelled;                 // the form matched: "/d:", "-d", "--dest"
};
// A dash word ("-d", "--dest=x", not "-" alone) is matched against the short
// and long forms, anything else against the slash forms.
bool IsDashWord(const QString &argument);
TOptionMatch MatchOption(const QString &argument);

// Whether the argument is the named option (CommandLineOptions' Name) in one
// of its forms, with or without a value.
bool IsOptionArgument(const QString &argument, const QString &name);
// Whether any argument after the program (argument 0) is one of the named
// options: what the entry reads before the whole line is parsed.
bool HasOptionArgument(const QStringList &arguments, const QStringList &names);

// The usage text printed for "/?" and "-h", and in place of the window.
QString UsageText();

// The bash completion script ("quillmark --print-completion bash"): the long
// forms, and folders or files after the options that take them.
QString BashCompletion();
