#include "kiosk/ui/kiosk_qr_scan_logic.h"

#include "base/serial_queue.h"
#include "base/task_util.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "hub/hub_request.h"
#include "kiosk/kiosk_controller.h"
#include "kiosk/kiosk_credentials.h"
#include "platform/platform_info.h"
#include "sip/account_registration.h"
#include "sip/account_repository.h"

namespace {

constexpr LogLine setupLog{u"kiosk-setup: "};

QString packageVersion()
{
    try {
        return PlatformInfo::packageInfo().version;
    } catch (...) {
        return {};
    }
}

// Provisionings of the process, one at a time: the undo of one must not interleave with the
// writes of the next.
SerialQueue &provisioningChain()
{
    static SerialQueue chain;
    return chain;
}

// What a provisioning wrote so far. Each flag is set before its step starts: a step that failed
// or was abandoned may have reached the store in part.
struct Written {
    // The accounts and the active id the kiosk's account replaced.
    std::optional<QList<SipAccount>> accounts;
    std::optional<QString> activeId;
    bool registered = false;
    bool activated = false;
};

// What an undo could not take back.
struct Remains {
    bool modeOn = false;
    bool registered = false;
    bool accounts = false;
    bool any() const { return modeOn || registered || accounts; }
};

// Undoes what the provisioning wrote, the last step first, each step on its own: a device left
// in kiosk mode behind a page that is gone would come up locked.
QCoro::Task<Remains> undo(Written written, KioskController controller, std::function<QCoro::Task<>()> unregisterAccount)
{
    Remains remains;
    if (written.activated) {
        try {
            co_await controller.exit();
        } catch (const std::exception &e) {
            DebugLogger::instance().log(QStringLiteral("kiosk-setup: 据え置きモードの切り替えを取り消せませんでした"),
                                        e);
            remains.modeOn = true;
        }
    }
    if (written.registered && unregisterAccount) {
        try {
            co_await unregisterAccount();
        } catch (const std::exception &e) {
            DebugLogger::instance().log(QStringLiteral("kiosk-setup: 据え置き端末の SIP 登録を解除できませんでした"),
                                        e);
            remains.registered = true;
        }
    }
    if (written.accounts) {
        try {
            co_await AccountRepository::saveAll(*written.accounts);
            co_await AccountRepository::saveActiveId(written.activeId);
            setupLog(QStringLiteral("元の SIP アカウントに戻しました"));
        } catch (const std::exception &e) {
            DebugLogger::instance().log(QStringLiteral("kiosk-setup: 元の SIP アカウントに戻せませんでした"), e);
            remains.accounts = true;
        }
    }
    co_return remains;
}

// The sentences that say what the undo left behind, one per line.
QString remainsText(const Remains &remains)
{
    QStringList lines;
    if (remains.modeOn) {
        lines << KioskQrScanLogic::modeLeftOnText;
    }
    if (remains.registered) {
        lines << KioskQrScanLogic::registrationLeftText;
    }
    if (remains.accounts) {
        lines << KioskQrScanLogic::accountsNotRestoredText;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// What one provisioning works with, taken from the page when it starts. The controller is a
// copy: it keeps nothing but its handle of the store, and the shell that owns the original may
// be gone before the provisioning has finished.
struct KioskQrScanLogic::Provisioning {
    KioskController controller;
    QString baseUrl;
    std::function<QCoro::Task<>(SipAccount account, QString userAgent)> registerAccount;
    std::function<QCoro::Task<>()> unregisterAccount;
    std::function<void(const QString &text)> tellStaff;
    QString userAgent;
};

KioskQrScanLogic::KioskQrScanLogic(KioskController *controller, std::function<void()> onActivated,
                                   Dependencies dependencies, QObject *parent)
    : QObject(parent), m_controller(controller), m_onActivated(std::move(onActivated)), m_deps(std::move(dependencies))
{
    if (!m_deps.hubBaseUrl) {
        m_deps.hubBaseUrl = [] { return HubRequest::baseUrl(); };
    }
    if (!m_deps.appVersion) {
        m_deps.appVersion = [] { return packageVersion(); };
    }
    if (!m_deps.registerAccount) {
        m_deps.registerAccount = [](SipAccount account, QString userAgent) {
            return registerSipAccount(SipClient(), std::move(account), std::move(userAgent));
        };
    }
    if (!m_deps.unregisterAccount) {
        m_deps.unregisterAccount = [] { return serializeRegistration([] { return SipClient().unregister(); }); };
    }
}

void KioskQrScanLogic::handleDetection(const QStringList &codes)
{
    if (m_busy) {
        return;
    }
    QString picked;
    for (const QString &code : codes) {
        if (!code.isEmpty()) {
            picked = code;
            break;
        }
    }
    if (picked.isEmpty()) {
        return;
    }
    m_busy = true;
    m_status = registeringText;
    emit changed();
    Provisioning run;
    run.controller = *m_controller;
    run.baseUrl = m_deps.hubBaseUrl();
    run.registerAccount = m_deps.registerAccount;
    run.unregisterAccount = m_deps.unregisterAccount;
    run.tellStaff = m_deps.tellStaff;
    run.userAgent = kioskSipUserAgent(m_deps.appVersion());
    QPointer<KioskQrScanLogic> self(this);
    fireAndForget(TASK_LABEL(KioskQrScanLogic::provision),
                  provisioningChain().run([self, run, picked] { return provision(self, run, picked); }));
}

void KioskQrScanLogic::pictureWithoutCode() { showPictureStatus(noCodeInPictureText); }

void KioskQrScanLogic::pictureNotRead() { showPictureStatus(picturesUnreadableText); }

void KioskQrScanLogic::showPictureStatus(const QString &text)
{
    if (m_busy) {
        return;
    }
    m_status = text;
    emit changed();
}

void KioskQrScanLogic::fail(const QString &text)
{
    m_busy = false;
    m_status = text;
    emit changed();
}

QCoro::Task<> KioskQrScanLogic::provision(QPointer<KioskQrScanLogic> self, Provisioning run, QString text)
{
    // Every step is awaited while the page lives: when it has gone once a step ends, the steps
    // after it do not start (ObjectGone) and what was written is undone. Nothing here touches the
    // page but through self.
    if (!self) {
        // The page went while an earlier provisioning was still being undone.
        co_return;
    }
    Written written;
    std::optional<QString> failure;
    bool undoing = false;
    bool pageLeft = false;
    try {
        const KioskEnterResult result =
            co_await whileAlive(self, run.controller.fetchFromScannedValue(run.baseUrl, text));
        switch (result.status) {
        case KioskEnterStatus::invalidQr:
            failure = invalidQrText;
            break;
        case KioskEnterStatus::alreadyRegistered:
            failure = alreadyRegisteredText;
            break;
        case KioskEnterStatus::failed:
            failure = failedText;
            break;
        case KioskEnterStatus::success: {
            const SipAccount account = *result.account;
            QList<SipAccount> previous = co_await whileAlive(self, AccountRepository::loadAll());
            const std::optional<QString> previousActive = co_await whileAlive(self, AccountRepository::loadActiveId());
            written.accounts = std::move(previous);
            written.activeId = previousActive;
            const QList<SipAccount> onlyKiosk{account};
            co_await whileAlive(self, AccountRepository::saveAll(onlyKiosk));
            co_await whileAlive(self, AccountRepository::saveActiveId(account.id()));
            written.registered = true;
            co_await whileAlive(self, run.registerAccount(account, run.userAgent));
            written.activated = true;
            co_await whileAlive(self, run.controller.activate(account.label(), result.pin));
            setupLog(QStringLiteral("据え置きモードを有効にしました"));
            break;
        }
        }
    } catch (const ObjectGone &) {
        // The page went away: the provisioning is dropped, and so is whatever it wrote.
        pageLeft = true;
        undoing = true;
    } catch (const std::exception &e) {
        // The error's text names no token, answer or password (the provisioning's own errors
        // are built that way); it is logged for the operator.
        DebugLogger::instance().log(QStringLiteral("kiosk-setup: 登録に失敗"), e);
        failure = networkFailedText;
        undoing = true;
    }
    Remains remains;
    if (undoing) {
        remains = co_await undo(std::move(written), run.controller, run.unregisterAccount);
    }
    if (pageLeft) {
        setupLog(remains.any() ? QStringLiteral("登録中に設定画面が閉じられたため取り消したが、元に戻せないものがある")
                               : QStringLiteral("登録中に設定画面が閉じられたため、登録を取り消しました"));
    }
    if (remains.modeOn) {
        // The next start shows the kiosk screen: it says why.
        KioskController::leaveStartNotice(startedLockedText);
    }
    if (!self) {
        // Nobody is left on the page: the window that showed it says what the device is left as.
        if (remains.any() && run.tellStaff) {
            run.tellStaff(pageLeftUndoFailedText + QLatin1Char('\n') + remainsText(remains));
        }
        co_return;
    }
    if (failure) {
        self->fail(remains.any() ? *failure + QLatin1Char('\n') + remainsText(remains) : *failure);
        co_return;
    }
    // Busy with "登録しています…" until the shell takes the page away.
    const auto activated = self->m_onActivated;
    if (activated) {
        activated();
    }
}
