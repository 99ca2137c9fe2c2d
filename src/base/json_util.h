#pragma once

#include "base/app_exception.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// Helpers for reading the hub's JSON the way the records expect it.
//
// Integers and fractions: every JSON text is parsed with parseOrdered, whose values keep the
// kind the text wrote (is_number_integer / is_number_float), so that "160.0" stays a fraction.
// QJsonValue folds a fraction with an integral value into the integer 160.
namespace json {

// A JSON document of the wrong shape: an answer or stored record that lacks a required part or has
// a part of another kind, or that cannot be parsed at all. Its text form reads as a technical
// error ("FormatException: ..."), so the user is shown the failure path's own sentence instead.
class FormatError : public AppException {
public:
    explicit FormatError(QString message);
    QString textForm() const override;
};

// A double cut toward zero; none when it is not finite or outside the range of qint64 (a plain
// cast of such a value is undefined behaviour).
std::optional<qint64> truncatedToInteger(double value);

// The text form of a JSON value as the hub's own client printed it: texts as they are,
// integers in decimal, fractions with at least one decimal ("2.0"), true/false, "null",
// lists as "[a, b]" and objects as "{key: value}". Values nested deeper than maxNestingDepth
// are written as "...".
QString textForm(const nlohmann::ordered_json &v);
// The same for a value that did not come as JSON text (the platform's crash and exit records,
// made QJsonValue from their QVariant): an integral fraction ("2.0") reads as the integer, as
// QJsonValue holds it.
QString textForm(const QJsonValue &v);
// True for an integer number ("2"; also "2.0", see above; not "2.5").
bool isInteger(const QJsonValue &v);

// The deepest nesting of arrays and objects any JSON document of the hub, the realtime and
// control channels or the stores may have; far above anything the hub sends. A deeper document is
// refused before it is parsed (it would exhaust the stack of every recursive walk and copy).
inline constexpr int maxNestingDepth = 64;
// Whether the text nests arrays and objects at most maxNestingDepth deep (strings are skipped;
// the text need not be valid JSON).
bool withinNestingLimit(const QByteArray &text);

// Parses text as JSON, keeping the order of object keys as the text has them (for answers whose
// key order carries meaning, such as the first field of a 422 "errors"). None when not JSON.
// Deeper than maxNestingDepth counts as not JSON.
std::optional<nlohmann::ordered_json> parseOrdered(const QByteArray &text);
// The same, throwing FormatError with the reason (the parser's, or the nesting limit).
nlohmann::ordered_json parseOrderedOrThrow(const QByteArray &text);

// ---- the reading rules, one per kind of value ------------------------------------------------
// Every reader of the hub's, the realtime and control channels' and the stores' JSON reads a
// value by one of these (json::Fields reads an object's members by them); tests/base pins them
// with one table of cases.
//
// The text of a JSON string value; none for other types.
std::optional<QString> asString(const nlohmann::ordered_json &v);
// The integer of a JSON integer (not of a fraction such as "2.0") within qint64; none otherwise.
std::optional<qint64> asInteger(const nlohmann::ordered_json &v);
// Any JSON number cut toward zero (2.9 -> 2, -2.9 -> -2); none for other types and for a number
// outside the range of qint64 (9.3e18, an integer above 2^63 - 1): no reader holds it at the end
// of the range as if it were that number.
std::optional<qint64> asTruncatedNumber(const nlohmann::ordered_json &v);
// A number given as text: with the white space around it removed, an optional sign and ASCII
// digits within the range of qint64 (" 12 " -> 12, "+7" -> 7; "1.5", "0x10", "1e3", full-width
// digits, "" -> none). Also the rule for numbers typed or received as plain text.
std::optional<qint64> decimalInteger(const QString &text);
// A JSON integer as it is; any other value but null read as the decimal integer its text form
// spells ("12" -> 12; the fraction 12.0 spells "12.0" -> none; true -> none).
std::optional<qint64> asIntegerOrDecimalText(const nlohmann::ordered_json &v);
// A value a channel may send written out as a JSON text (a realtime frame's "data"): for a text,
// the value that text spells (none when it is no JSON); any other value as it is.
std::optional<nlohmann::ordered_json> unwrapJsonText(const nlohmann::ordered_json &v);
// The member of an object, none when the value is not an object or the key is missing.
const nlohmann::ordered_json *member(const nlohmann::ordered_json &object, const char *key);
// A QString as a JSON string value.
nlohmann::ordered_json toJson(const QString &text);
// The compact UTF-8 text of a value.
QByteArray dump(const nlohmann::ordered_json &v);

} // namespace json
