#pragma once

#include "base/json_util.h"
#include "chat/models/chat_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QTest>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// Helpers of the record tables: JSON input from text, and records turned into maps of their
// fields so a table row names only the fields it is about.
namespace RecordFields {

// JSON text written with single quotes (moc mis-reads raw string literals), as JSON bytes.
inline QByteArray q(const char *text) { return QByteArray(text).replace('\'', '"'); }

inline ChatJson::Json parse(const QByteArray &text)
{
    const auto j = json::parseOrdered(text);
    if (!j) {
        qFatal("bad JSON in test table: %s", text.constData());
    }
    return *j;
}

inline QVariant opt(const std::optional<QString> &v) { return v ? QVariant(*v) : QVariant(); }
inline QVariant opt(const std::optional<qint64> &v) { return v ? QVariant(*v) : QVariant(); }

template <typename T, typename Fn>
QVariantList listOf(const QList<T> &list, Fn fn)
{
    QVariantList out;
    for (const auto &e : list) {
        out << QVariant(fn(e));
    }
    return out;
}

inline QVariantList ints(const QList<qint64> &list)
{
    QVariantList out;
    for (auto v : list) {
        out << QVariant(v);
    }
    return out;
}

inline QString show(const QVariant &v)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{QJsonValue::fromVariant(v)}).toJson(QJsonDocument::Compact));
}

// Compares the fields the row names; reports the first that differs with its name.
inline bool matches(const QVariantMap &actual, const QVariantMap &expected)
{
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (!actual.contains(it.key())) {
            qWarning("no field %s", qPrintable(it.key()));
            return false;
        }
        if (actual.value(it.key()) != it.value()) {
            qWarning("field %s: actual %s, expected %s", qPrintable(it.key()), qPrintable(show(actual.value(it.key()))),
                     qPrintable(show(it.value())));
            return false;
        }
    }
    return true;
}

// True when the call throws the format error of a malformed record.
template <typename Fn>
bool throwsFormatError(Fn fn)
{
    try {
        fn();
    } catch (const ChatJson::FormatError &) {
        return true;
    } catch (const std::exception &e) {
        qWarning("another exception: %s", e.what());
        return false;
    }
    return false;
}

} // namespace RecordFields
