#include "platform/sip_agent/sip_agent_dialogs.h"

#include <belle-sip/belle-sip.h>
#include <linphone/core.h>

#include <map>
#include <mutex>

#include <dlfcn.h>

// Exported by the library beside its public interface: the SIP layer under a core, its stack, the
// SIP layer's operation of a call and that operation's dialog tags.
extern "C" {
void *linphone_core_get_sal(LinphoneCore *core);
belle_sip_stack_t *sal_get_stack_impl(void *sal);
void *linphone_call_get_op_as_sal_op(const LinphoneCall *call);
const char *sal_call_get_local_tag(void *op);
const char *sal_call_get_remote_tag(void *op);
}

namespace {

// The provider the SIP layer created on each stack (one per core).
std::mutex &providersMutex()
{
    static std::mutex m;
    return m;
}
std::map<belle_sip_stack_t *, belle_sip_provider_t *> &providers()
{
    static std::map<belle_sip_stack_t *, belle_sip_provider_t *> p;
    return p;
}

belle_sip_provider_t *providerOf(belle_sip_stack_t *stack)
{
    std::lock_guard lock(providersMutex());
    const auto it = providers().find(stack);
    return it == providers().end() ? nullptr : it->second;
}

// The text of a SIP object as the stack writes it; "" for none, or for one beyond any header line
// the stack takes in.
QString textOf(const void *object)
{
    if (!object) {
        return {};
    }
    char text[8192];
    size_t length = 0;
    if (belle_sip_object_marshal(BELLE_SIP_OBJECT(const_cast<void *>(object)), text, sizeof text - 1, &length)
            != BELLE_SIP_OK
        || length >= sizeof text) {
        return {};
    }
    return QString::fromUtf8(text, static_cast<qsizetype>(length));
}

QString uriOf(const belle_sip_header_address_t *address)
{
    if (!address) {
        return {};
    }
    if (const belle_sip_uri_t *uri = belle_sip_header_address_get_uri(address)) {
        return textOf(uri);
    }
    return textOf(belle_sip_header_address_get_absolute_uri(address));
}

// A header's value: its text without the name ("Route: <sip:p;lr>" gives "<sip:p;lr>").
QString headerValue(const void *header)
{
    const QString text = textOf(header);
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : text.mid(colon + 1).trimmed();
}

// The states in which a call has its dialog confirmed (a call being set up or ended may not).
bool isEstablished(linphone::Call::State state)
{
    using S = linphone::Call::State;
    switch (state) {
    case S::Connected:
    case S::StreamsRunning:
    case S::Pausing:
    case S::Paused:
    case S::Resuming:
    case S::PausedByRemote:
    case S::Updating:
    case S::UpdatedByRemote:
        return true;
    default:
        return false;
    }
}

} // namespace

namespace SipAgentDialogs {

std::optional<SipDialogRecord> read(linphone::Core &core, const std::shared_ptr<linphone::Call> &call,
                                    const SipAgentAccounts::Entry *account, const QString &userAgent)
{
    if (!call || !account || !isEstablished(call->getState())) {
        return std::nullopt;
    }
    void *sal = linphone_core_get_sal(core.cPtr());
    belle_sip_stack_t *stack = sal ? sal_get_stack_impl(sal) : nullptr;
    belle_sip_provider_t *provider = stack ? providerOf(stack) : nullptr;
    void *op = linphone_call_get_op_as_sal_op(call->cPtr());
    const auto log = call->getCallLog();
    if (!provider || !op || !log) {
        return std::nullopt;
    }
    const std::string callId = log->getCallId();
    const char *localTag = sal_call_get_local_tag(op);
    const char *remoteTag = sal_call_get_remote_tag(op);
    if (callId.empty() || !localTag || !remoteTag) {
        return std::nullopt;
    }
    belle_sip_dialog_t *dialog = belle_sip_provider_find_dialog(provider, callId.c_str(), localTag, remoteTag);
    if (!dialog || belle_sip_dialog_get_state(dialog) != BELLE_SIP_DIALOG_CONFIRMED) {
        return std::nullopt;
    }
    SipDialogRecord r;
    r.callId = QString::fromStdString(callId);
    r.localTag = QString::fromUtf8(belle_sip_dialog_get_local_tag(dialog));
    r.remoteTag = QString::fromUtf8(belle_sip_dialog_get_remote_tag(dialog));
    r.localUri = uriOf(belle_sip_dialog_get_local_party(dialog));
    r.remoteUri = uriOf(belle_sip_dialog_get_remote_party(dialog));
    r.remoteTarget = uriOf(belle_sip_dialog_get_remote_target(dialog));
    for (const belle_sip_list_t *route = belle_sip_dialog_get_route_set(dialog); route; route = route->next) {
        r.routeSet << headerValue(route->data);
    }
    r.localCSeq = belle_sip_dialog_get_local_seq_number(dialog);
    if (account->transport == TransportType::udp) {
        if (const auto used = core.getTransportsUsed()) {
            r.localPort = used->getUdpPort();
        }
    }
    const QVariantMap &request = account->request;
    r.accountId = account->id;
    r.serverHost = request.value(QStringLiteral("serverHost")).toString();
    r.serverPort = request.value(QStringLiteral("serverPort")).toInt();
    r.transport = account->transport;
    r.allowBadCert = account->allowBadCert;
    r.username = request.value(QStringLiteral("username")).toString();
    r.password = request.value(QStringLiteral("password")).toString();
    r.domain = request.value(QStringLiteral("domain")).toString();
    r.userAgent = userAgent;
    return r;
}

} // namespace SipAgentDialogs

// The SIP layer creates the provider of its stack through this function, once per core.
extern "C" belle_sip_provider_t *belle_sip_stack_create_provider(belle_sip_stack_t *stack,
                                                                 belle_sip_listening_point_t *point)
{
    using Create = belle_sip_provider_t *(*)(belle_sip_stack_t *, belle_sip_listening_point_t *);
    static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "belle_sip_stack_create_provider"));
    belle_sip_provider_t *provider = create ? create(stack, point) : nullptr;
    std::lock_guard lock(providersMutex());
    providers()[stack] = provider;
    return provider;
}
