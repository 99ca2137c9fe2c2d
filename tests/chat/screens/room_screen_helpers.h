#pragma once

#include "room_fixture.h"

#include "base/task_util.h"
#include "chat/screens/room/chat_room_screen.h"
#include "chat/widgets/message_delegate.h"
#include "chat/widgets/message_list_model.h"
#include "chat/widgets/message_list_view.h"
#include "ui/navigator.h"
#include "ui/ui_test_window.h"
#include "ui/widgets/app_message.h"

namespace RoomTest {

// The app message shown now ("" when none).
inline QString shownMessage()
{
    AppMessage *m = AppMessage::current();
    return m && !m->isRemoved() ? m->message() : QString();
}

inline ChatRoomScreen *topRoom(const UiTestWindow &w)
{
    return qobject_cast<ChatRoomScreen *>(w.navigator()->topPage());
}

// Opens the room on the window's navigator; the screen once it is on top.
inline ChatRoomScreen *openRoom(UiTestWindow &w, const ChatRoom &room)
{
    fireAndForget(QStringLiteral("test.open"), ChatRoomScreen::openWithNavigator(w.navigator(), room));
    return topRoom(w);
}

inline const MessageRowLayout &layoutOf(ChatRoomScreen *s, int row)
{
    const auto *model = s->logic()->timeline()->model();
    return s->messageList()->messageDelegate()->layoutFor(model->index(row),
                                                          s->messageList()->messageDelegate()->rowWidth());
}

// Scrolls the list so that the row is in view.
inline void showRow(ChatRoomScreen *s, int row)
{
    s->messageList()->scrollToRow(row, QAbstractItemView::PositionAtCenter);
    QCoreApplication::processEvents();
}

} // namespace RoomTest
