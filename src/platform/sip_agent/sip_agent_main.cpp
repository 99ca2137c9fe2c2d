// The SIP agent process: the application starts it with its first SIP command (SipAgentProcess)
// and talks to it over the socket it hands down on descriptor --channel-fd; every other argument
// is one of SipAgentOptions. A crash of the SIP library ends this process only.

#include "platform/sip_agent/linphone_sip_agent.h"
#include "platform/sip_agent/sip_agent_host.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

#include <sys/stat.h>

int main(int argc, char **argv)
{
    // Every file the agent writes is the user's alone (0600 and 0700).
    umask(S_IRWXG | S_IRWXO);
    // A write to the application's end after it is gone fails instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    bool isNumber = false;
    const int descriptor = arguments.value(1).toInt(&isNumber);
    struct stat info {};
    if (arguments.value(0) != QLatin1String("--channel-fd") || !isNumber || fstat(descriptor, &info) != 0
        || !S_ISSOCK(info.st_mode)) {
        std::fprintf(stderr, "fernio SIP agent: started by the application only (--channel-fd <socket>)\n");
        return 2;
    }
    QString error;
    const auto options = SipAgentOptions::fromArguments(arguments.mid(2), &error);
    if (!options) {
        std::fprintf(stderr, "fernio SIP agent: %s\n", qPrintable(error));
        return 2;
    }
    LinphoneSipAgent::Options agentOptions;
    static_cast<SipAgentOptions &>(agentOptions) = *options;
    LinphoneSipAgent agent(agentOptions);
    SipAgentHost host(descriptor, agent);
    QObject::connect(&host, &SipAgentHost::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    return app.exec();
}
