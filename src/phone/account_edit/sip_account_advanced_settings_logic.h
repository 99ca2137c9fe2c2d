#pragma once

#include "sip/sip_account.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

// What the advanced settings are opened with.
struct AdvancedSettingsInput {
    KeepAliveMethod keepAliveMethod = KeepAliveMethod::options;
    int keepAliveInterval = 15;
    QString transport = QStringLiteral("UDP");
    DtmfMode dtmfMode = DtmfMode::autoMode;
    QStringList codecs = AudioCodec::defaultList();
    MediaEncryption mediaEncryption = MediaEncryption::autoMode;
};

// What the advanced settings give back to the edit screen; nothing is stored until its save.
struct AdvancedSettings {
    KeepAliveMethod keepAliveMethod = KeepAliveMethod::options;
    int keepAliveInterval = 15;
    DtmfMode dtmfMode = DtmfMode::autoMode;
    QStringList codecs = AudioCodec::defaultList();
    MediaEncryption mediaEncryption = MediaEncryption::autoMode;
    bool operator==(const AdvancedSettings &) const = default;
};
Q_DECLARE_METATYPE(AdvancedSettings)

// The interval field's rule: empty (none counts as empty), not an integer, or outside 1 to 99
// gives its sentence; a valid text gives none.
std::optional<QString> validateKeepAliveIntervalText(const std::optional<QString> &text);

QString dtmfModeText(DtmfMode mode);
QString keepAliveMethodText(KeepAliveMethod method);
QString mediaEncryptionText(MediaEncryption encryption);
// The note under the encryption choice.
QString mediaEncryptionNote(MediaEncryption encryption);
// The codec's text, or the id itself for an unknown id.
QString codecLabel(const QString &id);

// What the advanced settings logic needs of its screen.
class AdvancedSettingsView {
public:
    virtual ~AdvancedSettingsView() = default;
    // The sign-in dialog: true when the user chose "ログイン".
    virtual QCoro::Task<bool> askLogin(const QString &title, const QString &text) = 0;
    // Opens the sign-in screen and completes when it has closed.
    virtual QCoro::Task<> openLogin() = 0;
    virtual void close(const std::optional<AdvancedSettings> &result) = 0;
};

// The advanced settings without pixels. Without a hub sign-in only the defaults can be chosen
// (PCMU alone, "オート" DTMF, OPTIONS keep-alive); a refused choice snaps back and explains why.
class SipAccountAdvancedSettingsLogic : public QObject {
    Q_OBJECT
public:
    static inline const QString codecFeature = QStringLiteral("PCMU 以外のコーデック");
    static inline const QString dtmfFeature = QStringLiteral("オート以外の DTMF 送信方式");
    static inline const QString keepAliveFeature = QStringLiteral("OPTIONS 以外の Keep-Alive 送信方法");

    SipAccountAdvancedSettingsLogic(AdvancedSettingsInput input, AdvancedSettingsView *view, QObject *parent = nullptr);

    KeepAliveMethod keepAliveMethod() const { return m_method; }
    DtmfMode dtmfMode() const { return m_dtmf; }
    MediaEncryption mediaEncryption() const { return m_encryption; }
    // The enabled codecs, most preferred first.
    const QStringList &codecs() const { return m_codecs; }
    // The supported codecs that are not enabled, in their fixed order.
    QStringList disabledCodecs() const;
    QString intervalText() const { return m_intervalText; }
    void setIntervalText(const QString &text);
    std::optional<QString> intervalError() const { return m_intervalError; }
    bool isTls() const;
    bool intervalEnabled() const { return m_method != KeepAliveMethod::none; }
    // Whether the codec's box can be unticked now (never the last enabled one).
    bool canUntick(const QString &id) const;
    // Raised each time a refused choice must be shown again from the state.
    int dtmfRefusals() const { return m_dtmfRefusals; }
    int keepAliveRefusals() const { return m_keepAliveRefusals; }

    // The user's choices. Each refusal opens the sign-in dialog.
    QCoro::Task<> toggleCodec(QString id, bool enable);
    QCoro::Task<> reorderCodec(int from, int to);
    QCoro::Task<> chooseDtmfMode(DtmfMode mode);
    QCoro::Task<> chooseKeepAliveMethod(KeepAliveMethod method);
    void chooseMediaEncryption(MediaEncryption encryption);
    // Validates the interval and closes with the settings; stays when the interval is refused.
    void save();

    // The dialog text for a feature that needs a sign-in.
    static QString loginRequiredText(const QString &feature);

signals:
    void changed();

private:
    QCoro::Task<> refuse(QString feature);

    AdvancedSettingsInput m_input;
    AdvancedSettingsView *m_view;
    KeepAliveMethod m_method;
    DtmfMode m_dtmf;
    MediaEncryption m_encryption;
    QStringList m_codecs;
    QString m_intervalText;
    std::optional<QString> m_intervalError;
    int m_dtmfRefusals = 0;
    int m_keepAliveRefusals = 0;
};
