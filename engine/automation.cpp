/*
 * Turns calls made by name into virtual calls on the object a value holds, and converts values
 * between the variant's types. A factory registered under a ProgID is found and run by
 * NewAutomationObject, and callers can then carry its object inside an AutoValue. Property and
 * method calls pass through object(), so a value without an object fails with AutomationError
 * before anything is dispatched.
 */
#include "engine/automation.h"

#include "support/catalog.h"

#include <QHash>

namespace {
QHash<QString, AutomationFactory> &registry() {
    static QHash<QString, AutomationFactory> classes;
    return classes;
}

// ProgIDs are looked up without regard to case, as a class registry does.
QString registryKey(const QString &progId) {
    return progId.toLower();
}
} // namespace

bool AutoValue::isEmpty() const {
    return std::holds_alternative<std::monostate>(data);
}

// A null pointer counts as no object, so object() never hands one out.
bool AutoValue::isObject() const {
    const auto *o = std::get_if<AutoObjectPtr>(&data);
    return o && *o;
}

AutoObjectPtr AutoValue::object() const {
    if (!isObject())
        throw AutomationError(Msg("Object required"));
    return std::get<AutoObjectPtr>(data);
}

// A double gets QString's default six significant digits: 1234567.0 becomes 1.23457e+06. An object
// has no text form and throws.
QString AutoValue::toString() const {
    return std::visit(
        [](const auto &v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return {};
            else if constexpr (std::is_same_v<T, bool>)
                return v ? QStringLiteral("True") : QStringLiteral("False");
            else if constexpr (std::is_same_v<T, QString>)
                return v;
            else if constexpr (std::is_same_v<T, AutoObjectPtr>)
                throw AutomationError(Msg("Type mismatch"));
            else
                return QString::number(v);
        },
        data);
}

qint64 AutoValue::toInt() const {
    if (const auto *i = std::get_if<qint64>(&data))
        return *i;
    // True is -1, as in COM automation, so test the result against zero, not 1.
    if (const auto *b = std::get_if<bool>(&data))
        return *b ? -1 : 0;
    if (const auto *d = std::get_if<double>(&data))
        return qint64(*d);
    if (isEmpty())
        return 0;
    bool ok = false;
    // Text must be a whole number once trimmed: " 42 " gives 42, "4.5" throws. An object throws
    // already inside toString().
    const qint64 n = toString().trimmed().toLongLong(&ok);
    if (!ok)
        throw AutomationError(Msg("Type mismatch"));
    return n;
}

bool AutoValue::toBool() const {
    if (const auto *b = std::get_if<bool>(&data))
        return *b;
    // Fractions are cut first, so 0.5 becomes 0 and reads as false.
    return toInt() != 0;
}

AutoValue AutoValue::get(const QString &property) const {
    return object()->getProperty(property);
}

void AutoValue::put(const QString &property, const AutoValue &value) const {
    object()->putProperty(property, value);
}

AutoValue AutoValue::call(const QString &method) const {
    return object()->invoke(method, {}, {});
}

AutoValue AutoValue::call(const QString &method, const NamedArgs &named) const {
    return object()->invoke(method, {}, named);
}

AutoValue AutoValue::call(const QString &method, const PositionalArgs &positional,
                          const NamedArgs &named) const {
    return object()->invoke(method, positional, named);
}

void RegisterAutomationClass(const QString &progId, AutomationFactory factory) {
    // Registering the same ProgID again, in whatever case, replaces the earlier factory.
    registry().insert(registryKey(progId), std::move(factory));
}

void UnregisterAutomationClass(const QString &progId) {
    registry().remove(registryKey(progId));
}

bool IsAutomationClassRegistered(const QString &progId) {
    return registry().contains(registryKey(progId));
}

AutoObjectPtr NewAutomationObject(const QString &progId, const CreationContext &context) {
    const auto it = registry().constFind(registryKey(progId));
    if (it == registry().constEnd())
        throw AutomationError(Msg("Invalid class string"));
    AutoObjectPtr object = (*it)(context);
    // A factory that returns null is turned into an error here, so callers need no null check.
    if (!object)
        throw AutomationError(Msg("Class not registered"));
    return object;
}
