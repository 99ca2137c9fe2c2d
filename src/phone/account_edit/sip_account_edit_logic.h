#pragma once

#include "phone/account_edit/sip_account_advanced_settings_logic.h"
#include "sip/sip_account.h"
#include "sip/sync/sip_account_sync_api.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

// The result of the edit screen: the account to store, or the request to delete the edited one.
struct AccountEditResult {
    enum class Kind { saved, deleted };
    Kind kind = Kind::saved;
    std::optional<SipAccount> account; // with saved

    static AccountEditResult saved(SipAccount account) { return {Kind::saved, std::move(account)}; }
    static AccountEditResult deleted() { return {Kind::deleted, std::nullopt}; }
    bool isSaved() const { return kind == Kind::saved && account.has_value(); }
    bool isDeleted() const { return kind == Kind::deleted; }
};
Q_DECLARE_METATYPE(AccountEditResult)

// The fields of the form that carry a rule, in the order they are checked.
enum class AccountField { label, host, port, username, password };

// The port field's rule: empty passes (the transport's default port is used); not an integer or
// outside 1 to 65535 gives its sentence.
std::optional<QString> validateSipPortText(const std::optional<QString> &text);
// The message of a refused or failed hub update.
QString saveFailureMessage(SipAccountSyncCreateStatus status);
// "UDP" unless the text is "TCP" or "TLS" in any case.
QString normalizeTransport(const QString &text);

// What the edit logic needs of its screen.
class AccountEditView {
public:
    virtual ~AccountEditView() = default;
    virtual void showMessage(const QString &text) = 0;
    // The sign-in dialog: true when the user chose "ログイン".
    virtual QCoro::Task<bool> askLogin(const QString &title, const QString &text) = 0;
    virtual QCoro::Task<> openLogin() = 0;
    virtual QCoro::Task<std::optional<AdvancedSettings>> openAdvanced(AdvancedSettingsInput input) = 0;
    // The delete confirmation: true only from "削除".
    virtual QCoro::Task<bool> confirmDelete(const QString &title, const QString &text) = 0;
    virtual void close(const std::optional<AccountEditResult> &result) = 0;
};

// The form of one SIP account without pixels: its texts and choices, the rules checked on save,
// the sign-in gate of TCP and TLS, the hub update of a synchronised account and the upstream
// authentication preferences. It does not write the account list: it closes with a result that
// the list stores.
class SipAccountEditLogic : public QObject {
    Q_OBJECT
public:
    static inline const QString orgBanner =
        QStringLiteral("このアカウントは組織から配信されています。端末側で編集・削除はできません。");
    static inline const QString hubBanner =
        QStringLiteral("このアカウントは hub と同期しています。編集して「変更を保存」すると hub にも反映されます。"
                       "同期したくない場合は「同期対象外にする」を選んでください。");
    // What the upstream switch promises: the hub is asked to register with the hash; the
    // password itself still travels to the hub (inside TLS).
    static inline const QString upstreamSubtitle =
        QStringLiteral("上流の PBX へ HA1（ハッシュ）で登録するよう hub に依頼します。パスワードはこれまでどおり"
                       "暗号化通信（TLS）で hub に送られます。ほかの事業者のクラウド PBX の情報保護に有効です。");
    static inline const QString realmNote = QStringLiteral(
        "realm はプロバイダが認証で返す値です（多くは asterisk かドメイン）。空欄や不一致のときは従来どおり平文で"
        "登録します（壊れません）。");
    static inline const QString notFoundAtHubMessage = QStringLiteral(
        "hub にこのアカウントが見つからなかったため、この端末のアカウントとして保存しました。次の同期で hub "
        "に登録されます。");

    SipAccountEditLogic(std::optional<SipAccount> account, AccountEditView *view, QObject *parent = nullptr);

    // Reads the upstream preferences of the edited account.
    void open();

    bool isEditing() const { return m_account.has_value(); }
    bool isOrgManaged() const;
    bool isHubManaged() const;
    QString title() const;

    // ---- the form -------------------------------------------------------------------------------
    QString label;
    QString host;
    QString port;
    QString username;
    QString sipDomain;
    QString password;
    QString displayName;
    QString realm;
    bool passwordShown = false;
    bool syncSwitch = true;
    bool upstreamDigest = false;

    QString transport() const { return m_transport; }
    bool hubReportsDigest() const { return m_hubDigest; }
    KeepAliveMethod keepAliveMethod() const { return m_keepAliveMethod; }
    int keepAliveInterval() const { return m_keepAliveInterval; }
    DtmfMode dtmfMode() const { return m_dtmfMode; }
    MediaEncryption mediaEncryption() const { return m_mediaEncryption; }
    const QStringList &codecs() const { return m_codecs; }
    bool saving() const { return m_saving; }

    // The error under a field after the last save attempt.
    std::optional<QString> errorFor(AccountField field) const;
    // Runs every rule and keeps the failures; true when all pass.
    bool validate();

    QString buildServerField() const;
    QString buildSipUri() const;
    // The URI of the information line; empty while user name or both domain and host are empty.
    QString computedSipUri() const;
    QString portHint() const;
    QString keepAliveSummary() const;
    // The notice of relaxed certificate checks of the edited account; none when they are not.
    std::optional<QString> badCertificateNotice() const;

    // ---- actions --------------------------------------------------------------------------------
    QCoro::Task<> chooseTransport(QString value);
    QCoro::Task<> openAdvancedSettings();
    QCoro::Task<> save();
    // Hub-managed accounts only: closes with the given account kept outside the synchronisation;
    // edits of the form are dropped.
    void setSyncOptOut();
    QCoro::Task<> confirmDelete();

    static QString loginRequiredText();

signals:
    void changed();

private:
    QCoro::Task<> showLoginRequired();
    SipAccount buildAccount() const;

    std::optional<SipAccount> m_account;
    AccountEditView *m_view;
    QString m_transport = QStringLiteral("UDP");
    bool m_allowBadCert = false;
    bool m_hubDigest = false;
    KeepAliveMethod m_keepAliveMethod = KeepAliveMethod::options;
    int m_keepAliveInterval = 15;
    DtmfMode m_dtmfMode = DtmfMode::autoMode;
    MediaEncryption m_mediaEncryption = MediaEncryption::autoMode;
    QStringList m_codecs = AudioCodec::defaultList();
    QMap<AccountField, QString> m_errors;
    bool m_saving = false;
};
