/*
 * Builds a room's participants page as a column of cards and keeps it in step with a
 * RoomParticipantsLogic, which holds the state and carries out the requests. Clicks start logic
 * tasks through run(); the logic answers with stateChanged, and rebuild() then compares what each
 * card shows with what it showed before and replaces only the cards that differ. The member list,
 * the invite field and the invite card outlive those passes, so focus and typed text are kept. The
 * build functions read the logic directly, so whatever they read must also be part of the inputs
 * rebuild() compares.
 */
#include "chat/screens/participants/chat_room_participants_screen.h"

#include "base/task_util.h"
#include "chat/screens/card_slot.h"
#include "chat/screens/room_admin_page.h"
#include "chat/screens/room_admin_widgets.h"
#include "chat/screens/room_pictures.h"
#include "ui/app_icons.h"
#include "ui/in_window_dialog.h"
#include "ui/navigator.h"
#include "ui/option_sheet.h"
#include "ui/plain_label.h"
#include "ui/top_bar.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/avatar_picture.h"
#include "ui/widgets/button_spinner.h"
#include "ui/widgets/toggle_switch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>

using namespace RoomAdminUi;
using namespace RoomParticipantsRules;

namespace {
// A circle with the first character of a name, or the picture at url once it has loaded.
class InitialCircle : public QWidget {
public:
    InitialCircle(const QString &name, std::optional<QString> url, QColor back, QColor fore, int radius,
                  QWidget *parent)
        : QWidget(parent), m_initial(initialOf(name)), m_url(std::move(url)), m_back(back), m_fore(fore)
    {
        // The radius fixes the widget's size: 18 gives a 36 by 36 square, which paintEvent fills
        // completely.
        setFixedSize(radius * 2, radius * 2);
        if (m_url && !m_url->isEmpty()) {
            // The loader is shared, so its signal also arrives for pictures of other widgets; only
            // a key that belongs to this url causes a repaint. Passing this as context ends the
            // connection with the widget.
            connect(&ImageLoader::instance(), &ImageLoader::loaded, this, [this](const QString &key) {
                if (RoomPictures::isOf(key, *m_url)) {
                    update();
                }
            });
        } else {
            // An empty url is turned into no url, so paintEvent has to test only whether m_url is
            // set.
            m_url.reset();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal ratio = devicePixelRatioF();
        if (m_url) {
            // The picture is requested in device pixels, rounded up so that it is not too small: a
            // 36 wide circle at ratio 1.25 asks for 45. While the image is null, painting falls
            // through to the initial, and the loaded signal brings the repaint.
            const QImage image = ImageLoader::instance().image(RoomPictures::request(*m_url, qCeil(width() * ratio)));
            if (!image.isNull()) {
                p.drawPixmap(0, 0, circularPicture(image, width(), ratio));
                return;
            }
        }
        p.setPen(Qt::NoPen);
        p.setBrush(m_back);
        p.drawEllipse(rect());
        QFont f = font();
        // Integer arithmetic, multiplied before dividing: a height of 36 gives 144 / 9 = 16
        // pixels. Writing 4 / 9 first would give 0.
        f.setPixelSize(height() * 4 / 9);
        f.setBold(true);
        p.setFont(f);
        p.setPen(m_fore);
        p.drawText(rect(), Qt::AlignCenter, m_initial);
    }

private:
    QString m_initial;
    std::optional<QString> m_url;
    QColor m_back;
    QColor m_fore;
};

QWidget *hbox(QWidget *parent, QHBoxLayout **layout, int spacing = 10)
{
    // The row comes back as two pointers: the widget as the return value, for placing in a card,
    // and its layout through the out parameter, for filling. The widget owns the layout.
    auto *w = new QWidget(parent);
    *layout = new QHBoxLayout(w);
    (*layout)->setContentsMargins(0, 4, 0, 4);
    (*layout)->setSpacing(spacing);
    return w;
}

// The name over a small grey second line (none when empty).
QVBoxLayout *nameAndLine(const QString &name, const std::optional<QString> &line, QWidget *parent)
{
    // This layout is created without a parent, so the caller has to add it to another layout,
    // which then takes ownership. The labels already belong to the given parent widget.
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    if (!name.isEmpty()) {
        auto *title = label(name, Text::SemiBold, parent);
        title->setObjectName(QStringLiteral("rowName"));
        texts->addWidget(title);
    }
    if (line && !line->isEmpty()) {
        auto *sub = label(*line, Text::Small, parent);
        sub->setObjectName(QStringLiteral("rowDetail"));
        texts->addWidget(sub);
    }
    return texts;
}

} // namespace

// The order matters here: pageScroll sets m_content and m_column, which rebuild() fills, and
// m_invite must exist before rebuild(), which reads its text and moves it into the invite card.
// stateChanged is connected and the first state shown before open() starts the logic, so changes
// it reports are not missed.
ChatRoomParticipantsScreen::ChatRoomParticipantsScreen(ChatRoom room, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chatRoomParticipantsScreen"));
    m_logic = new RoomParticipantsLogic(std::move(room), this, this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new TopBar(QStringLiteral("参加者"), this));
    outer->addWidget(pageScroll(this, &m_content, &m_column), 1);

    // The field is created once and only moved into its card later, so rebuilding other cards
    // never loses what was typed.
    m_invite = new QLineEdit(this);
    m_invite->setObjectName(QStringLiteral("inviteField"));
    m_invite->setPlaceholderText(QStringLiteral("taro@example.com / 09012345678"));
    m_invite->setAccessibleName(QStringLiteral("招待するメールアドレスか電話番号"));
    m_invite->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    connect(m_invite, &QLineEdit::textChanged, this, [this](const QString &text) { m_logic->setInviteText(text); });
    connect(m_invite, &QLineEdit::returnPressed, this,
            [this] { run(TASK_LABEL(RoomParticipantsLogic::inviteByIdentifier), m_logic->inviteByIdentifier()); });
    // Clearing the field emits textChanged, so the logic's copy of the text is emptied through the
    // same connection as typing.
    connect(m_logic, &RoomParticipantsLogic::inviteSent, this, [this] { m_invite->clear(); });

    connect(m_logic, &RoomParticipantsLogic::stateChanged, this, &ChatRoomParticipantsScreen::rebuild);
    rebuild();
    m_logic->open();
}

ChatRoomParticipantsScreen::~ChatRoomParticipantsScreen() = default;

QCoro::Task<QVariant> ChatRoomParticipantsScreen::open(QWidget *context, ChatRoom room)
{
    // The room is moved into the lambda, but each call copies it from there, because the captured
    // value is const inside a non-mutable lambda.
    auto make = [room = std::move(room)] { return new ChatRoomParticipantsScreen(room); };
    // Every back action closes the page with "changed".
    auto changed = [](ChatRoomParticipantsScreen &screen) { return screen.m_logic->changed(); };
    co_return co_await RoomAdminUi::openPage(context, routeName, make, changed);
}

void ChatRoomParticipantsScreen::run(const QString &label, QCoro::Task<> &&task)
{
    // Signal handlers cannot await, so the task is started detached here, with the label naming
    // it.
    fireAndForget(label, std::move(task));
}

void ChatRoomParticipantsScreen::showMessage(const QString &text) { showAppMessage(this, text); }

QCoro::Task<bool> ChatRoomParticipantsScreen::confirmDetach(QString deviceName)
{
    // This is not a coroutine itself: it hands the dialog's task straight to the caller, and the
    // text is put together before it returns.
    return InWindowDialog::confirm(this, QStringLiteral("電話機を外す"),
                                   deviceName
                                       + QStringLiteral(" をこのルームから外します。着信しても鳴らなくなります。"),
                                   QStringLiteral("外す"), QStringLiteral("キャンセル"), true);
}

// The member is taken by value because the coroutine continues after the sheet closes, when the
// list's reference passed to onMenu may no longer be valid. A role without an admin label gets no
// menu at all, so removal is not offered for it either.
QCoro::Task<> ChatRoomParticipantsScreen::openMemberMenu(User member)
{
    const std::optional<QString> admin = adminMenuLabel(member.role);
    if (!admin) {
        co_return;
    }
    const QList<SheetOption> options{SheetOption(*admin), SheetOption(QStringLiteral("ユーザーを削除"), true)};
    // The code after this wait uses m_logic, which belongs to this screen, so the wait is tied to
    // the screen's lifetime.
    const std::optional<int> chosen = co_await whileAlive(this, OptionSheet::pick(this, member.name, options));
    if (!chosen) {
        co_return;
    }
    // The number is the position in options: 0 is the admin change and the other entry removes the
    // user. Adding or reordering entries means changing this branch too.
    if (*chosen == 0) {
        co_await m_logic->toggleAdmin(member);
    } else {
        co_await m_logic->removeUser(member);
    }
}

// ---- cards ------------------------------------------------------------------------------------------------

void ChatRoomParticipantsScreen::rebuild()
{
    // Each card is built again only when what it shows changed; the member list keeps its rows,
    // its keyboard row and its focus and takes a new member list in place.
    const bool membersLoading = m_logic->loadingMembers() && m_logic->members().isEmpty();
    // Only these three looks decide whether the members card is replaced. A reload while 5 members
    // are known stays at list, so the rows remain; a load with 0 members known gives loading.
    const MembersLook look = membersLoading                 ? MembersLook::loading
                             : m_logic->members().isEmpty() ? MembersLook::empty
                                                            : MembersLook::list;
    QList<QFrame *> cards{m_membersCard.update(look, [this] { return buildMembers(); })};
    // This must follow the card update, since buildMembers() creates the list without rows and
    // sets the pointer to null for the other looks. A new list and a kept one are both filled
    // here.
    if (m_memberList) {
        m_memberList->setMembers(m_logic->members(), m_logic->ownerUserId());
    }
    if (m_logic->showDevicesCard()) {
        // Busy ids are gathered from both lists so that the comparison notices a request starting
        // or ending, which swaps a row's button and spinner although the device itself is
        // unchanged.
        QSet<qint64> busy;
        for (const QList<RoomDevice> *list : {&m_logic->devices(), &m_logic->candidates()}) {
            for (const RoomDevice &device : *list) {
                if (m_logic->deviceBusy(device.id)) {
                    busy << device.id;
                }
            }
        }
        // These inputs cover what buildDevices() and deviceRow() read from the logic. Anything
        // further they come to read has to be added here, or the card keeps showing the old value.
        const DevicesInputs inputs{m_logic->loadingDevices(), m_logic->canEdit(), m_logic->devices(),
                                   m_logic->candidates(), busy};
        cards << m_devicesCard.update(inputs, [this] { return buildDevices(); });
    } else {
        m_devicesCard.drop();
    }
    if (m_logic->showOrgCard()) {
        const QList<OrganizationMember> invitable = m_logic->invitableOrgMembers();
        QSet<qint64> adding;
        for (const OrganizationMember &member : invitable) {
            if (m_logic->adding(member.id)) {
                adding << member.id;
            }
        }
        // As with the devices, the ids being added are part of the inputs, so a row changes to its
        // spinner and back even when the invitable members stay the same.
        const OrgInputs inputs{m_logic->loadingOrgMembers(), invitable, adding};
        cards << m_orgCard.update(inputs, [this] { return buildOrganization(); });
    } else {
        m_orgCard.drop();
    }
    // The invite card is built once and kept. Only its send button varies, and updateSendButton()
    // needs the card to exist, so it comes afterwards.
    if (!m_inviteCard) {
        m_inviteCard = buildInvite();
    }
    updateSendButton();
    cards << m_inviteCard;
    placeCards(m_column, m_cards, cards);
    // Setting the same text again would move the cursor to the end while the user is typing, so
    // the field is written only when the logic's text differs.
    if (m_invite->text() != m_logic->inviteText()) {
        m_invite->setText(m_logic->inviteText());
    }
}

QFrame *ChatRoomParticipantsScreen::buildMembers()
{
    // Cleared first because the two early returns build a card without a list; rebuild() would
    // otherwise pass members to the list of the replaced card.
    m_memberList = nullptr;
    QFrame *c = card(QStringLiteral("membersCard"), m_content);
    QVBoxLayout *l = cardLayout(c);
    if (m_logic->loadingMembers() && m_logic->members().isEmpty()) {
        l->addWidget(spinner(20, c), 0, Qt::AlignHCenter);
        return c;
    }
    if (m_logic->members().isEmpty()) {
        auto *empty = label(QStringLiteral("ユーザーはいません"), Text::Small, c);
        empty->setObjectName(QStringLiteral("membersEmpty"));
        l->addWidget(empty);
        return c;
    }
    auto *list = new MemberList(c);
    list->onMenu = [this](const User &member) {
        run(TASK_LABEL(ChatRoomParticipantsScreen::openMemberMenu), openMemberMenu(member));
    };
    l->addWidget(list);
    m_memberList = list;
    return c;
}

// Builds a row in one of two forms. A candidate gets an add button; an attached device gets the
// ring switch and, for those who can edit, a remove button. In both, a busy device shows a spinner
// in place of the button, which prevents a second request from that row. The candidate form does
// not check canEdit, because buildDevices() lists candidates only when editing is allowed.
QWidget *ChatRoomParticipantsScreen::deviceRow(const RoomDevice &device, bool candidate, QWidget *parent)
{
    const bool canEdit = m_logic->canEdit();
    const bool busy = m_logic->deviceBusy(device.id);
    QHBoxLayout *row = nullptr;
    QWidget *line = hbox(parent, &row);
    line->setObjectName(candidate ? QStringLiteral("candidateRow") : QStringLiteral("deviceRow"));
    // Rows of one kind share an object name, so this id is what tells them apart.
    line->setProperty("deviceId", device.id);
    row->addWidget(iconLabel(candidate ? AppIcon::Call : AppIcon::PhoneInTalk, primary(), 22, line));
    row->addLayout(nameAndLine(device.displayName(), deviceDetail(device), line), 1);
    if (candidate) {
        if (busy) {
            row->addWidget(spinner(18, line));
        } else {
            QPushButton *add = textButton(QStringLiteral("追加"), std::nullopt, line);
            add->setObjectName(QStringLiteral("attachDevice"));
            // The device is captured by value, since the logic's lists can change while the row
            // still exists.
            connect(add, &QPushButton::clicked, this,
                    [this, device] { run(TASK_LABEL(RoomParticipantsLogic::addDevice), m_logic->addDevice(device)); });
            row->addWidget(add);
        }
        return line;
    }
    row->addWidget(label(QStringLiteral("鳴動"), Text::Small, line));
    auto *ring = new ToggleSwitch(line);
    ring->setObjectName(QStringLiteral("deviceRing"));
    ring->setAccessibleName(QStringLiteral("鳴動"));
    ring->setChecked(device.ring);
    ring->setEnabled(canEdit);
    // The switch moves only when the hub has taken the change.
    connect(ring, &ToggleSwitch::clicked, this, [this, ring, device] {
        // The click has already flipped the switch, so it is put back first, and the wanted value
        // comes from the captured device rather than from the switch. With ring true, the click
        // shows false, this line restores true, and the request asks for false.
        ring->setChecked(device.ring);
        run(TASK_LABEL(RoomParticipantsLogic::toggleDeviceRing), m_logic->toggleDeviceRing(device, !device.ring));
    });
    row->addWidget(ring);
    if (canEdit) {
        if (busy) {
            row->addWidget(spinner(18, line));
        } else {
            QToolButton *remove = iconButton(AppIcon::Close, QStringLiteral("外す"), grey(), line);
            remove->setObjectName(QStringLiteral("detachDevice"));
            connect(remove, &QToolButton::clicked, this, [this, device] {
                run(TASK_LABEL(RoomParticipantsLogic::removeDevice), m_logic->removeDevice(device));
            });
            row->addWidget(remove);
        }
    }
    return line;
}

QFrame *ChatRoomParticipantsScreen::buildDevices()
{
    QFrame *c = card(QStringLiteral("devicesCard"), m_content);
    QVBoxLayout *l = cardLayout(c);
    l->addWidget(titleRow(AppIcon::Call, QStringLiteral("電話機"), nullptr, c));
    l->addWidget(label(QStringLiteral("着信するとここに追加した電話機も鳴ります。"), Text::Note, c));
    // Unlike the members card, this one shows the spinner during every load, even when devices are
    // already known.
    if (m_logic->loadingDevices()) {
        l->addWidget(spinner(20, c), 0, Qt::AlignHCenter);
        return c;
    }
    // There is no return after the empty text, because candidates may still have to be listed
    // below it.
    if (m_logic->devices().isEmpty()) {
        auto *empty = label(QStringLiteral("追加された電話機はありません"), Text::Small, c);
        empty->setObjectName(QStringLiteral("devicesEmpty"));
        l->addWidget(empty);
    }
    for (const RoomDevice &device : m_logic->devices()) {
        l->addWidget(deviceRow(device, false, c));
    }
    if (m_logic->canEdit() && !m_logic->candidates().isEmpty()) {
        l->addWidget(divider(c));
        l->addWidget(label(QStringLiteral("追加できる電話機"), Text::SemiBold, c));
        for (const RoomDevice &device : m_logic->candidates()) {
            l->addWidget(deviceRow(device, true, c));
        }
    }
    return c;
}

QFrame *ChatRoomParticipantsScreen::buildOrganization()
{
    QFrame *c = card(QStringLiteral("organizationCard"), m_content);
    QVBoxLayout *l = cardLayout(c);
    l->addWidget(titleRow(AppIcon::PersonAdd, QStringLiteral("同じ組織のユーザーを追加"), nullptr, c));
    l->addWidget(label(QStringLiteral("同じ組織のユーザーをルームへ追加します"), Text::Note, c));
    if (m_logic->loadingOrgMembers()) {
        l->addWidget(spinner(20, c), 0, Qt::AlignHCenter);
        return c;
    }
    const QList<OrganizationMember> invitable = m_logic->invitableOrgMembers();
    // An empty result ends the card here; during loading the spinner above is shown instead, so
    // this text appears only once loading is over.
    if (invitable.isEmpty()) {
        auto *empty = label(QStringLiteral("追加できるユーザーはいません"), Text::Small, c);
        empty->setObjectName(QStringLiteral("organizationEmpty"));
        l->addWidget(empty);
        return c;
    }
    for (const OrganizationMember &member : invitable) {
        QHBoxLayout *row = nullptr;
        QWidget *line = hbox(c, &row);
        line->setObjectName(QStringLiteral("orgMemberRow"));
        line->setProperty("userId", member.id);
        // No picture url is passed, so these rows show the initial, in the same colours the member
        // list uses.
        row->addWidget(new InitialCircle(member.name, std::nullopt, MemberList::initialBack(false),
                                         MemberList::initialFore(false), 18, line));
        row->addLayout(nameAndLine(member.name, orgMemberSubtitle(member), line), 1);
        if (m_logic->adding(member.id)) {
            row->addWidget(spinner(18, line));
        } else {
            QToolButton *add = iconButton(AppIcon::PersonAdd, QStringLiteral("追加"), primary(), line);
            add->setObjectName(QStringLiteral("addOrgMember"));
            connect(add, &QToolButton::clicked, this, [this, member] {
                run(TASK_LABEL(RoomParticipantsLogic::addOrgMember), m_logic->addOrgMember(member));
            });
            row->addWidget(add);
        }
        l->addWidget(line);
    }
    return c;
}

QFrame *ChatRoomParticipantsScreen::buildInvite()
{
    QFrame *c = card(QStringLiteral("inviteCard"), m_content);
    QVBoxLayout *l = cardLayout(c);
    l->addWidget(titleRow(AppIcon::Send, QStringLiteral("メールアドレス／電話番号で招待"), nullptr, c));
    // Changing the parent hides a widget in Qt, so the field has to be shown again explicitly. The
    // send button is not added here; updateSendButton() appends it below the field.
    m_invite->setParent(c);
    m_invite->show();
    l->addWidget(m_invite);
    return c;
}

void ChatRoomParticipantsScreen::updateSendButton()
{
    const bool inviting = m_logic->inviting();
    // Nothing is done while the button already shows the current state, so the frequent rebuild()
    // calls do not replace it under the pointer.
    if (m_send && m_sendInviting == inviting) {
        return;
    }
    if (m_send) {
        // The old button may be the sender of the click that led here, so it is deleted later
        // rather than at once. Removing its parent takes it out of the card's layout immediately,
        // so the two buttons are never laid out together.
        m_send->hide();
        m_send->setParent(nullptr);
        m_send->deleteLater();
    }
    m_sendInviting = inviting;
    QPushButton *send = filledButton(inviting ? QString() : QStringLiteral("招待を送信"),
                                     inviting ? std::nullopt : std::optional(AppIcon::Send), m_inviteCard);
    send->setObjectName(QStringLiteral("sendInvite"));
    send->setEnabled(!inviting);
    if (inviting) {
        new ButtonSpinner(send, 18, Qt::white);
        // The button has neither text nor icon in this state, so a minimum height keeps it from
        // shrinking around the spinner.
        send->setMinimumHeight(44);
    }
    // No text is passed, because the logic already has it from the field's textChanged; the Return
    // key starts the same task.
    connect(send, &QPushButton::clicked, this,
            [this] { run(TASK_LABEL(RoomParticipantsLogic::inviteByIdentifier), m_logic->inviteByIdentifier()); });
    cardLayout(m_inviteCard)->addWidget(send);
    m_send = send;
}
