#pragma once

#include <QLatin1String>
#include <QString>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

// The one table of an enum's names: the name of each value as the stores, the hub and the log
// lines write it, read back with a fallback for an unknown name.
//
//     const EnumNames<DtmfMode> dtmfModeNames("DtmfMode", {{DtmfMode::autoMode, "auto"}, ...});
//     dtmfModeNames.nameOf(DtmfMode::sipInfo);               // "sipInfo"
//     dtmfModeNames.fromName("SIPINFO", DtmfMode::autoMode); // autoMode: names compare exactly
//     dtmfModeNames.textForm(DtmfMode::sipInfo);             // "DtmfMode.sipInfo"
//
// The first entry of the table is also the name of a value the table does not list.
template <typename E>
class EnumNames {
public:
    EnumNames(const char *typeName, std::initializer_list<std::pair<E, const char *>> entries)
        : m_typeName(typeName), m_entries(entries)
    {}

    QString nameOf(E value) const
    {
        for (const auto &[v, name] : m_entries) {
            if (v == value) {
                return QString::fromLatin1(name);
            }
        }
        return QString::fromLatin1(m_entries.front().second);
    }

    std::optional<E> fromName(const QString &name) const
    {
        for (const auto &[v, text] : m_entries) {
            if (name == QLatin1String(text)) {
                return v;
            }
        }
        return std::nullopt;
    }

    E fromName(const QString &name, E fallback) const { return fromName(name).value_or(fallback); }

    // The value's text form in log lines: the type's name, ".", the value's name.
    QString textForm(E value) const { return QLatin1String(m_typeName) + QLatin1Char('.') + nameOf(value); }

private:
    const char *m_typeName;
    std::vector<std::pair<E, const char *>> m_entries;
};
