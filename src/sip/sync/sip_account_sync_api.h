#pragma once

#include "sip/sync/remote_sip_account.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>

enum class SipAccountSyncStatus { ok, notModified, forbidden, unauthenticated, error };

// The answer to one of the three conditional list fetches.
struct SipAccountSyncFetchResult {
    SipAccountSyncStatus status = SipAccountSyncStatus::error;
    QList<RemoteSipAccount> accounts; // empty unless ok
    std::optional<QString> etag;      // the answer's ETag
    std::optional<int> httpStatus;    // only for an answer with an unexpected status
    std::optional<QString> message;
};

enum class SipAccountSyncCreateStatus { ok, forbidden, validation, unauthenticated, error };

// The answer to a creation or a change of an account.
struct SipAccountSyncCreateResult {
    SipAccountSyncCreateStatus status = SipAccountSyncCreateStatus::error;
    std::optional<RemoteSipAccount> account; // the hub's record, only with ok
    std::optional<int> httpStatus;           // only for an unexpected status
    std::optional<QString> message;
};

// The answer to a deletion: ok, or the sentence that says why not.
struct SipAccountSyncDeleteResult {
    bool ok = false;
    std::optional<QString> error;
};

// The hub's SIP-account operations. Static, asynchronous, and they never throw: every failure is
// a status of the result. Requests carry "Accept: application/json" and the bearer token (and
// "Content-Type: application/json" with a body); each has a time limit, so a hung request ends
// as an error instead of holding up the synchronisation.
class SipAccountSyncApi {
public:
    SipAccountSyncApi() = delete;

    static constexpr int timeoutMs = 30000;

    static inline const QString fernioExtensionPath = QStringLiteral("/api/me/sip-accounts/fernio-extension");
    static inline const QString orgDistributedPath = QStringLiteral("/api/me/sip-accounts/org-distributed");
    static inline const QString personalPath = QStringLiteral("/api/me/sip-accounts/personal");
    static inline const QString accountsPath = QStringLiteral("/api/me/sip-accounts");

    // GET of the list with "If-None-Match" when a non-empty ETag is given.
    static QCoro::Task<SipAccountSyncFetchResult> fetchFernioExtension(std::optional<QString> etag);
    static QCoro::Task<SipAccountSyncFetchResult> fetchOrgDistributed(std::optional<QString> etag);
    static QCoro::Task<SipAccountSyncFetchResult> fetchPersonal(std::optional<QString> etag);

    // POST of a new account (the push body of SipAccountSyncCoordinator::buildPushPayload).
    static QCoro::Task<SipAccountSyncCreateResult> create(nlohmann::ordered_json body);
    // PUT of an account's new settings under its sync id.
    static QCoro::Task<SipAccountSyncCreateResult> update(QString syncId, nlohmann::ordered_json body);
    // DELETE of an account; one the hub no longer has (404) counts as deleted.
    static QCoro::Task<SipAccountSyncDeleteResult> deleteAccount(QString syncId);

    // The path of one account: the sync id percent-encoded as one path segment. None for an id
    // that is empty, is ".", or holds "/" or "..": such an id could name another resource.
    static std::optional<QString> accountPath(const QString &syncId);
    // The text of a refused sync id.
    static QString invalidSyncIdMessage();

private:
    static QCoro::Task<SipAccountSyncFetchResult> fetchList(QString path, std::optional<QString> etag);
    static QCoro::Task<SipAccountSyncCreateResult> write(QByteArray method, QString path, QString word,
                                                         nlohmann::ordered_json body);
};
