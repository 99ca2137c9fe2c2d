/*
 * Shows the general cards of the room settings: the icon and name, the notification level, and the
 * hours in which notifications are sent. For each card refresh() gives section() the values the
 * card shows and a builder, then place() receives the list. The builders read the state from
 * m_logic, and the controls start its tasks through run(). While a level or window is being saved,
 * the controls that change it are disabled.
 */
#include "chat/screens/settings/room_settings_general_sections.h"

#include "base/task_util.h"
#include "ui/app_icons.h"

#include "chat/screens/room_admin_widgets.h"
#include "chat/screens/room_pictures.h"
#include "chat/screens/settings/room_settings_rules.h"
#include "ui/action_area.h"
#include "ui/plain_label.h"
#include "ui/widgets/avatar_picture.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtMath>

using namespace RoomAdminUi;
using namespace RoomSettingsRules;
using namespace RoomSettingsUi;
using Section = RoomSettingsSection;

namespace {
// The room's icon in a circle on the accent colour at 10 %; a camera while there is none, an
// image icon when it cannot be loaded. A tap runs onTap.
class RoomIconCircle : public ActionArea {
public:
    // In logical pixels; painting scales it by the device pixel ratio.
    static constexpr int diameter = 56;

    // The address is fixed for the life of the circle, so a changed icon needs a new one.
    // refresh() has the address among the header's values for this.
    RoomIconCircle(std::optional<QString> url, std::function<void()> onTap, QWidget *parent)
        : ActionArea(parent), m_url(std::move(url)), m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("roomIconCircle"));
        setFixedSize(diameter, diameter);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("ルームアイコンを変更"));
        // A button: Tab, Enter and Space reach it as a click does.
        setAccessibleText(QStringLiteral("ルームアイコンを変更"));
        setFocusRadius(diameter / 2.0);
        connect(this, &QAbstractButton::clicked, this, [this] {
            // Calling an empty std::function would throw, so a circle without an action ignores
            // the tap.
            if (m_onTap) {
                m_onTap();
            }
        });
        if (m_url) {
            // The loader is shared and reports other pictures too, so only the keys of this one
            // lead to a repaint. Reading m_url is fine here, as the connections exist only when it
            // is set and it never changes. A failure needs a repaint as well, because it changes
            // the icon shown.
            auto repaint = [this](const QString &key) {
                if (RoomPictures::isOf(key, *m_url)) {
                    update();
                }
            };
            connect(&ImageLoader::instance(), &ImageLoader::loaded, this, repaint);
            connect(&ImageLoader::instance(), &ImageLoader::failed, this, repaint);
        }
    }

protected:
    void paintContent(QPainter &p) override
    {
        p.setRenderHint(QPainter::Antialiasing);
        QColor back = primary();
        back.setAlphaF(0.1);
        p.setPen(Qt::NoPen);
        p.setBrush(back);
        p.drawEllipse(rect());
        const qreal ratio = devicePixelRatioF();
        // The size in device pixels, rounded up so the picture is not too small: 56 at a ratio of
        // 1.1 is 61.6 and becomes 62.
        const int side = qCeil(diameter * ratio);
        if (m_url) {
            // A null image is no error, only a picture that is not there yet or could not be
            // loaded. The icon below stands in for it, and the loaded signal brings the next
            // painting.
            const QImage image = ImageLoader::instance().image(RoomPictures::request(*m_url, side));
            if (!image.isNull()) {
                p.drawPixmap(0, 0, circularPicture(image, diameter, ratio));
                return;
            }
        }
        // Asks with the same address and side as above, so the answer is about the picture just
        // tried. Without an address the loader is not asked.
        const bool failed =
            m_url && ImageLoader::instance().state(RoomPictures::request(*m_url, side)) == ImageLoader::State::failed;
        // No address and still loading both give the camera; only a failed picture gives the image
        // icon.
        const AppIcon icon = !m_url ? AppIcon::Camera : (failed ? AppIcon::Image : AppIcon::Camera);
        // Centres the icon: (56 - 24) / 2 leaves 16 on each side.
        p.drawPixmap((diameter - 24) / 2, (diameter - 24) / 2, appIconPixmap(icon, primary(), 24, ratio));
    }

private:
    std::optional<QString> m_url;
    std::function<void()> m_onTap;
};

} // namespace

// Each tuple lists what its builder reads from the logic. A builder that starts to read something
// more needs it added to its tuple.
void RoomGeneralSections::refresh(const QList<Section> &shown)
{
    QList<QFrame *> cards;
    section(
        cards, shown, Section::header, m_header,
        [this] { return std::tuple(m_logic->iconImageUrl(), m_logic->roomName()); }, [this] { return buildHeader(); });
    section(
        cards, shown, Section::notificationLevel, m_level,
        [this] { return std::tuple(m_logic->notificationLevel(), m_logic->savingLevel()); },
        [this] { return buildNotificationLevel(); });
    section(
        cards, shown, Section::notifyWindow, m_window,
        [this] {
            // The ownership belongs here because it decides between plain text and the editing
            // buttons.
            return std::tuple(m_logic->notifyStart(), m_logic->notifyEnd(), m_logic->isOwner(),
                              m_logic->savingWindow());
        },
        [this] { return buildNotifyWindow(); });
    place(cards);
}

QFrame *RoomGeneralSections::buildHeader()
{
    QFrame *c = card(QStringLiteral("roomHeaderCard"), this);
    QHBoxLayout *row = nullptr;
    QWidget *line = hbox(c, &row, 14);
    row->addWidget(new RoomIconCircle(
        m_logic->iconImageUrl(),
        [this] { run(TASK_LABEL(RoomSettingsLogic::changeRoomIcon), m_logic->changeRoomIcon()); }, line));
    auto *name = label(m_logic->roomName(), Text::Title, line);
    name->setObjectName(QStringLiteral("roomName"));
    name->setWordWrap(true);
    // The name takes all the free width, which keeps the edit button at the right edge.
    row->addWidget(name, 1);
    QToolButton *edit = iconButton(AppIcon::Edit, QStringLiteral("ルーム名を変更"), primary(), line);
    edit->setObjectName(QStringLiteral("editRoomName"));
    connect(edit, &QToolButton::clicked, this,
            [this] { run(TASK_LABEL(RoomSettingsLogic::editRoomName), m_logic->editRoomName()); });
    row->addWidget(edit);
    cardLayout(c)->addWidget(line);
    return c;
}

QFrame *RoomGeneralSections::buildNotificationLevel()
{
    QFrame *c = card(QStringLiteral("notificationCard"), this);
    QVBoxLayout *l = cardLayout(c);
    l->addWidget(titleRow(AppIcon::Bell, QStringLiteral("このルームの通知"), nullptr, c));
    QStringList labels;
    // Made from the same list in the same order, since segmented() receives levels and labels as
    // two parallel lists.
    for (const QString &level : notificationLevels()) {
        labels << notificationLevelLabel(level);
    }
    QWidget *choice = segmented(
        notificationLevels(), labels, m_logic->notificationLevel(), QStringLiteral("level"),
        [this](const QString &level) {
            run(TASK_LABEL(RoomSettingsLogic::setNotificationLevel), m_logic->setNotificationLevel(level));
        },
        c);
    // No second choice can be made while the first is being saved.
    choice->setEnabled(!m_logic->savingLevel());
    l->addWidget(choice);
    // Describes the level the logic holds, not the segment just pressed.
    auto *description = label(levelDescription(m_logic->notificationLevel()), Text::Note, c);
    description->setObjectName(QStringLiteral("levelDescription"));
    l->addWidget(description);
    return c;
}

QFrame *RoomGeneralSections::buildNotifyWindow()
{
    QFrame *c = card(QStringLiteral("notifyWindowCard"), this);
    QVBoxLayout *l = cardLayout(c);
    l->addWidget(titleRow(AppIcon::Schedule, QStringLiteral("通知を送る時間"), nullptr, c));
    l->addWidget(
        label(QStringLiteral("設定した時間帯だけ通知します。時間外のメッセージは次の開始時刻にまとめて通知します。"),
              Text::Note, c));
    const auto &start = m_logic->notifyStart();
    const auto &end = m_logic->notifyEnd();
    // Anyone but the owner gets the window as text and the card ends here, without buttons to
    // pick, clear or save.
    if (!m_logic->isOwner()) {
        auto *text = label(notifyWindowText(start, end), Text::Body, c);
        text->setObjectName(QStringLiteral("notifyWindowText"));
        l->addWidget(text);
        return c;
    }
    const bool saving = m_logic->savingWindow();
    QHBoxLayout *times = nullptr;
    QWidget *timeRow = hbox(c, &times);
    // A time not set yet shows the name of the field in its place.
    QPushButton *startButton =
        outlinedButton(start ? todToString(*start) : QStringLiteral("開始時刻"), AppIcon::Schedule, timeRow);
    startButton->setObjectName(QStringLiteral("notifyStart"));
    QPushButton *endButton =
        outlinedButton(end ? todToString(*end) : QStringLiteral("終了時刻"), AppIcon::Schedule, timeRow);
    endButton->setObjectName(QStringLiteral("notifyEnd"));
    times->addWidget(startButton, 1);
    times->addWidget(label(QStringLiteral("〜"), Text::Body, timeRow));
    times->addWidget(endButton, 1);
    l->addWidget(timeRow);
    QHBoxLayout *actions = nullptr;
    QWidget *actionRow = hbox(c, &actions);
    // Clearing is offered only for a complete window. The button does not always exist, so it is
    // disabled here and not in the loop below.
    if (start && end) {
        QPushButton *clear = textButton(QStringLiteral("解除"), std::nullopt, actionRow, true);
        clear->setObjectName(QStringLiteral("notifyClear"));
        clear->setEnabled(!saving);
        connect(clear, &QPushButton::clicked, this,
                [this] { run(TASK_LABEL(RoomSettingsLogic::clearNotifyWindow), m_logic->clearNotifyWindow()); });
        actions->addWidget(clear);
    }
    // Pushes the save button to the right, whether or not there is a clear button on the left.
    actions->addStretch(1);
    QPushButton *save = textButton(QStringLiteral("保存"), AppIcon::Check, actionRow);
    save->setObjectName(QStringLiteral("notifySave"));
    actions->addWidget(save);
    l->addWidget(actionRow);
    for (QPushButton *b : {startButton, endButton, save}) {
        b->setEnabled(!saving);
    }
    // The flag tells which end is picked: true for the start, false for the end.
    connect(startButton, &QPushButton::clicked, this,
            [this] { run(TASK_LABEL(RoomSettingsLogic::pickWindowTime), m_logic->pickWindowTime(true)); });
    connect(endButton, &QPushButton::clicked, this,
            [this] { run(TASK_LABEL(RoomSettingsLogic::pickWindowTime), m_logic->pickWindowTime(false)); });
    connect(save, &QPushButton::clicked, this,
            [this] { run(TASK_LABEL(RoomSettingsLogic::saveNotifyWindow), m_logic->saveNotifyWindow()); });
    return c;
}
