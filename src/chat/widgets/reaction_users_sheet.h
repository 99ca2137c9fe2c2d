#pragma once

#include "chat/models/message.h"
#include "ui/modal_layer.h"

#include <QStringList>

class PlainLabel;

// Who reacted with one emoji: a bottom sheet with the emoji and "<n> 件のリアクション" as its
// header, a divider, and one row with a person icon per name in the order received
// ("リアクションしたユーザーがいません" when there are none).
class ReactionUsersSheet : public ModalLayer {
    Q_OBJECT
public:
    explicit ReactionUsersSheet(const MessageReaction &reaction, QWidget *parent = nullptr);

    QString headerText() const;
    // The names shown, in order (none while the empty text is shown).
    QStringList shownNames() const { return m_names; }
    bool isEmptyTextShown() const { return m_emptyShown; }

    // Opens over the context's window; it closes itself when dismissed.
    static ReactionUsersSheet *showOver(QWidget *context, const MessageReaction &reaction);

private:
    PlainLabel *m_header = nullptr;
    QStringList m_names;
    bool m_emptyShown = false;
};
