/*
 * Keeps one process-wide record of how the app sees two SIP endpoints, the active one and the org
 * one, and renders it as a text report. The update and clear methods write the record; summary and
 * the getters read it. The org half has two sources: updateOrg stores a real evaluation, while
 * refreshOrgPresenceIfNeeded only notes whether such an account exists. Once an evaluation is
 * stored, the refresh changes nothing until clearOrg or resetForTests.
 */
#include "sip/sip_registration_status.h"

#include "base/enum_names.h"
#include "base/text_forms.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "sip/account_registration.h"

namespace {
// A new status needs an entry here for the logs and a case in orgStateText for the report.
const EnumNames<OrgEndpointStatus>
    orgStatusNames("OrgEndpointStatus", {{OrgEndpointStatus::notProvisioned, "notProvisioned"},
                                         {OrgEndpointStatus::activeItself, "activeItself"},
                                         {OrgEndpointStatus::dualRegistered, "dualRegistered"},
                                         {OrgEndpointStatus::onDemand, "onDemand"},
                                         {OrgEndpointStatus::notRegistered, "notRegistered"},
                                         {OrgEndpointStatus::provisionedStateUnknown, "provisionedStateUnknown"}});
} // namespace

QString valueName(OrgEndpointStatus status) { return orgStatusNames.nameOf(status); }

QString textForm(OrgEndpointStatus status) { return orgStatusNames.textForm(status); }

SipEndpointInfo SipEndpointInfo::fromAccount(const SipAccount &account)
{
    // The values are assigned by position, so their order has to match the fields of
    // SipEndpointInfo.
    return SipEndpointInfo{account.label(), account.authUsername(), account.server(), account.transport()};
}

namespace {

struct Record {
    std::optional<SipEndpointInfo> active;
    RegistrationState state = RegistrationState::none;
    QString failReason;
    std::optional<SipEndpointInfo> org;
    OrgEndpointStatus orgStatus = OrgEndpointStatus::notProvisioned;
    // True once updateOrg has run. While false, orgStatus is either the default or a guess from
    // the account list, and refreshOrgPresenceIfNeeded may overwrite it.
    bool evaluated = false;
};

Record &record()
{
    static Record r;
    return r;
}

constexpr LogLine statusLog{u"[org-status] "};

// Keeps a report line from ending right after its colon. Only an empty text is replaced; one made
// of spaces is shown as it is.
QString orText(const QString &value, const char *fallback)
{
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}

void appendEndpoint(QStringList &lines, const SipEndpointInfo &e)
{
    lines << QStringLiteral("  ラベル: ") + orText(e.label, "(名前なし)");
    lines << QStringLiteral("  SIP Username: ") + orText(e.username, "(空)");
    lines << QStringLiteral("  SIP Server: ") + orText(e.server, "(空)");
    lines << QStringLiteral("  プロトコル: ") + orText(e.transport, "(不明)");
}

QString stateWithReason(const Record &r)
{
    QString text = valueName(r.state);
    // A reason of "403" adds " (403)" after the state name. It is shown with whatever state is
    // stored, so a reason that was not cleared still appears beside a later state.
    if (!r.failReason.isEmpty()) {
        text += QStringLiteral(" (") + r.failReason + QStringLiteral(")");
    }
    return text;
}

QString orgStateText(const Record &r)
{
    switch (r.orgStatus) {
    case OrgEndpointStatus::notProvisioned:
        return QStringLiteral("—");
    case OrgEndpointStatus::activeItself:
        // Here the org account is the active one, so its state and reason come from the fields
        // that updateActive maintains.
        return stateWithReason(r) + QStringLiteral("（アクティブSIPアカウントと同一）");
    case OrgEndpointStatus::dualRegistered:
        return QStringLiteral("registered（ルーム通話用に併存登録 #942）");
    case OrgEndpointStatus::onDemand:
        return QStringLiteral("on-demand（ルーム会議参加時のみ登録・着信は push 起床 #2275/#1638）");
    case OrgEndpointStatus::notRegistered:
        return QStringLiteral("未登録（ルーム通話用の併存登録ができていません）");
    case OrgEndpointStatus::provisionedStateUnknown:
        return QStringLiteral("登録状態は未評価（起動直後 / CallKit 応答処理中のため未確認）");
    }
    // The switch has no default label, so a compiler can warn about a status without a case. This
    // return covers a value that matches none of them.
    return QStringLiteral("—");
}

} // namespace

void SipRegistrationStatus::updateActive(const std::optional<SipAccount> &account,
                                         std::optional<RegistrationState> state, std::optional<QString> failReason)
{
    Record &r = record();
    // An absent argument leaves its field unchanged, so a caller can report a new state alone.
    // Passing no account does not deselect the active one; clearActive does that.
    if (account) {
        r.active = SipEndpointInfo::fromAccount(*account);
    }
    if (state) {
        r.state = *state;
    }
    // An empty text clears the stored reason, while nullopt keeps it. A caller reporting success
    // after a failure has to pass the empty text.
    if (failReason) {
        r.failReason = *failReason;
    }
}

void SipRegistrationStatus::clearActive()
{
    Record &r = record();
    r.active.reset();
    r.state = RegistrationState::none;
    r.failReason.clear();
}

void SipRegistrationStatus::updateOrg(const std::optional<SipAccount> &account, OrgEndpointStatus status)
{
    Record &r = record();
    // Unlike updateActive, an absent account erases the stored one here, because each call
    // replaces the whole org half.
    r.org = account ? std::optional<SipEndpointInfo>(SipEndpointInfo::fromAccount(*account)) : std::nullopt;
    r.orgStatus = status;
    r.evaluated = true;
    statusLog(QStringLiteral("updateOrg (real eval): status=") + valueName(status) + QStringLiteral(" account=")
              + (account ? account->label() : QStringLiteral("none")));
}

void SipRegistrationStatus::clearOrg()
{
    Record &r = record();
    r.org.reset();
    r.orgStatus = OrgEndpointStatus::notProvisioned;
    // Lets the next presence refresh write the org half again.
    r.evaluated = false;
    statusLog(QStringLiteral("clearOrg: reset to unevaluated (notProvisioned)"));
}

void SipRegistrationStatus::refreshOrgPresenceIfNeeded(const QList<SipAccount> &accounts)
{
    Record &r = record();
    // The account list tells only that an account exists. Without this check a refresh would turn
    // a known dualRegistered back into provisionedStateUnknown.
    if (r.evaluated) {
        statusLog(QStringLiteral("presence refresh: skip (already real-evaluated, status=") + valueName(r.orgStatus)
                  + QStringLiteral(")"));
        return;
    }
    const std::optional<SipAccount> org = selectHubOrgAccount(accounts);
    r.org = org ? std::optional<SipEndpointInfo>(SipEndpointInfo::fromAccount(*org)) : std::nullopt;
    // evaluated stays false, so each later refresh works this out again from its own list until
    // updateOrg runs.
    r.orgStatus = org ? OrgEndpointStatus::provisionedStateUnknown : OrgEndpointStatus::notProvisioned;
    statusLog(QStringLiteral("presence refresh (not yet real-evaluated): org=")
              + (org ? org->label() : QStringLiteral("none")) + QStringLiteral(" among ")
              + QString::number(accounts.size()) + QStringLiteral(" accounts → status=") + valueName(r.orgStatus));
}

// Gives false for activeItself too, even when that account is registered as the active one.
bool SipRegistrationStatus::dualRegistered() { return record().orgStatus == OrgEndpointStatus::dualRegistered; }

QString SipRegistrationStatus::summary()
{
    const Record &r = record();
    statusLog(QStringLiteral("summary: active=") + (r.active ? r.active->label : QStringLiteral("none"))
              + QStringLiteral(" state=") + valueName(r.state) + QStringLiteral(" org=") + valueName(r.orgStatus)
              + QStringLiteral(" orgEvaluated=") + boolText(r.evaluated));
    QStringList lines;
    lines << QStringLiteral("=== SIP REGISTER ステータス (アプリ視点, #995/#1020) ===");
    lines << QStringLiteral("[アクティブSIPアカウント（SIPアカウント画面で選択中）]");
    // A state stored without an account shows up in the log line above but not in the report,
    // which prints the state only below an endpoint.
    if (!r.active) {
        lines << QStringLiteral("  (未選択 — SIPアカウント画面でアクティブにした SIP アカウントがありません)");
    } else {
        appendEndpoint(lines, *r.active);
        lines << QStringLiteral("  登録状態: ") + stateWithReason(r);
    }
    lines << QStringLiteral("[Fernio SIPアカウント（ルーム通話の発信に使用）]");
    // Both tests are needed: updateOrg accepts any status together with no account, and r.org is
    // dereferenced below.
    if (r.orgStatus != OrgEndpointStatus::notProvisioned && r.org) {
        appendEndpoint(lines, *r.org);
        lines << QStringLiteral("  登録状態: ") + orgStateText(r);
    } else {
        lines << QStringLiteral("  (この端末に Fernio SIPアカウントがありません — 再同期 / backfill が必要)");
    }
    return lines.join(QLatin1Char('\n'));
}

// Refers to the record itself, so a kept reference shows later updates; copy the value to hold a
// snapshot. orgEndpoint works the same way.
const std::optional<SipEndpointInfo> &SipRegistrationStatus::activeEndpoint() { return record().active; }
RegistrationState SipRegistrationStatus::state() { return record().state; }
QString SipRegistrationStatus::failReason() { return record().failReason; }
const std::optional<SipEndpointInfo> &SipRegistrationStatus::orgEndpoint() { return record().org; }
OrgEndpointStatus SipRegistrationStatus::orgStatus() { return record().orgStatus; }
bool SipRegistrationStatus::orgEvaluated() { return record().evaluated; }

// Assigns defaults to the same static object instead of replacing it, so references taken from
// activeEndpoint or orgEndpoint stay valid and read as empty.
void SipRegistrationStatus::resetForTests() { record() = Record{}; }
