#pragma once

#include "platform/media_backend.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

// The process's MediaBackend, made with its first use: the audio and camera paths (Qt Multimedia
// with its sound server client and codecs, the QR decoder) cost a start tens of milliseconds of
// library loading, and most starts neither ring nor scan before the user does something.
//
// The application loads the backend from its shared module (moduleFactory); a process that set
// no factory, or whose module cannot be loaded, gets a backend without devices: no input or
// output, players and the device fail with the reason, the camera is not available.
namespace MediaModule {
// Makes the backend; null with a reason when it cannot. The backend lives for the process.
using Factory = std::function<MediaBackend *(QString *failure)>;
// Loads what the factory needs (the module's libraries), on a worker thread; it makes nothing.
using Preload = std::function<void()>;

// Set once, before the first use.
void setFactory(Factory factory, Preload preload = {});
// The backend, made by the factory on the first call.
MediaBackend &backend();
// The backend, without holding up the calling thread while the module loads: the preload runs on
// a worker thread, the factory on the caller's thread in a later turn of its event loop. A screen
// that asks about the devices while it is being built does not delay its first frame.
QCoro::Task<MediaBackend *> load();
// Whether the factory has run (the module is loaded, or failed to load).
bool isLoaded();
// Why there is no backend of devices (empty while there is one, or before the first use).
QString failure();

// A factory that loads the shared module at modulePath (all its symbols bound at once) and makes
// the backend with its function "createMediaBackend".
Factory moduleFactory(const QString &modulePath);
// Loads the module at modulePath with its libraries (for the factory above to find it loaded).
Preload modulePreload(const QString &modulePath);

// Test control: forgets the backend made so far (it is not deleted: what it made may still live)
// so the next use runs the factory again.
void resetForTests();
} // namespace MediaModule
