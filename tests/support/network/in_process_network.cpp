#include "counting_network_backend.h"
#include "test_env.h"

#include "platform/network/qt_network_backend.h"
#include "platform/network_module.h"

// Linked into the test executables that do not load the network module (tests/CMakeLists.txt).
void TestEnv::useNetworkBackend()
{
    NetworkModule::setFactory(
        [](QString *) -> NetworkBackend * { return new CountingNetworkBackend(createNetworkBackend()); });
}
