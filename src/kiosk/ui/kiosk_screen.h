#pragma once

#include <QWidget>

#include <functional>

class KioskController;

// The kiosk screen: the phone home screen in the chat flavour, held in place. This build shows
// the phone screen with a notice; leaving the mode runs the exit action.
class KioskScreen : public QWidget {
    Q_OBJECT
public:
    KioskScreen(KioskController *controller, std::function<void()> onExit, QWidget *parent = nullptr);

private:
    KioskController *m_controller;
    std::function<void()> m_onExit;
};

// The kiosk set-up page (QR scan and provisioning). This build shows a neutral page in its
// place; the activation action runs once a device is provisioned.
class KioskQrScanScreen : public QWidget {
    Q_OBJECT
public:
    KioskQrScanScreen(KioskController *controller, std::function<void()> onActivated, QWidget *parent = nullptr);

private:
    KioskController *m_controller;
    std::function<void()> m_onActivated;
};
