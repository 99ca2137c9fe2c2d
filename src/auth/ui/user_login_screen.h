#pragma once

#include "auth/ui/user_login_logic.h"

#include <QWidget>

#include <functional>

class ProgressRing;
class QLineEdit;
class QPushButton;

// The first step of the hub sign-in: the e-mail address, the hub's existence check, then the
// one-time-code screen. Pushed as a page it yields true after a successful sign-in; as the
// chat variant's signed-out content it never closes itself (the shell replaces it).
class UserLoginScreen : public QWidget, private UserLoginView {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("login");

    // Signs in to the account's hub. With a kiosk-setup action the screen offers "据え置き設定",
    // which runs it.
    explicit UserLoginScreen(HubAccount &account, std::function<void()> onEnterKioskSetup = {},
                             QWidget *parent = nullptr);

    UserLoginLogic *logic() const { return m_logic; }
    QLineEdit *emailField() const { return m_email; }
    QPushButton *nextButton() const { return m_next; }
    // Null without a kiosk-setup action.
    QPushButton *kioskButton() const { return m_kiosk; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showMessage(const QString &text) override;
    QCoro::Task<std::optional<bool>> promptWebSignUp() override;
    QCoro::Task<std::optional<bool>> openOtpScreen(const QString &identifier) override;
    void closeWithResult(bool result) override;
    void updateBusy(bool busy);

    HubAccount &m_account;
    std::function<void()> m_onKioskSetup;
    UserLoginLogic *m_logic = nullptr;
    QLineEdit *m_email = nullptr;
    QPushButton *m_next = nullptr;
    ProgressRing *m_spinner = nullptr;
    QPushButton *m_kiosk = nullptr;
};
