#pragma once

#include "base/app_exception.h"
#include "base/json_util.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

// The reading vocabulary of the chat records. The records read nlohmann::ordered_json, which keeps
// the hub's key order and tells an integer ("2") from a fraction written like "2.0"; QJsonValue
// folds the latter into an integer.
namespace ChatJson {

using Json = nlohmann::ordered_json;

// A success answer whose JSON lacks a required part or has a part of another kind. The text form
// reads as a technical error, so the user is shown the general failure sentence instead of it.
using FormatError = json::FormatError;

// The value of a key; nullptr when the key is absent or the value given is not an object.
const Json *find(const Json &object, const char *key);

// The value turned into text: texts as they are, integers in decimal, fractions with at least one
// decimal ("2.0", "10.7"), "true"/"false", "null", lists as "[a, b]", objects as "{k: v}".
QString textForm(const Json &value);

// The integer of a JSON integer (not a fraction, not a text); none otherwise or out of range.
std::optional<qint64> integerOf(const Json &value);
// An integer itself, or else the value's text form parsed as a decimal integer ("42" -> 42,
// "42.0" -> none, "x" -> none).
std::optional<qint64> integerOrNumericText(const Json &value);
// Any JSON number cut toward zero (45.9 -> 45); none for other kinds.
std::optional<qint64> truncatedNumber(const Json &value);
// Text parsed as a decimal integer with an optional sign; none otherwise.
std::optional<qint64> parseDecimal(const QString &text);

// Tolerant readers of one key of an object.
// Text form; the fallback when absent or null.
QString text(const Json &object, const char *key, const QString &fallback = {});
// Text form; none when absent or null.
std::optional<QString> optionalText(const Json &object, const char *key);
// True only for the JSON boolean true.
bool flag(const Json &object, const char *key);

// Strict readers: the value must be of the kind; absent or null gives none (or nullptr); another
// kind throws FormatError naming the record and the key.
qint64 requiredInteger(const Json &object, const char *key, const char *record);
QString requiredString(const Json &object, const char *key, const char *record);
std::optional<QString> strictString(const Json &object, const char *key, const char *record);
std::optional<bool> strictBool(const Json &object, const char *key, const char *record);
std::optional<qint64> strictNumber(const Json &object, const char *key, const char *record);
const Json *strictObject(const Json &object, const char *key, const char *record);
const Json *strictArray(const Json &object, const char *key, const char *record);
const Json &requiredObject(const Json &object, const char *key, const char *record);
const Json &requiredArray(const Json &object, const char *key, const char *record);
// The value itself must be an object.
const Json &expectObject(const Json &value, const char *record);

// The records of the list under key, each parsed by T::fromJson (which throws FormatError for an
// element that is not an object). Absent or null gives an empty list, or FormatError when
// required; another kind than a list throws FormatError.
template <typename T>
QList<T> recordList(const Json &object, const char *key, const char *record, bool required = false)
{
    QList<T> list;
    const Json *array = required ? &requiredArray(object, key, record) : strictArray(object, key, record);
    if (array) {
        for (const auto &e : *array) {
            list << T::fromJson(e);
        }
    }
    return list;
}

// Compact UTF-8 JSON text of a value, keys in their insertion order.
QByteArray dump(const Json &value);
// The same value as nlohmann JSON (object keys in QJsonObject's order); a value nested deeper
// than json::maxNestingDepth throws FormatError.
Json fromQt(const QJsonValue &value);
// A JSON text value of a QString.
Json jsonText(const QString &text);
// A JSON text, or null when none.
Json textOrNull(const std::optional<QString> &text);
// A JSON integer, or null when none.
Json integerOrNull(const std::optional<qint64> &value);
// A JSON list of the items in their order, each written by write (a function, or a member such
// as &RoomHoliday::toJson).
template <typename T, typename Write>
Json listOf(const QList<T> &items, Write write)
{
    Json list = Json::array();
    for (const auto &item : items) {
        list.push_back(std::invoke(write, item));
    }
    return list;
}
// A JSON list of texts.
Json textList(const QStringList &texts);

} // namespace ChatJson
