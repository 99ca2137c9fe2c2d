#pragma once

#include "sip/sip_account.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class KioskController;

// What the set-up logic uses of the rest of the program; empty members take the process's own.
struct KioskQrScanDependencies {
    // The hub's base URL (HubRequest::baseUrl).
    std::function<QString()> hubBaseUrl;
    // Registers the kiosk's account with the SIP layer under the User-Agent text.
    std::function<QCoro::Task<>(SipAccount account, QString userAgent)> registerAccount;
    // Takes the kiosk's account off the SIP layer again when its provisioning is undone.
    std::function<QCoro::Task<>()> unregisterAccount;
    // The application's version (the package's).
    std::function<QString()> appVersion;
    // Tells the staff, over the window, what an undo left behind when the page had already gone
    // (the screen shows an app message); none: nobody is told but the log.
    std::function<void(const QString &text)> tellStaff;
};

// The logic of the kiosk set-up page, without pixels: each batch of scanned codes provisions the
// first non-empty text, makes the kiosk's account the only and active SIP account, registers
// it, switches kiosk mode on and runs the activated action. While one provisioning runs further
// batches are dropped.
//
// A provisioning is one unit: it ends with the device a kiosk and the activated action run, or
// with everything it wrote undone (the accounts, the active id, the registration, the kiosk
// keys). That holds for a failure of any step and for a page that goes away while a step runs
// (its back action, a tap on the call banner): nobody would be left to switch the shell to the
// kiosk screen, and a device switched on silently would come up locked at its next start.
// What the undo cannot take back is said: on the page after the failure text, or, when the page
// has gone, over its window (tellStaff); a mode left on is said again by the kiosk screen at the
// next start.
// Provisionings run one at a time in the process, so a page opened again waits until the undo
// of the one before has finished.
class KioskQrScanLogic : public QObject {
    Q_OBJECT
public:
    using Dependencies = KioskQrScanDependencies;

    static inline const QString registeringText = QStringLiteral("登録しています…");
    static inline const QString invalidQrText = QStringLiteral("QR を認識できませんでした。もう一度お試しください。");
    static inline const QString alreadyRegisteredText =
        QStringLiteral("この QR は別の端末で登録済みです。管理者に QR の再発行を依頼してください。");
    static inline const QString failedText = QStringLiteral("登録に失敗しました。時間をおいて再度お試しください。");
    static inline const QString networkFailedText =
        QStringLiteral("登録に失敗しました。ネットワークをご確認ください。");
    static inline const QString noCodeInPictureText =
        QStringLiteral("選んだ画像から QR を読み取れませんでした。QR が写った画像を選んでください。");
    static inline const QString picturesUnreadableText = QStringLiteral(
        "この環境では画像から QR を読み取れません。画像を読む機能（音声とカメラのモジュール）がありません。");
    // What a failed provisioning could not undo, each on a line of its own after the failure.
    static inline const QString modeLeftOnText =
        QStringLiteral("据え置きモードを解除できませんでした。次に起動すると据え置き画面になります。");
    static inline const QString registrationLeftText =
        QStringLiteral("据え置き端末の SIP 登録を解除できませんでした。");
    static inline const QString accountsNotRestoredText =
        QStringLiteral("元の SIP アカウントに戻せませんでした。SIP 設定をご確認ください。");
    // Before those lines when the page had gone while the provisioning ran.
    static inline const QString pageLeftUndoFailedText =
        QStringLiteral("据え置きモードの登録を取り消しましたが、元に戻せないものがあります。");
    // What the kiosk screen says at the next start when the mode could not be switched off.
    static inline const QString startedLockedText =
        QStringLiteral("前回の据え置きモードの登録を取り消せなかったため、据え置き画面で起動しました。");

    KioskQrScanLogic(KioskController *controller, std::function<void()> onActivated, Dependencies dependencies = {},
                     QObject *parent = nullptr);

    // One detection: the texts of its codes in order.
    void handleDetection(const QStringList &codes);
    // A picture the user picked held no QR code (or could not be read): says so, unless a
    // provisioning runs.
    void pictureWithoutCode();
    // Pictures cannot be read on this device at all: says so, unless a provisioning runs.
    void pictureNotRead();

    bool busy() const { return m_busy; }
    const std::optional<QString> &statusText() const { return m_status; }
    // The status is shown in the error colour unless the page is busy.
    bool statusIsError() const { return m_status && !m_busy; }

signals:
    void changed();

private:
    struct Provisioning;
    static QCoro::Task<> provision(QPointer<KioskQrScanLogic> self, Provisioning run, QString text);
    void fail(const QString &text);
    void showPictureStatus(const QString &text);

    KioskController *m_controller;
    std::function<void()> m_onActivated;
    Dependencies m_deps;
    bool m_busy = false;
    std::optional<QString> m_status;
};
