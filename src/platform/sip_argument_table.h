#pragma once

#include "platform/sip_channel_contract.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

// A command's arguments written down once, as a table of (key, member) pairs: write() makes the
// command's map from it and read() the command from a map, through SipArguments, so that the two
// directions cannot drift apart. Each pair may name a check of its value beyond its type.
namespace SipArgumentTable {

struct NoCheck {
    template <typename Value>
    void operator()(const SipArguments &, const Value &) const
    {}
};

template <typename T>
constexpr bool isOptional = false;
template <typename T>
constexpr bool isOptional<std::optional<T>> = true;

inline QVariant wireValue(TransportType transport) { return valueName(transport); }

template <typename T>
QVariant wireValue(const T &value)
{
    return QVariant::fromValue(value);
}

// A value as SipArguments reads it (a text without control characters, a known transport, an
// integer): a number as 64 bits, which the member's check bounds before it goes into the member.
template <typename T>
auto readValue(const SipArguments &a, const QString &key)
{
    if constexpr (std::is_same_v<T, QString>) {
        return a.text(key);
    } else if constexpr (std::is_same_v<T, bool>) {
        return a.boolean(key);
    } else if constexpr (std::is_same_v<T, QStringList>) {
        return a.textList(key);
    } else if constexpr (std::is_same_v<T, TransportType>) {
        return a.transport(key);
    } else {
        static_assert(std::is_integral_v<T>);
        return a.integer(key);
    }
}

// One argument: the key it crosses under, the member that holds it and the check of its value.
// An optional member crosses only when it holds a value, and is read only when its key has one.
template <typename Command, typename T, typename Check>
struct Argument {
    QString key;
    T Command::*member;
    Check check;

    void write(const Command &command, QVariantMap &map) const
    {
        const T &value = command.*member;
        if constexpr (isOptional<T>) {
            if (value) {
                map.insert(key, wireValue(*value));
            }
        } else {
            map.insert(key, wireValue(value));
        }
    }

    void read(const SipArguments &a, Command &command) const
    {
        if constexpr (isOptional<T>) {
            if (a.has(key)) {
                command.*member = checked<typename T::value_type>(a);
            }
        } else {
            command.*member = checked<T>(a);
        }
    }

    template <typename Value>
    Value checked(const SipArguments &a) const
    {
        const auto value = readValue<Value>(a, key);
        check(a, value);
        return static_cast<Value>(value);
    }
};

template <typename Command, typename T, typename Check = NoCheck>
Argument<Command, T, Check> arg(const QString &key, T Command::*member, Check check = {})
{
    static_assert(!std::is_same_v<T, int> || !std::is_same_v<Check, NoCheck>,
                  "an int member is read as 64 bits: its check keeps it within the member's bounds");
    return {key, member, std::move(check)};
}

template <typename Command, typename Table>
QVariantMap write(const Command &command, const Table &table)
{
    QVariantMap map;
    std::apply([&](const auto &...argument) { (argument.write(command, map), ...); }, table);
    return map;
}

// The arguments are read, and checked, in the order of the table.
template <typename Command, typename Table>
Command read(const SipArguments &a, const Table &table)
{
    Command command;
    std::apply([&](const auto &...argument) { (argument.read(a, command), ...); }, table);
    return command;
}

} // namespace SipArgumentTable
