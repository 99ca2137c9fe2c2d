/*
 * Declares the widget side of the SIP account form; what its controls mean is kept in the
 * SipAccountEditLogic it points to. The logic reaches the user through the AccountEditView
 * overrides, most of them coroutines that give back the user's answer. That base is private, so
 * outside code can't treat the screen as a view, and a pointer to that view has to be made inside
 * the class. The public getters hand out the logic and the controls.
 */
#pragma once

#include "phone/account_edit/sip_account_edit_logic.h"

#include <QMap>
#include <QWidget>

#include <optional>

class FormTextField;
class PlainLabel;
class QComboBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class ToggleSwitch;

// The form of one SIP account: add a new one (no account) or edit or delete the given one.
// Pushed as a page; it closes with an AccountEditResult, or nothing after back.
class SipAccountEditScreen : public QWidget, private AccountEditView {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("sip-account-edit");

    explicit SipAccountEditScreen(std::optional<SipAccount> account = std::nullopt, QWidget *parent = nullptr);

    // Pushes the screen over the context's navigator; its result, or none after back.
    static QCoro::Task<std::optional<AccountEditResult>> open(QWidget *context, std::optional<SipAccount> account);

    SipAccountEditLogic *logic() const { return m_logic; }
    // Gives null for an AccountField that has no text field in the map: QMap::value returns a
    // default pointer and adds no entry, so asking leaves m_fields as it was.
    FormTextField *field(AccountField field) const { return m_fields.value(field); }
    FormTextField *realmField() const { return m_realm; }
    QComboBox *transportChoice() const { return m_transport; }
    PlainLabel *sipUriLine() const { return m_sipUri; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *optOutButton() const { return m_optOut; }
    QPushButton *deleteButton() const { return m_delete; }
    ToggleSwitch *syncSwitch() const { return m_syncSwitch; }
    ToggleSwitch *upstreamSwitch() const { return m_upstreamSwitch; }
    QWidget *badCertificateBanner() const { return m_badCert; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showMessage(const QString &text) override;
    QCoro::Task<bool> askLogin(const QString &title, const QString &text) override;
    QCoro::Task<> openLogin() override;
    QCoro::Task<std::optional<AdvancedSettings>> openAdvanced(AdvancedSettingsInput input) override;
    QCoro::Task<bool> confirmDelete(const QString &title, const QString &text) override;
    // The name hides QWidget::close() in this class. A plain close() without an argument does not
    // compile on a SipAccountEditScreen; closing it as a widget needs QWidget::close() written
    // out.
    void close(const std::optional<AccountEditResult> &result) override;

    void build(QVBoxLayout *column);
    FormTextField *addField(QString *target, const QString &caption, const QString &hint);
    void refresh();

    SipAccountEditLogic *m_logic = nullptr;
    // Filled by key, so a caller finds a text field by its AccountField and not by its place in
    // the form. The realm field has a pointer of its own.
    QMap<AccountField, FormTextField *> m_fields;
    FormTextField *m_realm = nullptr;
    QWidget *m_realmBlock = nullptr;
    QComboBox *m_transport = nullptr;
    PlainLabel *m_sipUri = nullptr;
    PlainLabel *m_keepAliveSubtitle = nullptr;
    QWidget *m_keyIcon = nullptr;
    QPushButton *m_eye = nullptr;
    QPushButton *m_advanced = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_optOut = nullptr;
    QPushButton *m_delete = nullptr;
    ToggleSwitch *m_syncSwitch = nullptr;
    QWidget *m_syncIcon = nullptr;
    ToggleSwitch *m_upstreamSwitch = nullptr;
    QWidget *m_badCert = nullptr;
    bool m_closed = false;
};
