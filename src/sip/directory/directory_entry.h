#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

enum class DirectoryEntryType { member, external, device };
enum class DialKind { extension, external };

// One person, outside contact or device of the organisation's directory.
struct DirectoryEntry {
    QString id;
    DirectoryEntryType type = DirectoryEntryType::external;
    QString name; // never empty
    std::optional<QString> kana;
    std::optional<QString> subtitle;
    QString dialValue; // may be empty
    DialKind dialKind = DialKind::external;
    std::optional<QString> fax;

    bool canDial() const { return !dialValue.isEmpty(); }
    // The hub user id of a member whose id is "member-<digits>"; none for everything else.
    std::optional<qint64> memberUserId() const;

    nlohmann::ordered_json toJson() const;
    // Reads an entry of the hub or of the cache; none when it has no name or neither a dial
    // value nor a fax number.
    static std::optional<DirectoryEntry> fromJson(const nlohmann::ordered_json &object);

    bool operator==(const DirectoryEntry &) const = default;
};
