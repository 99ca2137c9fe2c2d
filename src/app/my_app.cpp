#include "app/my_app.h"

#include "app/app_shell.h"
#include "app/incoming_call_overlay.h"
#include "app/room_call_banner.h"
#include "base/slot_guard.h"
#include "base/task_util.h"
#include "core/brand/app_variant.h"
#include "core/window/show_call_screen_request.h"
#include "core/window/window_settings.h"
#include "platform/secure_store.h"
#include "ui/layer_host.h"
#include "ui/navigator.h"
#include "ui/widgets/app_message.h"

#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

MyApp::MyApp(QWidget *parent) : QWidget(parent), m_host(new LayerHost(this))
{
    setObjectName(QStringLiteral("myApp"));
    setMinimumSize(WindowSettings::minimumSize);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_host);
    setNavigatorKey(m_host->navigator());
    // Above every page and dialog: the running call, and on top the incoming call.
    auto *banner = new RoomCallBanner(&MyApp::onCallBannerTapped);
    m_host->setRoomCallBanner(banner, &RoomCallBanner::placeIn);
    // While a call is shown, the pages begin below the banner: nothing of them (the tabs, the
    // back button) hides under it.
    m_host->addToLayer(LayerHost::Layer::Pages, m_host->navigator(),
                       [banner = QPointer<RoomCallBanner>(banner)](const QRect &host, QWidget *) {
                           return banner && !banner->isHidden()
                                      ? host.adjusted(0, RoomCallBanner::reservedHeight(host, banner), 0, 0)
                                      : host;
                       });
    m_host->setIncomingCallOverlay(new IncomingCallOverlay);
    // The OS credential store failed: the secret lives only for this run; the user must know.
    connect(&SecureStore::instance(), &SecureStore::failed, this,
            guardedSlot(QStringLiteral("MyApp.secureStoreFailed"),
                        [this](const QString &message) { showAppMessage(this, message, std::nullopt, 8000); }));
}

MyApp::~MyApp()
{
    if (navigatorKey() == m_host->navigator()) {
        setNavigatorKey(nullptr);
    }
}

Navigator *MyApp::navigator() const { return m_host->navigator(); }

bool MyApp::event(QEvent *event)
{
    // An update request of the window paints and flushes it.
    const bool firstFrame = event->type() == QEvent::UpdateRequest && !m_iconSet;
    const bool handled = QWidget::event(event);
    if (firstFrame) {
        m_iconSet = true;
        // Reading the icon's image costs more than the rest of the root window: it waits until
        // the first frame is on the screen.
        QTimer::singleShot(0, this, [this] {
            // The icon is a PNG: read as one, without loading every image format plugin to find
            // out what it is.
            QImageReader reader(QStringLiteral(":/") + AppVariant::appIconAsset(), "png");
            reader.setAutoDetectImageFormat(false);
            setWindowIcon(QIcon(QPixmap::fromImage(reader.read())));
        });
        emit firstFramePainted();
    }
    return handled;
}

void MyApp::showHome(HubAccount &account, AppShellServices services)
{
    if (m_shell) {
        return;
    }
    // Built in the navigator that shows it: a built shell moved there would be polished again.
    m_shell = new AppShell(account, std::move(services), m_host->navigator());
    fireAndForget(TASK_LABEL(MyApp::showHome), m_host->navigator()->push(m_shell, QStringLiteral("/")));
}

void MyApp::onCallBannerTapped()
{
    ShowCallScreenRequest::request();
    if (Navigator *navigator = navigatorKey()) {
        navigator->popUntilFirst();
    }
}
