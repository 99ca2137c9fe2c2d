/*
 * Draws the strips shown around a chat room and the icon for closed hours. The calling banner and
 * the participant bar are buttons as a whole: their child widgets let the mouse through, and their
 * setters rebuild the avatars through the shared fillAvatars(), which also yields the "+n" text
 * for people left out. The secret banner is fixed text, and the phone hint passes its two inner
 * buttons on as signals. Each strip fills its own background in paintEvent(), beneath its
 * children.
 */
#include "chat/widgets/room_banners.h"

#include "chat/widgets/user_avatar.h"
#include "core/theme/app_theme.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {
// Colours are written as 0xAARRGGBB; the leading FF makes them opaque, and fromRgba() keeps that
// alpha.
constexpr QRgb callBand = 0xFFE3F4E8;
constexpr QRgb callGreen = 0xFF1B7F4B;
constexpr QRgb hintBand = 0xFFFFF4D6;
constexpr QRgb secretBand = 0xFFEDE7F6;
constexpr QRgb secretInk = 0xFF4A3B7A;
constexpr QRgb barLine = 0xFFE6DFD0;
constexpr QRgb avatarBackground = 0xFFDDE3F0;

QLabel *iconLabel(const QPixmap &pixmap, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(pixmap);
    // Lets clicks and hover reach the widget beneath, so that pressing the icon counts as pressing
    // the banner.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// A line of a banner; kind is its look in the theme ("callTitle", "membersCount", ...).
PlainLabel *smallText(const QString &text, const QString &kind, QWidget *parent)
{
    auto *label = new PlainLabel(text, parent);
    // The property has to be set per label, as the theme picks the text's look by its value.
    label->setProperty("chatText", kind);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// Empties a row for refilling. takeAt() only detaches an item, so both the widget and the item are
// deleted here, the widget first because it is reached through the item. The widgets are gone at
// once, so no pointer to an avatar may be kept across a refill.
void clearLayout(QHBoxLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// Fills the row with one avatar for each of the first `shown` people; the text of the others.
template <typename Person>
QString fillAvatars(QHBoxLayout *row, const QList<Person> &people, int shown, int radius, QWidget *parent,
                    const QString &fallbackName)
{
    // The row is rebuilt from nothing on each call, so repeated calls do not pile up avatars. With
    // 5 people and `shown` at 3, three avatars are added and "+2" is returned; with 3 or fewer the
    // result is empty.
    clearLayout(row);
    const QColor background = QColor::fromRgba(avatarBackground);
    const QColor ink = QColor::fromRgba(ThemeColors::primary);
    for (int i = 0; i < people.size() && i < shown; ++i) {
        const Person &p = people.at(i);
        // The fallback only feeds the avatar and its initial; the tooltip below keeps the person's
        // real name, even when that is empty.
        const QString name = p.name.isEmpty() ? fallbackName : p.name;
        auto *avatar = new UserAvatar(name, p.avatarUrl, radius, background, ink, parent);
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        setPlainToolTip(avatar, p.name);
        // Kept on the widget so that avatarInitials() can read it back later.
        avatar->setProperty("initial", UserAvatar::initialOf(name));
        row->addWidget(avatar);
    }
    return people.size() > shown ? QStringLiteral("+") + QString::number(people.size() - shown) : QString();
}
} // namespace

// ---- calling banner ---------------------------------------------------------------------------------

CallingBanner::CallingBanner(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("callingBanner"));
    setAccessibleName(QStringLiteral("通話に参加"));
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 12, 6);
    row->setSpacing(8);
    const QColor green = QColor::fromRgba(callGreen);
    row->addWidget(iconLabel(appIconPixmap(AppIcon::Phone, green, 20, devicePixelRatioF()), this));
    row->addWidget(smallText(QStringLiteral("通話中"), QStringLiteral("callTitle"), this));
    // A nested layout holds the avatars' place between the title and the "+n" text, so they can be
    // replaced without touching the rest of the row.
    m_avatars = new QHBoxLayout();
    m_avatars->setSpacing(4);
    row->addLayout(m_avatars);
    m_more = smallText(QString(), QStringLiteral("callMore"), this);
    row->addWidget(m_more);
    // Takes up the spare width and so pushes the join pill to the right edge.
    row->addStretch(1);

    m_join = new QWidget(this);
    m_join->setObjectName(QStringLiteral("callingBannerJoin"));
    // The pill only looks like a button; the click falls through to the banner, which is the real
    // one.
    m_join->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *pill = new QHBoxLayout(m_join);
    pill->setContentsMargins(10, 4, 12, 4);
    pill->setSpacing(4);
    pill->addWidget(iconLabel(appIconPixmap(AppIcon::Phone, Qt::white, 16, devicePixelRatioF()), m_join));
    pill->addWidget(smallText(QStringLiteral("タップで参加"), QStringLiteral("callJoin"), m_join));
    row->addWidget(m_join);
    // Starts out of sight until setParticipants() brings someone in. An explicit hide also keeps
    // it hidden when the parent is shown.
    hide();
}

// The participant list alone decides visibility: an empty list clears the avatars and hides the
// banner, any other list shows it.
void CallingBanner::setParticipants(const QList<ConferenceParticipant> &participants)
{
    const QString more = fillAvatars(m_avatars, participants, shownAvatars, 14, this, QStringLiteral("通"));
    m_more->setText(more);
    m_more->setVisible(!more.isEmpty());
    setVisible(!participants.isEmpty());
}

// Nothing but avatars is put into this layout, so its item count is the number shown, not the
// number of participants.
int CallingBanner::avatarCount() const { return m_avatars->count(); }

QStringList CallingBanner::avatarInitials() const
{
    QStringList out;
    for (int i = 0; i < m_avatars->count(); ++i) {
        if (QWidget *w = m_avatars->itemAt(i)->widget()) {
            out << w->property("initial").toString();
        }
    }
    return out;
}

QString CallingBanner::moreText() const { return m_more->text(); }

void CallingBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(callBand));
    if (underMouse()) {
        // Black at alpha 8 of 255, about 3 percent, darkens the band slightly under the pointer.
        p.fillRect(rect(), QColor(0, 0, 0, 8));
    }
    if (hasFocus()) {
        p.setPen(QPen(QColor::fromRgba(KitColors::focusRing), 2));
        // A 2 pixel pen reaches 1 pixel to either side of its line, so the inset of 1 keeps the
        // focus ring from being cut off at the edge.
        p.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

// ---- participant bar -------------------------------------------------------------------------------

ParticipantBar::ParticipantBar(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("participantBar"));
    setAccessibleName(QStringLiteral("参加者"));
    setToolTip(QStringLiteral("参加者"));
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 16, 6);
    row->setSpacing(8);
    const QColor muted = QColor::fromRgba(KitColors::muted);
    row->addWidget(iconLabel(appIconPixmap(AppIcon::Group, muted, 20, devicePixelRatioF()), this));
    m_avatars = new QHBoxLayout();
    m_avatars->setSpacing(4);
    row->addLayout(m_avatars);
    m_more = smallText(QString(), QStringLiteral("membersMore"), this);
    // Hidden until setMembers() has something to show, as is the count below.
    m_more->hide();
    row->addWidget(m_more);
    row->addStretch(1);
    m_count = smallText(QString(), QStringLiteral("membersCount"), this);
    m_count->hide();
    row->addWidget(m_count);
    row->addWidget(iconLabel(
        appIconPixmap(AppIcon::PersonAdd, QColor::fromRgba(ThemeColors::primary), 20, devicePixelRatioF()), this));
    // Keeps the bar's height from shrinking below this while it has no avatars.
    setMinimumHeight(36);
}

// Unlike the calling banner, the bar does not hide itself for an empty list; only the "+n" text
// and the count disappear. The count covers all members, so 8 members read "8人" however many
// avatars fit.
void ParticipantBar::setMembers(const QList<User> &members)
{
    const QString more = fillAvatars(m_avatars, members, shownAvatars, 12, this, QString());
    m_more->setText(more);
    m_more->setVisible(!more.isEmpty());
    m_count->setText(members.isEmpty() ? QString() : QString::number(members.size()) + QStringLiteral("人"));
    m_count->setVisible(!members.isEmpty());
}

int ParticipantBar::avatarCount() const { return m_avatars->count(); }

QString ParticipantBar::moreText() const { return m_more->text(); }

QString ParticipantBar::countText() const { return m_count->text(); }

void ParticipantBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(ThemeColors::surface));
    if (underMouse()) {
        p.fillRect(rect(), QColor(0, 0, 0, 8));
    }
    p.setPen(QColor::fromRgba(barLine));
    // bottomLeft() and bottomRight() lie inside the widget, so the line takes its last pixel row.
    // It is drawn after the hover tint and so keeps its colour.
    p.drawLine(rect().bottomLeft(), rect().bottomRight());
    if (hasFocus()) {
        p.setPen(QPen(QColor::fromRgba(KitColors::focusRing), 2));
        p.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

// ---- secret banner -----------------------------------------------------------------------------------

SecretBanner::SecretBanner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("secretBanner"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);
    // Aligned to the top so the icon stays beside the first line when the text wraps.
    row->addWidget(
        iconLabel(appIconPixmap(AppIcon::LockClock, QColor::fromRgba(secretInk), 20, devicePixelRatioF()), this), 0,
        Qt::AlignTop);
    m_text = new PlainLabel(QStringLiteral("シークレットDM：この会話は24時間で自動的に削除されます。"),
                            PlainLabel::Wrap::WordWrap, this);
    m_text->setProperty("chatText", QStringLiteral("secret"));
    row->addWidget(m_text, 1);
}

void SecretBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(secretBand));
}

// ---- phone-number hint ---------------------------------------------------------------------------------

PhoneHintBanner::PhoneHintBanner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("phoneHintBanner"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 8, 6);
    row->setSpacing(8);
    const QColor accent = QColor::fromRgba(ThemeColors::primary);
    row->addWidget(iconLabel(appIconPixmap(AppIcon::Phone, accent, 20, devicePixelRatioF()), this));
    auto *text =
        new PlainLabel(QStringLiteral("このルームに電話番号を設定すると、外線からの着信をルームで受けられます。"),
                       PlainLabel::Wrap::WordWrap, this);
    text->setProperty("chatText", QStringLiteral("phoneHint"));
    row->addWidget(text, 1);
    m_settings = makeButton(QStringLiteral("設定"), ButtonKind::Text, this);
    // Signals are only passed on: neither button changes or hides the banner here, so that is up
    // to whoever is connected.
    connect(m_settings, &QPushButton::clicked, this, &PhoneHintBanner::settingsRequested);
    row->addWidget(m_settings);
    m_close = new QToolButton(this);
    m_close->setIcon(appIcon(AppIcon::Close, QColor::fromRgba(KitColors::muted), 18));
    m_close->setToolTip(QStringLiteral("閉じる"));
    m_close->setAccessibleName(QStringLiteral("閉じる"));
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::PointingHandCursor);
    connect(m_close, &QToolButton::clicked, this, &PhoneHintBanner::dismissRequested);
    row->addWidget(m_close);
}

void PhoneHintBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(hintBand));
}

// ---- business-closed icon -----------------------------------------------------------------------------

BusinessClosedIcon::BusinessClosedIcon(QWidget *parent) : QToolButton(parent)
{
    // Sets up the look and the accessible name only; nothing here ties the icon to opening hours
    // or reacts to a click.
    setObjectName(QStringLiteral("businessClosedIcon"));
    setIcon(appIcon(AppIcon::Schedule, QColor::fromRgba(StateColors::callEndText), 18));
    setIconSize(QSize(18, 18));
    setAccessibleName(QStringLiteral("営業時間外"));
    setToolTip(QStringLiteral("営業時間外"));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
}
