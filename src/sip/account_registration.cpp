/*
 * Turns a stored SIP account into the settings and registration sent through a SipClient, and
 * decides which accounts may be used. Registration starts in registerSipAccount, which queues
 * registerNow on one shared chain; that step initializes the stack and then registers, both from
 * values derived from the same account copy. The other functions are stateless: they build the
 * User-Agent text, check login needs and pick the org account. The chain is the only state held
 * here.
 */
#include "sip/account_registration.h"

#include "core/brand/app_variant.h"
#include "core/log/debug_logger.h"
#include "core/log/log_line.h"
#include "platform/platform_info.h"

SerialQueue &registrationChain()
{
    // Built on the first call and shared by all later ones, so steps queued from different callers
    // line up behind each other.
    static SerialQueue chain;
    return chain;
}

// Case is ignored, and text other than TCP or TLS, empty included, counts as UDP: "tls" gives tls,
// "sctp" gives udp.
TransportType transportTypeFromText(const QString &transport)
{
    const QString upper = transport.toUpper();
    if (upper == QLatin1String("TCP")) {
        return TransportType::tcp;
    }
    if (upper == QLatin1String("TLS")) {
        return TransportType::tls;
    }
    return TransportType::udp;
}

SipConnectionParams deriveConnection(const SipAccount &account)
{
    SipConnectionParams p;
    p.host = account.serverHost();
    p.port = account.serverPortEffective();
    p.transport = transportTypeFromText(account.transport());
    p.username = account.authUsername();
    QString uri = account.sipUri();
    if (uri.startsWith(QLatin1String("sip:"))) {
        uri = uri.mid(4);
    }
    // "sip:100@pbx" has become "100@pbx", so at is 3 and the domain is "pbx". Without an "@" the
    // server host stands in; a URI ending in "@" gives an empty domain, not the host.
    const qsizetype at = uri.indexOf(QLatin1Char('@'));
    p.domain = at >= 0 ? uri.mid(at + 1) : p.host;
    return p;
}

QString mediaEncryptionPolicy(MediaEncryption encryption)
{
    switch (encryption) {
    case MediaEncryption::required:
        return QStringLiteral("mandatory");
    case MediaEncryption::none:
        return QStringLiteral("none");
    case MediaEncryption::autoMode:
        return QStringLiteral("optional");
    }
    // Reached only by a value outside the three enumerators.
    return QStringLiteral("optional");
}

SipStackSettings stackSettingsFor(const SipAccount &account, const QString &userAgent)
{
    const SipConnectionParams c = deriveConnection(account);
    SipStackSettings s;
    s.serverHost = c.host;
    s.serverPort = c.port;
    s.transport = c.transport;
    s.allowBadCert = account.allowBadCert();
    s.userAgent = userAgent;
    s.codecs = account.codecs();
    s.dtmfMode = valueName(account.dtmfMode());
    return s;
}

namespace {

// The parameters are taken by value so that they live in the coroutine frame across both awaits.
QCoro::Task<> registerNow(SipClient client, SipAccount account, QString userAgent)
{
    const SipConnectionParams c = deriveConnection(account);
    co_await client.initialize(stackSettingsFor(account, userAgent));
    SipRegistration r;
    r.username = c.username;
    r.password = account.password();
    r.domain = c.domain;
    r.displayName = account.displayName();
    r.keepAliveMethod = valueName(account.keepAliveMethod());
    r.keepAliveInterval = account.keepAliveInterval();
    // The agent applies the account's choice of media encryption to the calls through it;
    // without it a "required" setting would silently place unencrypted calls.
    r.mediaEncryption = mediaEncryptionPolicy(account.mediaEncryption());
    co_await client.registerActive(std::move(r));
}

} // namespace

QCoro::Task<> registerSipAccount(SipClient client, SipAccount account, QString userAgent)
{
    // A plain function on purpose: the queued step is a free coroutine with its own copies, never
    // a capturing coroutine lambda (GCC 12 mis-destroys those when built inside a co_await).
    return serializeRegistration(
        [client = std::move(client), account = std::move(account), userAgent = std::move(userAgent)]() {
            // The captures are const here, so registerNow receives copies and does not depend on
            // the closure once it has started.
            return registerNow(client, account, userAgent);
        });
}

QString sipUserAgent(const QString &platform, const std::optional<QString> &version)
{
    QString text = QStringLiteral("FernioSIP");
    // An empty version counts as none, which avoids a bare "/" after the name.
    if (version && !version->isEmpty()) {
        text += QLatin1Char('/') + *version;
    }
    return text + QStringLiteral(" (") + platform + QStringLiteral("; ") + AppVariant::currentName()
           + QStringLiteral(")");
}

QString applicationSipUserAgent()
{
    std::optional<QString> version;
    // A failed version lookup costs only the version part of the text. The platform word is read
    // outside the try, so an exception from it would reach the caller.
    try {
        version = PlatformInfo::packageInfo().version;
    } catch (...) {
        version.reset();
    }
    return sipUserAgent(PlatformInfo::platformWord(), version);
}

// Must agree with transportTypeFromText: text that falls back to UDP there needs no login here.
bool accountRequiresLogin(const QString &transport)
{
    const QString upper = transport.toUpper();
    return upper == QLatin1String("TCP") || upper == QLatin1String("TLS");
}

bool isAccountUsable(const SipAccount &account, bool signedIn)
{
    return signedIn || !accountRequiresLogin(account.transport());
}

// Depends on the flag alone, so a UDP account with it set gets the notice too.
std::optional<QString> badCertificateNotice(const SipAccount &account)
{
    if (!account.allowBadCert()) {
        return std::nullopt;
    }
    return QStringLiteral("TLS 証明書の検証を緩めています（このアカウントのみ）");
}

namespace {

constexpr LogLine selectLog{u"[account-select] "};

bool hostMatches(const SipAccount &account, const QString &hubHost)
{
    // The whole text is compared, ignoring case; a port in hubHost would not be stripped.
    return account.serverHost().toLower() == hubHost.toLower();
}

} // namespace

// Precedence: a single marked extension, then a host match, then a sole org account. Ambiguity
// yields none, with a log line, rather than a guess.
std::optional<SipAccount> selectHubOrgAccount(const QList<SipAccount> &accounts, const std::optional<QString> &hubHost)
{
    QList<SipAccount> orgs;
    for (const SipAccount &a : accounts) {
        if (a.origin() == AccountOrigin::org) {
            orgs.append(a);
        }
    }
    if (orgs.isEmpty()) {
        selectLog(QStringLiteral("selectHubOrgAccount → null (no org accounts among ")
                  + QString::number(accounts.size()) + QStringLiteral(")"));
        return std::nullopt;
    }
    QList<SipAccount> marked;
    for (const SipAccount &a : orgs) {
        if (a.isPbxExtension()) {
            marked.append(a);
        }
    }
    const bool haveHost = hubHost && !hubHost->isEmpty();
    // A sole marked account wins even when hubHost names another server.
    if (marked.size() == 1) {
        return marked.first();
    }
    // With several marked, the first host match in list order wins; unmarked org accounts are not
    // considered.
    if (marked.size() >= 2) {
        if (haveHost) {
            for (const SipAccount &a : marked) {
                if (hostMatches(a, *hubHost)) {
                    return a;
                }
            }
        }
        selectLog(QStringLiteral("selectHubOrgAccount → null (own extensions=") + QString::number(marked.size())
                  + QStringLiteral(" but no hubHost match; hubHost=") + hubHost.value_or(QStringLiteral("null"))
                  + QStringLiteral(")"));
        return std::nullopt;
    }
    // A given host must match: even a single org account is refused if its host differs. Only
    // without a host does the sole-account rule below apply.
    if (haveHost) {
        for (const SipAccount &a : orgs) {
            if (hostMatches(a, *hubHost)) {
                return a;
            }
        }
        selectLog(QStringLiteral("selectHubOrgAccount → null (no isPbxExtension; hubHost=") + *hubHost
                  + QStringLiteral(" not found among ") + QString::number(orgs.size())
                  + QStringLiteral(" org accounts)"));
        return std::nullopt;
    }
    if (orgs.size() == 1) {
        return orgs.first();
    }
    selectLog(QStringLiteral("selectHubOrgAccount → null (no isPbxExtension, no hubHost, orgs=")
              + QString::number(orgs.size()) + QStringLiteral(" ambiguous)"));
    return std::nullopt;
}
