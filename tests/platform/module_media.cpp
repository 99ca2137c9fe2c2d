#include "test_env.h"

#include "platform/media_module.h"

// This executable loads the media module as the application does (deps.cmake): sound and camera
// come from the module, whose code it does not link.
void TestEnv::useMediaBackend()
{
    const QString path = QStringLiteral(APP_MEDIA_MODULE_PATH);
    MediaModule::setFactory(MediaModule::moduleFactory(path), MediaModule::modulePreload(path));
}
