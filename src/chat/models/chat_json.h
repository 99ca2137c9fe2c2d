#pragma once

#include "base/json_fields.h"
#include "base/json_util.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

// Record helpers of the chat records on top of json::Fields, which reads every member by the
// rules of json_util.h. The records read nlohmann::ordered_json, which keeps the hub's key order
// and tells an integer ("2") from a fraction written like "2.0".
namespace ChatJson {

using Json = nlohmann::ordered_json;

// A success answer whose JSON lacks a required part or has a part of another kind. The text form
// reads as a technical error, so the user is shown the general failure sentence instead of it.
using FormatError = json::FormatError;

// The strict reader of one record's object: the value must be an object ("<record>: not a JSON
// object"), a member of another kind than a read by kind expects fails the parse ("<record>:
// \"key\" has an unexpected type") and a required member that is absent or null fails it too
// ("<record>: \"key\" is missing").
class Record : public json::Fields {
public:
    Record(const Json &value, const char *record);

    qint64 requiredInteger(const char *key) const;
    QString requiredText(const char *key) const;
    const Json &requiredObject(const char *key) const;
    const Json &requiredArray(const char *key) const;

    // The records of the list under key, each parsed by T::fromJson (which throws FormatError for
    // an element that is not an object). Absent or null gives an empty list, or FormatError when
    // required; another kind than a list throws FormatError.
    template <typename T>
    QList<T> records(const char *key, bool required = false) const
    {
        QList<T> list;
        const Json *array = required ? &requiredArray(key) : arrayMember(key);
        if (array) {
            for (const auto &e : *array) {
                list << T::fromJson(e);
            }
        }
        return list;
    }

private:
    [[noreturn]] void missing(const char *key) const;

    const char *m_record;
};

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
