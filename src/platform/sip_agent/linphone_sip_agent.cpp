#include "platform/sip_agent/linphone_sip_agent.h"

#include "base/one_shot.h"
#include "base/serial_queue.h"
#include "platform/sip_agent/sip_agent_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <linphone++/linphone.hh>
#include <linphone/core.h>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <map>
#include <set>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

std::string utf8(const QString &text) { return text.toStdString(); }
QString qs(const std::string &text) { return QString::fromStdString(text); }

[[noreturn]] void refuse(const QString &code, const QString &message) { throw NativeChannelError(code, message); }

// ---- argument maps ----------------------------------------------------------------------

class Args {
public:
    Args(const QString &method, const std::optional<QVariantMap> &map) : m_method(method), m_map(map) {}

    const QVariantMap &map() const
    {
        if (!m_map) {
            refuse(QStringLiteral("INVALID_ARGUMENTS"), m_method + QStringLiteral(": arguments missing"));
        }
        return *m_map;
    }
    bool has(const QString &key) const { return m_map && m_map->contains(key) && !m_map->value(key).isNull(); }

    QString text(const QString &key) const
    {
        const QVariant v = map().value(key);
        if (v.typeId() != QMetaType::QString) {
            badKey(key, QStringLiteral("text"));
        }
        const QString s = v.toString();
        // No control characters: every text may end up in a SIP header line.
        for (const QChar c : s) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
                badKey(key, QStringLiteral("text without control characters"));
            }
        }
        return s;
    }
    QString optionalText(const QString &key, const QString &fallback) const { return has(key) ? text(key) : fallback; }
    qint64 integer(const QString &key) const
    {
        const QVariant v = map().value(key);
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return v.toLongLong();
        case QMetaType::Double: {
            const double d = v.toDouble();
            if (d == static_cast<double>(static_cast<qint64>(d))) {
                return static_cast<qint64>(d);
            }
            break;
        }
        default:
            break;
        }
        badKey(key, QStringLiteral("integer"));
    }
    bool boolean(const QString &key) const
    {
        const QVariant v = map().value(key);
        if (v.typeId() != QMetaType::Bool) {
            badKey(key, QStringLiteral("boolean"));
        }
        return v.toBool();
    }
    QStringList textList(const QString &key) const
    {
        const QVariant v = map().value(key);
        if (v.typeId() == QMetaType::QStringList) {
            return v.toStringList();
        }
        if (v.typeId() == QMetaType::QVariantList) {
            QStringList out;
            for (const QVariant &e : v.toList()) {
                if (e.typeId() != QMetaType::QString) {
                    badKey(key, QStringLiteral("list of texts"));
                }
                out << e.toString();
            }
            return out;
        }
        badKey(key, QStringLiteral("list of texts"));
    }

private:
    [[noreturn]] void badKey(const QString &key, const QString &kind) const
    {
        refuse(QStringLiteral("INVALID_ARGUMENTS"),
               m_method + QStringLiteral(": \"") + key + QStringLiteral("\" must be a ") + kind);
    }
    QString m_method;
    const std::optional<QVariantMap> &m_map;
};

// A host name, an IPv4 address or an IPv6 literal (with or without brackets).
bool isValidHost(const QString &host)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    static const QRegularExpression v6(QStringLiteral("^\\[?[0-9A-Fa-f:.]+\\]?$"));
    return name.match(host).hasMatch() || (host.contains(QLatin1Char(':')) && v6.match(host).hasMatch());
}

QString hostForUri(const QString &host)
{
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))) {
        return QLatin1Char('[') + host + QLatin1Char(']');
    }
    return host;
}

enum class Transport { udp, tcp, tls };

Transport parseTransport(const QString &text)
{
    if (text == QLatin1String("udp")) {
        return Transport::udp;
    }
    if (text == QLatin1String("tcp")) {
        return Transport::tcp;
    }
    if (text == QLatin1String("tls")) {
        return Transport::tls;
    }
    refuse(QStringLiteral("UNSUPPORTED_TRANSPORT"), QStringLiteral("Unsupported transport: ") + text);
}

linphone::TransportType toLinphone(Transport t)
{
    switch (t) {
    case Transport::tcp:
        return linphone::TransportType::Tcp;
    case Transport::tls:
        return linphone::TransportType::Tls;
    case Transport::udp:
        break;
    }
    return linphone::TransportType::Udp;
}

// Writes a WAV file of 8 kHz mono 16-bit silence.
bool writeSilenceWav(const QString &path, int seconds)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    const quint32 rate = 8000;
    const quint32 dataBytes = rate * 2 * static_cast<quint32>(seconds);
    auto le32 = [](quint32 v) {
        QByteArray b(4, 0);
        for (int i = 0; i < 4; ++i) {
            b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
        }
        return b;
    };
    auto le16 = [](quint16 v) {
        QByteArray b(2, 0);
        b[0] = static_cast<char>(v & 0xff);
        b[1] = static_cast<char>(v >> 8);
        return b;
    };
    QByteArray h;
    h += "RIFF";
    h += le32(36 + dataBytes);
    h += "WAVEfmt ";
    h += le32(16);
    h += le16(1);
    h += le16(1);
    h += le32(rate);
    h += le32(rate * 2);
    h += le16(2);
    h += le16(16);
    h += "data";
    h += le32(dataBytes);
    f.write(h);
    f.write(QByteArray(static_cast<int>(dataBytes), 0));
    return f.error() == QFileDevice::NoError;
}

// Refuses a destination that is not a dial string.
void requireDialString(const QString &destination, const QString &method)
{
    if (!SipAgentText::isDialString(destination)) {
        refuse(QStringLiteral("INVALID_DESTINATION"),
               method + QStringLiteral(": 宛先に使えない文字が含まれています（数字、*、#、+ のみ）"));
    }
}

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

} // namespace

// ---- the agent ------------------------------------------------------------------------

class LinphoneSipAgent::Impl {
public:
    Impl(LinphoneSipAgent *q, Options options);
    ~Impl();

    QVariant handle(const QString &method, const std::optional<QVariantMap> &args);
    // A command whose outcome arrives in a later callback (hold and resume) leaves an event to
    // wait on; after it the command's result is checked.
    std::shared_ptr<OneShotEvent> pendingWait() const { return m_waitCall ? m_wait : nullptr; }
    void finishWait(const QString &method);

    // Called by the stack listener, inside iterate().
    void onAccountState(const std::shared_ptr<linphone::Account> &account, linphone::RegistrationState state,
                        const std::string &message);
    void onCallState(const std::shared_ptr<linphone::Call> &call, linphone::Call::State state,
                     const std::string &message);
    void onTransferState(const std::shared_ptr<linphone::Call> &call, linphone::Call::State state);
    void onEncryptionChanged(const std::shared_ptr<linphone::Call> &call, bool on);
    void onLibraryLog(const std::string &domain, linphone::LogLevel level, const std::string &message);

    LinphoneSipAgent *q;
    Options options;
    QString folder;
    // Shared with the queued steps, so that a step still waiting when the agent goes away
    // never touches a queue that is gone.
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>();

private:
    struct StackSettings {
        QString serverHost;
        int serverPort = 5060;
        Transport transport = Transport::udp;
        bool allowBadCert = false;
        QString userAgent;
        QStringList codecs;
        QString dtmfMode = QStringLiteral("auto");
        QString mediaEncryption = QStringLiteral("none");
    };

    struct AccountEntry {
        QString id; // empty: the active account
        std::shared_ptr<linphone::Account> account;
        std::shared_ptr<linphone::AuthInfo> auth;
        Transport transport = Transport::udp;
        bool allowBadCert = false;
        QString lastState;
        bool unregistering = false;
        int keepAliveSeconds = 0;
    };

    struct CallEntry {
        std::shared_ptr<linphone::Call> call;
        bool incoming = false;
        QString accountId;
        bool calling = false;
        bool ringing = false;
        bool confirmed = false;
        bool finished = false;
        bool localHangup = false;
        bool encryptionLogged = false;
    };

    class Listener;
    class LogTap;

    // commands
    QVariant initialize(const Args &a);
    QVariant registerActive(const Args &a);
    QVariant registerExtra(const Args &a);
    QVariant unregisterExtra(const Args &a);
    QVariant unregisterActive();
    QVariant call(const Args &a);
    QVariant answer();
    QVariant hangup();
    QVariant transfer(const Args &a);
    QVariant setHold(const Args &a);
    QVariant sendDtmf(const Args &a);
    QVariant warmUpAudio();
    QVariant dispose();

    void requireStack(const QString &method) const;
    void validateIdentity(const QString &username, const QString &domain, const QString &keepAlive, int interval) const;
    void applyKeepAlive(const QString &method);
    void createCore();
    void ensureStarted(int keepAliveSeconds);
    void applySettings();
    void applyCodecs();
    void applyDtmf();
    void applyCertificatePolicy();
    bool wantsVerification() const;
    void chooseAudio();
    void requireAudio(const QString &what) const;
    void destroyCore();
    void iterate();
    void flushEvents();

    AccountEntry *entryFor(const std::shared_ptr<linphone::Account> &account);
    AccountEntry *entryById(const QString &id);
    void addAccount(AccountEntry entry, const QString &username, const QString &password, const QString &domain,
                    const QString &displayName, const QString &host, int port);
    void removeAccount(AccountEntry &entry, bool emitEvents);
    void emitRegistration(AccountEntry &entry, const QString &state, const QString &reason, int code, int status);

    CallEntry *callFor(const std::shared_ptr<linphone::Call> &call);
    CallEntry *currentCall();
    QString accountIdForIncoming(const std::shared_ptr<linphone::Call> &call);
    QString failureReason(const std::shared_ptr<const linphone::ErrorInfo> &info, const std::string &message,
                          int *code);
    // The dial string (checked with requireDialString) as a SIP address in the account's domain.
    static std::shared_ptr<linphone::Address> dialAddress(const QString &destination, const AccountEntry &via);

    void emitEvent(QVariantMap map);
    void log(const QString &message);

    std::shared_ptr<linphone::Core> m_core;
    std::shared_ptr<Listener> m_listener;
    bool m_started = false;
    bool m_filesAudio = false;
    bool m_verifying = true;
    int m_keepAliveSeconds = 30;
    QString m_fileInput;
    StackSettings m_settings;
    std::vector<AccountEntry> m_accounts;
    std::vector<CallEntry> m_calls;
    bool m_placing = false;
    QString m_placingAccountId;
    QTimer m_iterateTimer;
    std::vector<QVariantMap> m_pending;
    bool m_flushing = false;
    QString m_keepAliveMethod;
    std::shared_ptr<OneShotEvent> m_wait;
    void *m_waitCall = nullptr;
    bool m_waitHold = false;
    bool m_waitDone = false;
    bool m_waitFailed = false;
    int m_lastSipfragCode = 0;
    QString m_lastTransportError;
    qint64 m_lastTransportErrorAt = 0;
    QElapsedTimer m_clock;
};

// Forwards the stack's callbacks to the agent.
class LinphoneSipAgent::Impl::Listener : public linphone::CoreListener {
public:
    explicit Listener(Impl *impl) : impl(impl) {}
    Impl *impl;

    void onAccountRegistrationStateChanged(const std::shared_ptr<linphone::Core> &,
                                           const std::shared_ptr<linphone::Account> &account,
                                           linphone::RegistrationState state, const std::string &message) override
    {
        if (impl) {
            impl->onAccountState(account, state, message);
        }
    }
    void onCallStateChanged(const std::shared_ptr<linphone::Core> &, const std::shared_ptr<linphone::Call> &call,
                            linphone::Call::State state, const std::string &message) override
    {
        if (impl) {
            impl->onCallState(call, state, message);
        }
    }
    void onTransferStateChanged(const std::shared_ptr<linphone::Core> &, const std::shared_ptr<linphone::Call> &call,
                                linphone::Call::State state) override
    {
        if (impl) {
            impl->onTransferState(call, state);
        }
    }
    void onCallEncryptionChanged(const std::shared_ptr<linphone::Core> &, const std::shared_ptr<linphone::Call> &call,
                                 bool on, const std::string &) override
    {
        if (impl) {
            impl->onEncryptionChanged(call, on);
        }
    }
};

// The library's log is process-wide. Lines written on the UI thread (the SIP stack runs there)
// reach every live agent at once; lines of the media threads hop over to the UI thread.
class LinphoneSipAgent::Impl::LogTap : public linphone::LoggingServiceListener {
public:
    static LogTap &instance()
    {
        static std::shared_ptr<LogTap> tap = [] {
            auto t = std::make_shared<LogTap>();
            auto service = linphone::LoggingService::get();
            service->setLogLevelMask(static_cast<unsigned>(linphone::LogLevel::Warning)
                                     | static_cast<unsigned>(linphone::LogLevel::Error)
                                     | static_cast<unsigned>(linphone::LogLevel::Fatal));
            service->addListener(t);
            return t;
        }();
        return *tap;
    }

    void add(Impl *impl) { m_agents.insert(impl); }
    void remove(Impl *impl) { m_agents.erase(impl); }

    void onLogMessageWritten(const std::shared_ptr<linphone::LoggingService> &, const std::string &domain,
                             linphone::LogLevel level, const std::string &message) override
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app) {
            return;
        }
        if (QThread::currentThread() == app->thread()) {
            deliver(domain, level, message);
            return;
        }
        QMetaObject::invokeMethod(
            app, [domain, level, message] { LogTap::instance().deliver(domain, level, message); },
            Qt::QueuedConnection);
    }

private:
    void deliver(const std::string &domain, linphone::LogLevel level, const std::string &message)
    {
        const auto agents = m_agents;
        for (Impl *impl : agents) {
            if (m_agents.count(impl)) {
                impl->onLibraryLog(domain, level, message);
            }
        }
    }
    std::set<Impl *> m_agents;
};

LinphoneSipAgent::Impl::Impl(LinphoneSipAgent *q, Options opts) : q(q), options(std::move(opts))
{
    folder = options.folder;
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/sip");
    }
    folder = QDir::cleanPath(QDir(folder).absolutePath());
    m_clock.start();
    m_iterateTimer.setInterval(qMax(1, options.iterateIntervalMs));
    QObject::connect(&m_iterateTimer, &QTimer::timeout, q, [this] { iterate(); });
    LogTap::instance().add(this);
}

LinphoneSipAgent::Impl::~Impl()
{
    LogTap::instance().remove(this);
    m_iterateTimer.stop();
    m_pending.clear();
    destroyCore();
}

void LinphoneSipAgent::Impl::log(const QString &message)
{
    emitEvent({{QStringLiteral("type"), QStringLiteral("log")}, {QStringLiteral("message"), message}});
}

void LinphoneSipAgent::Impl::emitEvent(QVariantMap map) { m_pending.push_back(std::move(map)); }

// Events leave outside the stack's call stack, in order, so that a listener may issue new
// commands (they queue) or drop the agent without re-entering the stack.
void LinphoneSipAgent::Impl::flushEvents()
{
    if (m_flushing) {
        return;
    }
    m_flushing = true;
    QPointer<LinphoneSipAgent> guard(q);
    try {
        while (!m_pending.empty()) {
            QVariantMap next = std::move(m_pending.front());
            m_pending.erase(m_pending.begin());
            emit q->event(next);
            if (!guard) {
                return;
            }
        }
    } catch (...) {
        // A listener that threw must not leave the agent silent: later events still go out.
        if (guard) {
            m_flushing = false;
        }
        throw;
    }
    m_flushing = false;
}

void LinphoneSipAgent::Impl::iterate()
{
    if (m_core && m_started) {
        m_core->iterate();
    }
    flushEvents();
}

QVariant LinphoneSipAgent::Impl::handle(const QString &method, const std::optional<QVariantMap> &args)
{
    const Args a(method, args);
    QVariant result;
    if (method == QLatin1String("initialize")) {
        result = initialize(a);
    } else if (method == QLatin1String("register")) {
        result = registerActive(a);
    } else if (method == QLatin1String("registerAccount")) {
        result = registerExtra(a);
    } else if (method == QLatin1String("unregisterAccount")) {
        result = unregisterExtra(a);
    } else if (method == QLatin1String("unregister")) {
        result = unregisterActive();
    } else if (method == QLatin1String("call")) {
        result = call(a);
    } else if (method == QLatin1String("answer")) {
        result = answer();
    } else if (method == QLatin1String("hangup")) {
        result = hangup();
    } else if (method == QLatin1String("transfer")) {
        result = transfer(a);
    } else if (method == QLatin1String("setHold")) {
        result = setHold(a);
    } else if (method == QLatin1String("sendDtmf")) {
        result = sendDtmf(a);
    } else if (method == QLatin1String("hasActiveCall")) {
        result = QVariant(m_core != nullptr && m_started && m_core->getCallsNb() > 0);
    } else if (method == QLatin1String("warmUpAudio")) {
        result = warmUpAudio();
    } else if (method == QLatin1String("dispose")) {
        result = dispose();
    } else {
        refuse(QStringLiteral("notImplemented"), QStringLiteral("method not implemented: ") + method);
    }
    // Let what the command started go out at once rather than at the next timer tick.
    if (m_core && m_started) {
        m_core->iterate();
    }
    flushEvents();
    return result;
}

// ---- stack lifecycle --------------------------------------------------------------------

void LinphoneSipAgent::Impl::requireStack(const QString &method) const
{
    if (!m_core) {
        refuse(QStringLiteral("NOT_INITIALIZED"), method + QStringLiteral(": SIP stack is not initialized"));
    }
}

QVariant LinphoneSipAgent::Impl::initialize(const Args &a)
{
    StackSettings s;
    s.serverHost = a.text(QStringLiteral("serverHost"));
    s.serverPort = static_cast<int>(a.integer(QStringLiteral("serverPort")));
    s.transport = parseTransport(a.text(QStringLiteral("transport")));
    s.allowBadCert = a.boolean(QStringLiteral("allowBadCert"));
    s.userAgent = a.text(QStringLiteral("userAgent"));
    s.codecs = a.textList(QStringLiteral("codecs"));
    s.dtmfMode = a.text(QStringLiteral("dtmfMode"));
    s.mediaEncryption = a.optionalText(QStringLiteral("mediaEncryption"), QStringLiteral("none"));
    if (!isValidHost(s.serverHost)) {
        refuse(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("initialize: invalid server host"));
    }
    if (s.serverPort < 1 || s.serverPort > 65535) {
        refuse(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("initialize: invalid server port"));
    }
    static const QStringList dtmfModes{QStringLiteral("auto"), QStringLiteral("rfc2833"), QStringLiteral("sipInfo"),
                                       QStringLiteral("inband")};
    if (!dtmfModes.contains(s.dtmfMode)) {
        refuse(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("initialize: unknown DTMF mode ") + s.dtmfMode);
    }
    static const QStringList encryptions{QStringLiteral("none"), QStringLiteral("optional"),
                                         QStringLiteral("mandatory")};
    if (!encryptions.contains(s.mediaEncryption)) {
        refuse(QStringLiteral("INVALID_ARGUMENTS"),
               QStringLiteral("initialize: unknown media encryption ") + s.mediaEncryption);
    }
    m_settings = s;
    // The stack is kept when it already runs: registrations and a call in progress survive, and
    // the new settings take effect at once (codecs and DTMF for the next call).
    if (!m_core) {
        createCore();
    } else if (m_started) {
        applySettings();
    }
    return {};
}

void LinphoneSipAgent::Impl::createCore()
{
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    auto factory = linphone::Factory::get();
    const std::string dir = utf8(folder) + "/";
    factory->setConfigDir(dir);
    factory->setDataDir(dir);
    factory->setDownloadDir(dir);

    m_fileInput = options.fileAudioInput;
    if (m_fileInput.isEmpty()) {
        m_fileInput = folder + QStringLiteral("/silence.wav");
        if (!QFileInfo::exists(m_fileInput)) {
            writeSilenceWav(m_fileInput, 1);
        }
    }

    // The configuration stays in memory: liblinphone would otherwise write account passwords
    // into its configuration file in the clear.
    auto config = factory->createConfigFromString("");
    if (!options.bindAddress.isEmpty()) {
        config->setString("sip", "bind_address", utf8(options.bindAddress));
        config->setString("rtp", "bind_address", utf8(options.bindAddress));
    }
    config->setInt("sip", "keepalive_period", m_keepAliveSeconds * 1000);
    config->setInt("sip", "sip_random_port", 0);
    config->setString("sound", "hold_music", utf8(folder + QStringLiteral("/silence.wav")));
    config->setInt("video", "capture", 0);
    config->setInt("video", "display", 0);
    config->setInt("video", "automatically_initiate", 0);
    config->setInt("video", "automatically_accept", 0);
    config->setInt("misc", "max_calls", 4);
    config->setString("misc", "uuid", "");
    config->setInt("app", "auto_download_incoming_files_max_size", -1);

    m_core = factory->createCoreWithConfig(config, nullptr);
    m_core->enableAutoIterate(false);
    m_listener = std::make_shared<Listener>(this);
    m_core->addListener(m_listener);
    m_core->setZrtpSecretsFile(utf8(folder + QStringLiteral("/zrtp-secrets.db")));
    m_core->setUserCertificatesPath(utf8(folder));
    m_core->setCallLogsDatabasePath(utf8(folder + QStringLiteral("/call-history.db")));
    m_started = false;
}

void LinphoneSipAgent::Impl::ensureStarted(int keepAliveSeconds)
{
    if (m_started) {
        if (keepAliveSeconds > 0 && keepAliveSeconds != m_keepAliveSeconds) {
            log(QStringLiteral("keep-alive: interval ") + QString::number(keepAliveSeconds)
                + QStringLiteral(" s takes effect when the SIP stack is next created (now ")
                + QString::number(m_keepAliveSeconds) + QStringLiteral(" s)"));
        }
        return;
    }
    // The keep-alive period is read when the stack starts, so the stack starts with the first
    // registration that names one.
    if (keepAliveSeconds > 0) {
        m_keepAliveSeconds = keepAliveSeconds;
    }
    m_core->getConfig()->setInt("sip", "keepalive_period", m_keepAliveSeconds * 1000);

    auto transports = linphone::Factory::get()->createTransports();
    transports->setUdpPort(-1);
    // TLS only connects out: the agent has no server certificate to listen with.
    transports->setTcpPort(-1);
    transports->setTlsPort(-2);
    m_core->setTransports(transports);
    m_core->setAudioPort(-1);
    m_core->setVideoPort(-1);
    m_core->enableVideoCapture(false);
    m_core->enableVideoDisplay(false);
    m_core->setIncTimeout(120);
    m_core->setInCallTimeout(0);
    m_core->setSipTransportTimeout(15000);
    linphone_core_set_ring(m_core->cPtr(), nullptr);
    const QString ca = options.rootCaPath.isEmpty() ? systemCaBundle() : options.rootCaPath;
    if (!ca.isEmpty()) {
        m_core->setRootCa(utf8(ca));
    }
    m_verifying = wantsVerification();
    m_core->verifyServerCertificates(m_verifying);
    m_core->verifyServerCn(m_verifying);
    chooseAudio();

    if (m_core->start() != linphone::Status(0)) {
        refuse(QStringLiteral("START_FAILED"), QStringLiteral("the SIP stack could not start"));
    }
    m_started = true;
    applySettings();
    m_iterateTimer.start();
}

void LinphoneSipAgent::Impl::chooseAudio()
{
    bool files = options.audioMode == AudioMode::files;
    if (options.audioMode == AudioMode::automatic) {
        files = m_core->getCaptureDevice().empty() || m_core->getPlaybackDevice().empty();
    }
    m_filesAudio = files;
    m_core->setUseFiles(files);
    if (files) {
        m_core->setPlayFile(utf8(m_fileInput));
        m_core->setRecordFile(utf8(options.fileAudioOutput));
        log(QStringLiteral("audio: files (")
            + (options.audioMode == AudioMode::files ? QStringLiteral("chosen")
                                                     : QStringLiteral("no capture or playback device"))
            + QStringLiteral(")"));
    } else {
        log(QStringLiteral("audio: devices capture=") + qs(m_core->getCaptureDevice()) + QStringLiteral(" playback=")
            + qs(m_core->getPlaybackDevice()));
    }
}

void LinphoneSipAgent::Impl::requireAudio(const QString &what) const
{
    if (m_filesAudio) {
        if (!QFileInfo(m_fileInput).isReadable()) {
            refuse(QStringLiteral("AUDIO_DEVICE"),
                   what + QStringLiteral(": audio device unavailable (file audio input cannot be read)"));
        }
        return;
    }
    if (m_core->getCaptureDevice().empty()) {
        refuse(QStringLiteral("AUDIO_DEVICE"), what + QStringLiteral(": no microphone (audio device unavailable)"));
    }
    if (m_core->getPlaybackDevice().empty()) {
        refuse(QStringLiteral("AUDIO_DEVICE"), what + QStringLiteral(": no speaker (audio device unavailable)"));
    }
}

void LinphoneSipAgent::Impl::applySettings()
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
    const QString &enc = m_settings.mediaEncryption;
    if (enc == QLatin1String("none")) {
        m_core->setMediaEncryption(linphone::MediaEncryption::None);
        m_core->setMediaEncryptionMandatory(false);
    } else {
        m_core->setMediaEncryption(linphone::MediaEncryption::SRTP);
        m_core->setMediaEncryptionMandatory(enc == QLatin1String("mandatory"));
    }
    applyCertificatePolicy();
}

void LinphoneSipAgent::Impl::applyCodecs()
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
            log(QStringLiteral("codec ") + id + QStringLiteral(" is not available in this SIP stack: skipped"));
            continue;
        }
        used.insert(found.get());
        found->enable(true);
        ordered.push_back(found);
    }
    if (ordered.empty()) {
        log(QStringLiteral("codecs: none of the listed codecs is available: the stack's defaults stay"));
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

void LinphoneSipAgent::Impl::applyDtmf()
{
    const QString &mode = m_settings.dtmfMode;
    if (mode == QLatin1String("sipInfo")) {
        m_core->setUseRfc2833ForDtmf(false);
        m_core->setUseInfoForDtmf(true);
    } else {
        // "auto" and "rfc2833": RTP events, with in-band tones where the peer has no
        // telephone-event. In-band alone is not offered by this stack.
        if (mode == QLatin1String("inband")) {
            log(QStringLiteral("DTMF: in-band only is not available: RFC 2833 with in-band fallback is used"));
        }
        m_core->setUseInfoForDtmf(false);
        m_core->setUseRfc2833ForDtmf(true);
    }
}

// TLS certificates are verified unless every TLS account allows a bad certificate: one
// account's allowBadCert never relaxes another. The stack's setting is shared by all accounts.
bool LinphoneSipAgent::Impl::wantsVerification() const
{
    bool anyTls = false;
    bool allAllow = true;
    auto consider = [&](Transport t, bool allow) {
        if (t == Transport::tls) {
            anyTls = true;
            allAllow = allAllow && allow;
        }
    };
    bool activeCounted = false;
    for (const AccountEntry &e : m_accounts) {
        consider(e.transport, e.allowBadCert);
        activeCounted = activeCounted || e.id.isEmpty();
    }
    if (!activeCounted) {
        consider(m_settings.transport, m_settings.allowBadCert);
    }
    return !(anyTls && allAllow);
}

void LinphoneSipAgent::Impl::applyCertificatePolicy()
{
    if (!m_core || !m_started) {
        return;
    }
    const bool verify = wantsVerification();
    if (verify == m_verifying) {
        return;
    }
    m_verifying = verify;
    m_core->verifyServerCertificates(verify);
    m_core->verifyServerCn(verify);
    if (verify) {
        log(QStringLiteral("TLS: server certificates are verified for every account"));
        // Connections opened without verification must not carry another account's traffic.
        bool anyTlsOpen = false;
        for (const AccountEntry &e : m_accounts) {
            anyTlsOpen = anyTlsOpen || e.transport == Transport::tls;
        }
        if (anyTlsOpen) {
            m_core->setSipNetworkReachable(false);
            m_core->setSipNetworkReachable(true);
        }
    } else {
        log(QStringLiteral("TLS: server certificates are NOT verified (every TLS account allows a bad certificate)"));
    }
}

void LinphoneSipAgent::Impl::destroyCore()
{
    if (!m_core) {
        return;
    }
    m_iterateTimer.stop();
    // Wrappers of calls and accounts must go before the stack stops, the stack last.
    if (m_started) {
        m_core->terminateAllCalls();
    }
    m_calls.clear();
    for (AccountEntry &e : m_accounts) {
        if (e.account) {
            m_core->removeAccount(e.account);
        }
        e.account.reset();
        e.auth.reset();
    }
    m_accounts.clear();
    m_core->clearAllAuthInfo();
    if (m_listener) {
        m_listener->impl = nullptr;
        m_core->removeListener(m_listener);
    }
    if (m_started) {
        m_core->stop();
    }
    m_listener.reset();
    m_core.reset();
    m_started = false;
}

QVariant LinphoneSipAgent::Impl::dispose()
{
    destroyCore();
    return {};
}

// ---- accounts -----------------------------------------------------------------------------

LinphoneSipAgent::Impl::AccountEntry *
LinphoneSipAgent::Impl::entryFor(const std::shared_ptr<linphone::Account> &account)
{
    for (AccountEntry &e : m_accounts) {
        if (e.account && e.account.get() == account.get()) {
            return &e;
        }
    }
    // Wrappers may differ for the same account: compare the underlying object.
    for (AccountEntry &e : m_accounts) {
        if (e.account && account && e.account->cPtr() == account->cPtr()) {
            return &e;
        }
    }
    return nullptr;
}

LinphoneSipAgent::Impl::AccountEntry *LinphoneSipAgent::Impl::entryById(const QString &id)
{
    for (AccountEntry &e : m_accounts) {
        if (e.id == id) {
            return &e;
        }
    }
    return nullptr;
}

void LinphoneSipAgent::Impl::addAccount(AccountEntry entry, const QString &username, const QString &password,
                                        const QString &domain, const QString &displayName, const QString &host,
                                        int port)
{
    auto factory = linphone::Factory::get();
    auto identity = factory->createAddress("sip:" + utf8(hostForUri(domain)));
    if (!identity) {
        refuse(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("invalid domain"));
    }
    identity->setUsername(utf8(username));
    if (!displayName.isEmpty()) {
        identity->setDisplayName(utf8(displayName));
    }
    auto server = factory->createAddress("sip:" + utf8(hostForUri(host)) + ":" + std::to_string(port));
    if (!server) {
        refuse(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("invalid server address"));
    }
    server->setTransport(toLinphone(entry.transport));

    auto params = m_core->createAccountParams();
    params->setIdentityAddress(identity);
    params->setServerAddress(server);
    params->setRoutesAddresses({server});
    params->setExpires(options.registrationExpires);
    params->setPushNotificationAllowed(false);
    params->setRemotePushNotificationAllowed(false);
    params->enablePublish(false);
    params->enableRegister(true);

    // An empty realm matches whatever realm the server challenges with.
    entry.auth = factory->createAuthInfo(utf8(username), "", utf8(password), "", "", utf8(domain));
    m_core->addAuthInfo(entry.auth);
    entry.account = m_core->createAccount(params);
    if (!entry.account) {
        m_core->removeAuthInfo(entry.auth);
        refuse(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("the account could not be created"));
    }
    m_accounts.push_back(entry);
    applyCertificatePolicy();
    if (m_core->addAccount(entry.account) != linphone::Status(0)) {
        AccountEntry *added = entryById(entry.id);
        if (added) {
            m_core->removeAuthInfo(added->auth);
            m_accounts.erase(m_accounts.begin() + (added - m_accounts.data()));
        }
        refuse(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("the account could not be added"));
    }
    if (entry.id.isEmpty()) {
        m_core->setDefaultAccount(entry.account);
    } else if (AccountEntry *active = entryById(QString())) {
        m_core->setDefaultAccount(active->account);
    }
}

void LinphoneSipAgent::Impl::removeAccount(AccountEntry &entry, bool emitEvents)
{
    if (emitEvents) {
        emitRegistration(entry, QStringLiteral("UNREGISTERING"), QString(), 0, 0);
    }
    AccountEntry gone = entry;
    auto account = entry.account;
    auto auth = entry.auth;
    m_accounts.erase(m_accounts.begin() + (&entry - m_accounts.data()));
    if (account) {
        // Removing a registered account sends REGISTER with Expires 0.
        m_core->removeAccount(account);
    }
    if (auth) {
        bool shared = false;
        for (const AccountEntry &e : m_accounts) {
            shared =
                shared
                || (e.auth && e.auth->getUsername() == auth->getUsername() && e.auth->getDomain() == auth->getDomain());
        }
        if (!shared) {
            m_core->removeAuthInfo(auth);
        }
    }
    if (emitEvents) {
        emitRegistration(gone, QStringLiteral("UNREGISTERED"), QString(), 0, 0);
    }
    if (m_core->getDefaultAccount() == nullptr || (account && m_core->getDefaultAccount() == account)) {
        if (AccountEntry *active = entryById(QString())) {
            m_core->setDefaultAccount(active->account);
        }
    }
    applyCertificatePolicy();
}

void LinphoneSipAgent::Impl::emitRegistration(AccountEntry &entry, const QString &state, const QString &reason,
                                              int code, int status)
{
    entry.lastState = state;
    QVariantMap m{{QStringLiteral("type"), QStringLiteral("registrationState")},
                  {QStringLiteral("state"), state},
                  {QStringLiteral("reason"), reason},
                  {QStringLiteral("code"), code},
                  {QStringLiteral("status"), status}};
    if (!entry.id.isEmpty()) {
        m.insert(QStringLiteral("accountId"), entry.id);
    }
    emitEvent(m);
}

void LinphoneSipAgent::Impl::validateIdentity(const QString &username, const QString &domain, const QString &keepAlive,
                                              int interval) const
{
    if (username.isEmpty()) {
        refuse(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("empty username"));
    }
    if (!isValidHost(domain)) {
        refuse(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("invalid domain"));
    }
    static const QStringList methods{QStringLiteral("options"), QStringLiteral("crlf"), QStringLiteral("stun"),
                                     QStringLiteral("none")};
    if (!methods.contains(keepAlive)) {
        refuse(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("unknown keep-alive method ") + keepAlive);
    }
    if (interval < 0 || interval > 86400) {
        refuse(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("invalid keep-alive interval"));
    }
}

// Keep-alive is one setting of the whole stack, taken from the active account. The stack sends
// CRLF keep-alives; "options" and "stun" are served by them too.
void LinphoneSipAgent::Impl::applyKeepAlive(const QString &method)
{
    m_core->enableKeepAlive(method != QLatin1String("none"));
    if (method != m_keepAliveMethod && (method == QLatin1String("options") || method == QLatin1String("stun"))) {
        log(QStringLiteral("keep-alive: ") + method + QStringLiteral(" is sent as CRLF keep-alive every ")
            + QString::number(m_keepAliveSeconds) + QStringLiteral(" s"));
    }
    m_keepAliveMethod = method;
}

QVariant LinphoneSipAgent::Impl::registerActive(const Args &a)
{
    requireStack(QStringLiteral("register"));
    const QString username = a.text(QStringLiteral("username"));
    const QString password = a.text(QStringLiteral("password"));
    const QString domain = a.text(QStringLiteral("domain"));
    const QString displayName = a.text(QStringLiteral("displayName"));
    const QString keepAlive = a.text(QStringLiteral("keepAliveMethod"));
    const int interval = static_cast<int>(a.integer(QStringLiteral("keepAliveInterval")));
    validateIdentity(username, domain, keepAlive, interval);
    ensureStarted(keepAlive == QLatin1String("none") ? 0 : interval);
    applyKeepAlive(keepAlive);
    if (AccountEntry *old = entryById(QString())) {
        removeAccount(*old, false);
    }
    AccountEntry e;
    e.transport = m_settings.transport;
    e.allowBadCert = m_settings.allowBadCert;
    e.keepAliveSeconds = interval;
    addAccount(e, username, password, domain, displayName, m_settings.serverHost, m_settings.serverPort);
    return {};
}

QVariant LinphoneSipAgent::Impl::registerExtra(const Args &a)
{
    requireStack(QStringLiteral("registerAccount"));
    const QString id = a.text(QStringLiteral("accountId"));
    const QString username = a.text(QStringLiteral("username"));
    const QString password = a.text(QStringLiteral("password"));
    const QString domain = a.text(QStringLiteral("domain"));
    const QString host = a.text(QStringLiteral("serverHost"));
    const int port = static_cast<int>(a.integer(QStringLiteral("serverPort")));
    const Transport transport = parseTransport(a.text(QStringLiteral("transport")));
    const bool allowBadCert = a.boolean(QStringLiteral("allowBadCert"));
    const QString displayName = a.text(QStringLiteral("displayName"));
    const QString keepAlive = a.text(QStringLiteral("keepAliveMethod"));
    const int interval = static_cast<int>(a.integer(QStringLiteral("keepAliveInterval")));
    if (id.isEmpty()) {
        refuse(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("registerAccount: empty accountId"));
    }
    if (!isValidHost(host) || port < 1 || port > 65535) {
        refuse(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("registerAccount: invalid server address"));
    }
    validateIdentity(username, domain, keepAlive, interval);
    ensureStarted(keepAlive == QLatin1String("none") ? 0 : interval);
    if (AccountEntry *old = entryById(id)) {
        removeAccount(*old, false);
    }
    AccountEntry e;
    e.id = id;
    e.transport = transport;
    e.allowBadCert = allowBadCert;
    e.keepAliveSeconds = interval;
    addAccount(e, username, password, domain, displayName, host, port);
    return {};
}

QVariant LinphoneSipAgent::Impl::unregisterExtra(const Args &a)
{
    const QString id = a.text(QStringLiteral("accountId"));
    if (!m_core || id.isEmpty()) {
        return {};
    }
    if (AccountEntry *e = entryById(id)) {
        removeAccount(*e, true);
    }
    return {};
}

QVariant LinphoneSipAgent::Impl::unregisterActive()
{
    if (!m_core) {
        return {};
    }
    if (AccountEntry *e = entryById(QString())) {
        removeAccount(*e, true);
    }
    return {};
}

void LinphoneSipAgent::Impl::onAccountState(const std::shared_ptr<linphone::Account> &account,
                                            linphone::RegistrationState state, const std::string &message)
{
    AccountEntry *e = entryFor(account);
    if (!e) {
        return; // an account being removed, or one of an earlier stack
    }
    switch (state) {
    case linphone::RegistrationState::Progress:
        // A refresh of a registration that stands is not shown as a new attempt.
        if (e->lastState == QLatin1String("REGISTERED") || e->lastState == QLatin1String("REGISTERING")) {
            return;
        }
        emitRegistration(*e, QStringLiteral("REGISTERING"), QString(), 0, 0);
        return;
    case linphone::RegistrationState::Ok:
        if (e->lastState == QLatin1String("REGISTERED")) {
            return;
        }
        emitRegistration(*e, QStringLiteral("REGISTERED"), QStringLiteral("OK"), 200, 0);
        return;
    case linphone::RegistrationState::Cleared:
        if (e->lastState != QLatin1String("UNREGISTERED")) {
            emitRegistration(*e, QStringLiteral("UNREGISTERED"), QString(), 200, 0);
        }
        return;
    case linphone::RegistrationState::Failed: {
        int code = 0;
        const QString reason = failureReason(account->getErrorInfo(), message, &code);
        emitRegistration(*e, QStringLiteral("FAILED"), reason, code,
                         static_cast<int>(account->getErrorInfo()->getReason()));
        return;
    }
    case linphone::RegistrationState::None:
        return;
    }
}

// The reason text of a failed request: the SIP reason phrase of a final answer ("Unauthorized",
// "Busy Here"), or for a failure below SIP the transport's own error ("Connection refused",
// "timed out", a TLS certificate or handshake failure) with code 0.
QString LinphoneSipAgent::Impl::failureReason(const std::shared_ptr<const linphone::ErrorInfo> &info,
                                              const std::string &message, int *code)
{
    const int protocolCode = info ? info->getProtocolCode() : 0;
    const linphone::Reason reason = info ? info->getReason() : linphone::Reason::None;
    const QString phrase = info ? qs(info->getPhrase()) : QString();
    const bool transportFailure =
        reason == linphone::Reason::IOError || (protocolCode == 503 && phrase == QLatin1String("io error"));
    if (transportFailure) {
        *code = 0;
        const bool recent = !m_lastTransportError.isEmpty() && m_clock.elapsed() - m_lastTransportErrorAt < 40000;
        if (recent) {
            const QString text = m_lastTransportError;
            m_lastTransportError.clear();
            return text;
        }
        return QStringLiteral("Connection timed out (no answer from the server)");
    }
    *code = protocolCode;
    if (!phrase.isEmpty()) {
        return phrase;
    }
    if (protocolCode == 408 || reason == linphone::Reason::NoResponse) {
        *code = protocolCode ? protocolCode : 408;
        return QStringLiteral("Request Timeout");
    }
    return qs(message);
}

void LinphoneSipAgent::Impl::onLibraryLog(const std::string &domain, linphone::LogLevel level,
                                          const std::string &message)
{
    const QString text = qs(message);
    if (text.contains(QLatin1String("sipfrag"))) {
        static const QRegularExpression status(QStringLiteral("SIP/2\\.0 (\\d{3})"));
        const auto m = status.match(text);
        if (m.hasMatch()) {
            m_lastSipfragCode = m.captured(1).toInt();
        }
    }
    const QString cause = SipAgentText::transportCause(text);
    if (!cause.isEmpty()) {
        m_lastTransportError = cause;
        m_lastTransportErrorAt = m_clock.elapsed();
    }
    if (level == linphone::LogLevel::Error || level == linphone::LogLevel::Fatal) {
        if (!SipAgentText::isNoise(text)) {
            log(qs(domain) + QStringLiteral(": ") + text.simplified());
        }
    }
}

// ---- calls --------------------------------------------------------------------------------

LinphoneSipAgent::Impl::CallEntry *LinphoneSipAgent::Impl::callFor(const std::shared_ptr<linphone::Call> &call)
{
    for (CallEntry &c : m_calls) {
        if (c.call && call && c.call->cPtr() == call->cPtr()) {
            return &c;
        }
    }
    return nullptr;
}

LinphoneSipAgent::Impl::CallEntry *LinphoneSipAgent::Impl::currentCall()
{
    for (CallEntry &c : m_calls) {
        if (!c.finished) {
            return &c;
        }
    }
    return nullptr;
}

std::shared_ptr<linphone::Address> LinphoneSipAgent::Impl::dialAddress(const QString &destination,
                                                                       const AccountEntry &via)
{
    auto target = via.account->getParams()->getIdentityAddress()->clone();
    target->clean();
    target->setDisplayName("");
    // The dial string becomes the user part alone; the stack escapes it ("#" as "%23").
    target->setUsername(utf8(destination));
    return target;
}

QVariant LinphoneSipAgent::Impl::call(const Args &a)
{
    requireStack(QStringLiteral("call"));
    const QString destination = a.text(QStringLiteral("destination"));
    requireDialString(destination, QStringLiteral("call"));
    const QString accountId = a.has(QStringLiteral("accountId")) ? a.text(QStringLiteral("accountId")) : QString();
    if (a.has(QStringLiteral("accountId")) && accountId.isEmpty()) {
        refuse(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("call: empty accountId"));
    }
    AccountEntry *via = entryById(accountId);
    if (!via || !via->account) {
        refuse(QStringLiteral("NO_ACCOUNT"), accountId.isEmpty()
                                                 ? QStringLiteral("call: no registered account")
                                                 : QStringLiteral("call: no registered account ") + accountId);
    }
    auto target = dialAddress(destination, *via);
    if (currentCall()) {
        refuse(QStringLiteral("BUSY"), QStringLiteral("call: a call is already in progress"));
    }
    ensureStarted(0);
    requireAudio(QStringLiteral("call"));
    auto params = m_core->createCallParams(nullptr);
    params->enableVideo(false);
    params->setMediaEncryption(m_core->getMediaEncryption());
    // The stack places a call through its default account: switch to the wanted one for the
    // INVITE, then back to the active account.
    m_core->setDefaultAccount(via->account);
    m_placing = true;
    m_placingAccountId = accountId;
    auto placed = m_core->inviteAddressWithParams(target, params);
    m_placing = false;
    if (AccountEntry *active = entryById(QString())) {
        m_core->setDefaultAccount(active->account);
    }
    if (!placed) {
        refuse(QStringLiteral("CALL_FAILED"), QStringLiteral("call: the call could not be placed"));
    }
    if (!callFor(placed)) {
        CallEntry c;
        c.call = placed;
        c.accountId = accountId;
        m_calls.push_back(c);
    }
    return {};
}

QString LinphoneSipAgent::Impl::accountIdForIncoming(const std::shared_ptr<linphone::Call> &call)
{
    auto to = call->getToAddress();
    if (!to) {
        return {};
    }
    for (const AccountEntry &e : m_accounts) {
        auto id = e.account ? e.account->getParams()->getIdentityAddress() : nullptr;
        if (id && id->getUsername() == to->getUsername() && id->getDomain() == to->getDomain()) {
            return e.id;
        }
    }
    return {};
}

void LinphoneSipAgent::Impl::onCallState(const std::shared_ptr<linphone::Call> &call, linphone::Call::State state,
                                         const std::string &message)
{
    using S = linphone::Call::State;
    CallEntry *c = callFor(call);
    if (!c) {
        if (state == S::IncomingReceived) {
            if (currentCall()) {
                // One call at a time: a second caller hears busy and the screen hears nothing.
                call->decline(linphone::Reason::Busy);
                return;
            }
            CallEntry n;
            n.call = call;
            n.incoming = true;
            n.accountId = accountIdForIncoming(call);
            m_calls.push_back(n);
            QVariantMap m{{QStringLiteral("type"), QStringLiteral("incomingCall")},
                          {QStringLiteral("from"), qs(call->getRemoteAddress()->asString())}};
            if (!n.accountId.isEmpty()) {
                m.insert(QStringLiteral("accountId"), n.accountId);
            }
            emitEvent(m);
            return;
        }
        if (state == S::OutgoingInit && (m_placing || !currentCall())) {
            // Placed by "call" (the callback fires before invite returns), or a call the stack
            // starts itself when the far end transfers us.
            CallEntry n;
            n.call = call;
            n.accountId = m_placing ? m_placingAccountId : QString();
            m_calls.push_back(n);
            c = &m_calls.back();
        } else {
            return;
        }
    }
    auto emitState = [&](const QString &name, const QString &reason) {
        QVariantMap m{{QStringLiteral("type"), QStringLiteral("callState")},
                      {QStringLiteral("state"), name},
                      {QStringLiteral("reason"), reason}};
        if (!c->accountId.isEmpty()) {
            m.insert(QStringLiteral("accountId"), c->accountId);
        }
        emitEvent(m);
    };
    if (m_waitCall && call->cPtr() == m_waitCall && m_wait) {
        const bool reached = (m_waitHold && state == S::Paused) || (!m_waitHold && state == S::StreamsRunning);
        const bool lost = state == S::Error || state == S::End || state == S::Released;
        if (reached || lost) {
            m_waitDone = reached;
            m_waitFailed = lost;
            m_waitCall = nullptr;
            std::exchange(m_wait, nullptr)->fire();
        }
    }
    if (c->finished) {
        if (state == S::Released) {
            m_calls.erase(m_calls.begin() + (c - m_calls.data()));
        }
        return;
    }
    switch (state) {
    case S::OutgoingInit:
    case S::OutgoingProgress:
        if (!c->incoming && !c->calling) {
            c->calling = true;
            emitState(QStringLiteral("CALLING"), QString());
        }
        return;
    case S::OutgoingRinging:
    case S::OutgoingEarlyMedia:
        if (!c->incoming && !c->ringing) {
            if (!c->calling) {
                c->calling = true;
                emitState(QStringLiteral("CALLING"), QString());
            }
            c->ringing = true;
            emitState(QStringLiteral("RINGING"), QString());
        }
        return;
    case S::Connected:
    case S::StreamsRunning:
        if (!c->confirmed) {
            c->confirmed = true;
            emitState(QStringLiteral("CONFIRMED"), QString());
        }
        if (state == S::StreamsRunning && !c->encryptionLogged) {
            c->encryptionLogged = true;
            onEncryptionChanged(call,
                                call->getCurrentParams()->getMediaEncryption() != linphone::MediaEncryption::None);
        }
        return;
    case S::Error: {
        c->finished = true;
        int code = 0;
        QString reason = failureReason(call->getErrorInfo(), message, &code);
        if (c->localHangup) {
            emitState(QStringLiteral("ENDED"), QString());
        } else {
            if (reason.isEmpty()) {
                reason = QStringLiteral("Request Terminated");
            }
            emitState(QStringLiteral("FAILED"), reason);
        }
        return;
    }
    case S::End:
    case S::Released: {
        c->finished = true;
        if (c->incoming && !c->confirmed && !c->localHangup) {
            // The caller gave up before the call was answered: a missed call.
            QString phrase = qs(call->getErrorInfo()->getPhrase());
            if (phrase.isEmpty() || phrase == QLatin1String("Call terminated")) {
                phrase = QStringLiteral("Request Terminated");
            }
            emitState(QStringLiteral("FAILED"), phrase);
        } else {
            emitState(QStringLiteral("ENDED"), QString());
        }
        if (state == S::Released) {
            m_calls.erase(m_calls.begin() + (c - m_calls.data()));
        }
        return;
    }
    default:
        return;
    }
}

void LinphoneSipAgent::Impl::onTransferState(const std::shared_ptr<linphone::Call> &call, linphone::Call::State state)
{
    if (!callFor(call)) {
        return;
    }
    using S = linphone::Call::State;
    int code = 0;
    bool final = false;
    switch (state) {
    case S::OutgoingProgress:
        code = 100;
        break;
    case S::OutgoingRinging:
    case S::OutgoingEarlyMedia:
        code = 180;
        break;
    case S::Connected:
    case S::StreamsRunning:
        code = 200;
        final = true;
        break;
    case S::Error:
        code = m_lastSipfragCode >= 300 ? m_lastSipfragCode : 503;
        final = true;
        break;
    default:
        return;
    }
    emitEvent({{QStringLiteral("type"), QStringLiteral("transferStatus")},
               {QStringLiteral("code"), code},
               {QStringLiteral("final"), final}});
}

void LinphoneSipAgent::Impl::onEncryptionChanged(const std::shared_ptr<linphone::Call> &call, bool on)
{
    if (!callFor(call)) {
        return;
    }
    QString kind = QStringLiteral("none");
    if (auto p = call->getCurrentParams()) {
        switch (p->getMediaEncryption()) {
        case linphone::MediaEncryption::SRTP:
            kind = QStringLiteral("SRTP");
            break;
        case linphone::MediaEncryption::ZRTP:
            kind = QStringLiteral("ZRTP");
            break;
        case linphone::MediaEncryption::DTLS:
            kind = QStringLiteral("DTLS-SRTP");
            break;
        case linphone::MediaEncryption::None:
            break;
        }
    }
    log(QStringLiteral("media encryption: ") + (on ? kind : QStringLiteral("off")));
}

QVariant LinphoneSipAgent::Impl::answer()
{
    CallEntry *c = currentCall();
    if (!m_core || !c || !c->incoming || c->confirmed) {
        refuse(QStringLiteral("NO_CALL"), QStringLiteral("answer: no ringing call"));
    }
    requireAudio(QStringLiteral("answer"));
    auto params = m_core->createCallParams(c->call);
    params->enableVideo(false);
    if (c->call->acceptWithParams(params) != linphone::Status(0)) {
        refuse(QStringLiteral("ANSWER_FAILED"), QStringLiteral("answer: the call could not be answered"));
    }
    return {};
}

QVariant LinphoneSipAgent::Impl::hangup()
{
    CallEntry *c = m_core ? currentCall() : nullptr;
    if (!c) {
        return {};
    }
    c->localHangup = true;
    auto call = c->call;
    if (c->incoming && !c->confirmed) {
        call->decline(linphone::Reason::Declined);
    } else {
        call->terminate();
    }
    return {};
}

QVariant LinphoneSipAgent::Impl::transfer(const Args &a)
{
    const QString destination = a.text(QStringLiteral("destination"));
    requireDialString(destination, QStringLiteral("transfer"));
    CallEntry *c = m_core ? currentCall() : nullptr;
    if (!c || !c->confirmed) {
        refuse(QStringLiteral("NO_CALL"), QStringLiteral("transfer: no call in progress"));
    }
    AccountEntry *via = entryById(c->accountId);
    if (!via) {
        via = entryById(QString());
    }
    if (!via) {
        refuse(QStringLiteral("NO_ACCOUNT"), QStringLiteral("transfer: no registered account"));
    }
    auto target = dialAddress(destination, *via);
    m_lastSipfragCode = 0;
    if (c->call->transferTo(target) != linphone::Status(0)) {
        refuse(QStringLiteral("TRANSFER_FAILED"), QStringLiteral("transfer: the transfer could not be sent"));
    }
    return {};
}

QVariant LinphoneSipAgent::Impl::setHold(const Args &a)
{
    const bool hold = a.boolean(QStringLiteral("hold"));
    CallEntry *c = m_core ? currentCall() : nullptr;
    if (!c || !c->confirmed) {
        refuse(QStringLiteral("NO_CALL"), QStringLiteral("setHold: no call in progress"));
    }
    using S = linphone::Call::State;
    const S state = c->call->getState();
    if (hold) {
        if (state == S::Paused) {
            return {};
        }
        if (c->call->pause() != linphone::Status(0)) {
            refuse(QStringLiteral("HOLD_FAILED"), QStringLiteral("setHold: the call could not be held"));
        }
    } else {
        if (state != S::Paused) {
            return {};
        }
        if (c->call->resume() != linphone::Status(0)) {
            refuse(QStringLiteral("HOLD_FAILED"), QStringLiteral("setHold: the call could not be resumed"));
        }
    }
    // The command ends when the far end has taken the new media direction, so that what
    // follows (a transfer, another hold) never meets a re-INVITE still in progress.
    m_wait = std::make_shared<OneShotEvent>();
    m_waitCall = c->call->cPtr();
    m_waitHold = hold;
    m_waitDone = false;
    m_waitFailed = false;
    return {};
}

void LinphoneSipAgent::Impl::finishWait(const QString &method)
{
    const bool done = m_waitDone;
    const bool failed = m_waitFailed;
    m_waitCall = nullptr;
    m_wait.reset();
    if (failed) {
        refuse(QStringLiteral("HOLD_FAILED"), method + QStringLiteral(": the call ended"));
    }
    if (!done) {
        refuse(QStringLiteral("HOLD_FAILED"),
               method + QStringLiteral(": Request Timeout (no answer to the re-INVITE)"));
    }
}

QVariant LinphoneSipAgent::Impl::sendDtmf(const Args &a)
{
    const QString digit = a.text(QStringLiteral("digit"));
    static const QString keys = QStringLiteral("0123456789*#ABCD");
    if (digit.size() != 1 || !keys.contains(digit.at(0))) {
        refuse(QStringLiteral("INVALID_DTMF"), QStringLiteral("sendDtmf: DTMF で送れない文字です: ") + digit);
    }
    CallEntry *c = m_core ? currentCall() : nullptr;
    if (!c || !c->confirmed) {
        refuse(QStringLiteral("NO_CALL"), QStringLiteral("sendDtmf: no call in progress"));
    }
    if (c->call->sendDtmf(digit.at(0).toLatin1()) != linphone::Status(0)) {
        refuse(QStringLiteral("DTMF_FAILED"), QStringLiteral("sendDtmf: the digit could not be sent"));
    }
    return {};
}

QVariant LinphoneSipAgent::Impl::warmUpAudio()
{
    requireStack(QStringLiteral("warmUpAudio"));
    ensureStarted(0);
    if (!m_filesAudio) {
        m_core->reloadSoundDevices();
    }
    requireAudio(QStringLiteral("warmUpAudio"));
    return {};
}

// ---- the channel ------------------------------------------------------------------------

LinphoneSipAgent::LinphoneSipAgent(QObject *parent) : LinphoneSipAgent(Options{}, parent) {}

LinphoneSipAgent::LinphoneSipAgent(Options options, QObject *parent)
    : SipChannel(parent), d(std::make_unique<Impl>(this, std::move(options)))
{}

LinphoneSipAgent::~LinphoneSipAgent() = default;

QString LinphoneSipAgent::folder() const { return d->folder; }

namespace {
// One command as a step of the queue. The arguments are parameters of the coroutine (copied into
// its frame), not captures of a lambda coroutine.
QCoro::Task<QVariant> runCommand(QPointer<LinphoneSipAgent> self, LinphoneSipAgent::Impl *impl, QString method,
                                 std::optional<QVariantMap> arguments)
{
    // Each command starts on a turn of its own, never inside a callback of the stack.
    co_await QCoro::sleepFor(0ms);
    if (!self) {
        throw NativeChannelError(QStringLiteral("DISPOSED"), method + QStringLiteral(": the SIP agent is gone"));
    }
    QVariant result = impl->handle(method, arguments);
    if (auto wait = impl->pendingWait()) {
        QTimer::singleShot(10000, [wait] { wait->fire(); });
        co_await *wait;
        if (!self) {
            throw NativeChannelError(QStringLiteral("DISPOSED"), method + QStringLiteral(": the SIP agent is gone"));
        }
        impl->finishWait(method);
    }
    co_return result;
}
} // namespace

QCoro::Task<QVariant> LinphoneSipAgent::invoke(const QString &method, std::optional<QVariantMap> arguments)
{
    QPointer<LinphoneSipAgent> self(this);
    Impl *impl = d.get();
    std::shared_ptr<SerialQueue> queue = impl->queue;
    auto step = [self, impl, queue, method, arguments]() { return runCommand(self, impl, method, arguments); };
    QCoro::Task<QVariant> task = queue->run(std::move(step));
    co_return co_await std::move(task);
}
