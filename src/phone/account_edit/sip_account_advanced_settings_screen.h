#pragma once

#include "phone/account_edit/sip_account_advanced_settings_logic.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class FormSection;
class FormTextField;
class PlainLabel;
class QComboBox;
class QPushButton;
class QVBoxLayout;

// One enabled or disabled codec of the codec card: its box, its text and, while enabled, a drag
// handle and the up and down buttons that move it.
class CodecRow : public QWidget {
    Q_OBJECT
public:
    CodecRow(const QString &id, bool enabled, bool canUntick, QWidget *parent = nullptr);
    const QString &codecId() const { return m_id; }
    bool isEnabledCodec() const { return m_enabled; }
    QPushButton *box() const { return m_box; }
    QPushButton *downButton() const { return m_down; }
    QWidget *handle() const { return m_handle; }

signals:
    void toggled(const QString &id, bool enable);
    void moveBy(const QString &id, int delta);
    // A drag on the handle ended at this position in the parent's coordinates.
    void dropped(const QString &id, QPoint parentPos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString m_id;
    bool m_enabled;
    QPushButton *m_box = nullptr;
    QPushButton *m_up = nullptr;
    QPushButton *m_down = nullptr;
    QWidget *m_handle = nullptr;
    bool m_dragging = false;
};

// The media and signalling details of one account for the edit screen: codecs in order of
// preference, DTMF, keep-alive and, for TLS, audio encryption. Pushed as a page; it stores
// nothing and closes with AdvancedSettings from "保存", or nothing.
class SipAccountAdvancedSettingsScreen : public QWidget, private AdvancedSettingsView {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("sip-account-advanced");

    explicit SipAccountAdvancedSettingsScreen(AdvancedSettingsInput input, QWidget *parent = nullptr);

    // Pushes the screen over the context's navigator; its settings, or none after back.
    static QCoro::Task<std::optional<AdvancedSettings>> open(QWidget *context, AdvancedSettingsInput input);

    SipAccountAdvancedSettingsLogic *logic() const { return m_logic; }
    QComboBox *dtmfChoice() const { return m_dtmf; }
    QComboBox *keepAliveChoice() const { return m_keepAlive; }
    QComboBox *encryptionChoice() const { return m_encryption; }
    FormTextField *intervalField() const { return m_interval; }
    QWidget *encryptionSection() const;
    QPushButton *saveButton() const { return m_save; }
    QList<CodecRow *> codecRows() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<bool> askLogin(const QString &title, const QString &text) override;
    QCoro::Task<> openLogin() override;
    void close(const std::optional<AdvancedSettings> &result) override;

    void refresh();
    void rebuildCodecs();
    void onDropped(const QString &id, QPoint pos);

    SipAccountAdvancedSettingsLogic *m_logic = nullptr;
    FormSection *m_codecSection = nullptr;
    QWidget *m_codecList = nullptr;
    QVBoxLayout *m_codecLayout = nullptr;
    QComboBox *m_dtmf = nullptr;
    QComboBox *m_keepAlive = nullptr;
    QWidget *m_intervalRow = nullptr;
    FormTextField *m_interval = nullptr;
    FormSection *m_encryptionSection = nullptr;
    QComboBox *m_encryption = nullptr;
    PlainLabel *m_encryptionNote = nullptr;
    QPushButton *m_save = nullptr;
    bool m_closed = false;
};
