#pragma once

#include "app/app_shell_controller.h"

#include <QWidget>

class AppShell;
class HubAccount;
class LayerHost;
class Navigator;

// The root component: the one main window with the navigator (its first route is the shell),
// the theme, and above every page and dialog the two call layers: the room-call banner and, on
// top, the incoming-call overlay.
class MyApp : public QWidget {
    Q_OBJECT
public:
    explicit MyApp(QWidget *parent = nullptr);
    ~MyApp() override;

    // Builds the shell over the account as the first route (start-up's last step).
    void showHome(HubAccount &account, AppShellServices services);

    LayerHost *layerHost() const { return m_host; }
    Navigator *navigator() const;
    AppShell *shell() const { return m_shell; }

    // The call banner's tap: ask the shell to show the phone, then pop to the first route.
    static void onCallBannerTapped();

signals:
    // The window's first frame has been painted and flushed.
    void firstFramePainted();

protected:
    bool event(QEvent *event) override;

private:
    LayerHost *m_host;
    bool m_iconSet = false;
    AppShell *m_shell = nullptr;
};
