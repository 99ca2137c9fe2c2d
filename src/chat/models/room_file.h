#pragma once

#include "chat/models/chat_json.h"

#include <QString>

#include <optional>

// A file stored in a room.
struct RoomFile {
    // The storage path used by downloads, deletion and resending.
    QString path;
    QString name;
    // "image" for images.
    std::optional<QString> type;
    // Bytes.
    qint64 size = 0;
    // The hub's category label: "写真", "書類" or "ファイル".
    std::optional<QString> category;
    std::optional<QString> uploaderName;

    static RoomFile fromJson(const ChatJson::Json &json);

    bool isImage() const { return type == QStringLiteral("image"); }

    bool operator==(const RoomFile &) const = default;
};
