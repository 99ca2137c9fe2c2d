/*
 * Runs kamailio as registrar and proxy for a test and reports what it did. start() generates the
 * configuration from the options, launches the process and probes it with OPTIONS until it
 * answers. Later questions take two routes: the current bindings are asked for with a special
 * OPTIONS request that the generated script answers, while past registrations and calls are read
 * from the log lines the script writes. The script text and the code that parses its replies and
 * log lines therefore have to change together.
 */
#include "sip_peers/kamailio_peer.h"

#include "sip_peers/sip_datagrams.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QUdpSocket>

namespace SipPeers {

namespace {

// Builds the whole configuration as text: global settings first, then modules and their
// parameters, the tables filled at start, and last the routing script. Ports and paths are written
// in as they are, so they must be settled before the call.
QString kamailioConfig(const QString &folder, int port, int tlsPort, const KamailioPeer::Options &o)
{
    QString c;
    c += QStringLiteral("#!KAMAILIO\n");
    // One UDP worker: with two, a loaded machine lets the second of two datagrams sent back to
    // back overtake the first (a 202 to REFER and the NOTIFY after it), and the stack answers a
    // NOTIFY that comes before the 202 with 491, which ends the transfer's progress reports.
    c += QStringLiteral("debug=2\nlog_stderror=yes\nmemdbg=5\nmemlog=5\nchildren=1\ntcp_children=2\n");
    // The addresses used here are numeric, so name lookups are switched off.
    c += QStringLiteral("auto_aliases=no\ndns=no\nrev_dns=no\ndns_try_ipv6=no\nuse_dns_cache=off\n");
    c += QStringLiteral("listen=udp:127.0.0.1:%1\nlisten=tcp:127.0.0.1:%1\n").arg(port);
    if (o.tls) {
        c += QStringLiteral("enable_tls=yes\nlisten=tls:127.0.0.1:%1\n").arg(tlsPort);
    }
    c += QStringLiteral("mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n");
    for (const char *m : {"tm", "tmx", "sl", "rr", "pv", "maxfwd", "textops", "siputils", "xlog", "sanity", "usrloc",
                          "registrar", "auth", "htable"}) {
        c += QStringLiteral("loadmodule \"%1.so\"\n").arg(QLatin1String(m));
    }
    if (o.tls) {
        c += QStringLiteral("loadmodule \"tls.so\"\nmodparam(\"tls\", \"config\", \"%1/tls.cfg\")\n").arg(folder);
    }
    // nathelper stores the address a REGISTER came from in this variable and the registrar reads
    // it from there, so both parameters must name the same one.
    if (o.natHelper) {
        c += QStringLiteral("loadmodule \"nathelper.so\"\nloadmodule \"stun.so\"\n"
                            "modparam(\"nathelper\", \"received_avp\", \"$avp(RECEIVED)\")\n"
                            "modparam(\"registrar\", \"received_avp\", \"$avp(RECEIVED)\")\n");
    }
    // With db_mode 0 the bindings live in memory, so a newly started kamailio knows no contacts.
    // The low min_expires lets a test register for a few seconds.
    c += QStringLiteral("modparam(\"usrloc\", \"db_mode\", 0)\n"
                        "modparam(\"registrar\", \"gruu_enabled\", 0)\n"
                        "modparam(\"registrar\", \"min_expires\", 1)\n"
                        "modparam(\"rr\", \"enable_full_lr\", 1)\n"
                        "modparam(\"htable\", \"htable\", \"users=>size=4;\")\n"
                        "modparam(\"htable\", \"htable\", \"routes=>size=4;\")\n");
    // The tables are filled when the htable module starts, so users and routes are in place before
    // the first request is handled.
    c += QStringLiteral("event_route[htable:mod-init] {\n");
    for (auto it = o.users.cbegin(); it != o.users.cend(); ++it) {
        // Passing both values to one arg() call fills them in together, so a password containing
        // %1 is not expanded again.
        c += QStringLiteral("  $sht(users=>%1) = \"%2\";\n").arg(it.key(), it.value());
    }
    for (auto it = o.routes.cbegin(); it != o.routes.cend(); ++it) {
        c += QStringLiteral("  $sht(routes=>%1) = \"%2\";\n").arg(it.key(), it.value());
    }
    if (!o.defaultRoute.isEmpty()) {
        c += QStringLiteral("  $sht(routes=>default) = \"%1\";\n").arg(o.defaultRoute);
    }
    c += QStringLiteral("}\n");
    // The define must come before the script text, whose #!ifdef decides on fix_nated_register().
    if (o.natHelper) {
        c += QStringLiteral("#!define WITH_NAT_HELPER\n");
    }
    // Requests inside a dialog are relayed first and skip authentication. For OPTIONS to
    // bindings-alice, the script cuts the 9 characters of "bindings-", looks up sip:alice at the
    // request's host and returns count and contact in X- headers. The REGISTER line is logged once
    // the password has matched. For other requests, a sender in the users table must authenticate.
    // A static route is tried before the registered contacts, and the default route after them, so
    // 404 is left for users that none of the three covers.
    c += QString::fromUtf8(R"KAM(
request_route {
  if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
  if (has_totag()) {
    if (loose_route()) { t_relay(); exit; }
    if (is_method("ACK")) { if (t_check_trans()) { t_relay(); } exit; }
    if (t_check_trans()) { t_relay(); exit; }
    sl_send_reply("404", "Not here"); exit;
  }
  if (is_method("CANCEL")) { if (t_check_trans()) { t_relay(); } exit; }
  t_check_trans();
  if (is_method("OPTIONS") && $rU == $null) { sl_send_reply("200", "OK"); exit; }
  if (is_method("OPTIONS") && $rU =~ "^bindings-") {
    $var(aor) = "sip:" + $(rU{s.substr,9,0}) + "@" + $rd;
    if (reg_fetch_contacts("location", "$var(aor)", "b")) {
      append_to_reply("X-Bindings: $(ulc(b=>count))\r\nX-Contact: $(ulc(b=>addr))\r\n");
    } else {
      append_to_reply("X-Bindings: 0\r\n");
    }
    sl_send_reply("200", "OK"); exit;
  }
  if (is_method("REGISTER")) {
    if ($au == $null || !pv_auth_check("$fd", "$sht(users=>$au)", "0", "1")) {
      auth_challenge("$fd", "0"); exit;
    }
    consume_credentials();
    xlog("L_INFO", "REGISTER ok user=$au ua=[$ua] proto=$pr ci=[$ci]\n");
#!ifdef WITH_NAT_HELPER
    fix_nated_register();
#!endif
    if (!save("location")) { sl_reply_error(); }
    exit;
  }
  if ($sht(users=>$fU) != $null) {
    if ($au == $null || !pv_auth_check("$fd", "$sht(users=>$au)", "0", "1")) {
      auth_challenge("$fd", "0"); exit;
    }
    consume_credentials();
  }
  if (is_method("INVITE|SUBSCRIBE|REFER")) { record_route(); }
  xlog("L_INFO", "$rm ruri=[$ru] from=$fU ua=[$ua] ci=[$ci]\n");
  if ($sht(routes=>$rU) != $null) { $du = $sht(routes=>$rU); t_relay(); exit; }
  if (!lookup("location")) {
    if ($sht(routes=>default) != $null) { $du = $sht(routes=>default); t_relay(); exit; }
    sl_send_reply("404", "Not Found"); exit;
  }
  t_relay();
}
)KAM");
    return c;
}

// False means the file could not be opened. The text is flushed when f is destroyed on return, so
// a process started afterwards reads the complete file.
bool writeText(const QString &path, const QString &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    f.write(text.toUtf8());
    return true;
}

} // namespace

KamailioPeer::~KamailioPeer() { stop(); }

bool KamailioPeer::start(const QString &folder, const Options &options)
{
    QDir().mkpath(folder);
    // kamailio gets this folder for its runtime files and its pid file, apart from those of any
    // other instance.
    QDir().mkpath(folder + QStringLiteral("/run"));
    m_port = freePort();
    // Stays 0 without TLS, in which case the configuration does not mention it.
    m_tlsPort = options.tls ? freePort() : 0;
    // The configuration refers to tls.cfg, and that to the certificate and key, so the three are
    // written before the process starts.
    if (options.tls) {
        writeText(folder + QStringLiteral("/server.pem"), options.tlsCertificate);
        writeText(folder + QStringLiteral("/server.key"), options.tlsKey);
        writeText(folder + QStringLiteral("/tls.cfg"),
                  QStringLiteral("[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\n"
                                 "require_certificate = no\nprivate_key = %1/server.key\n"
                                 "certificate = %1/server.pem\n\n[client:default]\nverify_certificate = no\n"
                                 "require_certificate = no\n")
                      .arg(folder));
    }
    const QString cfg = folder + QStringLiteral("/kamailio.cfg");
    writeText(cfg, kamailioConfig(folder, m_port, m_tlsPort, options));
    // -DD keeps kamailio in the foreground, so that m_process holds the running server and can
    // stop it; -E sends its messages to the error output.
    if (!m_process.start(QStringLiteral("/usr/sbin/kamailio"),
                         {QStringLiteral("-f"), cfg, QStringLiteral("-DD"), QStringLiteral("-E"), QStringLiteral("-m"),
                          QStringLiteral("32"), QStringLiteral("-M"), QStringLiteral("8"), QStringLiteral("-Y"),
                          folder + QStringLiteral("/run"), QStringLiteral("-P"),
                          folder + QStringLiteral("/run/kamailio.pid")},
                         folder + QStringLiteral("/kamailio.log"), folder)) {
        return false;
    }
    // An exit during startup ends the wait early. isRunning() is checked once more, as the wait
    // also succeeds in that case.
    return waitUntil([this] { return !m_process.isRunning() || answersOptions(); }, 15000) && m_process.isRunning();
}

QByteArray KamailioPeer::ask(const QByteArray &requestUser) const
{
    QUdpSocket s;
    if (!s.bind(QHostAddress::LocalHost, 0)) {
        return {};
    }
    // The clock value makes branch and Call-ID new for each request; a repeated branch could be
    // taken for a retransmission of an earlier probe.
    const QByteArray branch = QByteArray::number(qint64(QDeadlineTimer::current().deadlineNSecs()));
    const QByteArray uri =
        "sip:" + (requestUser.isEmpty() ? QByteArray() : requestUser + '@') + "127.0.0.1:" + QByteArray::number(m_port);
    const QByteArray msg =
        "OPTIONS " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + QByteArray::number(s.localPort())
        + ";branch=z9hG4bK" + branch + "\r\nMax-Forwards: 70\r\nFrom: <sip:probe@127.0.0.1>;tag=1\r\n" + "To: <" + uri
        + ">\r\nCall-ID: probe" + branch + "\r\nCSeq: 1 OPTIONS\r\n" + "Content-Length: 0\r\n\r\n";
    // The Via header above names the port of this socket, so the reply comes back to it.
    s.writeDatagram(msg, QHostAddress::LocalHost, static_cast<quint16>(m_port));
    if (!s.waitForReadyRead(500)) {
        return {};
    }
    QByteArray reply(static_cast<int>(s.pendingDatagramSize()), 0);
    s.readDatagram(reply.data(), reply.size());
    return reply;
}

bool KamailioPeer::answersOptions() { return ask({}).startsWith("SIP/2.0 200"); }

KamailioPeer::Bindings KamailioPeer::bindings(const QString &user) const
{
    // The prefix is what the script matches and cuts off by length, so changing it here means
    // changing the pattern and the 9 there.
    const QByteArray reply = ask("bindings-" + user.toUtf8());
    Bindings b;
    b.count = SipDatagrams::header(reply, "X-Bindings").toInt();
    b.contact = QString::fromUtf8(SipDatagrams::header(reply, "X-Contact"));
    return b;
}

void KamailioPeer::stop() { m_process.stop(); }

QList<KamailioPeer::AcceptedRegister> KamailioPeer::acceptedRegisters(const QString &user, qsizetype from) const
{
    // Must follow the script's REGISTER log line. From "REGISTER ok user=alice ua=[Phone]
    // proto=udp ci=[abc]" it takes alice, Phone and abc.
    static const QRegularExpression line(
        QStringLiteral("REGISTER ok user=([^ ]+) ua=\\[([^\\]]*)\\] proto=[a-z]+ ci=\\[([^\\]]+)\\]"));
    QList<AcceptedRegister> found;
    // Passing the log's length from before an action as from limits the search to what was logged
    // since.
    for (auto it = line.globalMatch(log().mid(from)); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(1) == user) {
            found.append({m.captured(2), m.captured(3)});
        }
    }
    return found;
}

QStringList KamailioPeer::inviteCallIds(const QString &user) const
{
    // The script logs this line before the contact lookup rewrites the request address, so the
    // captured user is the one dialled. Excluding line breaks keeps a match within one log line.
    static const QRegularExpression line(
        QStringLiteral("INVITE ruri=\\[sip:([^@\\]]+)@[^\\]]*\\][^\\n]* ci=\\[([^\\]]+)\\]"));
    QStringList ids;
    for (auto it = line.globalMatch(log()); it.hasNext();) {
        const auto m = it.next();
        // A Call-ID logged several times is kept at its first place.
        if (m.captured(1) == user && !ids.contains(m.captured(2))) {
            ids << m.captured(2);
        }
    }
    return ids;
}

} // namespace SipPeers
