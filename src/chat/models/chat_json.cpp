/*
 * Builds the strict record reader on top of json::Fields, plus small writers for JSON texts,
 * integers and lists. The record name given to the constructor starts the message of each
 * FormatError thrown here, so a failure tells which record and key broke. The required reads fetch
 * an optional or a pointer first and turn an empty one into that error.
 */
#include "chat/models/chat_json.h"

namespace ChatJson {

namespace {
// Called while the base class is being initialized, so a value that is not an object throws before
// json::Fields is built.
const Json &objectOf(const Json &value, const char *record)
{
    if (!value.is_object()) {
        throw FormatError(QStringLiteral("%1: not a JSON object").arg(QLatin1String(record)));
    }
    return value;
}
} // namespace

// Only the pointer to the name is kept, so it must outlive the reader; the callers pass string
// literals.
Record::Record(const Json &value, const char *record)
    : json::Fields(
        objectOf(value, record),
        [record](const char *key, json::Kind) {
            // Uses the captured parameter because m_record is initialized after the base.
            throw FormatError(
                QStringLiteral("%1: \"%2\" has an unexpected type").arg(QLatin1String(record), QString::fromUtf8(key)));
        }),
      m_record(record)
{}

void Record::missing(const char *key) const
{
    throw FormatError(QStringLiteral("%1: \"%2\" is missing").arg(QLatin1String(m_record), QString::fromUtf8(key)));
}

qint64 Record::requiredInteger(const char *key) const
{
    const auto value = integer(key);
    if (!value) {
        // Does not return, so the dereference below is reached only with a value.
        missing(key);
    }
    return *value;
}

QString Record::requiredText(const char *key) const
{
    const auto value = text(key);
    if (!value) {
        missing(key);
    }
    return *value;
}

const Json &Record::requiredObject(const char *key) const
{
    const Json *value = objectMember(key);
    if (!value) {
        missing(key);
    }
    return *value;
}

const Json &Record::requiredArray(const char *key) const
{
    const Json *value = arrayMember(key);
    if (!value) {
        missing(key);
    }
    return *value;
}

Json jsonText(const QString &text) { return json::toJson(text); }

Json textOrNull(const std::optional<QString> &text) { return text ? jsonText(*text) : Json(nullptr); }

Json integerOrNull(const std::optional<qint64> &value)
{
    return value ? Json(static_cast<std::int64_t>(*value)) : Json(nullptr);
}

Json textList(const QStringList &texts) { return listOf(texts, jsonText); }

} // namespace ChatJson
