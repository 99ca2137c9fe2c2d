/*
 * Chooses the process's reachability source: an installed one wins, and otherwise the network
 * module's backend supplies it, at once or when that module has loaded.
 */
#include "platform/network_reachability.h"

#include "platform/network_module.h"

#include <QPointer>

namespace {

// A QPointer, so a source destroyed while installed reads as null and the system source takes over
// again.
QPointer<NetworkReachability> &installed()
{
    static QPointer<NetworkReachability> source;
    return source;
}

} // namespace

NetworkReachability &NetworkReachability::instance()
{
    if (installed()) {
        return *installed();
    }
    return NetworkModule::backend().systemReachability();
}

void NetworkReachability::whenAvailable(QObject *context, std::function<void(NetworkReachability &)> then)
{
    if (installed() || NetworkModule::isLoaded()) {
        then(instance());
        return;
    }
    NetworkModule::whenLoaded(context, [then = std::move(then)] { then(instance()); });
}

void NetworkReachability::setInstance(NetworkReachability *source) { installed() = source; }
