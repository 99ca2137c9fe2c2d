#pragma once

#include "phone/phone_route_names.h"
#include "phone/settings/sip_account_list.h"
#include "phone/settings/sip_settings_logic.h"

#include <QListView>
#include <QWidget>

class PlainLabel;
class ProgressRing;
class QPushButton;
class QStackedLayout;
class SettingHelpIcon;
class SipSyncSection;
class SyncNowButton;
class SyncStatusBar;

// The list of the SIP accounts of this device: which one is active, where each came from, add,
// edit and delete, and below them the device-sync switch and "今すぐ同期".
class SipSettingsScreen : public QWidget, private SipSettingsView {
    Q_OBJECT
public:
    static inline const QString &routeName = PhoneRouteName::sipSettings;

    explicit SipSettingsScreen(ActiveAccountChanged onActiveAccountChanged, QWidget *parent = nullptr);

    // Pushes the screen over the context's navigator and completes when it has been left.
    static QCoro::Task<> open(QWidget *context, ActiveAccountChanged onActiveAccountChanged);

    SipSettingsLogic *logic() const { return m_logic; }
    QListView *accountList() const { return m_list; }
    AccountListModel *accountModel() const { return m_model; }
    QWidget *emptyNotice() const { return m_empty; }
    PlainLabel *emptyHint() const { return m_emptyHint; }
    QPushButton *addButton() const { return m_fab; }
    QWidget *switchingOverlay() const { return m_overlay; }
    QWidget *syncSection() const;
    QPushButton *syncNowButton() const;
    PlainLabel *syncSubtitle() const;

    // What a click on a row does: the edit button (also F2 on the focused card and the button
    // that assistive technology reads in the card), else the card.
    void clickRow(int row, bool onEditButton);
    // The context menu's "削除" (and the Delete key) on a row.
    void deleteRow(int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showMessage(const QString &text) override;
    QCoro::Task<std::optional<AccountEditResult>> openEditor(std::optional<SipAccount> account) override;
    QCoro::Task<bool> confirmDelete(const QString &title, const QString &text) override;
    QCoro::Task<std::optional<SyncDeletionDecisions>> askDeletionDecisions(QList<SipAccount> candidates) override;
    QCoro::Task<> nextFrame() override;

    QWidget *buildEmptyNotice(QWidget *parent);
    QWidget *buildOverlay(QWidget *parent);
    void refresh();
    void placeFloatingButton();

    SipSettingsLogic *m_logic = nullptr;
    QWidget *m_body = nullptr;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_loadingView = nullptr;
    QWidget *m_content = nullptr;
    PlainLabel *m_hint = nullptr;
    QListView *m_list = nullptr;
    AccountListModel *m_model = nullptr;
    QWidget *m_empty = nullptr;
    PlainLabel *m_emptyHint = nullptr;
    SipSyncSection *m_syncSection = nullptr;
    SyncNowButton *m_syncNow = nullptr;
    QPushButton *m_fab = nullptr;
    QWidget *m_overlay = nullptr;
    SyncStatusBar *m_statusBar = nullptr;
};
