#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class HubAccount;

// What the sign-in logic needs of its screen.
class UserLoginView {
public:
    virtual ~UserLoginView() = default;
    virtual void showMessage(const QString &text) = 0;
    // The dialog "アカウントが見つかりません": true for "新規登録", false for "閉じる", none when
    // closed another way.
    virtual QCoro::Task<std::optional<bool>> promptWebSignUp() = 0;
    // Opens the one-time-code screen for the address; true after a successful code check.
    virtual QCoro::Task<std::optional<bool>> openOtpScreen(const QString &identifier) = 0;
    // Closes the screen with the result when it is a page its navigator can go back from.
    virtual void closeWithResult(bool result) = 0;
};

// The sign-in screen without pixels: the e-mail field's text, the busy flag and the sign-in
// attempt (checks, existence query at the account's hub, web sign-up prompt, hand-off to the code
// screen).
class UserLoginLogic : public QObject {
    Q_OBJECT
public:
    UserLoginLogic(HubAccount &account, UserLoginView *view, QObject *parent = nullptr);

    void setEmail(const QString &text) { m_email = text; }
    const QString &email() const { return m_email; }
    bool busy() const { return m_busy; }

    // The "次へ" button. At most one attempt runs at a time; a press while one runs does nothing.
    QCoro::Task<> login();

    // Whether the (trimmed) text reads as an e-mail address: something, "@", something with a
    // dot in it, nothing blank (Unicode blanks included) and no second "@".
    static bool isEmail(const QString &text);

signals:
    void busyChanged(bool busy);

private:
    QCoro::Task<> promptWebSignUp();
    void setBusy(bool busy);

    HubAccount &m_account;
    UserLoginView *m_view;
    QString m_email;
    bool m_busy = false;
};
