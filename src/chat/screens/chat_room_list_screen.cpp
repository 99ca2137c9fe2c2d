#include "chat/screens/chat_room_list_screen.h"

#include "ui/widgets/placeholder_page.h"

#include <QVBoxLayout>

ChatRoomListScreen::ChatRoomListScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chatRoomListScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PlaceholderPage(QStringLiteral("チャット"),
                                          QStringLiteral("チャットはこのバージョンではまだ利用できません。"), this));
}
