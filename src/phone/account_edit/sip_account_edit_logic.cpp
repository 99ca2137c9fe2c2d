/*
 * Holds the form state for adding or editing one SIP account and turns it into the result the view
 * closes with. The constructor fills the fields from an existing account, or leaves their defaults
 * for a new one, and `open()` then loads the upstream authentication settings. `save()` validates,
 * checks the sign-in, builds the account and, for a synced hub account, updates the hub before
 * closing. Methods that wait for a dialog, a page or the hub are coroutines, and `changed()` asks
 * for a redraw after state changes.
 */
#include "phone/account_edit/sip_account_edit_logic.h"

#include "auth/auth_service.h"
#include "base/task_util.h"
#include "core/brand/brand_terms.h"
#include "core/log/debug_logger.h"
#include "sip/account_registration.h"
#include "sip/sync/sip_account_sync_coordinator.h"
#include "sip/voip_push_service.h"

// An empty port is valid: the server is then stored without one, and `portHint()` shows the
// default of the transport.
std::optional<QString> validateSipPortText(const std::optional<QString> &text)
{
    const QString trimmed = text.value_or(QString()).trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    bool ok = false;
    // Parsed as 64 bits so that a number too big for int, such as "99999999999", still gets the
    // range sentence and not the one about digits.
    const qlonglong value = trimmed.toLongLong(&ok, 10);
    if (!ok) {
        return QStringLiteral("半角数字で入力してください");
    }
    if (value < 1 || value > 65535) {
        return QStringLiteral("1〜65535 の範囲で入力してください");
    }
    return std::nullopt;
}

QString saveFailureMessage(SipAccountSyncCreateStatus status)
{
    switch (status) {
    case SipAccountSyncCreateStatus::forbidden:
        return QStringLiteral("保存できませんでした。組織の管理者にご確認ください。");
    case SipAccountSyncCreateStatus::validation:
        return QStringLiteral("入力の内容を保存できませんでした。入力し直してください。");
    case SipAccountSyncCreateStatus::unauthenticated:
        return QStringLiteral("ユーザーログインをし直してください。");
    // `ok` is listed only to complete the switch, as `save()` asks for a message just for
    // failures. Both fall through to the general sentence.
    case SipAccountSyncCreateStatus::error:
    case SipAccountSyncCreateStatus::ok:
        break;
    }
    return QStringLiteral("保存できませんでした。時間をおいて再度お試しください。");
}

// Gives one of three upper-case names, with "tls" becoming "TLS" and an unknown or empty text
// becoming "UDP". `keepAliveSummary()` relies on this when it compares the transport exactly.
QString normalizeTransport(const QString &text)
{
    QString upper = text.toUpper();
    if (upper == QLatin1String("TCP") || upper == QLatin1String("TLS")) {
        return upper;
    }
    return QStringLiteral("UDP");
}

SipAccountEditLogic::SipAccountEditLogic(std::optional<SipAccount> account, AccountEditView *view, QObject *parent)
    : QObject(parent), m_account(std::move(account)), m_view(view)
{
    if (!m_account) {
        return;
    }
    const SipAccount &a = *m_account;
    label = a.label();
    // The server is stored as host and optional port in one text, so "pbx.example.com:5070" leaves
    // "pbx.example.com" here.
    host = a.server().section(QLatin1Char(':'), 0, 0);
    // Only a port that was written out is shown. Filling in a default would turn it into a fixed
    // port at the next save, which would then no longer follow the transport.
    if (const auto explicitPort = a.serverPortExplicit()) {
        port = QString::number(*explicitPort);
    }
    QString user = a.sipUri();
    if (user.startsWith(QLatin1String("sip:"))) {
        user = user.mid(4);
    }
    username = user.section(QLatin1Char('@'), 0, 0);
    sipDomain = a.sipDomain();
    password = a.password();
    displayName = a.displayName();
    m_transport = normalizeTransport(a.transport());
    m_allowBadCert = a.allowBadCert();
    m_keepAliveMethod = a.keepAliveMethod();
    m_keepAliveInterval = a.keepAliveInterval();
    m_dtmfMode = a.dtmfMode();
    m_mediaEncryption = a.mediaEncryption();
    m_codecs = a.codecs();
    // The switch is the inverse of the stored flag, and `buildAccount()` inverts it back.
    syncSwitch = !a.syncOptOut();
}

// Loads the settings that are kept outside the account, under a key made from it. A new account
// has no key yet and keeps the defaults.
void SipAccountEditLogic::open()
{
    if (!m_account) {
        return;
    }
    const QString key = UpstreamAuthPrefs::accountKey(*m_account);
    upstreamDigest = UpstreamAuthPrefs::useDigest(key);
    realm = UpstreamAuthPrefs::realm(key);
    m_hubDigest = UpstreamAuthPrefs::activeDigest(key);
    emit changed();
}

bool SipAccountEditLogic::isOrgManaged() const { return m_account && m_account->origin() == AccountOrigin::org; }

// A hub account that has opted out of sync counts as not managed, so `setSyncOptOut()` does
// nothing for it a second time.
bool SipAccountEditLogic::isHubManaged() const
{
    return m_account && m_account->origin() == AccountOrigin::hub && !m_account->syncOptOut();
}

QString SipAccountEditLogic::title() const
{
    return isEditing() ? QStringLiteral("アカウントを編集") : QStringLiteral("アカウントを追加");
}

std::optional<QString> SipAccountEditLogic::errorFor(AccountField field) const
{
    const auto it = m_errors.constFind(field);
    if (it == m_errors.cend()) {
        return std::nullopt;
    }
    return *it;
}

// Checks every field instead of stopping at the first error, so all messages appear together. Old
// errors are cleared first, and `changed()` is emitted on success too so that they vanish from the
// form.
bool SipAccountEditLogic::validate()
{
    m_errors.clear();
    if (label.trimmed().isEmpty()) {
        m_errors.insert(AccountField::label, QStringLiteral("アカウント名を入力してください"));
    }
    if (host.trimmed().isEmpty()) {
        // `buildServerField()` appends the port after a colon, so a host of "pbx:5070" with port
        // 5080 would otherwise become "pbx:5070:5080".
        m_errors.insert(AccountField::host, QStringLiteral("サーバーを入力してください"));
    } else if (host.contains(QLatin1Char(':'))) {
        m_errors.insert(AccountField::host, QStringLiteral("ポート番号は下のポート欄に入力してください"));
    }
    if (const auto portError = validateSipPortText(port)) {
        m_errors.insert(AccountField::port, *portError);
    }
    if (username.trimmed().isEmpty()) {
        m_errors.insert(AccountField::username, QStringLiteral("ユーザー名を入力してください"));
    }
    // Not trimmed, unlike the other fields, because spaces can be part of a password.
    // `buildAccount()` passes it on unchanged as well.
    if (password.isEmpty()) {
        m_errors.insert(AccountField::password, QStringLiteral("パスワードを入力してください"));
    }
    emit changed();
    return m_errors.isEmpty();
}

QString SipAccountEditLogic::buildServerField() const
{
    const QString h = host.trimmed();
    const QString p = port.trimmed();
    return p.isEmpty() ? h : h + QLatin1Char(':') + p;
}

QString SipAccountEditLogic::buildSipUri() const
{
    const QString domain = sipDomain.trimmed();
    return QStringLiteral("sip:") + username.trimmed() + QLatin1Char('@')
           + (domain.isEmpty() ? host.trimmed() : domain);
}

QString SipAccountEditLogic::computedSipUri() const
{
    // Returns nothing while a part is missing, so the preview does not show a fragment such as
    // "sip:@".
    if (username.trimmed().isEmpty() || (sipDomain.trimmed().isEmpty() && host.trimmed().isEmpty())) {
        return {};
    }
    return buildSipUri();
}

QString SipAccountEditLogic::portHint() const
{
    return QStringLiteral("空欄時は ") + QString::number(defaultSipPortForTransport(m_transport))
           + QStringLiteral(" （") + m_transport.toUpper() + QStringLiteral(" の既定）");
}

QString SipAccountEditLogic::keepAliveSummary() const
{
    const QString seconds = QStringLiteral(" / ") + QString::number(m_keepAliveInterval) + QStringLiteral(" 秒");
    // A TCP or TLS connection carries only what the SIP stack writes: a CRLF in their place.
    auto onUdp = [&](const QString &method) {
        // With OPTIONS at 15 seconds this gives "OPTIONS / 15 秒" on UDP, but "CRLF / 15 秒（OPTIONS
        // は UDP のみ）" on TLS.
        return m_transport == QLatin1String("UDP") ? method + seconds
                                                   : QStringLiteral("CRLF") + seconds + QStringLiteral("（") + method
                                                         + QStringLiteral(" は UDP のみ）");
    };
    switch (m_keepAliveMethod) {
    case KeepAliveMethod::options:
        return onUdp(QStringLiteral("OPTIONS"));
    case KeepAliveMethod::crlf:
        return QStringLiteral("CRLF") + seconds;
    case KeepAliveMethod::stun:
        return onUdp(QStringLiteral("STUN"));
    case KeepAliveMethod::none:
        break;
    }
    return QStringLiteral("なし");
}

std::optional<QString> SipAccountEditLogic::badCertificateNotice() const
{
    if (!m_account) {
        return std::nullopt;
    }
    // The leading `::` is needed: without it the name would resolve to this member, which takes no
    // argument.
    return ::badCertificateNotice(*m_account);
}

QString SipAccountEditLogic::loginRequiredText()
{
    return QStringLiteral("TCP / TLS を利用するには、") + BrandTerms::loginRequiredSentence();
}

QCoro::Task<> SipAccountEditLogic::showLoginRequired()
{
    // Kept in the coroutine's own frame, so the call after the first wait does not read the member
    // again.
    AccountEditView *view = m_view;
    const bool login = co_await whileAlive(this, view->askLogin(BrandTerms::loginRequired(), loginRequiredText()));
    if (!login) {
        co_return;
    }
    co_await whileAlive(this, view->openLogin());
    emit changed();
}

QCoro::Task<> SipAccountEditLogic::chooseTransport(QString value)
{
    // As in the advanced settings, a refused transport is not applied after a successful login.
    // The user has to choose it once more.
    if (accountRequiresLogin(value) && !AuthService::isAuthenticated()) {
        emit changed(); // the choice shows the transport it had
        co_await showLoginRequired();
        co_return;
    }
    m_transport = normalizeTransport(value);
    emit changed();
}

QCoro::Task<> SipAccountEditLogic::openAdvancedSettings()
{
    // The page works on a copy, so leaving it without a result changes nothing here. The page is
    // given the transport to decide what it shows, but does not return one.
    AdvancedSettingsInput input;
    input.keepAliveMethod = m_keepAliveMethod;
    input.keepAliveInterval = m_keepAliveInterval;
    input.transport = m_transport;
    input.dtmfMode = m_dtmfMode;
    input.codecs = m_codecs;
    input.mediaEncryption = m_mediaEncryption;
    AccountEditView *view = m_view;
    const std::optional<AdvancedSettings> result = co_await whileAlive(this, view->openAdvanced(input));
    if (!result) {
        co_return;
    }
    // Only the form state changes at this point; the account itself is built from it in `save()`.
    m_keepAliveMethod = result->keepAliveMethod;
    m_keepAliveInterval = result->keepAliveInterval;
    m_dtmfMode = result->dtmfMode;
    m_codecs = result->codecs;
    m_mediaEncryption = result->mediaEncryption;
    emit changed();
}

SipAccount SipAccountEditLogic::buildAccount() const
{
    if (!m_account) {
        SipAccountOptions options;
        options.sipDomain = sipDomain.trimmed();
        options.keepAliveMethod = m_keepAliveMethod;
        options.keepAliveInterval = m_keepAliveInterval;
        options.dtmfMode = m_dtmfMode;
        options.codecs = m_codecs;
        options.mediaEncryption = m_mediaEncryption;
        const SipAccount created = SipAccount::create(label.trimmed(), buildServerField(), buildSipUri(), password,
                                                      displayName.trimmed(), m_transport, m_allowBadCert, options);
        // The opt-out flag is not among the options given to `create()`, so it is set on a copy
        // afterwards.
        return created.copyWith({.syncOptOut = !syncSwitch});
    }
    // Changes are applied to the opened account rather than to a fresh one, so that it keeps its
    // identity, such as the origin and the sync id.
    SipAccountChanges changes;
    changes.label = label.trimmed();
    changes.server = buildServerField();
    changes.sipUri = buildSipUri();
    changes.sipDomain = sipDomain.trimmed();
    changes.password = password;
    changes.displayName = displayName.trimmed();
    changes.transport = m_transport;
    changes.allowBadCert = m_allowBadCert;
    changes.keepAliveMethod = m_keepAliveMethod;
    changes.keepAliveInterval = m_keepAliveInterval;
    changes.dtmfMode = m_dtmfMode;
    changes.codecs = m_codecs;
    changes.mediaEncryption = m_mediaEncryption;
    changes.syncOptOut = !syncSwitch;
    return m_account->copyWith(changes);
}

QCoro::Task<> SipAccountEditLogic::save()
{
    // The saving flag stops a second click from sending another hub request while the first is
    // pending. Accounts from the organisation cannot be changed here.
    if (m_saving || isOrgManaged()) {
        co_return;
    }
    if (!validate()) {
        co_return;
    }
    // Choosing TCP or TLS was already checked, but the user may have signed out since, or the
    // account may have been opened with that transport. After the login the save has to be started
    // again.
    if (accountRequiresLogin(m_transport) && !AuthService::isAuthenticated()) {
        co_await showLoginRequired();
        co_return;
    }
    AccountEditView *view = m_view;
    // Built before the wait, so edits made while the hub answers do not slip into the result.
    SipAccount account = buildAccount();
    // Stored before any hub request, and kept when that request fails.
    UpstreamAuthPrefs::save(UpstreamAuthPrefs::accountKey(account), upstreamDigest, realm.trimmed());

    // A new or local account skips the hub here and just closes with the result. So does a hub
    // account whose sync switch is off, and its result carries the opt-out.
    const bool pushToHub = m_account && m_account->origin() == AccountOrigin::hub && m_account->syncId() && syncSwitch;
    if (pushToHub) {
        m_saving = true;
        emit changed();
        const QString syncId = *m_account->syncId();
        const SipAccountSyncCreateResult result = co_await whileAlive(
            this, SipAccountSyncApi::update(syncId, SipAccountSyncCoordinator::buildPushPayload(account)));
        // Reset before the outcome is looked at, so the form can be used again after a failure as
        // well.
        m_saving = false;
        emit changed();
        // Has to come before the general failure branch: a 404 also carries the error status and
        // would end there with the page left open.
        if (result.status == SipAccountSyncCreateStatus::error && result.httpStatus == 404) {
            // The hub no longer has it: keep it here as a local account, so that the next run
            // creates it at the hub again instead of failing on the old id for ever.
            DebugLogger::instance().log(QStringLiteral("SipAccountEditScreen: hub に同期 ID が無い（404）→ "
                                                       "ローカルのアカウントとして保存"));
            // `clear` stands for "set to none", which differs from leaving a member out, meaning
            // "no change". The old id and time go away together with the hub origin.
            account = account.copyWith({.syncId = SipAccountChanges::clear<QString>(),
                                        .origin = AccountOrigin::local,
                                        .updatedAt = SipAccountChanges::clear<QDateTime>()});
            view->showMessage(notFoundAtHubMessage);
        } else if (result.status != SipAccountSyncCreateStatus::ok) {
            view->showMessage(saveFailureMessage(result.status));
            // The page stays open with the form as it was, so the user can correct it and try
            // again.
            co_return;
        } else {
            std::optional<QDateTime> updatedAt;
            if (result.account) {
                updatedAt = result.account->updatedAt;
            }
            // The outer optional says that the field changes, the inner one holds the new value.
            // If the hub answered without an account, the time is therefore set to none instead of
            // keeping the old one.
            account = account.copyWith({.updatedAt = std::optional<std::optional<QDateTime>>(updatedAt)});
        }
    }
    view->close(AccountEditResult::saved(account));
}

void SipAccountEditLogic::setSyncOptOut()
{
    if (!isHubManaged()) {
        return;
    }
    // Works from the account as it was opened, so edits in the form are dropped and no validation
    // runs.
    m_view->close(AccountEditResult::saved(m_account->copyWith({.syncOptOut = true})));
}

QCoro::Task<> SipAccountEditLogic::confirmDelete()
{
    // A new account has nothing to delete, and one from the organisation may not be deleted here.
    if (!m_account || isOrgManaged()) {
        co_return;
    }
    AccountEditView *view = m_view;
    const bool yes = co_await whileAlive(
        this, view->confirmDelete(QStringLiteral("アカウントを削除"),
                                  QStringLiteral("「") + m_account->label() + QStringLiteral("」を削除しますか？")));
    // Nothing is removed at this point. The page closes with a deleted result for its opener to
    // act on, and a refusal leaves it open.
    if (yes) {
        view->close(AccountEditResult::deleted());
    }
}
