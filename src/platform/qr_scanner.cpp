/*
 * Takes the camera scanner from the media module's backend, passing the parent through.
 */
#include "platform/qr_scanner.h"

#include "platform/media_module.h"

QrScanner *QrScanner::createCamera(QObject *parent) { return MediaModule::backend().createCameraQrScanner(parent); }
