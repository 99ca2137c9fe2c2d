#include "counting_network_backend.h"
#include "test_env.h"

#include "platform/network_module.h"

// This executable loads the network module as the application does (deps.cmake): HTTP, WebSockets
// and the credential store come from the module, whose code it does not link.
void TestEnv::useNetworkBackend()
{
    const QString path = QStringLiteral(APP_NETWORK_MODULE_PATH);
    NetworkModule::setFactory(
        [factory = NetworkModule::moduleFactory(path)](QString *failure) -> NetworkBackend * {
            NetworkBackend *made = factory(failure);
            return made ? new CountingNetworkBackend(made) : nullptr;
        },
        NetworkModule::modulePreload(path));
}
