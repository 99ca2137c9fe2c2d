#pragma once

#include "platform/network_backend.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class QObject;

// The process's NetworkBackend, made with its first use. The application loads it from its
// shared module (moduleFactory) once the first frame is on the screen: its first users are the
// credential store, opened right after that frame, and the hub requests that follow.
//
// A process that set no factory, or whose module cannot be loaded, gets a backend that reaches
// nothing: every request and WebSocket fails with the reason, the credential store fails (secrets
// live for the run only), reachability says "other".
namespace NetworkModule {
// Makes the backend; null with a reason when it cannot. The backend lives for the process.
using Factory = std::function<NetworkBackend *(QString *failure)>;
// Loads what the factory needs (the module's libraries), on a worker thread; it makes nothing.
using Preload = std::function<void()>;

// Set once, before the first use.
void setFactory(Factory factory, Preload preload = {});
// The backend, made by the factory on the first call (the module loads on the calling thread
// when no load() has loaded it yet).
NetworkBackend &backend();
// The backend, without holding up the calling thread while the module loads (see MediaModule).
QCoro::Task<NetworkBackend *> load();
// Whether the factory has run (the module is loaded, or failed to load).
bool isLoaded();
// Runs `then` in a later turn of context's event loop once the factory has run, without loading
// the module for it: for followers that need not be its first user. Nothing runs once the context
// is gone.
void whenLoaded(QObject *context, std::function<void()> then);
// Why there is no network (empty while there is one, or before the first use).
QString failure();

// A factory that loads the shared module at modulePath and makes the backend with its function
// "createNetworkBackend".
Factory moduleFactory(const QString &modulePath);
// Loads the module at modulePath with its libraries (for the factory above to find it loaded).
Preload modulePreload(const QString &modulePath);

// Test control: forgets the backend made so far, so the next use runs the factory again.
void resetForTests();
} // namespace NetworkModule
