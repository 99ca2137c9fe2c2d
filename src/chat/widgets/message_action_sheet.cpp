/*
 * Builds a bottom sheet of buttons that each close it with one encoded choice, and turns that
 * choice back into a typed value for the coroutine that opened it. The constructor wires the
 * buttons to finish() with a variant map; showIn() opens the sheet, waits on the result slot and
 * decodes the map. The map's three keys are the contract between both ends, so they must change
 * together.
 */
#include "chat/widgets/message_action_sheet.h"

#include "base/one_shot.h"
#include "chat/widgets/quick_reactions.h"
#include "core/theme/app_theme.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/widgets/emoji_font.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Fields that a kind doesn't use keep their defaults: a tap on the third entry gives kind 2, an
// empty emoji and entry 2, while a reaction gives kind 0, its emoji and entry -1.
QVariant encode(MessageSheetChoice::Kind kind, const QString &emoji = QString(), int entry = -1)
{
    // The kind travels as an int, which showIn() casts back to the enum.
    return QVariantMap{{QStringLiteral("kind"), static_cast<int>(kind)},
                       {QStringLiteral("emoji"), emoji},
                       {QStringLiteral("entry"), entry}};
}
} // namespace

MessageActionSheet::MessageActionSheet(const QList<SheetOption> &entries, QWidget *parent)
    : ModalLayer(Placement::Bottom, parent)
{
    setObjectName(QStringLiteral("messageActionSheet"));
    setAccessibleName(entries.isEmpty() ? QStringLiteral("リアクション") : QStringLiteral("メッセージの操作"));
    auto *layout = new QVBoxLayout(card());
    layout->setContentsMargins(0, 10, 0, 12);
    layout->setSpacing(0);

    auto *handle = new QFrame(card());
    handle->setObjectName(QStringLiteral("sheetHandle"));
    handle->setFixedSize(32, 4);
    layout->addWidget(handle, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    auto *row = new QWidget(card());
    row->setObjectName(QStringLiteral("quickReactionRow"));
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(12, 4, 12, 8);
    rowLayout->setSpacing(4);
    const QFont emoji = emojiFont(font(), 28);
    for (const QString &e : QuickReactions::all()) {
        auto *b = new QToolButton(row);
        b->setText(e);
        b->setFont(emoji);
        b->setAccessibleName(e);
        b->setFixedSize(48, 48);
        // The emoji is captured by value, because the loop's reference is gone by the time of the
        // click.
        connect(b, &QToolButton::clicked, this, [this, e] { finish(encode(MessageSheetChoice::Kind::reaction, e)); });
        // Equal stretch on these buttons and the add-reaction one spreads them over the width;
        // each keeps its fixed 48 pixels, centred in its share.
        rowLayout->addWidget(b, 1, Qt::AlignCenter);
        m_reactions << b;
    }
    m_more = new QToolButton(row);
    m_more->setIcon(appIcon(AppIcon::AddReaction, QColor(0x61, 0x61, 0x61), 28));
    m_more->setIconSize(QSize(28, 28));
    m_more->setFixedSize(48, 48);
    m_more->setToolTip(QStringLiteral("その他のリアクション"));
    m_more->setAccessibleName(QStringLiteral("その他のリアクション"));
    connect(m_more, &QToolButton::clicked, this, [this] { finish(encode(MessageSheetChoice::Kind::morePicker)); });
    rowLayout->addWidget(m_more, 1, Qt::AlignCenter);
    layout->addWidget(row);

    if (entries.isEmpty()) {
        return;
    }
    auto *divider = new QFrame(card());
    divider->setObjectName(QStringLiteral("sheetDivider"));
    divider->setFixedHeight(1);
    layout->addWidget(divider);
    layout->addSpacing(4);

    auto *scroll = new ModalScrollArea(card());
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("modalScrollContent"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (int i = 0; i < entries.size(); ++i) {
        const SheetOption &entry = entries[i];
        auto *button = makeButton(entry.label, ButtonKind::SheetOption, list);
        button->setAccessibleName(entry.label);
        if (!entry.icon.isNull()) {
            button->setIcon(entry.icon);
            button->setIconSize(QSize(22, 22));
        }
        if (entry.destructive) {
            setDestructive(button, true);
        }
        repolish(button);
        // The index is the position in the list the caller passed in, so the caller can look its
        // own entry up again; the list itself is not kept.
        connect(button, &QPushButton::clicked, this,
                [this, i] { finish(encode(MessageSheetChoice::Kind::entry, QString(), i)); });
        rows->addWidget(button);
        m_entries << button;
    }
    scroll->setContent(list);
    // The stretch gives the entries the height left below the fixed parts, and a longer list
    // scrolls.
    layout->addWidget(scroll, 1);
}

QCoro::Task<std::optional<MessageSheetChoice>> MessageActionSheet::showIn(QWidget *context)
{
    // Slot and result are held in locals: after the wait nothing here reads a member of the sheet.
    auto slot = resultSlot();
    openOver(context);
    const QVariant value = co_await *slot;
    // encode() returns a valid map for each choice, so an invalid value can only mean that the
    // sheet ended without one.
    if (!value.isValid()) {
        co_return std::nullopt;
    }
    const QVariantMap map = value.toMap();
    MessageSheetChoice choice;
    choice.kind = static_cast<MessageSheetChoice::Kind>(map.value(QStringLiteral("kind")).toInt());
    choice.emoji = map.value(QStringLiteral("emoji")).toString();
    choice.entry = map.value(QStringLiteral("entry")).toInt();
    co_return choice;
}
