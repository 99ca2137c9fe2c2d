#pragma once

#include "auth/ui/account_avatar_slot.h"
#include "auth/ui/fernio_account_logic.h"

#include <QPointer>
#include <QWidget>

class QScrollArea;
class QHBoxLayout;

// The page of the user's hub account: profile, own PBX extension, organisation, links, window
// switches, version and, while signed in, the account deletion. It has no settings; the shell
// and the phone screen push it as a page.
class FernioAccountScreen : public QWidget, private FernioAccountView {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("account");

    // The account of the hub user signed in (or not) through it.
    explicit FernioAccountScreen(HubAccount &account, QWidget *parent = nullptr);

    FernioAccountLogic *logic() const { return m_logic; }
    AccountAvatarSlot *avatarSlot() const { return m_avatarSlot; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // FernioAccountView.
    QWidget *context() override { return this; }
    void showMessage(const QString &text) override;
    QCoro::Task<bool> confirmLogout(const QString &text) override;
    QCoro::Task<std::optional<QString>> askName(const QString &current) override;
    QCoro::Task<bool> confirmDeletion(const QString &text) override;
    QCoro::Task<> showBillingCancelDialog(const QString &message) override;
    QCoro::Task<> openUserLogin() override;
    QCoro::Task<> openFeedback() override;
    QCoro::Task<> openFeedbackHistory() override;

    void rebuild();

    HubAccount &m_account;
    FernioAccountLogic *m_logic = nullptr;
    QScrollArea *m_scroll = nullptr;
    QHBoxLayout *m_contentRow = nullptr;
    QPointer<QWidget> m_column;
    AccountAvatarSlot *m_avatarSlot = nullptr;
};
