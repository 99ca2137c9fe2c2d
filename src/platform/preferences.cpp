/*
 * Keeps typed preferences behind one replaceable backend that the whole process shares. Getters
 * and setters go through activeBackend(), which makes the QSettings backend when none is
 * installed; that one turns each value into a tagged text on writing and back on reading, and
 * syncs the file before a write returns. The getters then check the type that came back, so a
 * mismatch reads as absent instead of being converted.
 */
#include "platform/preferences.h"

#include "platform/private_files.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

namespace {

// Stores each value as a typed text ("b:true", "i:42", "d:2.5", "s:text", "l:<JSON list>"), so
// that the type survives the INI file, which keeps only texts.
QString encode(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return QStringLiteral("b:") + (v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    case QMetaType::Int:
    // Both widths share one tag and come back from decode() as LongLong.
    case QMetaType::LongLong:
        return QStringLiteral("i:") + QString::number(v.toLongLong());
    case QMetaType::Double:
        // 17 significant digits are enough for a double to read back as exactly the same value.
        return QStringLiteral("d:") + QString::number(v.toDouble(), 'g', 17);
    case QMetaType::QStringList:
        return QStringLiteral("l:")
               + QString::fromUtf8(
                   QJsonDocument(QJsonArray::fromStringList(v.toStringList())).toJson(QJsonDocument::Compact));
    // Any other type is flattened to its text and comes back as a QString.
    default:
        return QStringLiteral("s:") + v.toString();
    }
}

// Splits off the two-character tag and parses the rest by it. A body that does not fit its tag,
// such as "b:yes" or "i:4x", falls through to the end and comes back whole, tag included, as a
// string; a damaged entry is therefore no error here.
QVariant decode(const QString &text)
{
    const auto tag = text.left(2);
    const auto body = text.mid(2);
    if (tag == QLatin1String("b:")) {
        if (body == QLatin1String("true")) {
            return true;
        }
        if (body == QLatin1String("false")) {
            return false;
        }
    } else if (tag == QLatin1String("i:")) {
        bool ok = false;
        const auto n = body.toLongLong(&ok);
        if (ok) {
            return n;
        }
    } else if (tag == QLatin1String("d:")) {
        bool ok = false;
        const auto d = body.toDouble(&ok);
        if (ok) {
            return d;
        }
    } else if (tag == QLatin1String("s:")) {
        return body;
    } else if (tag == QLatin1String("l:")) {
        const auto doc = QJsonDocument::fromJson(body.toUtf8());
        if (doc.isArray()) {
            QStringList out;
            for (const auto &e : doc.array()) {
                // One element that is not a string rejects the whole list: l:["a",1] comes back as
                // that raw text, not as a list shortened to "a".
                if (!e.isString()) {
                    return text;
                }
                out << e.toString();
            }
            return out;
        }
    }
    // Not written by us: an untyped text.
    return text;
}

class SettingsBackend : public PreferencesBackend {
public:
    // QSettings derives the file's path from these two names, so the application must have set
    // them before the first preference is used.
    SettingsBackend()
        : m_settings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                     QCoreApplication::applicationName())
    {}

    std::optional<QVariant> value(const QString &key) const override
    {
        if (!m_settings.contains(key)) {
            return std::nullopt;
        }
        return decode(m_settings.value(key).toString());
    }

    void setValue(const QString &key, const QVariant &value) override
    {
        m_settings.setValue(key, encode(value));
        commit();
    }

    void remove(const QString &key) override
    {
        m_settings.remove(key);
        commit();
    }

    QStringList keys() const override { return m_settings.allKeys(); }

private:
    // Without sync() QSettings would write the change at some later time, and status() could not
    // yet tell whether the file took it.
    void commit()
    {
        m_settings.sync();
        if (m_settings.status() != QSettings::NoError) {
            throw PreferencesError(QStringLiteral("設定を保存できませんでした"));
        }
        // The settings are the user's alone (the file may predate the process's umask).
        PrivateFiles::restrictFile(m_settings.fileName());
    }

    mutable QSettings m_settings;
};

// Sole owner of the backend: a replacement destroys the former one, so pointers got from backend()
// or setBackend() do not survive a swap.
std::unique_ptr<PreferencesBackend> &backendSlot()
{
    static std::unique_ptr<PreferencesBackend> slot;
    return slot;
}

PreferencesBackend &activeBackend()
{
    auto &slot = backendSlot();
    if (!slot) {
        slot = std::make_unique<SettingsBackend>();
    }
    return *slot;
}

// Checks the type instead of converting, because QVariant would turn a text such as "1" into true.
std::optional<bool> toBool(const QVariant &v)
{
    if (v.typeId() == QMetaType::Bool) {
        return v.toBool();
    }
    return std::nullopt;
}

// Accepts several integer types, since the memory backend returns a variant as it was given while
// the settings file yields LongLong. Doubles and numeric texts read as absent.
std::optional<qint64> toInt(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<QVariant> MemoryPreferencesBackend::value(const QString &key) const
{
    if (m_failReads) {
        throw PreferencesError(QStringLiteral("設定を読み込めませんでした"));
    }
    auto it = m_values.find(key);
    if (it == m_values.end()) {
        return std::nullopt;
    }
    return it->second;
}

void MemoryPreferencesBackend::setValue(const QString &key, const QVariant &value)
{
    // Checked before the map is touched, so a failed write leaves the old value in place.
    if (m_failWrites) {
        throw PreferencesError(QStringLiteral("設定を保存できませんでした"));
    }
    m_values[key] = value;
}

void MemoryPreferencesBackend::remove(const QString &key)
{
    if (m_failWrites) {
        throw PreferencesError(QStringLiteral("設定を保存できませんでした"));
    }
    m_values.erase(key);
}

QStringList MemoryPreferencesBackend::keys() const
{
    QStringList out;
    // The map is ordered, so the keys come out sorted.
    for (const auto &[k, v] : m_values) {
        out << k;
    }
    return out;
}

Preferences &Preferences::instance()
{
    static Preferences p;
    return p;
}

PreferencesBackend *Preferences::setBackend(std::unique_ptr<PreferencesBackend> backend)
{
    // Null empties the slot and is returned as null; the next access then makes a new settings
    // backend.
    backendSlot() = std::move(backend);
    return backendSlot().get();
}

PreferencesBackend *Preferences::backend() { return &activeBackend(); }

std::optional<bool> Preferences::getBool(const QString &key) const
{
    auto v = activeBackend().value(key);
    return v ? toBool(*v) : std::nullopt;
}

std::optional<qint64> Preferences::getInt(const QString &key) const
{
    auto v = activeBackend().value(key);
    return v ? toInt(*v) : std::nullopt;
}

std::optional<QString> Preferences::getString(const QString &key) const
{
    auto v = activeBackend().value(key);
    // A text that decode() returned whole passes this check too, so an untyped or damaged entry
    // can be read here though not through the other getters.
    if (!v || v->typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return v->toString();
}

std::optional<QStringList> Preferences::getStringList(const QString &key) const
{
    auto v = activeBackend().value(key);
    if (!v) {
        return std::nullopt;
    }
    if (v->typeId() == QMetaType::QStringList) {
        return v->toStringList();
    }
    return std::nullopt;
}

// Looks at presence alone, so it can be true where a typed getter returns nothing.
bool Preferences::contains(const QString &key) const { return activeBackend().value(key).has_value(); }

QStringList Preferences::keys() const { return activeBackend().keys(); }

void Preferences::setBool(const QString &key, bool value) { activeBackend().setValue(key, value); }
// QVariant holds a qint64 as LongLong, which encode() tags "i:" and toInt() accepts.
void Preferences::setInt(const QString &key, qint64 value) { activeBackend().setValue(key, value); }
void Preferences::setString(const QString &key, const QString &value) { activeBackend().setValue(key, value); }
void Preferences::setStringList(const QString &key, const QStringList &value) { activeBackend().setValue(key, value); }
void Preferences::remove(const QString &key) { activeBackend().remove(key); }
