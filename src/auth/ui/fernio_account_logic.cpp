/*
 * Holds the state behind the hub account page and turns it into the texts, rows and flags that a
 * view draws. Loads store their results in members and emit changed(); the view then reads the
 * getters again, which combine those members with the session, the call path and the registration
 * status at that moment. Actions are mostly coroutines that ask the view for a dialog or page,
 * call the hub account and then refresh what the answer affects. Since answers can arrive late, a
 * run number guards the membership and the session's sign-in generation guards the unread count.
 * Busy flags keep a second sign-out, upload or deletion request from starting beside a running
 * one.
 */
#include "auth/ui/fernio_account_logic.h"

#include "auth/account_deletion_exception.h"
#include "auth/avatar_picker.h"
#include "auth/hub_account.h"
#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "core/brand/brand.h"
#include "core/brand/brand_terms.h"
#include "core/errors/user_facing_error.h"
#include "core/log/debug_logger.h"
#include "core/window/window_settings.h"
#include "feedback/feedback_thread_service.h"
#include "hub/hub_request.h"
#include "platform/app_window.h"
#include "platform/platform_info.h"
#include "platform/url_launcher.h"
#include "sip/account_repository.h"
#include "update/app_version_service.h"

namespace {
// The function object is built on first use and handed out by reference, so setCallPathSource
// replaces the one that currentCallPath reads. It is shared by all instances of the logic.
std::function<CallPathState()> &callPathSource()
{
    static std::function<CallPathState()> source;
    return source;
}

// Without a source the default state is returned, with both flags false, which pbxExtensionBadge
// treats as the native path.
CallPathState currentCallPath()
{
    const auto &source = callPathSource();
    return source ? source() : CallPathState{};
}

void logOpenFailure(const QString &url)
{
    DebugLogger::instance().log(QStringLiteral("AccountScreen: ブラウザを開けませんでした url=") + url);
}
} // namespace

RegistrationSnapshot RegistrationSnapshot::current()
{
    // The values are matched to the struct's fields by position, so their order here must follow
    // the declaration order in the header.
    return RegistrationSnapshot{SipRegistrationStatus::activeEndpoint(), SipRegistrationStatus::state(),
                                SipRegistrationStatus::dualRegistered(), SipRegistrationStatus::orgStatus()};
}

bool isSameSipIdentity(const SipEndpointInfo &endpoint, const SipAccount &account)
{
    const SipEndpointInfo own = SipEndpointInfo::fromAccount(account);
    // An account with an empty user name matches nothing; otherwise two blank names would pass as
    // the same identity. The server is compared without surrounding blanks and without regard to
    // case, so "PBX1 " equals "pbx1", while the user name must match exactly.
    return !own.username.isEmpty() && endpoint.username == own.username
           && endpoint.server.trimmed().compare(own.server.trimmed(), Qt::CaseInsensitive) == 0;
}

// The checks run from strongest to weakest and the first that holds decides. With the channel in
// use but disconnected the answer is notRegistered even if the native side reports registered,
// because the channel branch returns before the registration is looked at.
PbxExtensionBadge pbxExtensionBadge(const SipAccount &extension, const CallPathState &path,
                                    const RegistrationSnapshot &registration)
{
    if (path.usesWebSocket) {
        return path.connected ? PbxExtensionBadge::registered : PbxExtensionBadge::notRegistered;
    }
    const bool activeIsExtension =
        registration.activeEndpoint && isSameSipIdentity(*registration.activeEndpoint, extension);
    // dualRegistered is enough by itself: the extension then counts as registered even when the
    // active endpoint is the other one.
    if ((activeIsExtension && registration.state == RegistrationState::registered) || registration.dualRegistered) {
        return PbxExtensionBadge::registered;
    }
    // Reached only on the native path and when the extension isn't registered, so a registered
    // extension is never shown as on demand.
    if (registration.orgStatus == OrgEndpointStatus::onDemand) {
        return PbxExtensionBadge::onDemand;
    }
    return PbxExtensionBadge::notRegistered;
}

// channelPath picks between the wording for a connection and the wording for a registration. It
// has no effect on onDemand, which pbxExtensionBadge never returns for the channel path.
QString pbxExtensionBadgeText(PbxExtensionBadge badge, bool channelPath)
{
    switch (badge) {
    case PbxExtensionBadge::registered:
        return channelPath ? QStringLiteral("接続済") : QStringLiteral("登録済み");
    case PbxExtensionBadge::onDemand:
        return QStringLiteral("ルーム通話の発信時に登録します");
    // Leaves the switch for the return below it, which keeps the function returning a text on
    // every path.
    case PbxExtensionBadge::notRegistered:
        break;
    }
    return channelPath ? QStringLiteral("未接続") : QStringLiteral("未登録");
}

// The view is only stored here and not called, because FernioAccountScreen passes itself while its
// own constructor is still running.
FernioAccountLogic::FernioAccountLogic(HubAccount &account, FernioAccountView *view, QObject *parent)
    : QObject(parent), m_account(account), m_view(view)
{
    // The version badge follows every check's verdict.
    AppVersionService::notifier().listen(this, [this] { emit changed(); });
    // The own extension arrives with the synchronisation that a sign-in starts, after this page
    // has already reloaded it: every save of the account list is shown at once.
    AccountRepository::revision().listen(
        this, [this] { fireAndForget(TASK_LABEL(FernioAccountLogic::loadPbxExtension), loadPbxExtension()); });
    // The switch shows the stored choice from the page's first frame on.
    loadTwoPane();
    // A page that says "ログイン済み" while the hub refuses every request would not tell the truth.
    m_account.session().signInRefused().listen(this, [this] { emit changed(); });
}

// Replaces the source for all pages at once; an empty function brings back the native default. No
// changed() is emitted, so an open page shows the new path only at its next rebuild.
void FernioAccountLogic::setCallPathSource(std::function<CallPathState()> source)
{
    callPathSource() = std::move(source);
}

// Connect to changed() before calling this. refreshMembership emits it before returning, and QCoro
// tasks run at once up to their first suspension, so several signals can fire while this method is
// still on the stack. The loads don't wait for one another, and each publishes its own result.
void FernioAccountLogic::open()
{
    refreshMembership();
    fireAndForget(TASK_LABEL(FernioAccountLogic::loadVersion), loadVersion());
    fireAndForget(TASK_LABEL(FernioAccountLogic::loadPbxExtension), loadPbxExtension());
    fireAndForget(TASK_LABEL(FernioAccountLogic::refreshProfile), refreshProfile());
    fireAndForget(TASK_LABEL(FernioAccountLogic::loadAlwaysOnTop), loadAlwaysOnTop());
    loadTwoPane();
    fireAndForget(TASK_LABEL(FernioAccountLogic::loadFeedbackUnread), loadFeedbackUnread());
}

// ---- what the page shows ------------------------------------------------------------------------

bool FernioAccountLogic::signedIn() const { return m_account.session().isAuthenticated(); }

// The refusal counts only together with a session that still looks signed in; after a sign-out a
// leftover refusal has no effect.
bool FernioAccountLogic::needsSignIn() const { return signedIn() && m_account.session().signInRefused().value(); }

QString FernioAccountLogic::nameLine() const
{
    if (!signedIn()) {
        return QStringLiteral("ログインしていません");
    }
    const auto name = m_account.session().userName();
    // A missing name and an empty one are treated alike, so the line is never blank while signed
    // in.
    return name && !name->isEmpty() ? *name : QStringLiteral("ログイン中");
}

QString FernioAccountLogic::statusLine() const
{
    // Must come before the signed-in test below: a refused session still counts as authenticated
    // and would otherwise read "ログイン済み".
    if (needsSignIn()) {
        return HubRequest::statusMessage(401);
    }
    return signedIn() ? QStringLiteral("ログイン済み") : QStringLiteral("ログイン");
}

std::optional<QString> FernioAccountLogic::avatarUrl() const
{
    if (!signedIn()) {
        return std::nullopt;
    }
    const auto url = m_account.myAvatarUrl();
    if (!url) {
        return std::nullopt;
    }
    // The version makes the URL differ after an upload, since CircleAvatar fetches only when the
    // URL changes: "?v=0" becomes "?v=1" and the new picture is loaded. The suffix is appended as
    // plain text, so myAvatarUrl is expected to carry no query of its own.
    return *url + QStringLiteral("?v=") + QString::number(m_avatarVersion);
}

std::optional<QString> FernioAccountLogic::emailLine() const
{
    auto email = m_account.session().userEmail();
    if (!signedIn() || !email || email->isEmpty()) {
        return std::nullopt;
    }
    return email;
}

std::optional<FernioAccountLogic::PbxLine> FernioAccountLogic::pbxLine() const
{
    if (!signedIn() || !m_pbx || m_pbx->authUsername().isEmpty()) {
        return std::nullopt;
    }
    // Read once and used for the badge, its text and the flag. A second call to the source could
    // give another answer and make the three contradict each other.
    const CallPathState path = currentCallPath();
    const PbxExtensionBadge badge = pbxExtensionBadge(*m_pbx, path, RegistrationSnapshot::current());
    return PbxLine{m_pbx->authUsername(), badge, pbxExtensionBadgeText(badge, path.usesWebSocket), path.usesWebSocket};
}

std::optional<FernioAccountLogic::MembershipRows> FernioAccountLogic::membershipRows() const
{
    // The phase and the value are both checked, so the dereferences below can't meet an empty
    // optional.
    if (m_membershipPhase != MembershipPhase::done || !m_membership) {
        return std::nullopt;
    }
    MembershipRows rows;
    if (m_membership->belongsToOrganization) {
        const auto &name = m_membership->organizationName;
        // Belonging to an organisation whose name is missing or empty gives "—", which stays
        // distinct from "未所属" for a user without one.
        rows.organization = name && !name->isEmpty() ? *name : QStringLiteral("—");
    } else {
        rows.organization = QStringLiteral("未所属");
    }
    const auto &group = m_membership->userGroupName;
    // An empty group name is left out like a missing one, so rows.group, when set, has text to
    // show.
    if (group && !group->isEmpty()) {
        rows.group = group;
    }
    return rows;
}

// The list is empty when signed out in a variant without a guide URL; the screen then leaves out
// the whole links card.
QList<FernioAccountLogic::LinkRow> FernioAccountLogic::linkRows() const
{
    QList<LinkRow> rows;
    if (AppVariant::guideIndexUrl()) {
        rows << LinkRow::usageGuide;
    }
    if (signedIn()) {
        rows << LinkRow::feedback << LinkRow::feedbackHistory;
    }
    return rows;
}

QString FernioAccountLogic::footerTitle() const
{
    if (m_version.isEmpty()) {
        return {};
    }
    return AppVariant::displayName() + QStringLiteral("  ") + m_version;
}

AppVersionStatus FernioAccountLogic::versionStatus() const { return AppVersionService::notifier().value(); }

std::optional<QString> FernioAccountLogic::scheduledDeletionText() const
{
    const auto at = m_account.session().scheduledDeletionAt();
    if (!at) {
        return std::nullopt;
    }
    return formatScheduledDate(*at) + QStringLiteral(" に退会予定です。\nそれまで通常どおりご利用いただけます。");
}

// The date is taken in the local time zone, so it can differ from the UTC day: 15:30 UTC on 31
// March gives 4月1日 at UTC+9. Month and day are not padded with zeros.
QString FernioAccountLogic::formatScheduledDate(const QDateTime &time)
{
    const QDate date = time.toLocalTime().date();
    return QStringLiteral("%1年%2月%3日").arg(date.year()).arg(date.month()).arg(date.day());
}

QString FernioAccountLogic::logoutConfirmText()
{
    return BrandTerms::current().userLabel + QStringLiteral("からログアウトしますか？");
}

QString FernioAccountLogic::deletionConfirmText()
{
    return QStringLiteral("退会すると、当月末にお使いの") + BrandTerms::current().userLabel
           + QStringLiteral("と、メッセージ・内線設定などの関連データが削除されます。\n\n"
                            "予約後も当月末までは通常どおりご利用いただけます。実行前であれば「退会予約を取り消す」で"
                            "いつでも取り消せます。\n\n退会を予約しますか？");
}

// ---- loads --------------------------------------------------------------------------------------

void FernioAccountLogic::refreshMembership()
{
    // A newer fetch supersedes an older one still on its way.
    const quint64 run = ++m_membershipRun;
    // Dropped before changed() is emitted, so the page can't show the previous user's organisation
    // while the new fetch is pending. The run number has already moved on, which also discards a
    // fetch still under way when the user is signed out.
    m_membership.reset();
    if (!signedIn()) {
        m_membershipPhase = MembershipPhase::none;
        emit changed();
        return;
    }
    m_membershipPhase = MembershipPhase::pending;
    emit changed();
    fireAndForget(TASK_LABEL(FernioAccountLogic::runMembershipFetch), runMembershipFetch(run));
}

// Only the newest run may write its result. If run 1 is still waiting when a sign-in starts run 2,
// the late answer of run 1 finds 1 != 2 and leaves both the membership and the phase alone.
QCoro::Task<> FernioAccountLogic::runMembershipFetch(quint64 run)
{
    std::optional<FernioMembership> membership;
    try {
        membership = co_await whileAlive(this, m_account.fetchMembership(this));
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("AccountScreen: 組織の情報を取得できなかった"), e);
    }
    // Comes after the catch so that the failure of an outdated run is dropped too; otherwise it
    // would turn a newer pending fetch into a failed one.
    if (run != m_membershipRun) {
        co_return;
    }
    m_membership = membership;
    m_membershipPhase = membership ? MembershipPhase::done : MembershipPhase::failed;
    emit changed();
}

// If the version can't be read, m_version stays empty and footerTitle with it, but the update
// check still starts. The check isn't awaited: its verdict reaches the page through the notifier
// that the constructor listens to.
QCoro::Task<> FernioAccountLogic::loadVersion()
{
    try {
        m_version = PlatformInfo::packageInfo().version;
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("AccountScreen: バージョンを読めなかった"), e);
    }
    emit changed();
    fireAndForget(TASK_LABEL(AppVersionService::check), AppVersionService::check());
    // There is no co_await in this function; this statement is what makes it a coroutine that can
    // return a Task.
    co_return;
}

QCoro::Task<> FernioAccountLogic::loadPbxExtension()
{
    const QList<SipAccount> accounts = co_await whileAlive(this, AccountRepository::loadAll());
    // Cleared only once the new list has arrived, so the old extension stays visible during the
    // load. If the list holds no extension, none remains; if it holds several, the first one
    // counts.
    m_pbx.reset();
    for (const SipAccount &account : accounts) {
        if (account.isPbxExtension()) {
            m_pbx = account;
            break;
        }
    }
    emit changed();
}

QCoro::Task<> FernioAccountLogic::refreshProfile()
{
    if (!signedIn()) {
        co_return;
    }
    co_await whileAlive(this, m_account.refreshMe(this));
    // Nothing is copied into members here; the signal makes the view read name, e-mail and avatar
    // from the account again.
    emit changed();
}

QCoro::Task<> FernioAccountLogic::loadAlwaysOnTop()
{
    m_alwaysOnTop = co_await whileAlive(this, WindowSettings::loadAlwaysOnTop());
    emit changed();
}

// Reads synchronously and emits no changed(). In the constructor nobody is connected yet; a later
// caller has to rely on another emit to show the value.
void FernioAccountLogic::loadTwoPane() { m_twoPane = WindowSettings::twoPaneEnabled().value(); }

QCoro::Task<> FernioAccountLogic::loadFeedbackUnread()
{
    if (!signedIn()) {
        co_return;
    }
    // A count that arrives after a sign-out or a change of user belongs to someone else.
    const auto generation = m_account.session().signInGeneration();
    const int unread = co_await whileAlive(this, FeedbackThreadService::unreadCount(this));
    // Compares with the generation taken before the request. On a mismatch m_unread is left
    // untouched, because openUserLogin and logout reset it themselves.
    if (generation != m_account.session().signInGeneration() || !signedIn()) {
        co_return;
    }
    m_unread = unread;
    emit changed();
}

// ---- actions ------------------------------------------------------------------------------------

void FernioAccountLogic::snack(const QString &text) { m_view->showMessage(text); }

QCoro::Task<> FernioAccountLogic::openUserLogin()
{
    // Taken before the login page opens. If the page is closed without a new sign-in, the numbers
    // are equal and the unread count stays as it is.
    const auto generation = m_account.session().signInGeneration();
    co_await whileAlive(this, m_view->openUserLogin());
    refreshMembership();
    if (generation != m_account.session().signInGeneration()) {
        // Another user's count must not stay on the page.
        m_unread = 0;
        // Started after the change of user, so this load captures the new generation and its own
        // check doesn't discard it.
        fireAndForget(TASK_LABEL(FernioAccountLogic::loadFeedbackUnread), loadFeedbackUnread());
    }
    co_await loadPbxExtension();
}

QCoro::Task<> FernioAccountLogic::logout()
{
    // One sign-out at a time, from the dialog's opening to the page's signed-out form.
    if (m_loggingOut) {
        co_return;
    }
    setLoggingOut(true);
    // The lambda is a coroutine that reads its captured this through the closure object, so the
    // closure must live until the coroutine ends. Keeping it as a named local of the awaiting
    // coroutine ensures that; a temporary could be gone after the first suspension.
    const auto confirmThenSignOut = [this]() -> QCoro::Task<bool> {
        const bool confirmed = co_await whileAlive(this, m_view->confirmLogout(logoutConfirmText()));
        if (confirmed) {
            co_await whileAlive(this, m_account.logout());
        }
        co_return confirmed;
    };
    // A failure comes back as a value instead of being thrown here, so the flag below is cleared
    // after success, cancellation and error alike. Only then is the error passed on.
    const auto confirmed = co_await tryWhileAlive(this, confirmThenSignOut());
    setLoggingOut(false);
    if (!confirmed) {
        std::rethrow_exception(confirmed.error());
    }
    // Cancelled in the dialog: the session hasn't changed, so nothing needs reloading.
    if (!*confirmed) {
        co_return;
    }
    // Has no signal of its own; the changed() from refreshMembership also shows the zeroed count.
    m_unread = 0;
    refreshMembership();
    co_await loadPbxExtension();
}

void FernioAccountLogic::setLoggingOut(bool value)
{
    // Each changed() makes the screen rebuild its whole column, so an unchanged value stays
    // silent.
    if (m_loggingOut == value) {
        return;
    }
    m_loggingOut = value;
    emit changed();
}

QCoro::Task<> FernioAccountLogic::editName()
{
    const std::optional<QString> result =
        co_await whileAlive(this, m_view->askName(m_account.session().userName().value_or(QString())));
    if (!result) {
        co_return;
    }
    const QString name = result->trimmed();
    // A name made only of blanks, such as "  ", trims to nothing and is dropped without a request
    // or a message, like a cancelled dialog.
    if (name.isEmpty()) {
        co_return;
    }
    try {
        co_await whileAlive(this, m_account.updateName(name));
    } catch (const std::exception &e) {
        snack(QStringLiteral("名前の更新に失敗しました: ") + userFacingError(e));
        co_return;
    }
    emit changed();
    snack(QStringLiteral("名前を更新しました"));
}

QCoro::Task<> FernioAccountLogic::changeAvatar()
{
    if (!canChangeAvatar()) {
        co_return;
    }
    const std::optional<PickedAvatar> picked = co_await whileAlive(this, pickAvatarImage(m_view->context()));
    // The flag is tested again because it is set only after the picker has closed. With two
    // pickers open, the first picture chosen is uploaded and one chosen during that upload is
    // dropped.
    if (!picked || m_uploading) {
        co_return;
    }
    m_uploading = true;
    emit changed();
    try {
        co_await whileAlive(this, m_account.uploadAvatar(picked->bytes, picked->fileName));
        // The URL the hub reports is not used: the picture always comes from myAvatarUrl.
        ++m_avatarVersion;
        snack(QStringLiteral("アバターを更新しました"));
    } catch (const std::exception &e) {
        snack(QStringLiteral("アバターの更新に失敗しました: ") + userFacingError(e));
    }
    m_uploading = false;
    // This signal also brings the raised avatar version to the page, as the success path above
    // emits none.
    emit changed();
}

// The switch shows the new value at once, then the choice is stored, then the window is changed.
// After the first co_await no member is touched, so the remaining steps don't depend on the page.
QCoro::Task<> FernioAccountLogic::toggleAlwaysOnTop(bool value)
{
    m_alwaysOnTop = value;
    emit changed();
    co_await WindowSettings::saveAlwaysOnTop(value);
    co_await AppWindow::setAlwaysOnTop(value);
}

QCoro::Task<> FernioAccountLogic::toggleTwoPane(bool value)
{
    m_twoPane = value;
    emit changed();
    co_await WindowSettings::saveTwoPane(value);
    co_await WindowSettings::applyTwoPaneWindowSize(value);
}

void FernioAccountLogic::openUsageGuide()
{
    const auto url = AppVariant::guideIndexUrl();
    // Without a guide URL nothing happens, which matches linkRows leaving that row out. When the
    // browser can't be opened, the message carries the URL so the user can still reach the page by
    // hand.
    if (url && !UrlLauncher::open(QUrl(*url))) {
        logOpenFailure(*url);
        snack(QStringLiteral("ブラウザを開けませんでした。") + *url);
    }
}

QCoro::Task<> FernioAccountLogic::openFeedback() { co_await m_view->openFeedback(); }

QCoro::Task<> FernioAccountLogic::openFeedbackHistory()
{
    co_await whileAlive(this, m_view->openFeedbackHistory());
    // Runs after the history page has closed, so the count reflects what the hub reports after the
    // visit.
    co_await loadFeedbackUnread();
}

void FernioAccountLogic::openHub()
{
    const QString url = Brand::webBaseUrl() + QStringLiteral("/");
    if (!UrlLauncher::open(QUrl(url))) {
        logOpenFailure(url);
        snack(QStringLiteral("ブラウザを開けませんでした。") + url);
    }
}

void FernioAccountLogic::openVersionUpdate()
{
    // Only an absolute https URL counts as an update URL; anything else the hub sent is not opened.
    const auto url = versionStatus().updateUrl();
    if (!url) {
        return;
    }
    const QString text = url->toString();
    // The launcher can fail by returning false or by throwing. Both end in the log only, with no
    // message to the user.
    try {
        if (!UrlLauncher::open(*url)) {
            DebugLogger::instance().log(QStringLiteral("AccountScreen: 更新 URL の起動に失敗 url=") + text,
                                        QStringLiteral("the launcher refused the URL"));
        }
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("AccountScreen: 更新 URL の起動に失敗 url=") + text, e);
    }
}

QCoro::Task<> FernioAccountLogic::scheduleDeletion()
{
    if (m_deleting) {
        co_return;
    }
    const bool confirmed = co_await whileAlive(this, m_view->confirmDeletion(deletionConfirmText()));
    // Tested again because m_deleting is set only after the confirmation: a second dialog
    // confirmed while a request runs must not send another.
    if (!confirmed || m_deleting) {
        co_return;
    }
    m_deleting = true;
    emit changed();
    // C++ allows no co_await inside a catch handler, so the text is carried out of it and the
    // dialog is opened after the try block.
    std::optional<QString> billingMessage;
    try {
        const std::optional<QDateTime> at = co_await whileAlive(this, m_account.scheduleDeletion());
        emit changed();
        snack(at ? formatScheduledDate(*at) + QStringLiteral(" に退会予定です") : QStringLiteral("退会を予約しました"));
    } catch (const AccountDeletionException &e) {
        if (e.code() == QStringLiteral("sole_org_admin")) {
            billingMessage = e.message();
        } else {
            snack(e.message());
        }
    } catch (const std::exception &e) {
        snack(userFacingError(e));
    }
    // Cleared before the billing dialog opens, so the page isn't shown as busy while the user
    // reads it.
    m_deleting = false;
    emit changed();
    if (billingMessage) {
        co_await m_view->showBillingCancelDialog(*billingMessage);
    }
}

QCoro::Task<> FernioAccountLogic::cancelDeletion()
{
    // One test is enough here, unlike in scheduleDeletion: no dialog comes first, so the flag is
    // set before the coroutine can suspend.
    if (m_cancelling) {
        co_return;
    }
    m_cancelling = true;
    emit changed();
    try {
        co_await whileAlive(this, m_account.cancelDeletion());
        emit changed();
        snack(QStringLiteral("退会予約を取り消しました"));
    } catch (const std::exception &e) {
        snack(QStringLiteral("退会予約を取り消せませんでした: ") + userFacingError(e));
    }
    m_cancelling = false;
    emit changed();
}
