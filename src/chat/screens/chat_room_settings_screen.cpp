/*
 * Shows the settings of one chat room as a column of cards and serves as the view of
 * RoomSettingsLogic. The logic holds the state: on stateChanged, rebuild() drops the cards and
 * builds new ones for the sections the logic lists, in its order. Clicks go the other way, into a
 * method of the logic, either directly or as a task started through run(). The view methods in
 * between open dialogs, pickers and pages and hand the answers back as tasks. The webhook name
 * field outlives the cards and moves from one build to the next.
 */
#include "chat/screens/chat_room_settings_screen.h"

#include "base/task_util.h"
#include "chat/screens/chat_room_ai_agent_screen.h"
#include "chat/screens/room_admin_page.h"
#include "chat/screens/room_admin_widgets.h"
#include "chat/screens/room_pictures.h"
#include "chat/screens/room_settings_dialogs.h"
#include "core/brand/app_variant.h"
#include "ui/action_area.h"
#include "ui/date_time_pickers.h"
#include "ui/in_window_dialog.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/text_limit.h"
#include "ui/top_bar.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/avatar_picture.h"
#include "ui/widgets/guide_help_button.h"
#include "ui/widgets/progress_dialog.h"
#include "ui/widgets/toggle_switch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace RoomAdminUi;
using namespace RoomSettingsRules;
using Section = RoomSettingsSection;

namespace {
// The room's icon in a circle on the accent colour at 10 %; a camera while there is none, an
// image icon when it cannot be loaded. A tap runs onTap.
class RoomIconCircle : public ActionArea {
public:
    static constexpr int diameter = 56;

    // A url of nullopt means the room has no icon. The circle keeps its url for life; a changed
    // icon arrives with the next rebuild(), which makes a new circle.
    RoomIconCircle(std::optional<QString> url, std::function<void()> onTap, QWidget *parent)
        : ActionArea(parent), m_url(std::move(url)), m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("roomIconCircle"));
        setFixedSize(diameter, diameter);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("ルームアイコンを変更"));
        // A button: Tab, Enter and Space reach it as a click does.
        setAccessibleText(QStringLiteral("ルームアイコンを変更"));
        // Half the diameter, 28, makes the focus outline follow the circle instead of a square.
        setFocusRadius(diameter / 2.0);
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (m_onTap) {
                m_onTap();
            }
        });
        // Without a url there is no picture to wait for, so the loader's signals are left alone.
        if (m_url) {
            // The loader is shared by the whole application and reports pictures of other widgets
            // too. The key check keeps this circle from repainting for each of them.
            auto repaint = [this](const QString &key) {
                if (RoomPictures::isOf(key, *m_url)) {
                    update();
                }
            };
            // With this as the context object the connection ends when the circle is destroyed,
            // which matters because every rebuild() replaces it.
            connect(&ImageLoader::instance(), &ImageLoader::loaded, this, repaint);
            connect(&ImageLoader::instance(), &ImageLoader::failed, this, repaint);
        }
    }

protected:
    // Paints from the back to the front: the tinted disc first, then either the picture, which
    // ends the method, or an icon in the middle.
    void paintContent(QPainter &p) override
    {
        p.setRenderHint(QPainter::Antialiasing);
        QColor back = accent();
        back.setAlphaF(0.1);
        p.setPen(Qt::NoPen);
        p.setBrush(back);
        p.drawEllipse(rect());
        const qreal ratio = devicePixelRatioF();
        // The picture is asked for in device pixels so that it stays sharp on scaled displays: 56
        // at a ratio of 1.5 gives 84. Rounding up keeps a fractional result from coming out one
        // pixel short.
        const int side = qCeil(diameter * ratio);
        if (m_url) {
            // A null image means there is no picture to draw at this moment. The disc and an icon
            // stand in until the loaded or failed signal triggers another paint.
            const QImage image = ImageLoader::instance().image(RoomPictures::request(*m_url, side));
            if (!image.isNull()) {
                p.drawPixmap(0, 0, circularPicture(image, diameter, ratio));
                return;
            }
        }
        // Asked with the same request as the image above, so the state belongs to that very
        // picture and size.
        const bool failed =
            m_url && ImageLoader::instance().state(RoomPictures::request(*m_url, side)) == ImageLoader::State::failed;
        // Three cases lead here: no url gives the camera, a failed load gives the image icon, and
        // a load still under way gives the camera as well.
        const RoomIcon icon = !m_url ? RoomIcon::Camera : (failed ? RoomIcon::Image : RoomIcon::Camera);
        // Centres the 24 pixel icon: (56 - 24) / 2 = 16 from the left and from the top. These are
        // logical pixels, and the ratio is passed on for the pixmap itself.
        p.drawPixmap((diameter - 24) / 2, (diameter - 24) / 2, roomIconPixmap(icon, accent(), 24, ratio));
    }

private:
    std::optional<QString> m_url;
    std::function<void()> m_onTap;
};

// Gives back two things: the widget to put into the card, and through layout the row to fill. The
// margins are zero because the card's own layout does the spacing around it.
QWidget *hbox(QWidget *parent, QHBoxLayout **layout, int spacing = 8)
{
    auto *w = new QWidget(parent);
    *layout = new QHBoxLayout(w);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return w;
}

// The row of the number sections: the icon in the accent colour, the title in semi-bold over the
// small grey subtitle, and the trailing control at the end.
QWidget *phoneRow(RoomIcon icon, const QString &title, const QString &subtitle, QWidget *parent,
                  QWidget *trailing = nullptr)
{
    QHBoxLayout *row = nullptr;
    QWidget *w = hbox(parent, &row, 12);
    row->addWidget(iconLabel(icon, accent(), 24, w), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(label(title, Text::SemiBold, w));
    texts->addWidget(label(subtitle, Text::Note, w));
    row->addLayout(texts, 1);
    if (trailing) {
        // The caller may have made the control without a parent, as buildPhoneNumber() does with
        // its copy button. From here on the row owns it and deletes it with the card.
        trailing->setParent(w);
        row->addWidget(trailing);
    }
    return w;
}

// A title row's "編集" button for the owner.
QPushButton *editButton(const QString &objectName, QWidget *parent)
{
    // Only makes and names the button. Each caller connects it to its own edit task, and makes it
    // for the owner alone.
    QPushButton *button = textButton(QStringLiteral("編集"), RoomIcon::Edit, parent);
    button->setObjectName(objectName);
    return button;
}

// The default text is about editing; cards whose rule reads differently pass their own. The object
// name is the same on every card that carries the note.
PlainLabel *ownerOnlyNote(QWidget *parent, const QString &text = QStringLiteral("編集はルームのオーナーのみ可能です。"))
{
    auto *note = label(text, Text::Note, parent);
    note->setObjectName(QStringLiteral("ownerOnlyNote"));
    return note;
}

// Gives each section a distinct text, which rebuild() puts on the card as its "roomSection"
// property. A new section needs a case here as well as in buildSection().
QString sectionName(Section section)
{
    switch (section) {
    case Section::header:
        return QStringLiteral("header");
    case Section::notificationLevel:
        return QStringLiteral("notificationLevel");
    case Section::notifyWindow:
        return QStringLiteral("notifyWindow");
    case Section::phoneNumber:
        return QStringLiteral("phoneNumber");
    case Section::faxNumber:
        return QStringLiteral("faxNumber");
    case Section::incomingMode:
        return QStringLiteral("incomingMode");
    case Section::recording:
        return QStringLiteral("recording");
    case Section::callTargets:
        return QStringLiteral("callTargets");
    case Section::aiAgent:
        return QStringLiteral("aiAgent");
    case Section::noAnswer:
        return QStringLiteral("noAnswer");
    case Section::schedule:
        return QStringLiteral("schedule");
    case Section::webhooks:
        return QStringLiteral("webhooks");
    case Section::deleteRoom:
        return QStringLiteral("deleteRoom");
    }
    // Reached only with a value outside the listed cases. Leaving out a default lets compilers
    // warn when an enumerator has no case.
    return QString();
}
} // namespace

// The order matters here. The logic comes first because the top bar already reads its title, and
// the name field must exist before the first rebuild(), which uses it without a check.
ChatRoomSettingsScreen::ChatRoomSettingsScreen(ChatRoom room, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chatRoomSettingsScreen"));
    m_logic = new RoomSettingsLogic(std::move(room), this, this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_topBar = new TopBar(m_logic->title(), this);
    m_topBar->addActionWidget(new GuideHelpButton(AppVariant::usageGuideUrl(), QStringLiteral("使い方ガイドを開く")));
    outer->addWidget(m_topBar);
    // pageScroll() fills in m_content, the parent of the cards, and m_column, the layout they are
    // stacked in. Both are needed before rebuild() can run.
    outer->addWidget(pageScroll(this, &m_content, &m_column), 1);

    // Made without a parent. buildWebhooks() puts it into its card for the owner; for other
    // members it stays outside the page.
    m_webhookName = new QLineEdit;
    m_webhookName->setObjectName(QStringLiteral("webhookName"));
    m_webhookName->setPlaceholderText(QStringLiteral("表示名（例: 着信通知）"));
    m_webhookName->setAccessibleName(QStringLiteral("Webhook の表示名"));
    TextLimit::limit(m_webhookName, RoomSettingsLogic::webhookNameMaxLength);
    // The logic keeps the typed text, so the text is still there when the card around the field is
    // thrown away.
    connect(m_webhookName, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_logic->setWebhookName(text); });

    // Connected before open(), so that no change of state it causes is missed. The explicit
    // rebuild() in between fills the page from what the logic knows before open() runs.
    connect(m_logic, &RoomSettingsLogic::stateChanged, this, &ChatRoomSettingsScreen::rebuild);
    rebuild();
    m_logic->open();
}

ChatRoomSettingsScreen::~ChatRoomSettingsScreen()
{
    // The progress dialog lies over the window and not inside this page, so it would stay up if
    // the page went away during a long task.
    hideProgress();
    // The name field may sit outside the cards while they are rebuilt.
    if (m_webhookName && !m_webhookName->parent()) {
        // Without a parent no other widget would delete the field. Inside a card it is left alone
        // here, because it goes with the card.
        delete m_webhookName;
    }
}

// The caller gets its result in one of two ways: through the back action, or from close(), which
// pops the page with a value of the logic's choosing.
QCoro::Task<QVariant> ChatRoomSettingsScreen::open(QWidget *context, ChatRoom room)
{
    // The lambda is not mutable, so its room is const and the new page receives a copy of it.
    auto make = [room = std::move(room)] { return new ChatRoomSettingsScreen(room); };
    // The back action closes the page with "changed".
    auto changed = [](ChatRoomSettingsScreen &screen) { return screen.m_logic->changed(); };
    co_return co_await RoomAdminUi::openPage(context, routeName, make, changed);
}

// The cards in the order they stand on the page. The next rebuild() replaces every one of them, so
// a caller must not hold on to the pointers across a change of state.
QList<QFrame *> ChatRoomSettingsScreen::sectionCards() const { return m_cards; }

// A click handler cannot await, so the tasks started by the buttons are handed over here and run
// on after the handler has returned.
void ChatRoomSettingsScreen::run(const QString &label, QCoro::Task<> &&task) { fireAndForget(label, std::move(task)); }

// ---- view ---------------------------------------------------------------------------------------------

void ChatRoomSettingsScreen::showMessage(const QString &text) { showAppMessage(this, text); }

// Closes this page with a result even while other pages lie above it. With a stack of room screen,
// this page and the AI agent page, the first pop removes the AI agent page and the second one this
// page, carrying the result. Without a navigator nothing happens.
void ChatRoomSettingsScreen::close(const QVariant &result)
{
    // Popping may destroy this object while the method is still running. The guarded pointer
    // tells, and the navigator and page are kept in locals so that no member is read afterwards.
    QPointer<ChatRoomSettingsScreen> self(this);
    Navigator *navigator = Navigator::of(this);
    if (!navigator) {
        return;
    }
    // The navigator works with its own page widgets, so the comparisons below need the page that
    // holds this screen.
    QWidget *page = navigator->pageOf(this);
    // Pages opened over this one meanwhile go first: the result (a deleted room above all) must
    // reach the room screen under this page whatever lies on top. A page that refuses to go
    // (a forced update) keeps this one too.
    while (self && navigator->indexOf(page) >= 0 && navigator->topPage() != page) {
        // The pages above are popped without a value, because the result is meant for the opener
        // of this page alone.
        if (!navigator->pop()) {
            return;
        }
    }
    // Asked again because the loop also ends when this page is no longer in the stack. Popping
    // then would take away some other page and give it the result.
    if (self && navigator->topPage() == page) {
        navigator->pop(result);
    }
}

// Not a coroutine itself: it returns the dialog's own task for the caller to await. Most of the
// dialog methods below work the same way.
QCoro::Task<std::optional<QString>> ChatRoomSettingsScreen::askRoomName(QString current)
{
    return RoomSettingsDialogs::askRoomName(this, std::move(current));
}

QCoro::Task<std::optional<PickedAvatar>> ChatRoomSettingsScreen::pickIcon() { return pickAvatarImage(this); }

// Translates between the two time types around the picker: a picked 09:30 becomes TimeOfDay{9,
// 30}. Seconds are dropped.
QCoro::Task<std::optional<TimeOfDay>> ChatRoomSettingsScreen::pickTime(TimeOfDay initial)
{
    const std::optional<QTime> time = co_await pickTimeOfDay(this, pickerTime(initial));
    // No time from the picker stays nullopt and is not turned into 00:00, which is a valid choice
    // of its own.
    if (!time) {
        co_return std::nullopt;
    }
    co_return TimeOfDay{time->hour(), time->minute()};
}

// Completes once the message has been dismissed and carries no answer. Whether deletion is refused
// is decided by the caller; this only explains it.
QCoro::Task<> ChatRoomSettingsScreen::showDeleteRefusal()
{
    const QStringList buttons{QStringLiteral("閉じる")};
    co_await InWindowDialog::showMessage(
        this, QStringLiteral("ルームを削除できません"),
        QStringLiteral(
            "このルームには電話番号が紐づいています。削除は組織管理者のみ行えます。組織管理者にお問い合わせください。"),
        buttons);
}

QCoro::Task<bool> ChatRoomSettingsScreen::confirmDelete()
{
    return InWindowDialog::confirm(
        this, QStringLiteral("ルームを削除"),
        QStringLiteral(
            "ルームと、すべてのメッセージ・アップロード済みファイルを完全に削除します。\nこの操作は取り消せません。"),
        QStringLiteral("削除する"), QStringLiteral("キャンセル"), true);
}

// Mind the order: this method takes the message first, while the dialog takes the title first.
// Both are strings, so a mix-up would compile.
QCoro::Task<bool> ChatRoomSettingsScreen::confirm(QString message, QString title)
{
    return InWindowDialog::confirm(this, title, message, QStringLiteral("OK"), QStringLiteral("キャンセル"));
}

// One dialog serves both kinds of number; fax selects which one is being asked for.
QCoro::Task<std::optional<QString>> ChatRoomSettingsScreen::askNumberRequest(bool fax, bool offerBilling)
{
    return RoomSettingsDialogs::askNumberRequest(this, fax, offerBilling);
}

QCoro::Task<std::optional<ScheduleDraft>> ChatRoomSettingsScreen::editSchedule(ScheduleDraft draft)
{
    return RoomSettingsDialogs::editSchedule(this, std::move(draft));
}

// The nested optional keeps two answers apart: an empty outer one means there was no answer, while
// an empty inner one is an answer that holds no mode. Flattening the type would merge them.
QCoro::Task<std::optional<std::optional<QString>>> ChatRoomSettingsScreen::chooseIncomingMode(QStringList offered,
                                                                                              QString start)
{
    return RoomSettingsDialogs::chooseIncomingMode(this, std::move(offered), std::move(start));
}

QCoro::Task<std::optional<AnnounceSoundRequest>> ChatRoomSettingsScreen::askAnnounceSound()
{
    return RoomSettingsDialogs::askAnnounceSound(this);
}

QCoro::Task<bool> ChatRoomSettingsScreen::confirmAnnounceDelete(QString text)
{
    return InWindowDialog::confirm(this, QStringLiteral("音声を削除"), text, QStringLiteral("削除"),
                                   QStringLiteral("キャンセル"), true);
}

QCoro::Task<std::optional<NoAnswerChoice>>
ChatRoomSettingsScreen::chooseNoAnswer(QStringList offered, NoAnswerChoice start, QString incomingMode)
{
    return RoomSettingsDialogs::chooseNoAnswer(this, std::move(offered), start, std::move(incomingMode));
}

void ChatRoomSettingsScreen::showProgress(const QString &text)
{
    // Takes down the dialog of an earlier call first. Otherwise m_progress would be overwritten
    // and nothing could close the old dialog any more.
    hideProgress();
    // Over the whole window (the root navigator), not only this page.
    m_progress = ProgressDialog::showOver(this, text);
}

// May be called with no dialog up: showProgress() and the destructor both do so without asking
// first.
void ChatRoomSettingsScreen::hideProgress()
{
    if (m_progress) {
        m_progress->close();
    }
    // Forgets the closed dialog, so that a second call does not close it again.
    m_progress.clear();
}

// This page opens on top of the settings, so it is one of those close() may have to pop first.
QCoro::Task<bool> ChatRoomSettingsScreen::openAiAgent(qint64 roomId)
{
    co_return co_await ChatRoomAiAgentScreen::open(this, roomId);
}

QCoro::Task<std::optional<CallTargetsDraft>> ChatRoomSettingsScreen::editCallTargets(CallTargetsDraft draft,
                                                                                     bool linear)
{
    return RoomSettingsDialogs::editCallTargets(this, std::move(draft), linear);
}

// ---- sections -------------------------------------------------------------------------------------------

void ChatRoomSettingsScreen::rebuild()
{
    // Every change of state goes through here and no card updates itself, so what is shown cannot
    // drift from the logic. The title is set again as well, since it comes from the same state.
    m_topBar->setTitle(m_logic->title());
    // Has to be read before the field is taken out of its card: a widget that changes its parent
    // is hidden and loses the focus.
    const bool nameHadFocus = m_webhookName->hasFocus();
    // Rescues the field from its card. Left inside, it would be deleted with the card, and the
    // next lines would work on a dead widget.
    m_webhookName->setParent(nullptr);
    for (QFrame *card : std::as_const(m_cards)) {
        // Out of the page at once (the control that asked may still be on the stack).
        m_column->removeWidget(card);
        // Hidden before it loses its parent, because a widget without a parent is a window of its
        // own.
        card->hide();
        card->setParent(nullptr);
        card->deleteLater();
    }
    m_cards.clear();
    // What is left now is the stretch from the last run. Without this loop each rebuild would add
    // one more. Deleting a layout item does not delete a widget.
    while (QLayoutItem *item = m_column->takeAt(0)) {
        delete item;
    }
    // The logic decides which sections exist and in which order; this loop adds no conditions of
    // its own except to skip a builder that returns nullptr.
    for (const Section section : m_logic->sections()) {
        if (QFrame *card = buildSection(section)) {
            card->setProperty("roomSection", sectionName(section));
            m_column->addWidget(card);
            // Shown now, not from the event loop: the page never has a frame without its cards.
            card->show();
            m_cards << card;
        }
    }
    // Takes up the spare height, so that a few cards stay at the top instead of spreading over the
    // page.
    m_column->addStretch(1);
    // Writes only a real difference, such as a text the logic has reset. Setting an equal text
    // would still move the cursor to the end while the user is typing in the middle.
    if (m_webhookName->text() != m_logic->webhookName()) {
        m_webhookName->setText(m_logic->webhookName());
    }
    // The field may not be on the page any more, for instance when the webhook section is gone. It
    // is then hidden and without a parent, and must not get the focus.
    if (nameHadFocus && m_webhookName->isVisibleTo(this)) {
        m_webhookName->setFocus();
    }
}

// Each builder returns a new card under m_content that is not yet in the column; rebuild() places
// and shows it. nullptr means that the section has nothing to show.
QFrame *ChatRoomSettingsScreen::buildSection(Section section)
{
    switch (section) {
    case Section::header:
        return buildHeader();
    case Section::notificationLevel:
        return buildNotificationLevel();
    case Section::notifyWindow:
        return buildNotifyWindow();
    case Section::phoneNumber:
        return buildPhoneNumber();
    case Section::faxNumber:
        return buildFaxNumber();
    case Section::incomingMode:
        return buildIncomingMode();
    case Section::recording:
        return buildRecording();
    case Section::callTargets:
        return buildCallTargets();
    case Section::aiAgent:
        return buildAiAgent();
    case Section::noAnswer:
        return buildNoAnswer();
    case Section::schedule:
        return buildSchedule();
    case Section::webhooks:
        return buildWebhooks();
    case Section::deleteRoom:
        return buildDelete();
    }
    return nullptr;
}

QFrame *ChatRoomSettingsScreen::buildHeader()
{
    QFrame *c = card(QStringLiteral("roomHeaderCard"), m_content);
    QHBoxLayout *row = nullptr;
    QWidget *line = hbox(c, &row, 14);
    // The handler captures the screen and not the circle, because the circle may be replaced while
    // the task is still running.
    row->addWidget(new RoomIconCircle(
        m_logic->iconImageUrl(),
        [this] { run(TASK_LABEL(RoomSettingsLogic::changeRoomIcon), m_logic->changeRoomIcon()); }, line));
    auto *name = label(m_logic->roomName(), Text::Title, line);
    name->setObjectName(QStringLiteral("roomName"));
    // A long name grows downwards instead of pushing the edit button off the card.
    name->setWordWrap(true);
    row->addWidget(name, 1);
    QToolButton *edit = iconButton(RoomIcon::Edit, QStringLiteral("ルーム名を変更"), accent(), line);
    edit->setObjectName(QStringLiteral("editRoomName"));
    connect(edit, &QToolButton::clicked, this,
            [this] { run(TASK_LABEL(RoomSettingsLogic::editRoomName), m_logic->editRoomName()); });
    row->addWidget(edit);
    cardLayout(c)->addWidget(line);
    return c;
}

QFrame *ChatRoomSettingsScreen::buildNotificationLevel()
{
    QFrame *c = card(QStringLiteral("notificationCard"), m_content);
    QVBoxLayout *l = cardLayout(c);
    l->addWidget(titleRow(RoomIcon::Bell, QStringLiteral("このルームの通知"), nullptr, c));
    // Built in the same loop order as notificationLevels(), because segmented() gets values and
    // labels as two parallel lists.
    QStringList labels;
    for (const QString &level : notificationLevels()) {
        labels << notificationLevelLabel(level);
    }
    QWidget *choice = segmented(
        notificationLevels(), labels, m_logic->notificationLevel(), QStringLiteral("level"),
        [this](const QString &level) {
            run(TASK_LABEL(RoomSettingsLogic::setNotificationLevel), m_logic->setNotificationLevel(level));
        },
        c);
    // Locked while a choice is being saved, so that a second tap cannot start another save on top
    // of it. The rebuild after the save unlocks it.
    choice->setEnabled(!m_logic->savingLevel());
    l->addWidget(choice);
    // Read from the same level as the selected segment, so the text and the selection agree, also
    // when a save did not go through.
    auto *description = label(levelDescription(m_logic->notificationLevel()), Text::Note, c);
    description->setObjectName(QStringLiteral("levelDescription"));
    l->addWidget(description);
    return c;
}

QFrame *ChatRoomSettingsScreen::buildNotifyWindow()
{
    QFrame *c = card(QStringLiteral("notifyWindowCard"), m_content);
    QVBoxLayout *l = cardLayout(c);
    l->addWidget(titleRow(RoomIcon::Clock, QStringLiteral("通知を送る時間"), nullptr, c));
    l->addWidget(
        label(QStringLiteral("設定した時間帯だけ通知します。時間外のメッセージは次の開始時刻にまとめて通知します。"),
              Text::Note, c));
    const auto &start = m_logic->notifyStart();
    const auto &end = m_logic->notifyEnd();
    // Other members get the window as plain text. Returning here keeps every control below for the
    // owner alone.
    if (!m_logic->isOwner()) {
        auto *text = label(notifyWindowText(start, end), Text::Body, c);
        text->setObjectName(QStringLiteral("notifyWindowText"));
        l->addWidget(text);
        return c;
    }
    const bool saving = m_logic->savingWindow();
    QHBoxLayout *times = nullptr;
    QWidget *timeRow = hbox(c, &times);
    // A time not yet chosen shows a placeholder. With only a start set, the first button shows
    // that time, the second one "終了時刻", and there is no "解除" button.
    QPushButton *startButton =
        outlinedButton(start ? todToString(*start) : QStringLiteral("開始時刻"), RoomIcon::Clock, timeRow);
    startButton->setObjectName(QStringLiteral("notifyStart"));
    QPushButton *endButton =
        outlinedButton(end ? todToString(*end) : QStringLiteral("終了時刻"), RoomIcon::Clock, timeRow);
    endButton->setObjectName(QStringLiteral("notifyEnd"));
    times->addWidget(startButton, 1);
    times->addWidget(label(QStringLiteral("〜"), Text::Body, timeRow));
    times->addWidget(endButton, 1);
    l->addWidget(timeRow);
    QHBoxLayout *actions = nullptr;
    QWidget *actionRow = hbox(c, &actions);
    // Clearing is offered only for a complete window; one with a single end set has no button for
    // it.
    if (start && end) {
        QPushButton *clear = textButton(QStringLiteral("解除"), std::nullopt, actionRow, true);
        clear->setObjectName(QStringLiteral("notifyClear"));
        clear->setEnabled(!saving);
        connect(clear, &QPushButton::clicked, this,
                [this] { run(TASK_LABEL(RoomSettingsLogic::clearNotifyWindow), m_logic->clearNotifyWindow()); });
        actions->addWidget(clear);
    }
    actions->addStretch(1);
    QPushButton *save = textButton(QStringLiteral("保存"), RoomIcon::Check, actionRow);
    save->setObjectName(QStringLiteral("notifySave"));
    actions->addWidget(save);
    l->addWidget(actionRow);
    // The clear button is missing here because it exists only sometimes; it gets the same
    // treatment where it is made.
    for (QPushButton *b : {startButton, endButton, save}) {
        b->setEnabled(!saving);
    }
    // The flag picks the end of the window: true for the start, false for the end. Picking and
    // saving are separate steps, each with its own button and task.
    connect(startButton, &QPushButton::clicked, this,
            [this] { run(TASK_LABEL(RoomSettingsLogic::pickWindowTime), m_logic->pickWindowTime(true)); });
    connect(endButton, &QPushButton::clicked, this,
            [this] { run(TASK_LABEL(RoomSettingsLogic::pickWindowTime), m_logic->pickWindowTime(false)); });
    connect(save, &QPushButton::clicked, this,
            [this] { run(TASK_LABEL(RoomSettingsLogic::saveNotifyWindow), m_logic->saveNotifyWindow()); });
    return c;
}

QFrame *ChatRoomSettingsScreen::buildPhoneNumber()
{
    // Needs a loaded record: the value is taken without a check, so the logic may list this
    // section only once phoneInfo() is set.
    const RoomPhoneNumberInfo &info = *m_logic->phoneInfo();
    QFrame *c = card(QStringLiteral("phoneNumberCard"), m_content);
    QVBoxLayout *l = cardLayout(c);
    switch (m_logic->phoneCard()) {
    case PhoneNumberCard::number: {
        // Read only in this case, where a number must be present. The local copy goes into the
        // click handler, which runs long after this method has returned.
        const QString number = *info.phoneNumber;
        // Made without a parent on purpose, since the row that will own it does not exist yet;
        // phoneRow() adopts it.
        QToolButton *copy = iconButton(RoomIcon::Copy, QStringLiteral("電話番号をコピー"), accent());
        copy->setObjectName(QStringLiteral("copyPhoneNumber"));
        connect(copy, &QToolButton::clicked, this, [this, number] { m_logic->copyPhoneNumber(number); });
        l->addWidget(phoneRow(RoomIcon::Phone, QStringLiteral("この通話ルームの電話番号"), number, c, copy));
        break;
    }
    case PhoneNumberCard::pending:
        l->addWidget(phoneRow(RoomIcon::Hourglass, QStringLiteral("電話番号を申請中"),
                              QStringLiteral("審査をお待ちください"), c));
        break;
    case PhoneNumberCard::request: {
        l->addWidget(phoneRow(
            RoomIcon::AddCall, QStringLiteral("電話番号の追加"),
            QStringLiteral("この通話ルームに電話番号を付ける申請ができます。承認後に着信できるようになります。"), c));
        // While the request is being sent the button stays in place but is disabled and says so,
        // which stops a second application for the same number.
        const bool busy = m_logic->requestingPhone();
        QPushButton *request =
            filledButton(busy ? QStringLiteral("送信中…") : QStringLiteral("電話番号を申請"), RoomIcon::Add, c);
        request->setObjectName(QStringLiteral("requestPhoneNumber"));
        request->setEnabled(!busy);
        // The same task serves both kinds of number: false asks for a phone number, true for a fax
        // number.
        connect(request, &QPushButton::clicked, this,
                [this] { run(TASK_LABEL(RoomSettingsLogic::submitPhoneRequest), m_logic->submitPhoneRequest(false)); });
        l->addWidget(request, 0, Qt::AlignRight);
        break;
    }
    case PhoneNumberCard::hint:
        l->addWidget(phoneRow(RoomIcon::Info, QStringLiteral("電話番号の追加"),
                              QStringLiteral("電話番号の追加は組織管理者にお問い合わせください。"), c));
        break;
    }
    return c;
}

// The counterpart of buildPhoneNumber() for the fax number, with the same need for a loaded
// record. Unlike that one it may return nullptr, which leaves the section out.
QFrame *ChatRoomSettingsScreen::buildFaxNumber()
{
    const RoomPhoneNumberInfo &info = *m_logic->phoneInfo();
    QFrame *c = card(QStringLiteral("faxNumberCard"), m_content);
    QVBoxLayout *l = cardLayout(c);
    switch (m_logic->faxCard()) {
    case FaxNumberCard::absent:
        // The card is already a child of m_content, so returning without deleting it would leave a
        // stray widget there after every rebuild. It can go at once because nothing is connected
        // to it yet.
        delete c;
        return nullptr;
    case FaxNumberCard::number:
        l->addWidget(phoneRow(RoomIcon::Fax, QStringLiteral("このルームの FAX 番号"), *info.faxNumber, c));
        break;
    case FaxNumberCard::pending:
        l->addWidget(phoneRow(RoomIcon::Hourglass, QStringLiteral("FAX 番号を申請中"),
                              QStringLiteral("審査をお待ちください"), c));
        break;
    case FaxNumberCard::request: {
        l->addWidget(
            phoneRow(RoomIcon::Fax, QStringLiteral("FAX 番号の追加"),
                     QStringLiteral("このルームに FAX 受信専用の番号を付ける申請ができます。承認後、その番号宛の FAX "
                                    "をチャットに PDF で受信できます。"),
                     c));
        const bool busy = m_logic->requestingFax();
        QPushButton *request =
            filledButton(busy ? QStringLiteral("送信中…") : QStringLiteral("FAX 番号を申請"), RoomIcon::Add, c);
        request->setObjectName(QStringLiteral("requestFaxNumber"));
        request->setEnabled(!busy);
        connect(request, &QPushButton::clicked, this,
                [this] { run(TASK_LABEL(RoomSettingsLogic::submitPhoneRequest), m_logic->submitPhoneRequest(true)); });
        l->addWidget(request, 0, Qt::AlignRight);
        break;
    }
    }
    return c;
}

// Builds from the common part to the special one and returns early: everybody sees the mode, other
// members then get the note, and the owner gets the sound controls only if the room has a phone
// number. Needs telephony() to be set.
QFrame *ChatRoomSettingsScreen::buildIncomingMode()
{
    const RoomTelephonyInfo &t = *m_logic->telephony();
    const bool owner = m_logic->isOwner();
    QFrame *c = card(QStringLiteral("incomingModeCard"), m_content);
    QVBoxLayout *l = cardLayout(c);
    // Made before the title row because titleRow() takes it as an argument; nullptr leaves the row
    // without a button.
    QPushButton *edit = owner ? editButton(QStringLiteral("editIncomingMode"), c) : nullptr;
    l->addWidget(titleRow(RoomIcon::CallSplit, QStringLiteral("着信方式"), edit, c));
    if (edit) {
        connect(edit, &QPushButton::clicked, this,
                [this] { run(TASK_LABEL(RoomSettingsLogic::editIncomingMode), m_logic->editIncomingMode()); });
    }
    auto *mode = label(incomingModeLabel(t.incomingMode), Text::Body, c);
    mode->setObjectName(QStringLiteral("incomingModeLabel"));
    l->addWidget(mode);
    if (!owner) {
        l->addWidget(ownerOnlyNote(c));
        return c;
    }
    if (!t.hasPhoneNumber) {
        return c;
    }
    l->addWidget(divider(c));
    QHBoxLayout *state = nullptr;
    QWidget *stateRow = hbox(c, &state, 6);
    state->addWidget(label(QStringLiteral("「音声再生」で再生する音声"), Text::Body, stateRow));
    // One flag drives this whole part. With a sound registered it reads "登録済み" and offers to make
    // it again or delete it; without one it reads "未登録" and only offers to register.
    auto *mark = label(t.announceSoundAvailable ? QStringLiteral("登録済み") : QStringLiteral("未登録"),
                       t.announceSoundAvailable ? Text::Success : Text::Small, stateRow);
    mark->setObjectName(QStringLiteral("announceState"));
    state->addWidget(mark);
    state->addStretch(1);
    l->addWidget(stateRow);
    QHBoxLayout *buttons = nullptr;
    QWidget *buttonRow = hbox(c, &buttons, 4);
    QPushButton *make =
        textButton(t.announceSoundAvailable ? QStringLiteral("音声を作り直す") : QStringLiteral("音声を登録"),
                   RoomIcon::Speaker, buttonRow);
    make->setObjectName(QStringLiteral("editAnnounceSound"));
    connect(make, &QPushButton::clicked, this,
            [this] { run(TASK_LABEL(RoomSettingsLogic::editAnnounceSound), m_logic->editAnnounceSound()); });
    buttons->addWidget(make);
    if (t.announceSoundAvailable) {
        QPushButton *remove = textButton(QStringLiteral("削除"), std::nullopt, buttonRow, true);
        remove->setObjectName(QStringLiteral("deleteAnnounceSound"));
        connect(remove, &QPushButton::clicked, this,
                [this] { run(TASK_LABEL(RoomSettingsLogic::deleteAnnounceSound), m_logic->deleteAnnounceSound()); });
        buttons->addWidget(remove);
    }
    buttons->addStretch(1);
    l->addWidget(buttonRow);
    return c;
}

// Describes the four switches as data first and then turns each into a row, so that the editable
// and the read-only form share the same titles and values. Needs telephony() to be set.
QFrame *ChatRoomSettingsScreen::buildRecording()
{
    const RoomTelephonyInfo &t = *m_logic->telephony();
    QFrame *c = card(QStringLiteral("recordingCard"), m_content);
    QVBoxLayout *l = cardLayout(c);
    l->addWidget(titleRow(RoomIcon::Mic, QStringLiteral("通話録音・文字おこし"), nullptr, c));
    // One row of the card: value is the state shown now, update is what a click sends.
    struct Switch {
        const char *name;
        QString title;
        bool value;
        QString subtitle;
        bool enabled;
        RoomTelephonySettingsUpdate update;
    };
    const bool saving = m_logic->savingRecording();
    // Makes an update in which setter has touched a single field, so a click on one switch does
    // not send values for the other three. The setter runs at once, which is why the lambdas below
    // may capture by reference.
    auto only = [](auto setter) {
        RoomTelephonySettingsUpdate u;
        setter(u);
        return u;
    };
    // The enabled conditions follow a chain: transcription and posting the recording need
    // recording, and posting the transcript needs both. With recording on and transcription off,
    // the first three can be switched and the fourth cannot. While a save runs none can.
    const QList<Switch> switches{
        {"recordingEnabled", QStringLiteral("通話録音"), t.recordingEnabled,
         QStringLiteral("この番号での通話を録音します。"), !saving,
         only([&](RoomTelephonySettingsUpdate &u) { u.recordingEnabled = !t.recordingEnabled; })},
        {"transcriptionEnabled", QStringLiteral("文字おこし"), t.transcriptionEnabled,
         t.recordingEnabled ? QStringLiteral("録音した通話を文字にします。")
                            : QStringLiteral("通話録音が OFF のため、文字おこしはされません。"),
         !saving && t.recordingEnabled,
         only([&](RoomTelephonySettingsUpdate &u) { u.transcriptionEnabled = !t.transcriptionEnabled; })},
        {"recordingPostToRoom", QStringLiteral("録音をルームへ投稿"), t.recordingPostToRoomEnabled,
         QStringLiteral("OFF にしても録音は残り、通話履歴から再生できます。"), !saving && t.recordingEnabled,
         only([&](RoomTelephonySettingsUpdate &u) { u.recordingPostToRoomEnabled = !t.recordingPostToRoomEnabled; })},
        {"transcriptionPostToRoom", QStringLiteral("文字おこしをルームへ投稿"), t.transcriptionPostToRoomEnabled,
         QStringLiteral("OFF にしても文字おこしは残り、通話履歴から読めます。"),
         !saving && t.recordingEnabled && t.transcriptionEnabled, only([&](RoomTelephonySettingsUpdate &u) {
             u.transcriptionPostToRoomEnabled = !t.transcriptionPostToRoomEnabled;
         })},
    };
    for (qsizetype i = 0; i < switches.size(); ++i) {
        const Switch &s = switches[i];
        // Separates the two switches for recording and transcription from the two for posting to
        // the room. It goes by position, so an entry added further up moves the line.
        if (i == 2) {
            l->addWidget(divider(c));
        }
        QHBoxLayout *row = nullptr;
        QWidget *line = hbox(c, &row);
        // Depends on the record's own permission and not on isOwner() as on other cards. The label
        // carries the object name the switch would have.
        if (!t.canEditSettings) {
            row->addWidget(label(s.title, Text::Body, line), 1);
            PlainLabel *state = onOffLabel(s.value, line);
            state->setObjectName(QString::fromLatin1(s.name));
            row->addWidget(state);
            l->addWidget(line);
            continue;
        }
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(label(s.title, Text::Body, line));
        texts->addWidget(label(s.subtitle, Text::Note, line));
        row->addLayout(texts, 1);
        auto *toggle = new ToggleSwitch(line);
        toggle->setObjectName(QString::fromLatin1(s.name));
        toggle->setChecked(s.value);
        toggle->setEnabled(s.enabled);
        // The visible title is a separate label, so the switch needs the name itself for screen
        // readers.
        toggle->setAccessibleName(s.title);
        // Copied for the handler, because the list of switches ends with this method.
        const RoomTelephonySettingsUpdate update = s.update;
        // The switch moves only when the record read again says so.
        connect(toggle, &ToggleSwitch::clicked, this, [this, toggle, value = s.value, update] {
            // The click has already flipped the switch, so it is set back first. With recording
            // on, it flips to off, returns to on here, and the update asks for off; a later
            // rebuild shows the outcome.
            toggle->setChecked(value);
            run(TASK_LABEL(RoomSettingsLogic::saveRecordingSettings), m_logic->saveRecordingSettings(update));
        });
        row->addWidget(toggle);
        l->addWidget(line);
    }
    if (!t.canEditSettings) {
        l->addWidget(ownerOnlyNote(c, QStringLiteral("変更はルームのオーナーのみ可能です。")));
    }
    return c;
}

QFrame *ChatRoomSettingsScreen::buildCallTargets()
{
    const RoomTelephonyInfo &t = *m_logic->telephony();
    const bool owner = m_logic->isOwner();
    QFrame *c = card(QStringLiteral("callTargetsCard"), m_content);
    QVBoxLayout *l = cardLayout(c);
    QPushButton *edit = owner ? editButton(QStringLiteral("editCallTargets"), c) : nullptr;
    l->addWidget(titleRow(RoomIcon::Forward, QStringLiteral("呼出先"), edit, c));
    if (edit) {
        connect(edit, &QPushButton::clicked, this,
                [this] { run(TASK_LABEL(RoomSettingsLogic::editExternalForwards), m_logic->editExternalForwards()); });
    }
    // One ready-made text per target. Needs telephony() to be set, like the other cards about
    // calls.
    const QStringList lines = callTargetLines(t);
    if (lines.isEmpty()) {
        auto *empty = label(QStringLiteral("呼出先がありません。"), Text::Small, c);
        empty->setObjectName(QStringLiteral("callTargetsEmpty"));
        l->addWidget(empty);
    }
    for (const QString &line : lines) {
        auto *row = label(line, Text::Body, c);
        row->setObjectName(QStringLiteral("callTargetLine"));
        l->addWidget(row);
    }
    // The note about charges concerns external numbers only, so a list without external forwards
    // does not show it.
    if (!lines.isEmpty() && !t.externalForwards.isEmpty()) {
        l->addWidget(label(QStringLiteral("外線は応答した通話にだけ通話料が発生します。"), Text::Note, c));
    }
    if (!owner) {
        l->addWidget(ownerOnlyNote(c));
    }
    return c;
}

// Shows no state of its own and is the same for whoever gets the section: whether it appears is up
// to the logic's list, and the settings live on the page behind the button.
QFrame *ChatRoomSettingsScreen::buildAiAgent()
{
    QFrame *c = card(QStringLiteral("aiAgentCard"), m_content);
    QVBoxLayout *l = cardLayout(c);
    l->addWidget(titleRow(RoomIcon::Robot, QStringLiteral("AIエージェント"), nullptr, c));
    l->addWidget(
        label(QStringLiteral("AI への指示・通話開始時と終了前の挨拶・確認事項・スプレッドシート連携を設定します。"),
              Text::Note, c));
    QPushButton *open = outlinedButton(QStringLiteral("AIエージェントを設定"), RoomIcon::Tune, c);
    open->setObjectName(QStringLiteral("openAiAgent"));
    connect(open, &QPushButton::clicked, this,
            [this] { run(TASK_LABEL(RoomSettingsLogic::openAiAgent), m_logic->openAiAgent()); });
    l->addWidget(open, 0, Qt::AlignLeft);
    return c;
}

QFrame *ChatRoomSettingsScreen::buildNoAnswer()
{
    const RoomTelephonyInfo &t = *m_logic->telephony();
    const bool owner = m_logic->isOwner();
    QFrame *c = card(QStringLiteral("noAnswerCard"), m_content);
    QVBoxLayout *l = cardLayout(c);
    QPushButton *edit = owner ? editButton(QStringLiteral("editNoAnswer"), c) : nullptr;
    l->addWidget(titleRow(RoomIcon::Voicemail, QStringLiteral("応答が無かったときの動作"), edit, c));
    if (edit) {
        connect(edit, &QPushButton::clicked, this, [this] {
            run(TASK_LABEL(RoomSettingsLogic::editVoicemailSettings), m_logic->editVoicemailSettings());
        });
    }
    auto *action = label(noAnswerLabel(t.noAnswerAction), Text::Body, c);
    action->setObjectName(QStringLiteral("noAnswerLabel"));
    l->addWidget(action);
    // The number of lines depends on the record and may be zero; the card then shows just the
    // action.
    for (const QString &line : noAnswerDetails(t)) {
        auto *detail = label(line, Text::Note, c);
        detail->setObjectName(QStringLiteral("noAnswerDetail"));
        l->addWidget(detail);
    }
    if (!owner) {
        l->addWidget(ownerOnlyNote(c));
    }
    return c;
}

QFrame *ChatRoomSettingsScreen::buildSchedule()
{
    const RoomTelephonyInfo &t = *m_logic->telephony();
    const bool owner = m_logic->isOwner();
    QFrame *c = card(QStringLiteral("scheduleCard"), m_content);
    QVBoxLayout *l = cardLayout(c);
    QPushButton *edit = owner ? editButton(QStringLiteral("editSchedule"), c) : nullptr;
    l->addWidget(titleRow(RoomIcon::Clock, QStringLiteral("営業時間スケジュール"), edit, c));
    if (edit) {
        connect(edit, &QPushButton::clicked, this,
                [this] { run(TASK_LABEL(RoomSettingsLogic::editSchedule), m_logic->editSchedule()); });
    }
    // Both branches name their lines "scheduleLine". A schedule that is off gives a single line
    // saying that calls come in around the clock.
    if (t.scheduleEnabled) {
        for (const QString &line : scheduleSummary(t)) {
            auto *row = label(line, Text::Body, c);
            row->setObjectName(QStringLiteral("scheduleLine"));
            l->addWidget(row);
        }
        // Stands inside this branch because without a schedule there are no closed hours in which
        // notifications could be held back.
        l->addWidget(label(QStringLiteral("営業時間外はチャット通知も送りません。"), Text::Note, c));
    } else {
        auto *off = label(QStringLiteral("無効（24 時間着信）"), Text::Body, c);
        off->setObjectName(QStringLiteral("scheduleLine"));
        l->addWidget(off);
    }
    if (!owner) {
        l->addWidget(ownerOnlyNote(c));
    }
    return c;
}

QFrame *ChatRoomSettingsScreen::buildWebhooks()
{
    const bool owner = m_logic->isOwner();
    QFrame *c = card(QStringLiteral("webhookCard"), m_content);
    QVBoxLayout *l = cardLayout(c);
    l->addWidget(titleRow(RoomIcon::Link, QStringLiteral("Webhook"), nullptr, c));
    l->addWidget(label(QStringLiteral("外部システムから URL を呼び出すと、このルームにメッセージを投稿できます。URL "
                                      "はパスワードと同じ扱いで管理してください。"),
                       Text::Note, c));
    // Loading is asked about first: the list may be empty simply because it has not arrived, and
    // the card must not claim then that there are no webhooks.
    if (m_logic->loadingWebhooks()) {
        l->addWidget(spinner(20, c), 0, Qt::AlignHCenter);
    } else if (m_logic->webhooks().isEmpty()) {
        // An empty list has two meanings, told apart here: it could not be fetched, or there
        // really is none.
        auto *empty = label(m_logic->webhooksUnavailable() ? QStringLiteral("Webhook 一覧を取得できませんでした")
                                                           : QStringLiteral("まだ Webhook はありません"),
                            Text::Small, c);
        empty->setObjectName(QStringLiteral("webhooksEmpty"));
        l->addWidget(empty);
    } else {
        for (const ChatWebhook &webhook : m_logic->webhooks()) {
            auto *tile = new QWidget(c);
            tile->setObjectName(QStringLiteral("webhookTile"));
            auto *v = new QVBoxLayout(tile);
            v->setContentsMargins(0, 4, 0, 4);
            v->setSpacing(2);
            QHBoxLayout *row = nullptr;
            QWidget *head = hbox(tile, &row, 2);
            auto *name = label(webhookTitle(webhook), Text::Bold, head);
            name->setObjectName(QStringLiteral("webhookName"));
            row->addWidget(name, 1);
            // The rule looks at the webhook as well as at the owner flag, so the buttons may
            // differ from tile to tile.
            if (webhookActionsShown(owner, webhook)) {
                QToolButton *copy = iconButton(RoomIcon::Copy, QStringLiteral("URL をコピー"), accent(), head);
                copy->setObjectName(QStringLiteral("webhookCopy"));
                QToolButton *renew = iconButton(RoomIcon::Refresh, QStringLiteral("トークン再生成"), accent(), head);
                renew->setObjectName(QStringLiteral("webhookRegenerate"));
                QToolButton *revoke = iconButton(RoomIcon::Delete, QStringLiteral("失効"), red(), head);
                revoke->setObjectName(QStringLiteral("webhookRevoke"));
                // Each handler takes its own copy of the webhook, since the loop variable refers
                // into a list that may be replaced before the click. Copying the URL is a plain
                // call; the other two are tasks and go through run().
                connect(copy, &QToolButton::clicked, this, [this, webhook] { m_logic->copyWebhookUrl(webhook); });
                connect(renew, &QToolButton::clicked, this, [this, webhook] {
                    run(TASK_LABEL(RoomSettingsLogic::regenerateWebhook), m_logic->regenerateWebhook(webhook));
                });
                connect(revoke, &QToolButton::clicked, this, [this, webhook] {
                    run(TASK_LABEL(RoomSettingsLogic::deleteWebhook), m_logic->deleteWebhook(webhook));
                });
                row->addWidget(copy);
                row->addWidget(renew);
                row->addWidget(revoke);
            }
            v->addWidget(head);
            auto *url = label(webhookUrlShown(webhook), Text::Small, tile);
            url->setObjectName(QStringLiteral("webhookUrl"));
            v->addWidget(url);
            // Left out for a webhook that has no last use recorded. The text is shown as it was
            // received.
            if (webhook.lastUsedAt) {
                v->addWidget(label(QStringLiteral("最終利用: ") + *webhook.lastUsedAt, Text::Small, tile));
            }
            l->addWidget(tile);
        }
    }
    // Returns before the name field is touched, so for other members it stays without a parent and
    // out of sight.
    if (!owner) {
        l->addWidget(
            ownerOnlyNote(c, QStringLiteral("URL の閲覧・発行・再生成・失効はルームのオーナーのみ行えます。")));
        return c;
    }
    // A change of parent hides a widget, so show() is needed each time. It becomes visible on
    // screen together with the card, and rebuild() then gives the focus back.
    m_webhookName->setParent(c);
    m_webhookName->show();
    l->addWidget(m_webhookName);
    // While a webhook is being created the button has no text and carries a spinner instead. Being
    // disabled, it cannot issue a second one.
    const bool creating = m_logic->creatingWebhook();
    QPushButton *issue = filledButton(creating ? QString() : QStringLiteral("Webhook を発行"), std::nullopt, c);
    issue->setObjectName(QStringLiteral("createWebhook"));
    issue->setEnabled(!creating);
    if (creating) {
        auto *busy = new QHBoxLayout(issue);
        busy->setContentsMargins(0, 0, 0, 0);
        busy->addWidget(spinner(18, issue, Qt::white), 0, Qt::AlignCenter);
        // Without a text the button would have less to hold it open, so its height is fixed from
        // below.
        issue->setMinimumHeight(44);
    }
    connect(issue, &QPushButton::clicked, this,
            [this] { run(TASK_LABEL(RoomSettingsLogic::createWebhook), m_logic->createWebhook()); });
    l->addWidget(issue);
    return c;
}

// The click starts the logic's task right away. This method asks nothing itself; the question and
// the refusal are view methods of their own above.
QFrame *ChatRoomSettingsScreen::buildDelete()
{
    QFrame *c = card(QStringLiteral("deleteCard"), m_content);
    QVBoxLayout *l = cardLayout(c);
    const bool deleting = m_logic->deleting();
    // While the room is being deleted the icon is left out, and the spinner added below takes its
    // place at the left edge. The text stays, and the button is disabled against a second click.
    QPushButton *remove =
        textButton(QStringLiteral("ルームを削除"), deleting ? std::nullopt : std::optional(RoomIcon::Delete), c, true);
    remove->setObjectName(QStringLiteral("deleteRoom"));
    remove->setEnabled(!deleting);
    if (deleting) {
        auto *row = new QHBoxLayout(remove);
        row->setContentsMargins(12, 0, 0, 0);
        row->addWidget(spinner(16, remove, red()), 0, Qt::AlignLeft | Qt::AlignVCenter);
        row->addStretch(1);
    }
    connect(remove, &QPushButton::clicked, this,
            [this] { run(TASK_LABEL(RoomSettingsLogic::deleteRoom), m_logic->deleteRoom()); });
    l->addWidget(remove, 0, Qt::AlignLeft);
    return c;
}
