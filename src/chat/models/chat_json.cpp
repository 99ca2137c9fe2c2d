#include "chat/models/chat_json.h"

#include "base/json_fields.h"
#include "base/json_util.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace ChatJson {

namespace {
QString keyName(const char *key) { return QString::fromUtf8(key); }

[[noreturn]] void wrongKind(const char *record, const char *key)
{
    throw FormatError(QStringLiteral("%1: \"%2\" has an unexpected type").arg(QLatin1String(record), keyName(key)));
}

[[noreturn]] void missing(const char *record, const char *key)
{
    throw FormatError(QStringLiteral("%1: \"%2\" is missing").arg(QLatin1String(record), keyName(key)));
}

// A strict reader whose refusal names the record and the key.
json::Fields fieldsOf(const Json &object, const char *record)
{
    return json::Fields(object, [record](const char *key, json::Kind) { wrongKind(record, key); });
}

} // namespace

const Json *find(const Json &object, const char *key) { return json::member(object, key); }

QString textForm(const Json &value) { return json::textForm(value); }

std::optional<qint64> integerOf(const Json &value) { return json::asInteger(value); }

std::optional<qint64> parseDecimal(const QString &text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    qsizetype i = 0;
    if (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-')) {
        i = 1;
    }
    if (i == text.size()) {
        return std::nullopt;
    }
    for (qsizetype j = i; j < text.size(); ++j) {
        const QChar c = text.at(j);
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    if (!ok) {
        return std::nullopt;
    }
    return v;
}

std::optional<qint64> integerOrNumericText(const Json &value)
{
    if (value.is_number_integer()) {
        return integerOf(value);
    }
    if (value.is_null()) {
        return std::nullopt;
    }
    return parseDecimal(textForm(value));
}

std::optional<qint64> truncatedNumber(const Json &value)
{
    if (value.is_number_integer()) {
        if (const auto i = integerOf(value)) {
            return i;
        }
        return std::numeric_limits<qint64>::max();
    }
    if (value.is_number_float()) {
        const double t = std::trunc(value.get<double>());
        // Out-of-range values are held at the ends of the range rather than overflowing.
        if (!(t < 9.2233720368547758e18)) {
            return std::numeric_limits<qint64>::max();
        }
        if (!(t >= -9.2233720368547758e18)) {
            return std::numeric_limits<qint64>::min();
        }
        return static_cast<qint64>(t);
    }
    return std::nullopt;
}

QString text(const Json &object, const char *key, const QString &fallback)
{
    const Json *v = find(object, key);
    if (!v || v->is_null()) {
        return fallback;
    }
    return textForm(*v);
}

std::optional<QString> optionalText(const Json &object, const char *key) { return json::Fields(object).textForm(key); }

bool flag(const Json &object, const char *key)
{
    const Json *v = find(object, key);
    return v && v->is_boolean() && v->get<bool>();
}

qint64 requiredInteger(const Json &object, const char *key, const char *record)
{
    const auto i = fieldsOf(object, record).integer(key);
    if (!i) {
        missing(record, key);
    }
    return *i;
}

QString requiredString(const Json &object, const char *key, const char *record)
{
    const auto text = strictString(object, key, record);
    if (!text) {
        missing(record, key);
    }
    return *text;
}

std::optional<QString> strictString(const Json &object, const char *key, const char *record)
{
    return fieldsOf(object, record).text(key);
}

std::optional<bool> strictBool(const Json &object, const char *key, const char *record)
{
    return fieldsOf(object, record).boolean(key);
}

std::optional<qint64> strictNumber(const Json &object, const char *key, const char *record)
{
    const Json *v = find(object, key);
    if (!v || v->is_null()) {
        return std::nullopt;
    }
    const auto n = truncatedNumber(*v);
    if (!n) {
        wrongKind(record, key);
    }
    return n;
}

const Json *strictObject(const Json &object, const char *key, const char *record)
{
    return fieldsOf(object, record).objectMember(key);
}

const Json *strictArray(const Json &object, const char *key, const char *record)
{
    return fieldsOf(object, record).arrayMember(key);
}

const Json &requiredObject(const Json &object, const char *key, const char *record)
{
    const Json *v = strictObject(object, key, record);
    if (!v) {
        missing(record, key);
    }
    return *v;
}

const Json &requiredArray(const Json &object, const char *key, const char *record)
{
    const Json *v = strictArray(object, key, record);
    if (!v) {
        missing(record, key);
    }
    return *v;
}

const Json &expectObject(const Json &value, const char *record)
{
    if (!value.is_object()) {
        throw FormatError(QStringLiteral("%1: not a JSON object").arg(QLatin1String(record)));
    }
    return value;
}

QByteArray dump(const Json &value) { return json::dump(value); }

namespace {
Json fromQtAt(const QJsonValue &value, int depth)
{
    if ((value.isArray() || value.isObject()) && depth >= json::maxNestingDepth) {
        throw FormatError(QStringLiteral("JSON nests deeper than %1 levels").arg(json::maxNestingDepth));
    }
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return nullptr;
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        const QVariant v = value.toVariant();
        if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) {
            return static_cast<std::int64_t>(value.toInteger());
        }
        return value.toDouble();
    }
    case QJsonValue::String:
        return value.toString().toStdString();
    case QJsonValue::Array: {
        Json a = Json::array();
        for (const auto &e : value.toArray()) {
            a.push_back(fromQtAt(e, depth + 1));
        }
        return a;
    }
    case QJsonValue::Object: {
        Json o = Json::object();
        const QJsonObject obj = value.toObject();
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            o[it.key().toStdString()] = fromQtAt(it.value(), depth + 1);
        }
        return o;
    }
    }
    return nullptr;
}
} // namespace

Json fromQt(const QJsonValue &value) { return fromQtAt(value, 0); }

Json jsonText(const QString &text) { return json::toJson(text); }

Json textOrNull(const std::optional<QString> &text) { return text ? jsonText(*text) : Json(nullptr); }

Json integerOrNull(const std::optional<qint64> &value)
{
    return value ? Json(static_cast<std::int64_t>(*value)) : Json(nullptr);
}

Json textList(const QStringList &texts) { return listOf(texts, jsonText); }

} // namespace ChatJson
