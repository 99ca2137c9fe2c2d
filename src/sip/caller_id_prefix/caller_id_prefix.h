#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// A named dial string of the organisation that the user puts in front of a number.
struct CallerIdPrefix {
    qint64 id = 0;
    QString prefix; // never empty; only dial characters (digits, "*", "#", "+")
    QString name;   // never empty
    std::optional<QString> emoji;
    std::optional<qint64> groupId;
    qint64 sortOrder = 0;

    // The prefix immediately followed by the number.
    QString applyTo(const QString &number) const { return prefix + number; }

    // All six keys, "group_id" and "emoji" as null when absent.
    nlohmann::ordered_json toJson() const;
    // Reads a prefix of the hub or of the cache; none when "id" is not a JSON integer, "prefix" or
    // "name" is empty, or the prefix holds anything but dial characters (that one is logged).
    static std::optional<CallerIdPrefix> fromJson(const nlohmann::ordered_json &object);

    bool operator==(const CallerIdPrefix &) const = default;
};
