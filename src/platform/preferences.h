#pragma once

#include "base/app_exception.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>

// A failure of the preferences store (the file cannot be written).
class PreferencesError : public AppException {
public:
    using AppException::AppException;
};

// Where preferences live. Production: QSettings (an INI file under the user's config folder),
// written through at once. Tests: in memory.
class PreferencesBackend {
public:
    virtual ~PreferencesBackend() = default;
    virtual std::optional<QVariant> value(const QString &key) const = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0; // throws PreferencesError
    virtual void remove(const QString &key) = 0;                          // throws PreferencesError
    virtual QStringList keys() const = 0;
};

class MemoryPreferencesBackend : public PreferencesBackend {
public:
    std::optional<QVariant> value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;
    QStringList keys() const override;

    // Test control: every following write or removal throws PreferencesError.
    void setFailWrites(bool fail) { m_failWrites = fail; }
    // Test control: every following read throws PreferencesError.
    void setFailReads(bool fail) { m_failReads = fail; }

private:
    std::map<QString, QVariant> m_values;
    bool m_failWrites = false;
    bool m_failReads = false;
};

// Typed key-value preferences. A stored value of another type than the one asked for reads as
// absent. Every write reaches the store before the call returns.
class Preferences {
public:
    static Preferences &instance();
    // Replaces the backend (tests: a MemoryPreferencesBackend). Returns the installed backend.
    static PreferencesBackend *setBackend(std::unique_ptr<PreferencesBackend> backend);
    static PreferencesBackend *backend();

    std::optional<bool> getBool(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<QString> getString(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;
    bool contains(const QString &key) const;
    QStringList keys() const;

    void setBool(const QString &key, bool value);
    void setInt(const QString &key, qint64 value);
    void setString(const QString &key, const QString &value);
    void setStringList(const QString &key, const QStringList &value);
    void remove(const QString &key);

private:
    Preferences() = default;
};
