#pragma once

#include "base/app_exception.h"
#include "base/one_shot.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>

// A failure of the OS credential store (no keychain service, locked, refused).
class SecureStoreError : public AppException {
public:
    using AppException::AppException;
};

class SecureStoreBackend {
public:
    virtual ~SecureStoreBackend() = default;
    // Absent keys yield none; failures throw SecureStoreError.
    virtual QCoro::Task<std::optional<QString>> read(const QString &key) = 0;
    virtual QCoro::Task<> write(const QString &key, const QString &value) = 0;
    virtual QCoro::Task<> remove(const QString &key) = 0;
};

// In-memory store for tests, with failure injection.
class MemorySecureStoreBackend : public SecureStoreBackend {
public:
    QCoro::Task<std::optional<QString>> read(const QString &key) override;
    QCoro::Task<> write(const QString &key, const QString &value) override;
    QCoro::Task<> remove(const QString &key) override;

    void setFailing(bool failing) { m_failing = failing; }
    // The next count reads fail; the store works again afterwards.
    void failNextReads(int count) { m_failingReads = count; }
    const std::map<QString, QString> &values() const { return m_values; }
    void setValueDirect(const QString &key, const QString &value) { m_values[key] = value; }

private:
    std::map<QString, QString> m_values;
    bool m_failing = false;
    int m_failingReads = 0;
};

// The secrets of the application (hub token, SIP passwords, kiosk PIN) in the OS credential
// store. When a write fails, the secret is kept in memory for this run only (never in
// preferences or a file) and failed() tells the user once.
//
// A read that fails throws SecureStoreError: the secret is unknown, which is not the same as
// absent. Treating it as absent would let the next save write an empty value over the real one.
class SecureStore : public QObject {
    Q_OBJECT
public:
    static SecureStore &instance();
    // Replaces the backend (tests: MemorySecureStoreBackend). Returns the installed backend.
    static SecureStoreBackend *setBackend(std::unique_ptr<SecureStoreBackend> backend);
    static SecureStoreBackend *backend();

    // The keys and values are copies: a held call (holdUntil) uses them after the caller's
    // temporaries are gone.
    //
    // The secret kept for this run after a failed write, else the OS store's entry; none when
    // there is no entry. Throws SecureStoreError when the OS store cannot be read.
    QCoro::Task<std::optional<QString>> read(QString key);
    // A failed write keeps a non-empty value for this run; an empty one is not kept, so the run
    // never serves an empty secret that the OS store does not hold.
    QCoro::Task<> write(QString key, QString value);
    // A write that must reach the OS store itself (a value that has to survive a restart to mean
    // anything): a failure throws SecureStoreError and nothing is kept for this run.
    QCoro::Task<> writeDurably(QString key, QString value);
    QCoro::Task<> remove(QString key);
    // A removal that must reach the OS store itself (an entry that would otherwise be back at the
    // next start): a failure throws SecureStoreError and this run goes on reading what it read
    // before.
    QCoro::Task<> removeDurably(QString key);

    // Until `opened` fires, every call that needs the OS store waits for it (a secret kept for
    // this run answers at once). The start-up holds the store until its first frame is on the
    // screen: the store's first job loads its library and asks the session bus which keychain
    // service runs, work that the first frame does not need.
    void holdUntil(std::shared_ptr<OneShotEvent> opened);

    // Forget the in-memory fallbacks, the failure flag and a hold (tests).
    void resetForTests();

    static QString failureMessage();

signals:
    // A Japanese sentence for the user: the OS credential store could not be used.
    void failed(const QString &message);

private:
    SecureStore() = default;
    void reportFailure(const SecureStoreError &error);
    QCoro::Task<> whileHeld();

    std::map<QString, std::optional<QString>> m_sessionOnly; // none = removed this run
    bool m_failed = false;
    std::shared_ptr<OneShotEvent> m_opened;
};
