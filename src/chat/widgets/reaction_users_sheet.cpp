/*
 * Builds the whole sheet once, in the constructor, from the reaction it is given: handle, header,
 * divider and a scrolling list of names. The names are also gathered in m_names and the empty case
 * in m_emptyShown, so the accessors can report what is shown without walking the widgets.
 * showOver() creates a sheet and opens it in one step.
 */
#include "chat/widgets/reaction_users_sheet.h"

#include "ui/app_icons.h"
#include "ui/plain_label.h"
#include "ui/widgets/emoji_font.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

ReactionUsersSheet::ReactionUsersSheet(const MessageReaction &reaction, QWidget *parent)
    : ModalLayer(Placement::Bottom, parent)
{
    setObjectName(QStringLiteral("reactionUsersSheet"));
    setAccessibleName(QStringLiteral("リアクションしたユーザー"));
    // The content goes into the card of the modal layer, not into the sheet widget itself.
    auto *layout = new QVBoxLayout(card());
    layout->setContentsMargins(0, 10, 0, 16);
    layout->setSpacing(0);

    auto *handle = new QFrame(card());
    handle->setObjectName(QStringLiteral("sheetHandle"));
    handle->setFixedSize(32, 4);
    layout->addWidget(handle, 0, Qt::AlignHCenter);
    layout->addSpacing(12);

    auto *header = new QWidget(card());
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(20, 0, 20, 10);
    headerLayout->setSpacing(10);
    auto *emoji = new PlainLabel(reaction.emoji, header);
    emoji->setFont(emojiFont(font(), 26));
    headerLayout->addWidget(emoji);
    // The number comes from reaction.count, not from the length of the user list, so it does not
    // depend on how many rows follow.
    m_header = new PlainLabel(QString::number(reaction.count) + QStringLiteral(" 件のリアクション"), header);
    m_header->setObjectName(QStringLiteral("reactionUsersHeader"));
    headerLayout->addWidget(m_header, 1);
    layout->addWidget(header);

    auto *divider = new QFrame(card());
    divider->setObjectName(QStringLiteral("sheetDivider"));
    divider->setFixedHeight(1);
    layout->addWidget(divider);

    auto *scroll = new ModalScrollArea(card());
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("modalScrollContent"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(20, 6, 20, 0);
    rows->setSpacing(0);
    if (reaction.users.isEmpty()) {
        auto *empty = new PlainLabel(QStringLiteral("リアクションしたユーザーがいません"), list);
        empty->setObjectName(QStringLiteral("reactionUsersEmpty"));
        rows->addWidget(empty);
        m_emptyShown = true;
    }
    // Rendered once for the current pixel ratio and shared by the rows, since copies of a QPixmap
    // share their data.
    const QPixmap person = appIconPixmap(AppIcon::Person, QColor(0x75, 0x75, 0x75), 20, devicePixelRatioF());
    for (const QString &name : reaction.users) {
        auto *row = new QWidget(list);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 6, 0, 6);
        rowLayout->setSpacing(12);
        auto *icon = new QLabel(row);
        icon->setPixmap(person);
        rowLayout->addWidget(icon);
        auto *label = new PlainLabel(name, row);
        label->setObjectName(QStringLiteral("reactionUserName"));
        rowLayout->addWidget(label, 1);
        rows->addWidget(row);
        m_names << name;
    }
    scroll->setContent(list);
    // The stretch gives the list the height left over, so the header and divider stay in place
    // while the names scroll.
    layout->addWidget(scroll, 1);
}

QString ReactionUsersSheet::headerText() const { return m_header->text(); }

ReactionUsersSheet *ReactionUsersSheet::showOver(QWidget *context, const MessageReaction &reaction)
{
    auto *sheet = new ReactionUsersSheet(reaction);
    // The caller gets null when the sheet could not be opened, so the result needs a check before
    // use.
    return sheet->openOver(context) ? sheet : nullptr;
}
