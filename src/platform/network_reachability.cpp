#include "platform/network_reachability.h"

#include "platform/network_module.h"

#include <QPointer>

namespace {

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

void NetworkReachability::setInstance(NetworkReachability *source) { installed() = source; }
