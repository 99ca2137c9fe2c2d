#pragma once

#include "auth/fernio_membership.h"
#include "sip/sip_account.h"
#include "sip/sip_registration_status.h"
#include "update/app_version_status.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class HubAccount;
class QWidget;

// The state shown for the user's own PBX extension.
enum class PbxExtensionBadge { registered, onDemand, notRegistered };

// Whether the hub's call-control channel carries the calls, and whether it is connected.
struct CallPathState {
    bool usesWebSocket = false;
    bool connected = false;
};

// What the registration status record says, taken at one moment.
struct RegistrationSnapshot {
    std::optional<SipEndpointInfo> activeEndpoint;
    RegistrationState state = RegistrationState::none;
    bool dualRegistered = false;
    OrgEndpointStatus orgStatus = OrgEndpointStatus::notProvisioned;

    static RegistrationSnapshot current();
};

// True when the endpoint is the account's registration: the same SIP user name on the same
// server. Labels are names the user gives and may repeat; they say nothing about identity.
bool isSameSipIdentity(const SipEndpointInfo &endpoint, const SipAccount &account);

// On the channel path: registered while the channel is connected. Otherwise registered when the
// active endpoint is the extension itself and registered, or when both are registered side by
// side; on demand when the organisation endpoint registers only for room calls.
PbxExtensionBadge pbxExtensionBadge(const SipAccount &extension, const CallPathState &path,
                                    const RegistrationSnapshot &registration);
QString pbxExtensionBadgeText(PbxExtensionBadge badge, bool channelPath);

// What the account logic needs of its screen.
class FernioAccountView {
public:
    virtual ~FernioAccountView() = default;
    // The widget dialogs and the file picker are shown over.
    virtual QWidget *context() = 0;
    virtual void showMessage(const QString &text) = 0;
    virtual QCoro::Task<bool> confirmLogout(const QString &text) = 0;
    // The name dialog: the field's text trimmed, or none when cancelled.
    virtual QCoro::Task<std::optional<QString>> askName(const QString &current) = 0;
    virtual QCoro::Task<bool> confirmDeletion(const QString &text) = 0;
    virtual QCoro::Task<> showBillingCancelDialog(const QString &message) = 0;
    // Each opens a page and completes when it has closed.
    virtual QCoro::Task<> openUserLogin() = 0;
    virtual QCoro::Task<> openFeedback() = 0;
    virtual QCoro::Task<> openFeedbackHistory() = 0;
};

// The hub account page without pixels: the state its loads fill, what each section shows, and
// the user's actions (sign-in and out, name, avatar, window switches, links, account deletion).
// It listens to nothing but the version status and the hub's refusal of the sign-in: what it
// shows is what held at its last change. Its requests are aborted when it is destroyed (the page
// closed), except the version check, which runs on.
class FernioAccountLogic : public QObject {
    Q_OBJECT
public:
    enum class MembershipPhase { none, pending, failed, done };
    enum class LinkRow { usageGuide, feedback, feedbackHistory };

    struct PbxLine {
        QString username;
        PbxExtensionBadge badge;
        QString text;
        bool channelPath;
    };
    struct MembershipRows {
        QString organization;
        std::optional<QString> group;
    };

    FernioAccountLogic(HubAccount &account, FernioAccountView *view, QObject *parent = nullptr);

    // Starts the seven loads of the opening, side by side.
    void open();

    // ---- what the page shows ------------------------------------------------------------------
    bool signedIn() const;
    // Signed in, but the hub no longer takes the sign-in (it answered 401): the page says so and
    // offers the sign-in instead of a retry that cannot work.
    bool needsSignIn() const;
    QString nameLine() const;
    QString statusLine() const;
    // The avatar picture's URL with "?v=" and the avatar version; none without a user id or
    // while signed out.
    std::optional<QString> avatarUrl() const;
    // A non-empty e-mail while signed in.
    std::optional<QString> emailLine() const;
    std::optional<PbxLine> pbxLine() const;
    MembershipPhase membershipPhase() const { return m_membershipPhase; }
    // The rows of a fetched membership.
    std::optional<MembershipRows> membershipRows() const;
    QList<LinkRow> linkRows() const;
    int unreadFeedback() const { return m_unread; }
    bool alwaysOnTop() const { return m_alwaysOnTop; }
    bool twoPane() const { return m_twoPane; }
    // The display name, two spaces and the version; empty while no version is known.
    QString footerTitle() const;
    AppVersionStatus versionStatus() const;
    bool uploading() const { return m_uploading; }
    bool deleting() const { return m_deleting; }
    // From the sign-out dialog's opening until the sign-out has ended; the button is disabled.
    bool loggingOut() const { return m_loggingOut; }
    bool cancelling() const { return m_cancelling; }
    const std::optional<SipAccount> &pbxExtension() const { return m_pbx; }
    // The text of the scheduled-deletion card; none while no deletion is scheduled.
    std::optional<QString> scheduledDeletionText() const;

    static QString formatScheduledDate(const QDateTime &time);
    static QString logoutConfirmText();
    static QString deletionConfirmText();

    // ---- actions ------------------------------------------------------------------------------
    void refreshMembership();
    QCoro::Task<> loadVersion();
    QCoro::Task<> loadPbxExtension();
    QCoro::Task<> refreshProfile();
    QCoro::Task<> loadAlwaysOnTop();
    void loadTwoPane();
    QCoro::Task<> loadFeedbackUnread();

    QCoro::Task<> openUserLogin();
    QCoro::Task<> logout();
    QCoro::Task<> editName();
    // Only while signed in and no upload runs.
    QCoro::Task<> changeAvatar();
    bool canChangeAvatar() const { return signedIn() && !m_uploading; }
    QCoro::Task<> toggleAlwaysOnTop(bool value);
    QCoro::Task<> toggleTwoPane(bool value);
    void openUsageGuide();
    QCoro::Task<> openFeedback();
    QCoro::Task<> openFeedbackHistory();
    void openHub();
    void openVersionUpdate();
    QCoro::Task<> scheduleDeletion();
    QCoro::Task<> cancelDeletion();

    // Where the call-path state comes from (the call-control channel). Until one is given the
    // calls take the native path.
    static void setCallPathSource(std::function<CallPathState()> source);

signals:
    // Something the page shows has changed: rebuild.
    void changed();

private:
    QCoro::Task<> runMembershipFetch(quint64 run);
    void snack(const QString &text);
    void setLoggingOut(bool value);

    HubAccount &m_account;
    FernioAccountView *m_view;
    MembershipPhase m_membershipPhase = MembershipPhase::none;
    std::optional<FernioMembership> m_membership;
    quint64 m_membershipRun = 0;
    QString m_version;
    int m_avatarVersion = 0;
    bool m_uploading = false;
    bool m_alwaysOnTop = false;
    bool m_twoPane = false;
    std::optional<SipAccount> m_pbx;
    int m_unread = 0;
    bool m_deleting = false;
    bool m_cancelling = false;
    bool m_loggingOut = false;
};
