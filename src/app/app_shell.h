#pragma once

#include "app/app_shell_controller.h"
#include "app/app_shell_tab_bar.h"
#include "chat/screens/room_list/chat_room_list_screen.h"
#include "kiosk/kiosk_controller.h"
#include "kiosk/ui/kiosk_screen.h"
#include "phone/directory/directory_screen.h"
#include "phone/home/sip_home_screen.h"

#include <QPointer>
#include <QWidget>

class HubAccount;
class Navigator;
class QStackedLayout;
class QStackedWidget;

// The home of the window, the first route of the navigator: the kiosk screen, the variant's
// signed-out screen, or the signed-in pages as tabs or as two panes with the phone on the right,
// following the account's session.
class AppShell : public QWidget {
    Q_OBJECT
public:
    explicit AppShell(HubAccount &account, AppShellServices services = {}, QWidget *parent = nullptr);
    ~AppShell() override;

    AppShellController *controller() const { return m_controller; }

    // What is built now (for tests and the shell's own bookkeeping).
    AppShellContent builtContent() const { return m_built; }
    SIPHomeScreen *phoneScreen() const;
    DirectoryScreen *directoryScreen() const { return m_directory; }
    ChatRoomListScreen *chatScreen() const { return m_chat; }
    AppShellTabBar *tabBar() const { return m_tabBar; }
    // The page shown in the signed-in layout's left column or narrow stack.
    QWidget *visiblePage() const;
    QWidget *signedOutScreen() const { return m_signedOutScreen; }
    KioskScreen *kioskScreen() const { return m_kioskScreen; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    class InputHold;
    void rebuild();
    void clearSignedIn();
    void buildSignedIn(bool wide);
    void openAccount();
    QCoro::Task<> showAccountPage(Navigator *navigator);
    void enterKioskSetup();
    std::optional<QString> avatarUrl() const;

    HubAccount &m_account;
    KioskController m_kiosk;
    AppShellController *m_controller;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_neutral = nullptr;
    AppShellContent m_built = AppShellContent::neutral;
    bool m_firstFrameSeen = false;
    QPointer<InputHold> m_inputHold;

    QPointer<KioskScreen> m_kioskScreen;
    QPointer<QWidget> m_signedOut;
    QPointer<QWidget> m_signedOutScreen;

    QPointer<QWidget> m_signedIn;
    QPointer<SIPHomeScreen> m_phone;
    QPointer<DirectoryScreen> m_directory;
    QPointer<ChatRoomListScreen> m_chat;
    QPointer<QStackedWidget> m_pages;
    QPointer<AppShellTabBar> m_tabBar;
};
