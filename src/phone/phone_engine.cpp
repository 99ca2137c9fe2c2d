/*
 * Keeps the process's one call engine in a function-local holder that instance() fills on first
 * use and the application's aboutToQuit signal empties.
 */
#include "phone/phone_engine.h"

#include <QCoreApplication>

namespace {
std::unique_ptr<PhoneEngine> &holder()
{
    static std::unique_ptr<PhoneEngine> engine;
    return engine;
}
} // namespace

// The client is declared first, so it is built before the transport, coordinator and warm-up that
// take it, and destroyed after them.
PhoneEngine::PhoneEngine(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_transport(std::make_unique<CallTransport>(m_client, std::move(dependencies.webSocket))),
      m_coordinator(m_client), m_warmup(m_client)
{}

PhoneEngine::~PhoneEngine() = default;

PhoneEngine &PhoneEngine::instance()
{
    auto &engine = holder();
    if (!engine) {
        if (auto *app = QCoreApplication::instance()) {
            // The engine goes with the application object, not after it.
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { holder().reset(); });
        }
        engine = std::make_unique<PhoneEngine>();
    }
    return *engine;
}

void PhoneEngine::startTransport() { m_transport->start(); }

void PhoneEngine::setInstanceForTests(std::unique_ptr<PhoneEngine> engine) { holder() = std::move(engine); }
