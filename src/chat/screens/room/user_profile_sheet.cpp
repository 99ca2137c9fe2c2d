/*
 * Builds a bottom sheet that shows one room member and can start a direct message with them. The
 * constructor lays out the widgets once; after that the state lives in the fields and render()
 * copies it into the widgets, so a changed field shows only after render() runs. showIn() opens
 * the sheet and starts load(), while a click on the button runs startDm(), which closes the sheet
 * and opens the room. Both coroutines check isFinished() after their wait, because the sheet can
 * close while the answer is on its way.
 */
#include "chat/screens/room/user_profile_sheet.h"

#include "base/one_shot.h"
#include "base/task_util.h"
#include "chat/screens/participants/room_participants_logic.h"
#include "chat/screens/room/chat_room_screen.h"
#include "chat/services/chat_api_service.h"
#include "chat/widgets/busy_spinner.h"
#include "chat/widgets/message_avatar.h"
#include "chat/widgets/user_avatar.h"
#include "core/errors/user_facing_error.h"
#include "core/theme/app_theme.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/image_loader.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/widgets/app_message.h"

#include <QFrame>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int avatarRadius = 40;

// The primary colour at alpha 36 of 255, about 14 % opaque, so what lies behind the circle shows
// through.
QColor tint()
{
    const QColor a = QColor::fromRgba(ThemeColors::primary);
    return QColor(a.red(), a.green(), a.blue(), 36);
}

// The sheet's picture: the picture covering the circle, or the initial on the tint; a picture
// that fails leaves the tinted circle empty.
class ProfilePicture : public QWidget {
public:
    explicit ProfilePicture(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("profilePicture"));
        setFixedSize(2 * avatarRadius, 2 * avatarRadius);
        // The lambda ignores which picture the signal is about: any load that ends repaints this
        // widget, and paintEvent() then asks the loader for its own picture again. With `this` as
        // context the connections end with the widget.
        auto repaint = [this](const QString &) { update(); };
        connect(&ImageLoader::instance(), &ImageLoader::loaded, this, repaint);
        connect(&ImageLoader::instance(), &ImageLoader::failed, this, repaint);
    }
    void set(const QString &name, const std::optional<QString> &url)
    {
        m_name = name;
        m_url = url;
        update();
    }

protected:
    // Three outcomes: a URL whose image is at hand draws the picture; a URL whose image is null
    // draws the tinted circle without a letter; a missing or empty URL draws the initial of the
    // name.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        if (m_url && !m_url->isEmpty()) {
            const ImageRequest request = avatarImageRequest(QUrl(*m_url), 2 * avatarRadius, devicePixelRatioF());
            const QImage image = ImageLoader::instance().image(request);
            if (!image.isNull()) {
                paintPictureCircle(p, rect(), image);
                return;
            }
            paintInitialCircle(p, rect(), tint(), Qt::transparent, QString(), 0.66);
            return;
        }
        paintInitialCircle(p, rect(), tint(), QColor::fromRgba(ThemeColors::primary), UserAvatar::initialOf(m_name),
                           0.66);
    }

private:
    QString m_name;
    std::optional<QString> m_url;
};
} // namespace

UserProfileSheet::UserProfileSheet(qint64 roomId, qint64 userId, QString fallbackName,
                                   std::optional<QString> fallbackAvatarUrl, QWidget *parent)
    : ModalLayer(Placement::Bottom, parent), m_roomId(roomId), m_userId(userId),
      m_fallbackName(std::move(fallbackName)), m_fallbackAvatarUrl(std::move(fallbackAvatarUrl))
{
    setObjectName(QStringLiteral("userProfileSheet"));
    setAccessibleName(QStringLiteral("プロフィール"));
    auto *layout = new QVBoxLayout(card());
    layout->setContentsMargins(24, 10, 24, 24);
    layout->setSpacing(10);
    auto *handle = new QFrame(card());
    handle->setObjectName(QStringLiteral("sheetHandle"));
    handle->setFixedSize(32, 4);
    layout->addWidget(handle, 0, Qt::AlignHCenter);
    layout->addSpacing(6);
    m_avatar = new ProfilePicture(card());
    layout->addWidget(m_avatar, 0, Qt::AlignHCenter);
    m_name = new PlainLabel(QString(), PlainLabel::Wrap::WordWrap, card());
    m_name->setObjectName(QStringLiteral("profileName"));
    m_name->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_name);
    m_role = new PlainLabel(QString(), card());
    m_role->setObjectName(QStringLiteral("profileRole"));
    m_role->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_role);
    m_progress = new BusySpinner(22, card());
    layout->addWidget(m_progress, 0, Qt::AlignHCenter);
    layout->addSpacing(6);
    m_dmButton = makeButton(QStringLiteral("シークレットDMを送る"), ButtonKind::Filled, card());
    m_dmButton->setObjectName(QStringLiteral("profileDmButton"));
    m_dmButton->setIcon(appIcon(AppIcon::Lock, QColor::fromRgba(ThemeColors::onPrimary), 18));
    // startDm() is static and takes this guarded pointer by value, so the coroutine keeps its own
    // copy in its frame and can see that the sheet is gone, which a bare `this` could not tell it.
    QPointer<UserProfileSheet> self(this);
    connect(m_dmButton, &QPushButton::clicked, this,
            [self] { fireAndForget(TASK_LABEL(UserProfileSheet::startDm), startDm(self)); });
    layout->addWidget(m_dmButton);
    render();
}

std::optional<QString> UserProfileSheet::roleLabel(const QString &role)
{
    return RoomParticipantsRules::roleLabel(role);
}

QString UserProfileSheet::name() const { return m_user ? m_user->name : m_fallbackName; }

// A loaded member without a picture still shows the fallback one. The name differs: once the
// member is loaded its name is used, even an empty one.
std::optional<QString> UserProfileSheet::avatarUrl() const
{
    if (m_user && m_user->avatarUrl) {
        return m_user->avatarUrl;
    }
    return m_fallbackAvatarUrl;
}

// The cast holds because the constructor stores a ProfilePicture in m_avatar and nothing here
// replaces it. The geometry is updated last, once the texts and the visibility of role and spinner
// are settled.
void UserProfileSheet::render()
{
    static_cast<ProfilePicture *>(m_avatar)->set(name(), avatarUrl());
    m_name->setText(name());
    const std::optional<QString> role = m_user ? roleLabel(m_user->role) : std::nullopt;
    m_role->setText(role.value_or(QString()));
    m_role->setVisible(role.has_value());
    m_progress->setVisible(m_loading);
    m_dmButton->setEnabled(!m_startingDm);
    m_dmButton->setText(m_startingDm ? QStringLiteral("開始中…") : QStringLiteral("シークレットDMを送る"));
    m_dmButton->setAccessibleName(m_dmButton->text());
    updateCardGeometry();
}

QCoro::Task<> UserProfileSheet::showIn(QWidget *context)
{
    // The slot is taken before the sheet opens, and nothing of the sheet is used after the wait on
    // it. When openOver() returns false, load() is not started.
    auto slot = resultSlot();
    if (openOver(context)) {
        fireAndForget(TASK_LABEL(UserProfileSheet::load), load());
    }
    co_await *slot;
}

QCoro::Task<> UserProfileSheet::load()
{
    const qint64 roomId = m_roomId;
    const qint64 userId = m_userId;
    const auto user = co_await tryWhileAlive(this, ChatApiService::fetchRoomUser(roomId, userId));
    if (isFinished()) {
        co_return;
    }
    m_loading = false;
    // On failure m_user stays empty, so name() and avatarUrl() keep giving the fallbacks and the
    // role stays hidden. The spinner goes in both cases.
    if (user) {
        m_user = *user;
    } else {
        userFacingError(user.error(), QStringLiteral("UserProfileSheet._load"));
        showAppMessage(this, QStringLiteral("プロフィールを取得できませんでした"));
    }
    render();
}

QCoro::Task<> UserProfileSheet::startDm(QPointer<UserProfileSheet> sheet)
{
    if (!sheet || sheet->m_startingDm || sheet->isFinished()) {
        co_return;
    }
    // Set before the wait: render() disables the button by it, and a second call returns at the
    // check above, so one request runs at a time.
    sheet->m_startingDm = true;
    sheet->render();
    // The sheet's navigator, taken before any wait: the sheet may be gone afterwards.
    QPointer<Navigator> navigator = Navigator::of(sheet);
    const qint64 userId = sheet->m_userId;
    const auto dm = co_await tryWhileAlive(sheet, ChatApiService::startDm(userId));
    if (sheet->isFinished()) {
        co_return;
    }
    if (!dm) {
        // Clearing the flag enables the button again, so the user can retry from the open sheet.
        sheet->m_startingDm = false;
        sheet->render();
        showAppMessage(sheet, QStringLiteral("DM を開始できませんでした: ")
                                  + userFacingError(dm.error(), QStringLiteral("UserProfileSheet._startDm")));
        co_return;
    }
    // Nothing of the sheet is touched after it has closed.
    const ChatRoom room = dm->toChatRoom();
    // The room is copied out of the answer first, then the sheet closes before the room opens; the
    // last call uses only locals of the coroutine.
    sheet->cancel();
    co_await ChatRoomScreen::openWithNavigator(navigator, room);
}

QCoro::Task<> showUserProfileSheet(QWidget *context, std::optional<QString> avatarUrl, QString name, qint64 roomId,
                                   qint64 userId)
{
    auto *sheet = new UserProfileSheet(roomId, userId, std::move(name), std::move(avatarUrl));
    co_await sheet->showIn(context);
}
