#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class HubAccount;

// What the code logic needs of its screen.
class UserOtpView {
public:
    virtual ~UserOtpView() = default;
    virtual void showMessage(const QString &text) = 0;
    // Closes the screen with the result (none: without one).
    virtual void closeScreen(std::optional<bool> result) = 0;
};

// The one-time-code screen without pixels: the code typed so far, the six boxes it fills, the
// busy flag, and sending, verifying and resending the code through the account.
class UserOtpLogic : public QObject {
    Q_OBJECT
public:
    static constexpr int codeLength = 6;
    enum class BoxState { active, filled, empty };

    UserOtpLogic(QString identifier, HubAccount &account, UserOtpView *view, QObject *parent = nullptr);

    const QString &identifier() const { return m_identifier; }
    // The code field's text with its surrounding blanks removed.
    QString otp() const { return m_text.trimmed(); }
    bool busy() const { return m_busy; }

    // Sends the first code without waiting; a failure closes the screen without a result.
    void start();

    // Every run of blanks removed (Unicode blanks included), then at most the first six
    // characters. Nothing else is filtered: the hub judges the code.
    static QString normalized(const QString &text);
    // The field changed to text; returns what the field must show (the normalised text).
    QString onOtpChanged(const QString &text);

    // The box at position index: the character it shows and how its border looks.
    QString boxText(int index) const;
    BoxState boxState(int index) const;
    int activeBox() const;

    // "ログイン" and the enter key.
    QCoro::Task<> verify();
    // "コードを再送する"; not guarded by the busy flag.
    QCoro::Task<> resend();

signals:
    void busyChanged(bool busy);
    void otpChanged();

private:
    QCoro::Task<> sendFirst();
    void setBusy(bool busy);

    QString m_identifier;
    HubAccount &m_account;
    UserOtpView *m_view;
    QString m_text;
    bool m_busy = false;
};
