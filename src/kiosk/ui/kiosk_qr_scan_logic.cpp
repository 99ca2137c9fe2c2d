#include "kiosk/ui/kiosk_qr_scan_logic.h"

#include "base/task_util.h"
#include "core/brand/brand.h"
#include "core/log/debug_logger.h"
#include "kiosk/kiosk_controller.h"
#include "kiosk/kiosk_credentials.h"
#include "platform/platform_info.h"
#include "sip/account_registration.h"
#include "sip/account_repository.h"

namespace {

void log(const QString &line) { DebugLogger::instance().log(QStringLiteral("kiosk-setup: ") + line); }

QString packageVersion()
{
    try {
        return PlatformInfo::packageInfo().version;
    } catch (...) {
        return {};
    }
}

// What the device held before the kiosk's account replaced it.
struct SavedAccounts {
    QList<SipAccount> accounts;
    std::optional<QString> activeId;
};

QCoro::Task<> restore(SavedAccounts saved)
{
    try {
        co_await AccountRepository::saveAll(saved.accounts);
        co_await AccountRepository::saveActiveId(saved.activeId);
        log(QStringLiteral("登録に失敗したため元の SIP アカウントに戻しました"));
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("kiosk-setup: 元の SIP アカウントに戻せませんでした"), e);
    }
}

} // namespace

KioskQrScanLogic::KioskQrScanLogic(KioskController *controller, std::function<void()> onActivated,
                                   Dependencies dependencies, QObject *parent)
    : QObject(parent), m_controller(controller), m_onActivated(std::move(onActivated)), m_deps(std::move(dependencies))
{
    if (!m_deps.hubBaseUrl) {
        m_deps.hubBaseUrl = [] { return Brand::hubBaseUrl(); };
    }
    if (!m_deps.appVersion) {
        m_deps.appVersion = [] { return packageVersion(); };
    }
    if (!m_deps.registerAccount) {
        m_deps.registerAccount = [](SipAccount account, QString userAgent) {
            return registerSipAccount(SipClient(), std::move(account), std::move(userAgent));
        };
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
    fireAndForget(TASK_LABEL(KioskQrScanLogic::provision), provision(picked));
}

void KioskQrScanLogic::fail(const QString &text)
{
    m_busy = false;
    m_status = text;
    emit changed();
}

QCoro::Task<> KioskQrScanLogic::provision(QString text)
{
    // The provisioning goes on to the end (or rolls back) when the page goes away meanwhile: only
    // the page's own state is guarded, once at the end.
    QPointer<KioskQrScanLogic> self(this);
    KioskController *controller = m_controller;
    const QString baseUrl = m_deps.hubBaseUrl();
    const auto registerAccount = m_deps.registerAccount;
    const QString userAgent = kioskSipUserAgent(m_deps.appVersion());

    std::optional<SavedAccounts> replaced;
    bool failed = false;
    std::optional<QString> failure;
    try {
        const KioskEnterResult result = co_await controller->fetchFromScannedValue(baseUrl, text);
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
            SavedAccounts saved;
            saved.accounts = co_await AccountRepository::loadAll();
            saved.activeId = co_await AccountRepository::loadActiveId();
            replaced = saved;
            const QList<SipAccount> onlyKiosk{account};
            co_await AccountRepository::saveAll(onlyKiosk);
            co_await AccountRepository::saveActiveId(account.id());
            co_await registerAccount(account, userAgent);
            co_await controller->activate(account.label(), result.pin);
            replaced.reset();
            log(QStringLiteral("据え置きモードを有効にしました"));
            break;
        }
        }
    } catch (const std::exception &e) {
        // The error's text names no token, answer or password (the provisioning's own errors
        // are built that way); it is logged for the operator.
        DebugLogger::instance().log(QStringLiteral("kiosk-setup: 登録に失敗"), e);
        failed = true;
    }
    if (failed) {
        if (replaced) {
            co_await restore(*replaced);
        }
        failure = networkFailedText;
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        fail(*failure);
        co_return;
    }
    // Busy with "登録しています…" until the shell takes the page away.
    const auto activated = m_onActivated;
    if (activated) {
        activated();
    }
}
