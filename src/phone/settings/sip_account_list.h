#pragma once

#include "phone/settings/sip_settings_logic.h"

#include <QAbstractListModel>
#include <QStringList>
#include <QStyledItemDelegate>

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
