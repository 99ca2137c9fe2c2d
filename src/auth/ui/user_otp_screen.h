#pragma once

#include "auth/ui/user_otp_logic.h"

#include <QList>
#include <QWidget>

class ProgressRing;
class QLineEdit;
class QPushButton;
class QVariantAnimation;

// The row of six code boxes. It only draws what the logic says; a press gives the keyboard
// focus to the (invisible) code field.
class OtpBoxes : public QWidget {
    Q_OBJECT
public:
    static constexpr int animationMs = 120;

    explicit OtpBoxes(const UserOtpLogic *logic, QWidget *parent = nullptr);

    // The field that takes the code lies over the boxes (same place, so a magnifier follows it),
    // transparent and letting the mouse through to them.
    void setInputField(QLineEdit *field);
    // Redraws the boxes, animating border changes.
    void refresh();
    bool isAnimating() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void pressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Border {
        qreal width = 1.2;
        QColor color;
    };
    Border borderFor(UserOtpLogic::BoxState state) const;

    const UserOtpLogic *m_logic;
    QLineEdit *m_field = nullptr;
    QList<Border> m_from;
    QList<Border> m_to;
    QList<QVariantAnimation *> m_animations;
};

// The second step of the hub sign-in: it asks the hub to mail a code to the address as soon as it
// opens, takes the code typed, pasted or committed by an input method into six boxes, and has the
// hub verify it. Closes with true after a successful sign-in.
class UserOtpScreen : public QWidget, private UserOtpView {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("otp");

    UserOtpScreen(QString identifier, HubAccount &account, QWidget *parent = nullptr);

    UserOtpLogic *logic() const { return m_logic; }
    QLineEdit *codeField() const { return m_field; }
    OtpBoxes *boxes() const { return m_boxes; }
    QPushButton *loginButton() const { return m_login; }
    QPushButton *resendButton() const { return m_resend; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void showMessage(const QString &text) override;
    void closeScreen(std::optional<bool> result) override;
    void focusField();
    void onFieldChanged(const QString &text);
    void updateBusy(bool busy);
    void startVerify();

    UserOtpLogic *m_logic = nullptr;
    QLineEdit *m_field = nullptr;
    OtpBoxes *m_boxes = nullptr;
    QPushButton *m_login = nullptr;
    ProgressRing *m_spinner = nullptr;
    QPushButton *m_resend = nullptr;
    bool m_firstShow = true;
};
