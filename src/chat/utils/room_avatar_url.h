#pragma once

#include "chat/models/chat_room.h"

#include <QString>

#include <optional>

// The room list's icon URL: the room's icon URL with the query item "v" of its update time (after
// any query the URL already has), so the icon is fetched anew whenever the room changes; none
// without an icon URL (the list shows the initial).
std::optional<QString> roomListIconUrl(const ChatRoom &room);
