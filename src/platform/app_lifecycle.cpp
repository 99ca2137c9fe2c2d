#include "platform/app_lifecycle.h"

#include <QCoreApplication>
#include <QGuiApplication>

AppLifecycle &AppLifecycle::instance()
{
    static auto *lifecycle = new AppLifecycle();
    return *lifecycle;
}

void AppLifecycle::attach()
{
    if (m_attached) {
        return;
    }
    m_attached = true;
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) {
                if (m_wasInactive) {
                    m_wasInactive = false;
                    emit resumed();
                }
            } else {
                m_wasInactive = true;
            }
        });
    }
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &AppLifecycle::detached);
}
