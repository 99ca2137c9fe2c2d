#pragma once

#include "base/json_util.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace json {

// The kind a read by kind expects, named in the record's error.
enum class Kind { text, integer, number, boolean, object, array };

// The one reader of the members of a JSON object, by the rules of json_util.h (one per kind of
// field). Every record of the hub, of the realtime and control channels and of the stores reads
// its members through it.
//
// "Present" means the key is there and its value is not JSON null; absent and null read alike.
// Reads by kind (text, integer, truncatedNumber, boolean, objectMember, arrayMember) give none
// for an absent member. A member of another kind (a number outside qint64 counts as one) is
// refused by a strict reader: the record's refusal throws its own error with its own text (when
// it returns, a plain FormatError follows). A tolerant reader reads it as absent instead. Reads of
// any kind (isTrue, textForm, trimmedTextForm, integerOrDecimalText) never refuse.
class Fields {
public:
    using Refusal = std::function<void(const char *key, Kind expected)>;

    // Strict. Without a refusal, a wrong kind throws FormatError("\"key\": unexpected type").
    explicit Fields(const nlohmann::ordered_json &object, Refusal refuse = {});
    // Tolerant: a member of another kind reads as absent.
    static Fields tolerant(const nlohmann::ordered_json &object);

    const nlohmann::ordered_json &object() const { return m_object; }
    // The member when present; nullptr otherwise (also when the value read is no object).
    const nlohmann::ordered_json *present(const char *key) const;
    static const nlohmann::ordered_json *present(const nlohmann::ordered_json &object, const char *key);

    // ---- by kind ---------------------------------------------------------------------------
    // A JSON text (asString).
    std::optional<QString> text(const char *key) const;
    QString text(const char *key, const QString &fallback) const { return text(key).value_or(fallback); }
    // A JSON integer (not a fraction written like "2.0") within qint64 (asInteger).
    std::optional<qint64> integer(const char *key) const;
    // Any JSON number with its fraction cut toward zero, within qint64 (asTruncatedNumber).
    std::optional<qint64> truncatedNumber(const char *key) const;
    std::optional<bool> boolean(const char *key) const;
    const nlohmann::ordered_json *objectMember(const char *key) const;
    const nlohmann::ordered_json *arrayMember(const char *key) const;

    // ---- any kind --------------------------------------------------------------------------
    // True only for JSON true.
    bool isTrue(const char *key) const;
    // The text form of any present value (textForm).
    std::optional<QString> textForm(const char *key) const;
    QString textForm(const char *key, const QString &fallback) const { return textForm(key).value_or(fallback); }
    // What an empty trimmed text form reads as.
    enum class Empty { keep, absent };
    // The text form of any present value, trimmed; an empty result kept or read as absent.
    std::optional<QString> trimmedTextForm(const char *key, Empty empty) const;
    // An integer as it is; any other present value read as the decimal integer its text form
    // spells (asIntegerOrDecimalText: "12" and " 12 " -> 12; "1.5", "x" -> none).
    std::optional<qint64> integerOrDecimalText(const char *key) const;

    // Calls the refusal for key and throws (also for a tolerant reader).
    [[noreturn]] void refuse(const char *key, Kind expected) const;

private:
    // What a read by kind gives for a member of another kind: none when tolerant, else refused.
    void wrongKind(const char *key, Kind expected) const;

    const nlohmann::ordered_json &m_object;
    Refusal m_refuse;
    bool m_tolerant = false;
};

// The Japanese name of a kind for error texts ("文字列", "整数", ...).
QString kindName(Kind kind);

} // namespace json
