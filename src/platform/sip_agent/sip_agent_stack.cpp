#include "platform/sip_agent/sip_agent_stack.h"

#include "platform/sip_agent/sip_agent_events.h"
#include "platform/sip_agent/sip_datagram_filter.h"
#include "platform/sip_agent/sip_invite_retransmissions.h"
#include "platform/sip_agent/sip_stream_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <belle-sip/belle-sip.h>
#include <linphone/core.h>

// The stack's main loop is not offered by the library's public interface; these two functions
// of liblinphone's own (exported) interface lead to it.
extern "C" {
void *linphone_core_get_sal(LinphoneCore *core);
belle_sip_stack_t *sal_get_stack_impl(void *sal);
// Takes ZRTP out of what the core supports, as in a build of the library without it: every call
// then leaves ZRTP out of its supported encryptions (exported, declared in the library's private
// header only).
void linphone_core_set_zrtp_not_available_simulation(LinphoneCore *core, bool_t enabled);
}

// The stack's signalling layer adds one listening point with this (exported) member of its own;
// applying the transports through the core takes down every listening point first.
enum SalTransport { SalTransportUDP = LinphoneTransportUdp };
namespace LinphonePrivate {
class Sal {
public:
    int setListenPort(const std::string &address, int port, SalTransport transport, bool tunneled);
};
} // namespace LinphonePrivate

#include <list>
#include <set>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

std::string utf8(const QString &text) { return text.toStdString(); }
QString qs(const std::string &text) { return QString::fromStdString(text); }

[[noreturn]] void refuse(const QString &code, const QString &message) { throw NativeChannelError(code, message); }

QString systemCaBundle()
{
    for (const char *p :
         {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/cert.pem"}) {
        if (QFileInfo::exists(QString::fromLatin1(p))) {
            return QString::fromLatin1(p);
        }
    }
    return {};
}

// Calls beyond this are refused by the stack itself. The agent keeps one current call and
// declines a second caller with busy; the headroom covers a call the far end starts by a
// transfer while the transferred call is still ending, and a caller being declined.
constexpr int maxCalls = 4;

// An incoming call that is neither answered nor declined ends after this long, as a desk phone
// stops ringing; the caller hears a final answer instead of ringing for ever.
constexpr int incomingTimeoutSeconds = 120;

// The stack binds its SIP UDP socket with SO_REUSEADDR. On Linux another socket with that flag,
// of any program, may then bind the same address and port (the kernel even hands the port out for
// a bind to port 0), and the socket bound last receives every datagram: the agent would no longer
// hear the answers to its requests. Dropping the flag once the socket is bound keeps the port the
// agent's own: later binds to it are refused.
void keepUdpPortExclusive(int port)
{
    if (port <= 0) {
        return;
    }
    DIR *fds = opendir("/proc/self/fd");
    if (!fds) {
        return;
    }
    while (const dirent *entry = readdir(fds)) {
        bool isNumber = false;
        const int fd = QByteArray(entry->d_name).toInt(&isNumber);
        if (!isNumber || fd == dirfd(fds)) {
            continue;
        }
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM) {
            continue;
        }
        sockaddr_storage address{};
        socklen_t addressLength = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &addressLength) != 0) {
            continue;
        }
        int bound = 0;
        if (address.ss_family == AF_INET) {
            bound = ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
        } else if (address.ss_family == AF_INET6) {
            bound = ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
        }
        if (bound == port) {
            const int off = 0;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &off, sizeof off);
        }
    }
    closedir(fds);
}

} // namespace

SipAgentStack::SipAgentStack(const LinphoneSipAgent::Options &options, QString folder, SipAgentEvents &events,
                             std::shared_ptr<linphone::CoreListener> listener)
    : m_options(options), m_folder(std::move(folder)), m_events(events), m_listener(std::move(listener)),
      m_sound(options, m_folder, events)
{}

SipAgentStack::~SipAgentStack() { destroy(); }

void SipAgentStack::require(const QString &method) const
{
    if (!m_initialized) {
        refuse(QStringLiteral("NOT_INITIALIZED"), method + QStringLiteral(": SIP stack is not initialized"));
    }
}

void SipAgentStack::initialize(const SipStackSettings &settings)
{
    m_settings = settings;
    m_initialized = true;
    if (m_started) {
        applySettings();
    }
}

void SipAgentStack::createCore()
{
    QDir().mkpath(m_folder);
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    auto factory = linphone::Factory::get();
    const std::string dir = utf8(m_folder) + "/";
    factory->setConfigDir(dir);
    factory->setDataDir(dir);
    factory->setDownloadDir(dir);
    // The media plugins come from an empty folder of the agent's own. The agent makes no video,
    // and the one plugin the system installs is a video display built on Qt 5: loaded, it brings
    // Qt 5 into the agent, and its inline Qt functions bind to the Qt 6 ones that a build of
    // shared libraries exports.
    const QString plugins = m_folder + QStringLiteral("/media-plugins");
    QDir().mkpath(plugins);
    factory->setMspluginsDir(utf8(plugins) + "/");

    // The configuration stays in memory: liblinphone would otherwise write account passwords
    // into its configuration file in the clear.
    auto config = factory->createConfigFromString("");
    if (!m_options.bindAddress.isEmpty()) {
        config->setString("sip", "bind_address", utf8(m_options.bindAddress));
        config->setString("rtp", "bind_address", utf8(m_options.bindAddress));
    }
    config->setInt("sip", "keepalive_period", m_keepAliveSeconds * 1000);
    config->setInt("sip", "sip_random_port", 0);
    m_sound.configure(*config);
    config->setInt("rtp", "nortp_timeout", m_options.noAudioTimeoutSeconds);
    config->setInt("video", "capture", 0);
    config->setInt("video", "display", 0);
    config->setInt("video", "automatically_initiate", 0);
    config->setInt("video", "automatically_accept", 0);
    config->setInt("misc", "max_calls", maxCalls);
    // The same instance in every run of the agent (empty: the stack makes one up).
    config->setString("misc", "uuid", utf8(m_options.instanceId));
    config->setInt("app", "auto_download_incoming_files_max_size", -1);
    // The stack's own network monitor opens two sockets every five seconds to learn the local
    // address, waking an idle agent for it; the agent watches address changes itself
    // (SipAgentAddressWatch), the application the loss and return of the network.
    config->setInt("sip", "auto_net_state_mon", 0);
    // No main database: the agent keeps no chat rooms, conferences or messages in the stack, and
    // creating or opening it was most of the stack's start (the first registration waited on it).
    // "null" is the library's own word for "none".
    config->setString("storage", "uri", "null");
    // No ZRTP cache either: calls are plain or SRTP, and opening the cache committed a disk
    // transaction (three fsync) in front of the first INVITE.
    config->setString("storage", "zrtp_secrets_db_uri", "null");
    // No call history in the stack: the application keeps its own, and the agent needs only the
    // live call. Left on, the stack keeps every ended call in a list that only grows and in a file
    // it reads whole at each start (with 60,000 calls, for longer than the supervisor waits for
    // the first registration). "null" opens no file; a size of 0 makes the stack drop each entry
    // as soon as it adds it.
    config->setString("storage", "call_logs_db_uri", "null");
    config->setInt("misc", "history_max_size", 0);
    removeOldCallHistory();

    // An answered call leaves no timer behind that wakes the agent until its transactions end.
    SipInviteRetransmissions::stopAtFirstAnswer();
    m_core = factory->createCoreWithConfig(config, nullptr);
    ++m_stacksCreated;
    m_core->enableAutoIterate(false);
    // No ZRTP: calls are plain or SRTP. Supported, every call's audio stream made a ZRTP context
    // (its random generator seeded from the system) in front of the INVITE, for a handshake the
    // agent never takes part in: a far end asking for ZRTP gets plain audio or SRTP, as the
    // account's policy says.
    linphone_core_set_zrtp_not_available_simulation(m_core->cPtr(), TRUE);
    m_sound.install(*m_core);
    m_core->addListener(m_listener);
    // No messaging: an incoming MESSAGE is answered 501 and never reaches the stack's chat, which
    // would look it up in the main database the agent does not open.
    m_core->disableChat(linphone::Reason::NotImplemented);
    m_core->setUserCertificatesPath(utf8(m_folder));
    m_started = false;
}

// The file of the call history that agents before this one kept.
void SipAgentStack::removeOldCallHistory()
{
    const QString history = m_folder + QStringLiteral("/call-history.db");
    if (QFile::exists(history)) {
        const bool removed = QFile::remove(history);
        QFile::remove(history + QStringLiteral("-journal"));
        m_events.log(
            removed ? QStringLiteral("SIP: 使われていない通話履歴ファイル call-history.db を削除しました")
                    : QStringLiteral("SIP: 使われていない通話履歴ファイル call-history.db を削除できませんでした"));
    }
}

int SipAgentStack::callLogCount() const
{
    return m_core ? static_cast<int>(bctbx_list_size(linphone_core_get_call_logs(m_core->cPtr()))) : 0;
}

void SipAgentStack::ensureStarted(int keepAliveSeconds, bool verify, const QString &who)
{
    if (m_started) {
        if (keepAliveSeconds > 0 && keepAliveSeconds != m_keepAliveSeconds) {
            m_events.log(QStringLiteral("キープアライブ: ") + who + QStringLiteral("の間隔 ")
                         + QString::number(keepAliveSeconds)
                         + QStringLiteral(" 秒は TCP / TLS の接続には使われません（SIP スタック全体で ")
                         + QString::number(m_keepAliveSeconds) + QStringLiteral(" 秒、") + m_keepAliveDecidedBy
                         + QStringLiteral("の設定。SIP スタックを作り直すと反映されます）"));
        }
        return;
    }
    // The stack reads the period only when the core is created (it ignores a later change of
    // the setting), so the core is created here, by the registration that starts the stack.
    if (keepAliveSeconds > 0) {
        m_keepAliveSeconds = keepAliveSeconds;
        m_keepAliveDecidedBy = who;
        m_events.log(QStringLiteral("キープアライブ: TCP / TLS の接続では SIP スタック全体で ")
                     + QString::number(m_keepAliveSeconds) + QStringLiteral(" 秒ごと（スタックを開始した") + who
                     + QStringLiteral("の設定）"));
    }
    if (m_core && m_core->getConfig()->getInt("sip", "keepalive_period", 0) != m_keepAliveSeconds * 1000) {
        // Made for another period by a start that failed.
        releaseCore();
    }
    if (!m_core) {
        createCore();
    }

    m_udpWanted = m_udpWanted || m_settings.transport == TransportType::udp;
    applyTransports();
    m_core->setAudioPort(-1);
    m_core->setVideoPort(-1);
    m_core->enableVideoCapture(false);
    m_core->enableVideoDisplay(false);
    m_core->setIncTimeout(incomingTimeoutSeconds);
    m_core->setInCallTimeout(0);
    m_core->setSipTransportTimeout(15000);
    linphone_core_set_ring(m_core->cPtr(), nullptr);
    const QString ca = m_options.rootCaPath.isEmpty() ? systemCaBundle() : m_options.rootCaPath;
    if (!ca.isEmpty()) {
        m_core->setRootCa(utf8(ca));
    }
    m_verifying = verify;
    m_core->verifyServerCertificates(verify);
    m_core->verifyServerCn(verify);
    m_sound.choose(*m_core);

    if (m_core->start() != linphone::Status(0)) {
        refuse(QStringLiteral("START_FAILED"), QStringLiteral("the SIP stack could not start"));
    }
    m_started = true;
    SipStreamGuard::watch(refusalReport());
    // Without the stack's own monitor nothing else says the network is there; the agent's
    // address watch says when it goes or changes.
    m_core->setNetworkReachable(true);
    keepSipPortExclusive();
    applySettings();
}

// The stack listens only where an account needs it: on UDP (a random port) once an account uses
// UDP, and never for TCP or TLS: a registered account takes its requests over the connection it
// registered on (and TLS has no server certificate to listen with). -2: the transport is there
// to connect out, bound to no port; 0: it is not there.
void SipAgentStack::applyTransports()
{
    auto transports = linphone::Factory::get()->createTransports();
    transports->setUdpPort(m_udpWanted ? -1 : 0);
    transports->setTcpPort(-2);
    transports->setTlsPort(-2);
    m_core->setTransports(transports);
    m_udpBound = m_udpWanted;
}

void SipAgentStack::useTransport(TransportType transport)
{
    if (transport != TransportType::udp || m_udpWanted) {
        return;
    }
    m_udpWanted = true;
    if (isStarted() && !m_udpBound) {
        // Only UDP is added: applied anew, the transports would take down the TCP and TLS
        // listening points, and with them their connections (a registration's, a call's).
        m_events.log(QStringLiteral("SIP: UDP を使うアカウントがあるため、UDP のポートを開きます"));
        const std::string address = m_core->getConfig()->getString(
            "sip", "bind_address", m_core->ipv6Enabled() ? std::string("::0") : std::string("0.0.0.0"));
        auto *sal = static_cast<LinphonePrivate::Sal *>(linphone_core_get_sal(m_core->cPtr()));
        if (sal->setListenPort(address, -1, SalTransportUDP, false) != 0) {
            m_events.log(QStringLiteral("SIP: UDP のポートを開けませんでした"));
            return;
        }
        m_udpBound = true;
        keepSipPortExclusive();
    }
}

void SipAgentStack::keepSipPortExclusive()
{
    const auto used = m_core->getTransportsUsed();
    const int port = used ? used->getUdpPort() : 0;
    keepUdpPortExclusive(port);
    if (port != m_guardedPort) {
        SipReceiveGuard::unwatch(m_guardedPort);
        m_guardedPort = port;
        SipReceiveGuard::watch(port, refusalReport(), m_receiveTap);
    }
}

void SipAgentStack::setReceiveTap(SipReceiveGuard::Tap tap)
{
    m_receiveTap = std::move(tap);
    if (m_guardedPort > 0) {
        SipReceiveGuard::watch(m_guardedPort, refusalReport(), m_receiveTap);
    }
}

// Called on the stack's thread, inside its turn.
std::function<void(const QString &)> SipAgentStack::refusalReport()
{
    return [this](const QString &line) {
        m_events.log(line);
        if (m_activity) {
            m_activity();
        }
    };
}

// One setting of the whole stack: it sends its double CRLF on every connection, UDP included.
void SipAgentStack::enableKeepAlive(bool on)
{
    if (isStarted() && m_core->keepAliveEnabled() != on) {
        m_core->enableKeepAlive(on);
    }
}

void SipAgentStack::requireAudio(const QString &what) { m_sound.require(*m_core, what); }

void SipAgentStack::warmUpAudio(const QString &what) { m_sound.warmUp(*m_core, what); }

bool SipAgentStack::takeAudioLoss() { return m_core && m_sound.takeAudioLoss(); }

void SipAgentStack::applySettings()
{
    const QString ua = m_settings.userAgent;
    const int slash = ua.indexOf(QLatin1Char('/'));
    // The User-Agent header carries the text exactly as given.
    if (slash > 0) {
        linphone_core_set_user_agent(m_core->cPtr(), ua.left(slash).toUtf8().constData(),
                                     ua.mid(slash + 1).toUtf8().constData());
    } else {
        linphone_core_set_user_agent(m_core->cPtr(), ua.toUtf8().constData(), nullptr);
    }
    applyCodecs();
    applyDtmf();
}

void SipAgentStack::applyMediaEncryption(const QString &policy)
{
    if (!isStarted()) {
        return;
    }
    const QString &enc = policy;
    if (enc == QLatin1String("none")) {
        m_core->setMediaEncryption(linphone::MediaEncryption::None);
        m_core->setMediaEncryptionMandatory(false);
    } else {
        m_core->setMediaEncryption(linphone::MediaEncryption::SRTP);
        m_core->setMediaEncryptionMandatory(enc == QLatin1String("mandatory"));
    }
}

void SipAgentStack::applyCodecs()
{
    auto available = m_core->getAudioPayloadTypes();
    if (m_settings.codecs.isEmpty()) {
        return;
    }
    std::list<std::shared_ptr<linphone::PayloadType>> ordered;
    std::set<linphone::PayloadType *> used;
    for (const QString &id : m_settings.codecs) {
        const QStringList parts = id.split(QLatin1Char('/'));
        const QString mime = parts.value(0);
        bool rateOk = false;
        const int rate = parts.value(1).toInt(&rateOk);
        std::shared_ptr<linphone::PayloadType> found;
        for (const auto &pt : available) {
            if (used.count(pt.get())) {
                continue;
            }
            if (qs(pt->getMimeType()).compare(mime, Qt::CaseInsensitive) == 0 && (!rateOk || pt->getClockRate() == rate)
                && pt->isUsable()) {
                found = pt;
                break;
            }
        }
        if (!found) {
            m_events.log(QStringLiteral("codec ") + id
                         + QStringLiteral(" is not available in this SIP stack: skipped"));
            continue;
        }
        used.insert(found.get());
        found->enable(true);
        ordered.push_back(found);
    }
    if (ordered.empty()) {
        m_events.log(QStringLiteral("codecs: none of the listed codecs is available: the stack's defaults stay"));
        return;
    }
    for (const auto &pt : available) {
        if (!used.count(pt.get())) {
            pt->enable(false);
            ordered.push_back(pt);
        }
    }
    m_core->setAudioPayloadTypes(ordered);
}

// Set after start(): start() resets both DTMF choices.
void SipAgentStack::applyDtmf()
{
    const QString &mode = m_settings.dtmfMode;
    if (mode == QLatin1String("sipInfo")) {
        m_core->setUseRfc2833ForDtmf(false);
        m_core->setUseInfoForDtmf(true);
    } else {
        // "auto" and "rfc2833": RTP events, with in-band tones where the peer has no
        // telephone-event. In-band alone is not offered by this stack.
        if (mode == QLatin1String("inband")) {
            m_events.log(QStringLiteral("DTMF: in-band only is not available: RFC 2833 with in-band fallback is used"));
        }
        m_core->setUseInfoForDtmf(false);
        m_core->setUseRfc2833ForDtmf(true);
    }
}

void SipAgentStack::setVerification(bool verify, bool reconnect)
{
    if (!isStarted() || verify == m_verifying) {
        return;
    }
    m_verifying = verify;
    m_core->verifyServerCertificates(verify);
    m_core->verifyServerCn(verify);
    if (verify) {
        m_events.log(QStringLiteral("TLS: server certificates are verified for every account"));
        if (reconnect) {
            m_core->setSipNetworkReachable(false);
            m_core->setSipNetworkReachable(true);
        }
    } else {
        m_events.log(
            QStringLiteral("TLS: server certificates are NOT verified (every TLS account allows a bad certificate)"));
    }
}

void SipAgentStack::setNetworkReachable(bool reachable)
{
    if (!isStarted()) {
        return;
    }
    m_events.log(reachable
                     ? QStringLiteral("ネットワーク: 外部に届くアドレスがあります。SIP を接続し直します")
                     : QStringLiteral("ネットワーク: アドレスが変わったか、なくなりました。SIP の接続を切ります"));
    m_core->setNetworkReachable(reachable);
    // The stack may bind its SIP sockets anew when the network comes back.
    if (reachable) {
        keepSipPortExclusive();
    }
}

void SipAgentStack::terminateAllCalls()
{
    if (isStarted()) {
        m_core->terminateAllCalls();
    }
}

void SipAgentStack::destroy()
{
    m_initialized = false;
    releaseCore();
}

void SipAgentStack::releaseCore()
{
    if (!m_core) {
        return;
    }
    m_core->clearAllAuthInfo();
    m_core->removeListener(m_listener);
    if (m_started) {
        m_core->stop();
    }
    m_core.reset();
    // Only once the stack has stopped: what it reads while it stops is guarded too.
    SipReceiveGuard::unwatch(std::exchange(m_guardedPort, 0));
    SipStreamGuard::unwatch();
    m_started = false;
    m_udpWanted = false;
    m_udpBound = false;
}

belle_sip_main_loop *SipAgentStack::mainLoop() const
{
    if (!isStarted()) {
        return nullptr;
    }
    void *sal = linphone_core_get_sal(m_core->cPtr());
    belle_sip_stack_t *stack = sal ? sal_get_stack_impl(sal) : nullptr;
    return stack ? belle_sip_stack_get_main_loop(stack) : nullptr;
}

void SipAgentStack::iterate()
{
    if (isStarted()) {
        m_core->iterate();
    }
}
