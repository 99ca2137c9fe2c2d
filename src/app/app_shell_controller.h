#pragma once

#include <QObject>
#include <QSize>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AppTimer;
class AuthSession;
class KioskController;

// The pages of the signed-in shell, by index.
enum class AppShellTab { contacts = 0, phone = 1, chat = 2 };

// What the shell's window shows.
enum class AppShellContent {
    neutral,        // a sign-in expected but not read yet, or a hub user's pages before the kiosk state: nothing shown
    kiosk,          // the kiosk screen alone
    signedOut,      // the variant's signed-out screen with the sync line
    signedInNarrow, // three tabs
    signedInWide,   // tabs without the phone, and the phone pane on the right
};

// The services the shell calls that other parts of the program provide. Empty members are
// skipped (a service that is not part of this build).
struct AppShellServices {
    std::function<QCoro::Task<int>()> fetchChatUnreadCount;
    std::function<QCoro::Task<>()> runAccountSync;
    std::function<void()> onAppResumed;
    // Called once, at the shell's first show: the version check after that frame, given the
    // shell's widget for its messages and pages.
    std::function<void(class QWidget *shell)> checkAppVersion;
};

// The logic of the application shell, without pixels: what fills the window, the selected page,
// the chat badge and its 15 s poll, the one synchronisation after sign-in, and the move to the
// phone page while a call is started or runs. The poll pauses while the hub refuses the sign-in
// (AuthSession::signInRefused) and resumes with the next sign-in, or when the window comes back
// to the user (AppLifecycle::resumed) and one poll finds the sign-in taken again.
class AppShellController : public QObject {
    Q_OBJECT
public:
    AppShellController(KioskController *kiosk, AuthSession &session, AppShellServices services,
                       QObject *parent = nullptr);
    ~AppShellController() override;

    static constexpr int unreadPollMs = 15000;

    // Starts the shell: asks the kiosk store, listens to the sign-in, call and window state, and
    // when signed in starts the synchronisation and the unread poll.
    void start();

    int defaultIndex() const;
    int index() const { return m_index; }
    std::optional<int> indexBeforeCall() const { return m_indexBeforeCall; }
    int chatUnread() const { return m_chatUnread; }
    bool signedIn() const;
    // Until the credential store has answered for the kiosk state and the sign-in, the window
    // shows what it will most likely show (the signed-out screen when no sign-in is expected) but
    // takes no input: a shared terminal must not be usable as a normal one for a moment.
    bool acceptsInput() const;

    void setWindowSize(QSize size);
    // Wide: the two-pane setting is on or the shorter side is at least 600, and the width is at
    // least 900.
    static bool isWideLayout(QSize size, bool twoPaneEnabled);
    bool isWide() const;
    AppShellContent content() const;
    // The segment the wide layout's tab bar shows as selected (the phone page counts as contacts).
    int shownWideIndex() const { return m_index == 1 ? 0 : m_index; }
    // The signed-in phone screen takes the focus when it is visible.
    bool phoneAutofocus() const;

    // The badge text: none below 1, the count below 100, "99+" from 100.
    static QString badgeText(int count);

    // The user's choice of a page.
    void selectTab(int index);
    // Kiosk mode switched on by the set-up screen, or left from the kiosk screen.
    void setKioskActive(bool active);

    const AppShellServices &services() const { return m_services; }
    AppTimer *unreadTimerForTests() const { return m_unreadTimer.get(); }

signals:
    // Something the window shows changed.
    void changed();

private:
    // The one synchronisation and the unread poll, when signed in and not a kiosk.
    void startSignedInWork();
    void onAuthChanged();
    void onSignInRefusedChanged();
    void onResumed();
    void onOutgoingCallRequested();
    void onActiveCallChanged();
    void onShowCallScreenRequested();
    void moveToPhone();
    void startUnreadPolling();
    void stopUnreadPolling();
    QCoro::Task<> refreshChatUnread();
    QCoro::Task<> autoSyncOnStart();
    QCoro::Task<> readKioskState();

    KioskController *m_kiosk;
    AuthSession &m_session;
    AppShellServices m_services;
    int m_index;
    std::optional<int> m_indexBeforeCall;
    int m_chatUnread = 0;
    bool m_kioskKnown = false;
    bool m_kioskActive = false;
    QSize m_windowSize;
    std::unique_ptr<AppTimer> m_unreadTimer;
    bool m_started = false;
};
