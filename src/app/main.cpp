#include "app/brand/brand.h"
#include "app/fernio_application.h"
#include "app/my_app.h"
#include "app/startup.h"
#include "app/utils/abnormal_exit_marker.h"
#include "app/utils/debug_logger.h"
#include "app/utils/window_settings.h"
#include "base/task_util.h"
#include "platform/app_lifecycle.h"
#include "ui/app_style.h"

#include <QDebug>

#include <cstdlib>
#include <exception>

int main(int argc, char **argv)
{
    FernioApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("fernio"));
    QCoreApplication::setApplicationName(Startup::applicationName());
    Brand::initResources();

    // The guarded zone: whatever escapes an asynchronous step that nobody awaits is logged.
    Startup::installGuardedZone();
    std::set_terminate([] {
        qCritical("terminate called: an exception left the event loop");
        std::abort();
    });

    applyAppStyle(app);
    MyApp root;
    root.resize(WindowSettings::singlePaneSize);

    // "detached": the process ends. The clean exit must be on disk before it does.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { AbnormalExitMarker::instance().markCleanExitNow(); });
    AppLifecycle::instance().attach();

    fireAndForget(QStringLiteral("startup"), Startup::run(root));
    return app.exec();
}
