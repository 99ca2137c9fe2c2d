#pragma once

#include "phone/sip_settings_logic.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

class PlainLabel;
class ProgressRing;
class QPushButton;
class QStackedLayout;
class SettingHelpIcon;
class SyncStatusBar;
class ToggleSwitch;

// The accounts of the list, one row each, for the painting delegate.
class AccountListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        AccountRole = Qt::UserRole + 1, // the SipAccount
        ActiveRole,                     // bool
        SwitchingRole,                  // bool: the account being switched to
        EnabledRole,                    // bool: usable with the current sign-in
        EditableRole,                   // bool: has an edit action
    };
    explicit AccountListModel(SipSettingsLogic *logic, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // Takes the logic's visible accounts and flags.
    void reload();
    SipAccount accountAt(int row) const { return m_accounts.value(row); }

private:
    SipSettingsLogic *m_logic;
    QList<SipAccount> m_accounts;
};

// Paints one account card: radio mark or progress, label with "アクティブ" and origin chips, SIP
// URI, server and transport, the relaxed-certificate notice, and the edit button.
class AccountCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Where the edit button of a card lies.
    static QRect editButtonRect(const QRect &itemRect);
    static QRect cardRect(const QRect &itemRect);
    // The lines a card shows (tests, accessibility): title, URI, server line, notice.
    static QStringList cardLines(const SipAccount &account);
    // The chip texts behind the label.
    static QStringList chipTexts(const SipAccount &account, bool active);
    // What the card reads as: the label, its chips, then the other lines.
    static QString reading(const SipAccount &account, bool active);
};

// The list of the SIP accounts of this device: which one is active, where each came from, add,
// edit and delete, and below them the device-sync switch and "今すぐ同期".
class SipSettingsScreen : public QWidget, private SipSettingsView {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("sip-settings");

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
    QWidget *syncSection() const { return m_syncSection; }
    QPushButton *syncNowButton() const { return m_syncNow; }
    PlainLabel *syncSubtitle() const { return m_syncSubtitle; }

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

    QWidget *buildSyncSection(QWidget *parent);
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
    QWidget *m_syncSection = nullptr;
    QWidget *m_syncLeading = nullptr;
    ToggleSwitch *m_syncSwitch = nullptr;
    PlainLabel *m_syncSubtitle = nullptr;
    QPushButton *m_syncNow = nullptr;
    QPushButton *m_fab = nullptr;
    QWidget *m_overlay = nullptr;
    SyncStatusBar *m_statusBar = nullptr;
};
