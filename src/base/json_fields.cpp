/*
 * Reads typed members out of a JSON object, with the strictness decided by the reader and not by
 * each call. Every read first goes through present(), which folds a missing key and null into one
 * case, and then converts the value with the json_util functions. When a conversion by kind fails,
 * wrongKind() either throws through refuse() or returns, and the read then gives none.
 */
#include "base/json_fields.h"

namespace json {

// The object is held by reference, so it must outlive the reader, and a temporary must not be kept
// in one.
Fields::Fields(const nlohmann::ordered_json &object, Refusal refuse) : m_object(object), m_refuse(std::move(refuse)) {}

Fields Fields::tolerant(const nlohmann::ordered_json &object)
{
    Fields fields(object);
    fields.m_tolerant = true;
    return fields;
}

const nlohmann::ordered_json *Fields::present(const nlohmann::ordered_json &object, const char *key)
{
    const auto *value = member(object, key);
    return value && !value->is_null() ? value : nullptr;
}

const nlohmann::ordered_json *Fields::present(const char *key) const { return present(m_object, key); }

void Fields::refuse(const char *key, Kind expected) const
{
    if (m_refuse) {
        m_refuse(key, expected);
    }
    // Reached when there is no refusal or when it returns; the throw here is what keeps the
    // [[noreturn]] promise.
    throw FormatError(QStringLiteral("\"%1\": unexpected type").arg(QString::fromUtf8(key)));
}

void Fields::wrongKind(const char *key, Kind expected) const
{
    // A tolerant reader comes back from this call, so the calling read must still return none
    // itself.
    if (!m_tolerant) {
        refuse(key, expected);
    }
}

std::optional<QString> Fields::text(const char *key) const
{
    const auto *value = present(key);
    if (!value) {
        return std::nullopt;
    }
    auto text = asString(*value);
    if (!text) {
        wrongKind(key, Kind::text);
    }
    return text;
}

std::optional<qint64> Fields::integer(const char *key) const
{
    const auto *value = present(key);
    if (!value) {
        return std::nullopt;
    }
    // An unsigned value above the qint64 range gives none as well, and so counts as a wrong kind,
    // not as a cut-off number.
    const auto number = asInteger(*value);
    if (!number) {
        wrongKind(key, Kind::integer);
    }
    return number;
}

std::optional<qint64> Fields::truncatedNumber(const char *key) const
{
    const auto *value = present(key);
    if (!value) {
        return std::nullopt;
    }
    const auto number = asTruncatedNumber(*value);
    if (!number) {
        wrongKind(key, Kind::number);
    }
    return number;
}

std::optional<bool> Fields::boolean(const char *key) const
{
    const auto *value = present(key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        wrongKind(key, Kind::boolean);
        return std::nullopt;
    }
    return value->get<bool>();
}

const nlohmann::ordered_json *Fields::objectMember(const char *key) const
{
    const auto *value = present(key);
    if (value && !value->is_object()) {
        wrongKind(key, Kind::object);
        return nullptr;
    }
    return value;
}

const nlohmann::ordered_json *Fields::arrayMember(const char *key) const
{
    const auto *value = present(key);
    if (value && !value->is_array()) {
        wrongKind(key, Kind::array);
        return nullptr;
    }
    return value;
}

bool Fields::isTrue(const char *key) const
{
    // The text "true" and the number 1 both read as false here, without a refusal even from a
    // strict reader.
    const auto *value = present(key);
    return value && value->is_boolean() && value->get<bool>();
}

std::optional<QString> Fields::textForm(const char *key) const
{
    const auto *value = present(key);
    if (!value) {
        return std::nullopt;
    }
    // The qualifier is needed: inside the class the member textForm hides the namespace function
    // of the same name.
    return json::textForm(*value);
}

std::optional<QString> Fields::trimmedTextForm(const char *key, Empty empty) const
{
    auto text = textForm(key);
    if (!text) {
        return std::nullopt;
    }
    *text = text->trimmed();
    // Tested after trimming, so a text of blanks alone counts as empty too.
    if (text->isEmpty() && empty == Empty::absent) {
        return std::nullopt;
    }
    return text;
}

std::optional<qint64> Fields::integerOrDecimalText(const char *key) const
{
    const auto *value = present(key);
    return value ? asIntegerOrDecimalText(*value) : std::nullopt;
}

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::text:
        return QStringLiteral("文字列");
    case Kind::integer:
        return QStringLiteral("整数");
    case Kind::number:
        return QStringLiteral("数値");
    case Kind::boolean:
        return QStringLiteral("真偽値");
    case Kind::object:
        return QStringLiteral("オブジェクト");
    case Kind::array:
        // Leaves the switch for the return below it, which gives the function a result on every
        // path.
        break;
    }
    return QStringLiteral("配列");
}

} // namespace json
