/*
 * Leaves the choice of socket class to the network backend.
 */
#include "platform/web_socket.h"

#include "platform/network_module.h"

WebSocket *WebSocket::create(QObject *parent) { return NetworkModule::backend().createWebSocket(parent); }
