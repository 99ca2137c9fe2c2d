#pragma once

#include <QWidget>

// The chat home (rooms and secret direct messages). This build shows a neutral page in its place.
class ChatRoomListScreen : public QWidget {
    Q_OBJECT
public:
    explicit ChatRoomListScreen(QWidget *parent = nullptr);
};
