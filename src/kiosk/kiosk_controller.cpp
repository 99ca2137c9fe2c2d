/*
 * Keeps kiosk mode as a few values in the secure store and fetches what a kiosk needs from the
 * hub. fetchFromScannedValue takes the token out of the scanned text, gets the device identity,
 * asks the hub and hands account and PIN back; the caller then passes label and PIN to activate.
 * activate writes the switch last and exit removes it first, so the PIN is in place before the
 * switch and outlives it. Both then drop the start notice, which lives in the preferences.
 */
#include "kiosk/kiosk_controller.h"

#include "base/enum_names.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "kiosk/kiosk_credentials.h"
#include "kiosk/kiosk_provisioning_api.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"

#include <QRegularExpression>

namespace {

const EnumNames<KioskEnterStatus> statusNames("KioskEnterStatus",
                                              {{KioskEnterStatus::success, "success"},
                                               {KioskEnterStatus::invalidQr, "invalidQr"},
                                               {KioskEnterStatus::alreadyRegistered, "alreadyRegistered"},
                                               {KioskEnterStatus::failed, "failed"}});

constexpr LogLine kioskLog{u"kiosk: "};

KioskEnterResult resultOf(KioskEnterStatus status)
{
    KioskEnterResult result;
    result.status = status;
    return result;
}

} // namespace

QString textForm(KioskEnterStatus status) { return statusNames.textForm(status); }

// Built on the first call and kept until the program ends, so callers may hold the reference; the
// next two work alike.
const KioskEnterResult &KioskEnterResult::invalidQr()
{
    static const KioskEnterResult result = resultOf(KioskEnterStatus::invalidQr);
    return result;
}

const KioskEnterResult &KioskEnterResult::alreadyRegistered()
{
    static const KioskEnterResult result = resultOf(KioskEnterStatus::alreadyRegistered);
    return result;
}

const KioskEnterResult &KioskEnterResult::failed()
{
    static const KioskEnterResult result = resultOf(KioskEnterStatus::failed);
    return result;
}

KioskController::KioskController(KioskIdentity identity) : m_identity(identity) {}

QCoro::Task<bool> KioskController::isActive() const
{
    const auto value = co_await SecureStore::instance().read(activeKey);
    co_return value.has_value() && *value == QLatin1String("1");
}

QCoro::Task<> KioskController::activate(QString label, QString pin)
{
    auto &store = SecureStore::instance();
    // The error is carried out of the handler because co_await is not allowed inside a catch
    // block, and the cleanup below has to await the store.
    std::exception_ptr error;
    try {
        co_await store.writeDurably(pinKey, pin);
        co_await store.writeDurably(labelKey, label);
        co_await store.writeDurably(activeKey, QStringLiteral("1"));
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        // The mode is on because it was asked for: a notice of one left on is no longer true.
        forgetStartNotice();
        co_return;
    }
    kioskLog(QStringLiteral("据え置きモードを有効にできませんでした（切り替えを取り消す）"));
    // The switch may or may not have reached the store; it must not stay behind.
    co_await store.remove(activeKey);
    std::rethrow_exception(error);
}

QCoro::Task<bool> KioskController::hasPin() const
{
    // activate stores the PIN even when it is empty, so presence alone does not mean that there is
    // one.
    const auto pin = co_await SecureStore::instance().read(pinKey);
    co_return pin.has_value() && !pin->isEmpty();
}

bool KioskController::constantTimeEquals(const QString &a, const QString &b)
{
    const qsizetype n = std::max(a.size(), b.size());
    // Unequal lengths count as a difference from the start: missing characters are read as 0
    // below, so a text and the same text with a trailing NUL would otherwise be equal. For "12"
    // and "123" diff starts at 1 and the last pair makes it 0x33: false.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned x = i < a.size() ? a.at(i).unicode() : 0u;
        const unsigned y = i < b.size() ? b.at(i).unicode() : 0u;
        // OR keeps a difference once found; leaving the loop early would tell by its duration how
        // many leading characters match.
        diff |= x ^ y;
    }
    return diff == 0;
}

QCoro::Task<bool> KioskController::verifyPin(QString input) const
{
    const auto stored = co_await SecureStore::instance().read(pinKey);
    if (!stored || stored->isEmpty()) {
        co_return true;
    }
    co_return constantTimeEquals(*stored, input.trimmed());
}

QCoro::Task<> KioskController::exit()
{
    auto &store = SecureStore::instance();
    // The switch goes first: with the PIN gone and the mode still on, verifyPin would accept any
    // input. A throw here skips the rest.
    co_await store.removeDurably(activeKey);
    // The mode is off: a notice of one left on is no longer true.
    forgetStartNotice();
    co_await store.remove(pinKey);
    co_await store.remove(labelKey);
}

// Errors are logged and dropped because both callers have already changed the mode: a throw would
// make activate report a failure with the mode on, and make exit skip the PIN and the label.
void KioskController::forgetStartNotice()
{
    try {
        Preferences::instance().remove(startNoticeKey);
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("kiosk: 次回の起動時に伝える文を消せませんでした"), e);
    }
}

void KioskController::leaveStartNotice(const QString &text)
{
    try {
        Preferences::instance().setString(startNoticeKey, text);
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("kiosk: 次回の起動時に伝える文を保存できませんでした"), e);
    }
}

std::optional<QString> KioskController::takeStartNotice()
{
    try {
        auto &preferences = Preferences::instance();
        std::optional<QString> text = preferences.getString(startNoticeKey);
        // An empty text is removed too, but reported as none. When the removal throws, the handler
        // returns none although a text was read.
        if (text) {
            preferences.remove(startNoticeKey);
        }
        if (text && text->isEmpty()) {
            text.reset();
        }
        return text;
    } catch (const std::exception &e) {
        DebugLogger::instance().log(QStringLiteral("kiosk: 前回の起動から伝える文を読めませんでした"), e);
        return std::nullopt;
    }
}

std::optional<QString> KioskController::parseToken(const QString &text)
{
    // Found anywhere in the text and with no minimum length: "/provisioning/abc-1/x" gives
    // "abc-1". Both patterns admit only characters that need no escaping in the request path.
    static const QRegularExpression inPath(QStringLiteral("/provisioning/([A-Za-z0-9_-]+)"));
    static const QRegularExpression bare(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{16,}")));
    const QString trimmed = text.trimmed();
    if (const auto match = inPath.match(trimmed); match.hasMatch()) {
        return match.captured(1);
    }
    if (bare.match(trimmed).hasMatch()) {
        return trimmed;
    }
    return std::nullopt;
}

QCoro::Task<KioskEnterResult> KioskController::fetchFromScannedValue(QString hubBaseUrl, QString scannedText)
{
    const auto token = parseToken(scannedText);
    if (!token) {
        kioskLog(QStringLiteral("QR にトークンがありません ") + textForm(KioskEnterStatus::invalidQr));
        co_return KioskEnterResult::invalidQr();
    }
    // Asked for after the token check, because the first call creates and stores an identity.
    const QString uid = co_await m_identity.deviceUid();
    const KioskProvisioningApi api(hubBaseUrl);
    const KioskCredentialsResult answer = co_await api.fetchCredentials(uid, *token);
    kioskLog(QStringLiteral("登録情報の応答 status=") + QString::number(answer.status));
    if (answer.status == 409) {
        kioskLog(textForm(KioskEnterStatus::alreadyRegistered));
        co_return KioskEnterResult::alreadyRegistered();
    }
    // A 200 whose JSON is not an object arrives as status 500 and ends here.
    if (answer.status != 200 || !answer.object) {
        kioskLog(textForm(KioskEnterStatus::failed));
        co_return KioskEnterResult::failed();
    }
    const nlohmann::ordered_json &object = *answer.object;
    QString label = kioskCredentialText(object, QStringLiteral("label")).value_or(QString());
    if (label.isEmpty()) {
        label = defaultLabel;
    }
    KioskEnterResult result;
    result.status = KioskEnterStatus::success;
    result.account = sipAccountFromKioskCredentials(object, label);
    result.pin = kioskCredentialText(object, QStringLiteral("kiosk_pin")).value_or(QString());
    kioskLog(textForm(KioskEnterStatus::success));
    co_return result;
}
