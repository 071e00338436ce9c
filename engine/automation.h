#pragma once
// A small dispatch-style automation layer: objects answered by name, with
// property get and put and method calls with positional and named arguments.
// Engine code reads like the calls it makes:
//   app.call("Documents").call("Open", {{"FileName", path}, {"ReadOnly", true}});
// Objects come from classes registered under a ProgID.

#include "support/errors.h"

#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <variant>

class AutoObject;
using AutoObjectPtr = std::shared_ptr<AutoObject>;

// Raised by every automation call that fails; carries the peer's message.
class AutomationError : public QuillError {
  public:
    using QuillError::QuillError;
};

// Raised when no program that answers the class is installed: installing one
// is the remedy, which no other failure calls for.
class ServerNotInstalledError : public AutomationError {
  public:
    using AutomationError::AutomationError;
};

class AutoValue;
struct NamedArg;
using NamedArgs = QList<NamedArg>;
using PositionalArgs = QList<AutoValue>;

// A value passed to or returned from an automation call.
class AutoValue {
  public:
    AutoValue() = default;
    AutoValue(bool b) : data(b) {}
    AutoValue(int i) : data(qint64(i)) {}
    AutoValue(qint64 i) : data(i) {}
    AutoValue(double d) : data(d) {}
    AutoValue(const QString &s) : data(s) {}
    AutoValue(const char *s) : data(QString::fromUtf8(s)) {}
    AutoValue(AutoObjectPtr o) : data(std::move(o)) {}

    bool isEmpty() const;
    bool isObject() const;
    AutoObjectPtr object() const; // throws AutomationError when not an object

    QString toString() const; // numbers and booleans as text; empty as ""
    qint64 toInt() const;     // text read as a number; throws when not numeric
    bool toBool() const;

    // Calls on the object this value holds; throw AutomationError when the
    // value holds no object or the object refuses.
    AutoValue get(const QString &property) const;
    void put(const QString &property, const AutoValue &value) const;
    AutoValue call(const QString &method) const;
    AutoValue call(const QString &method, const NamedArgs &named) const;
    AutoValue call(const QString &method, const PositionalArgs &positional,
                   const NamedArgs &named = {}) const;

  private:
    std::variant<std::monostate, bool, qint64, double, QString, AutoObjectPtr> data;
};

struct NamedArg {
    QString name;
    AutoValue value;
};

// An object answered by name. Implementations throw AutomationError with the
// peer's message when a call fails. A property read and a method call of the
// same name are the same thing to a caller: `call(name)` without arguments
// reads a property when the object has no method of that name.
class AutoObject {
  public:
    virtual ~AutoObject() = default;
    virtual AutoValue getProperty(const QString &name) = 0;
    virtual void putProperty(const QString &name, const AutoValue &value) = 0;
    virtual AutoValue invoke(const QString &name, const PositionalArgs &positional,
                             const NamedArgs &named) = 0;
    // Ends the server behind the object at once, so that a call in progress
    // returns with a failure. Called from the watchdog's thread; the default
    // does nothing.
    virtual void abort() {}
};

// What the creator of an object tells its class: where the server it starts
// keeps its temporary files, how long the start may take, and a flag that
// ends a long start soon after it is set.
struct CreationContext {
    QString workFolder;                        // empty: the process's work folder
    int startTimeoutSeconds = 60;              // 0: no bound
    const std::atomic<bool> *cancel = nullptr; // null: never cancelled
    bool cancelled() const { return cancel && cancel->load(); }
};

// Creates a new object of a registered class, or throws AutomationError.
using AutomationFactory = std::function<AutoObjectPtr(const CreationContext &)>;

void RegisterAutomationClass(const QString &progId, AutomationFactory factory);
void UnregisterAutomationClass(const QString &progId);
bool IsAutomationClassRegistered(const QString &progId);

// Looks the ProgID up and creates the object; an unknown ProgID fails as an
// unregistered class does.
AutoObjectPtr NewAutomationObject(const QString &progId, const CreationContext &context = {});
