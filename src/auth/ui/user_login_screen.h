#pragma once

#include <QWidget>

#include <functional>

// The hub sign-in screen. This build shows a neutral page in its place; the optional kiosk-setup
// action is kept for the real screen.
class UserLoginScreen : public QWidget {
    Q_OBJECT
public:
    explicit UserLoginScreen(std::function<void()> onEnterKioskSetup = {}, QWidget *parent = nullptr);

private:
    std::function<void()> m_onEnterKioskSetup;
};
