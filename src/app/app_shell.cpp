#include "app/app_shell.h"

#include "app/app_shell_tab_bar.h"
#include "auth/hub_account.h"
#include "auth/ui/fernio_account_screen.h"
#include "auth/ui/user_login_screen.h"
#include "base/task_util.h"
#include "chat/screens/room/chat_room_screen.h"
#include "chat/screens/room_list/chat_room_list_screen.h"
#include "core/brand/app_variant.h"
#include "core/theme/app_theme.h"
#include "kiosk/ui/kiosk_qr_scan_screen.h"
#include "kiosk/ui/kiosk_screen.h"
#include "phone/directory/directory_screen.h"
#include "phone/home/sip_home_screen.h"
#include "sip/ui/sync_status_bar.h"
#include "ui/app_style.h"
#include "ui/navigator.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace {

// The directory opens rooms in the room screen.
QCoro::Task<> openRoomScreen(QWidget *context, ChatRoom room)
{
    co_await ChatRoomScreen::open(context, std::move(room));
}

// A content widget with the sync status bar along its bottom edge, as tall as the bar wants. The
// bar takes its own room below the content (none while nothing syncs), so it never lies over the
// content's controls (the call button at the foot of the phone screen) nor takes their clicks.
// It stands in its place before the content moves in: every move of a built screen under another
// parent has the style sheet polish each of its widgets again, so a screen moves once.
class WithSyncStatus : public QWidget {
public:
    explicit WithSyncStatus(QWidget *parent) : QWidget(parent), m_bar(new SyncStatusBar(this)) {}

    void setContent(QWidget *content)
    {
        m_content = content;
        if (content->parentWidget() != this) {
            content->setParent(this);
        }
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        const int h = std::min(m_bar->sizeHint().height(), height());
        if (m_content) {
            m_content->setGeometry(0, 0, width(), height() - h);
        }
        m_bar->setGeometry(0, height() - h, width(), h);
    }
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::LayoutRequest) {
            resizeEvent(nullptr);
        }
        return QWidget::event(e);
    }

private:
    QPointer<QWidget> m_content;
    QWidget *m_bar;
};

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

// While it lives, the user's input to the window that holds the shell is dropped: clicks, keys,
// shortcuts and touches reach neither the window nor any widget in it.
class AppShell::InputHold : public QObject {
public:
    explicit InputHold(QWidget *shell) : QObject(shell), m_shell(shell) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!isUserInput(event->type())) {
            return false;
        }
        QWidget *window = m_shell->window();
        if (watched->isWidgetType()) {
            return static_cast<QWidget *>(watched)->window() == window;
        }
        return watched->isWindowType() && watched == window->windowHandle();
    }

private:
    QWidget *m_shell;
};

AppShell::AppShell(HubAccount &account, AppShellServices services, QWidget *parent)
    : QWidget(parent), m_account(account),
      m_controller(new AppShellController(&m_kiosk, account.session(), std::move(services), this))
{
    setObjectName(QStringLiteral("appShell"));
    DirectoryScreen::setRoomOpener(&openRoomScreen);
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // A sign-in expected but not read yet shows nothing (its pages wait for the token).
    m_neutral = new QWidget(this);
    m_neutral->setObjectName(QStringLiteral("appShellNeutral"));
    m_stack->addWidget(m_neutral);
    connect(m_controller, &AppShellController::changed, this, &AppShell::rebuild);
    m_controller->start();
    rebuild();
}

AppShell::~AppShell() = default;

SIPHomeScreen *AppShell::phoneScreen() const
{
    if (m_phone) {
        return m_phone;
    }
    return qobject_cast<SIPHomeScreen *>(m_signedOutScreen.data());
}

QWidget *AppShell::visiblePage() const { return m_pages ? m_pages->currentWidget() : nullptr; }

void AppShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_controller->setWindowSize(event->size());
}

void AppShell::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_controller->setWindowSize(size());
    if (m_firstFrameSeen) {
        return;
    }
    m_firstFrameSeen = true;
    // The service runs the check once the first frame of this show has been painted.
    if (const auto &check = m_controller->services().checkAppVersion) {
        check(this);
    }
}

std::optional<QString> AppShell::avatarUrl() const { return m_account.myAvatarUrl(); }

void AppShell::clearSignedIn()
{
    delete m_signedIn;
    m_signedIn = nullptr;
}

void AppShell::rebuild()
{
    const AppShellContent content = m_controller->content();
    const bool signedInContent = content == AppShellContent::signedInNarrow || content == AppShellContent::signedInWide;

    if (content != AppShellContent::kiosk && m_kioskScreen) {
        delete m_kioskScreen;
    }
    if (content != AppShellContent::signedOut && m_signedOut) {
        delete m_signedOut;
    }
    if (!signedInContent && m_signedIn) {
        // Leaving the signed-in pages ends them: the next sign-in builds new ones.
        delete m_phone;
        delete m_directory;
        delete m_chat;
        clearSignedIn();
    }

    switch (content) {
    case AppShellContent::neutral:
        m_stack->setCurrentWidget(m_neutral);
        break;
    case AppShellContent::kiosk:
        if (!m_kioskScreen) {
            QPointer<AppShell> self(this);
            m_kioskScreen = new KioskScreen(
                &m_kiosk,
                [self] {
                    if (self) {
                        self->m_controller->setKioskActive(false);
                    }
                },
                this);
            m_stack->addWidget(m_kioskScreen);
        }
        m_stack->setCurrentWidget(m_kioskScreen);
        break;
    case AppShellContent::signedOut:
        if (!m_signedOut) {
            auto *withStatus = new WithSyncStatus(this);
            if (AppVariant::isChat()) {
                m_signedOutScreen = new UserLoginScreen(m_account);
            } else {
                SIPHomeScreen::Settings settings;
                settings.autofocus = true;
                settings.onEnterKioskSetup = [this] { enterKioskSetup(); };
                m_signedOutScreen = new SIPHomeScreen(settings);
            }
            withStatus->setContent(m_signedOutScreen);
            m_signedOut = withStatus;
            m_stack->addWidget(m_signedOut);
        }
        m_stack->setCurrentWidget(m_signedOut);
        break;
    case AppShellContent::signedInNarrow:
    case AppShellContent::signedInWide:
        buildSignedIn(content == AppShellContent::signedInWide);
        m_stack->setCurrentWidget(m_signedIn);
        break;
    }
    m_built = content;
    // What the window shows before the credential store has answered takes no input.
    if (m_controller->acceptsInput()) {
        delete m_inputHold;
    } else if (!m_inputHold) {
        m_inputHold = new InputHold(this);
    }
}

void AppShell::buildSignedIn(bool wide)
{
    const bool layoutChanged =
        !m_signedIn || m_built != (wide ? AppShellContent::signedInWide : AppShellContent::signedInNarrow);
    if (!m_phone) {
        SIPHomeScreen::Settings settings;
        settings.autofocus = m_controller->phoneAutofocus();
        m_phone = new SIPHomeScreen(settings);
    }
    if (!m_directory) {
        m_directory = new DirectoryScreen(false);
    }
    if (!m_chat) {
        m_chat = new ChatRoomListScreen();
    }

    if (layoutChanged) {
        // The pages move into the new layout; the one phone screen (and a call it carries)
        // survives the change.
        for (QWidget *page :
             {static_cast<QWidget *>(m_phone), static_cast<QWidget *>(m_directory), static_cast<QWidget *>(m_chat)}) {
            page->setParent(nullptr);
        }
        clearSignedIn();

        auto *container = new QWidget(this);
        container->setObjectName(wide ? QStringLiteral("appShellWide") : QStringLiteral("appShellNarrow"));
        m_tabBar = new AppShellTabBar(
            !wide, [this](int i) { m_controller->selectTab(i); }, [this] { openAccount(); });
        m_pages = new QStackedWidget();
        if (wide) {
            auto *row = new QHBoxLayout(container);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(0);
            auto *column = new QWidget();
            auto *col = new QVBoxLayout(column);
            col->setContentsMargins(0, 0, 0, 0);
            col->setSpacing(0);
            col->addWidget(m_tabBar);
            m_pages->addWidget(m_directory);
            m_pages->addWidget(m_chat);
            col->addWidget(m_pages, 1);
            col->addWidget(new SyncStatusBar());
            row->addWidget(column, 1);
            QWidget *divider = makeDivider(container, Qt::Vertical);
            divider->setObjectName(QStringLiteral("twoPaneDivider"));
            row->addWidget(divider);
            auto *pane = new QWidget();
            pane->setFixedWidth(480);
            auto *paneLayout = new QVBoxLayout(pane);
            paneLayout->setContentsMargins(0, 0, 0, 0);
            paneLayout->addWidget(m_phone);
            // Taking a widget out of its old parent hides it; in the pane nothing shows it again.
            m_phone->show();
            row->addWidget(pane);
        } else {
            auto *col = new QVBoxLayout(container);
            col->setContentsMargins(0, 0, 0, 0);
            col->setSpacing(0);
            col->addWidget(m_tabBar);
            // The pages go into a stack already in its place, each moved once.
            auto *withStatus = new WithSyncStatus(container);
            withStatus->setContent(m_pages);
            m_pages->addWidget(m_directory);
            m_pages->addWidget(m_phone);
            m_pages->addWidget(m_chat);
            col->addWidget(withStatus, 1);
        }
        m_signedIn = container;
        m_stack->addWidget(container);
    }

    const int index = m_controller->index();
    if (wide) {
        m_tabBar->setSelectedIndex(m_controller->shownWideIndex());
        m_pages->setCurrentWidget(m_controller->shownWideIndex() == 2 ? static_cast<QWidget *>(m_chat)
                                                                      : static_cast<QWidget *>(m_directory));
    } else {
        m_tabBar->setSelectedIndex(index);
        QWidget *page = index == 0   ? static_cast<QWidget *>(m_directory)
                        : index == 1 ? static_cast<QWidget *>(m_phone)
                                     : static_cast<QWidget *>(m_chat);
        m_pages->setCurrentWidget(page);
    }
    m_tabBar->setUnreadCount(m_controller->chatUnread());
    m_tabBar->setAvatarUrl(avatarUrl());
    m_phone->setAutofocus(m_controller->phoneAutofocus());
}

void AppShell::openAccount()
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator) {
        return;
    }
    fireAndForget(TASK_LABEL(AppShell::showAccountPage), showAccountPage(navigator));
}

QCoro::Task<> AppShell::showAccountPage(Navigator *navigator)
{
    co_await whileAlive(this, navigator->push(new FernioAccountScreen(m_account), FernioAccountScreen::routeName));
    // The avatar and the name may have changed.
    rebuild();
}

void AppShell::enterKioskSetup()
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator) {
        return;
    }
    QPointer<AppShell> self(this);
    QPointer<Navigator> nav(navigator);
    auto *page = new KioskQrScanScreen(&m_kiosk, [self, nav] {
        if (nav) {
            nav->popUntilFirst();
        }
        if (self) {
            self->m_controller->setKioskActive(true);
        }
    });
    fireAndForget(TASK_LABEL(AppShell::enterKioskSetup), [](Navigator *n, QWidget *p) -> QCoro::Task<> {
        co_await n->push(p, QStringLiteral("kiosk-setup"));
    }(navigator, page));
}
