/*
 * Converts JSON values to Qt types and back, and guards the parser against deep nesting. The as...
 * functions return none for a value of the wrong kind or range, so callers choose whether that is
 * an error. textForm() writes a value as readable text, which is not meant to be parsed again, and
 * asIntegerOrDecimalText() builds on it. Text is scanned for its depth before it is parsed, and
 * the text form obeys the same maxNestingDepth.
 */
#include "base/json_util.h"

#include <QVariant>

#include <cmath>
#include <cstdint>
#include <limits>

namespace json {

FormatError::FormatError(QString message) : AppException(std::move(message)) {}

// Being virtual, this also changes what errorText() and what() give: the prefix becomes
// "FormatException: ".
QString FormatError::textForm() const { return QStringLiteral("FormatException: ") + message(); }

bool isInteger(const QJsonValue &v)
{
    if (!v.isDouble()) {
        return false;
    }
    // isDouble() holds for whole numbers too, so the type of the variant tells whether the value
    // is kept as an integer.
    const auto type = v.toVariant().typeId();
    return type == QMetaType::LongLong || type == QMetaType::Int || type == QMetaType::ULongLong;
}

std::optional<qint64> truncatedToInteger(double value)
{
    // Cuts toward zero, so -2.7 gives -2. The range test must come before the cast, which is
    // undefined for a double that does not fit.
    const double cut = std::trunc(value);
    // -2^63 is exact in a double, 2^63 is the first value above the range; NaN fails both tests.
    if (!(cut >= -9223372036854775808.0 && cut < 9223372036854775808.0)) {
        return std::nullopt;
    }
    return static_cast<qint64>(cut);
}

namespace {
QString fractionText(double d)
{
    if (std::isnan(d)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(d)) {
        return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    }
    // A whole value keeps a ".0", so 3.0 gives "3.0" and stays distinct from the integer 3. From
    // 1e21 on, the exponent form below is used instead.
    if (d == std::trunc(d) && std::fabs(d) < 1e21) {
        return QString::number(d, 'f', 0) + QStringLiteral(".0");
    }
    // Seventeen digits are used when they need an exponent; otherwise fifteen, which hide binary
    // rounding: 0.1 gives "0.1", not "0.10000000000000001".
    return QString::number(d, 'g', 17).contains(QLatin1Char('e')) ? QString::number(d, 'g', 17)
                                                                  : QString::number(d, 'g', 15);
}
} // namespace

namespace {
const QString tooDeep = QStringLiteral("...");

QString textFormAt(const QJsonValue &v, int depth);
QString textFormAt(const nlohmann::ordered_json &v, int depth);
} // namespace

QString textForm(const QJsonValue &v) { return textFormAt(v, 0); }

QString textForm(const nlohmann::ordered_json &v) { return textFormAt(v, 0); }

namespace {
QString textFormAt(const QJsonValue &v, int depth)
{
    // Bounds the recursion. The outermost value has depth 0, and a container at depth
    // maxNestingDepth becomes "..." while plain values there are still written.
    if ((v.isArray() || v.isObject()) && depth >= maxNestingDepth) {
        return tooDeep;
    }
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return isInteger(v) ? QString::number(v.toInteger()) : fractionText(v.toDouble());
    case QJsonValue::String:
        // Strings go in without quotes or escapes, so ["a", 1] becomes [a, 1].
        return v.toString();
    case QJsonValue::Array: {
        QStringList parts;
        for (const auto &e : v.toArray()) {
            parts << textFormAt(e, depth + 1);
        }
        return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
    }
    case QJsonValue::Object: {
        QStringList parts;
        const auto o = v.toObject();
        // QJsonObject iterates in key order, so {"b":1,"a":2} gives {a: 2, b: 1}; the overload for
        // ordered_json keeps the order of insertion and gives {b: 1, a: 2}.
        for (auto it = o.begin(); it != o.end(); ++it) {
            parts << it.key() + QStringLiteral(": ") + textFormAt(it.value(), depth + 1);
        }
        return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    }
    return {};
}

QString textFormAt(const nlohmann::ordered_json &v, int depth)
{
    if (v.is_structured() && depth >= maxNestingDepth) {
        return tooDeep;
    }
    switch (v.type()) {
    case nlohmann::ordered_json::value_t::null:
    case nlohmann::ordered_json::value_t::discarded:
        return QStringLiteral("null");
    case nlohmann::ordered_json::value_t::boolean:
        return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case nlohmann::ordered_json::value_t::number_integer:
        return QString::number(v.get<qint64>());
    // Kept apart from the signed case, since values above the qint64 range would not survive a
    // read as qint64.
    case nlohmann::ordered_json::value_t::number_unsigned:
        return QString::number(v.get<quint64>());
    case nlohmann::ordered_json::value_t::number_float:
        return fractionText(v.get<double>());
    case nlohmann::ordered_json::value_t::string:
        return QString::fromStdString(v.get<std::string>());
    case nlohmann::ordered_json::value_t::array: {
        QStringList parts;
        for (const auto &e : v) {
            parts << textFormAt(e, depth + 1);
        }
        return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
    }
    case nlohmann::ordered_json::value_t::object: {
        QStringList parts;
        for (auto it = v.begin(); it != v.end(); ++it) {
            parts << QString::fromStdString(it.key()) + QStringLiteral(": ") + textFormAt(it.value(), depth + 1);
        }
        return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    case nlohmann::ordered_json::value_t::binary:
        break;
    }
    return {};
}

} // namespace

std::optional<QString> asString(const nlohmann::ordered_json &v)
{
    if (!v.is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(v.get<std::string>());
}

std::optional<qint64> asInteger(const nlohmann::ordered_json &v)
{
    // Must be tested first: is_number_integer() is true for unsigned values as well, and reading
    // 2^63 as qint64 there would give a wrong number instead of none.
    if (v.is_number_unsigned()) {
        const auto u = v.get<quint64>();
        if (u > static_cast<quint64>(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return static_cast<qint64>(u);
    }
    if (v.is_number_integer()) {
        return v.get<qint64>();
    }
    return std::nullopt;
}

std::optional<qint64> asTruncatedNumber(const nlohmann::ordered_json &v)
{
    if (v.is_number_integer()) {
        return asInteger(v);
    }
    if (v.is_number_float()) {
        return truncatedToInteger(v.get<double>());
    }
    return std::nullopt;
}

std::optional<qint64> decimalInteger(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype i = 0;
    if (!trimmed.isEmpty() && (trimmed.front() == QLatin1Char('+') || trimmed.front() == QLatin1Char('-'))) {
        i = 1;
    }
    // Covers an empty text, blanks alone and a lone sign.
    if (i == trimmed.size()) {
        return std::nullopt;
    }
    // Only ASCII digits may follow the sign, so "1.5", "0x10" and "- 5" give none.
    for (qsizetype j = i; j < trimmed.size(); ++j) {
        const QChar c = trimmed.at(j);
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    bool ok = false;
    // The digits may still be too many: "9223372036854775808" is one above the range, clears ok
    // and gives none.
    const qint64 value = trimmed.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<qint64> asIntegerOrDecimalText(const nlohmann::ordered_json &v)
{
    if (v.is_null()) {
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        return asInteger(v);
    }
    // A fraction fails here even when it is whole, because 2.0 has the text form "2.0" and the
    // point is no digit.
    return decimalInteger(textForm(v));
}

std::optional<nlohmann::ordered_json> unwrapJsonText(const nlohmann::ordered_json &v)
{
    // Takes off one layer: a text holding {"a":1} gives that object, a text that is not JSON gives
    // none, and a value of another kind is returned as a copy.
    if (const auto text = asString(v)) {
        return parseOrdered(text->toUtf8());
    }
    return v;
}

const nlohmann::ordered_json *member(const nlohmann::ordered_json &object, const char *key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    // Points into the object itself, so it is valid while the object lives and its members are not
    // added to or removed.
    return it == object.end() ? nullptr : &*it;
}

nlohmann::ordered_json toJson(const QString &text) { return text.toStdString(); }

QByteArray dump(const nlohmann::ordered_json &v)
{
    // Compact output on one line. Invalid UTF-8 in a string is replaced by the replacement
    // character; the default handler would throw.
    return QByteArray::fromStdString(v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Tracks depth in one pass without recursion, so it can run ahead of the parser. Brackets inside
// strings do not count, and an escaped quote does not end a string. Going byte by byte works for
// UTF-8, as the bytes of a multi-byte character never equal an ASCII one. Malformed text may pass;
// refusing it is left to the parser.
bool withinNestingLimit(const QByteArray &text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // Exactly maxNestingDepth open containers are allowed; one more ends the scan.
            if (++depth > maxNestingDepth) {
                return false;
            }
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

std::optional<nlohmann::ordered_json> parseOrdered(const QByteArray &text)
{
    if (!withinNestingLimit(text)) {
        return std::nullopt;
    }
    // No callback and no exceptions: a syntax error comes back as a discarded value, turned into
    // none below.
    auto j = nlohmann::ordered_json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (j.is_discarded()) {
        return std::nullopt;
    }
    return j;
}

nlohmann::ordered_json parseOrderedOrThrow(const QByteArray &text)
{
    if (!withinNestingLimit(text)) {
        throw FormatError(QStringLiteral("JSON nests deeper than %1 levels").arg(maxNestingDepth));
    }
    try {
        return nlohmann::ordered_json::parse(text.constBegin(), text.constEnd());
    } catch (const nlohmann::json::exception &e) {
        // Rethrown as FormatError, so callers meet an AppException and not the library's own type;
        // the parser's message is kept.
        throw FormatError(QString::fromUtf8(e.what()));
    }
}

} // namespace json
