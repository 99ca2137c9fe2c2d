#include "test_env.h"

#include "platform/media/qt_media_backend.h"
#include "platform/media_module.h"

// Linked into the test executables that do not load the media module (tests/CMakeLists.txt).
void TestEnv::useMediaBackend()
{
    MediaModule::setFactory([](QString *) { return createMediaBackend(); });
}
