/*
 * Builds the telephony cards of the room settings page from the records held by the logic object.
 * refresh walks the sections in screen order and gives each one a slot, a function for its inputs
 * and a build function, which runs only when those inputs differ from the last build. The build
 * functions read the current record and wire buttons to steps of the logic; they do not change the
 * record themselves. A changed result becomes visible when a later refresh finds different inputs,
 * so whatever a card shows has to be part of its inputs.
 */
#include "chat/screens/settings/room_settings_telephony_sections.h"

#include "base/task_util.h"
#include "ui/app_icons.h"

#include "chat/screens/room_admin_widgets.h"
#include "chat/screens/settings/room_settings_rules.h"
#include "ui/plain_label.h"
#include "ui/widgets/toggle_switch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace RoomAdminUi;
using namespace RoomSettingsRules;
using namespace RoomSettingsUi;
using Section = RoomSettingsSection;

namespace {
// The row of the number sections: the icon in the accent colour, the title in semi-bold over the
// small grey subtitle, and the trailing control at the end.
QWidget *phoneRow(AppIcon icon, const QString &title, const QString &subtitle, QWidget *parent,
                  QWidget *trailing = nullptr)
{
    // hbox fills this pointer in on the next line; it has no layout before that.
    QHBoxLayout *row = nullptr;
    QWidget *w = hbox(parent, &row, 12);
    // Held at the top so that the icon stays beside the title when the subtitle takes several
    // lines.
    row->addWidget(iconLabel(icon, primary(), 24, w), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(label(title, Text::SemiBold, w));
    texts->addWidget(label(subtitle, Text::Note, w));
    // The texts take all spare width, which pushes the trailing control to the end of the row.
    row->addLayout(texts, 1);
    if (trailing) {
        // The control may arrive without a parent, as the copy button does. Giving it to the row
        // ties its life to the card, so it goes when the card is built again.
        trailing->setParent(w);
        row->addWidget(trailing);
    }
    return w;
}

} // namespace

void RoomTelephonySections::refresh(const QList<Section> &shown)
{
    QList<QFrame *> cards;
    // Shared by the cards that differ for owners. The telephony pointer is followed only when
    // section() calls this, which it does only for shown sections; visibleSections lists those
    // telephony sections only when the record exists.
    const auto withOwner = [this] { return TelephonyInputs(*m_logic->telephony(), m_logic->isOwner()); };
    // The requesting flag is among the inputs because the button's text and enabled state depend
    // on it. Without it the card would keep its old button while a request runs.
    section(
        cards, shown, Section::phoneNumber, m_phone,
        [this] { return std::tuple(m_logic->phoneCard(), *m_logic->phoneInfo(), m_logic->requestingPhone()); },
        [this] { return buildPhoneNumber(); });
    // phoneInfo holds the data for both number cards, so a change in it rebuilds this card even if
    // only the phone side changed. The two requesting flags stay apart, so a running phone request
    // leaves this card alone.
    section(
        cards, shown, Section::faxNumber, m_fax,
        [this] { return std::tuple(m_logic->faxCard(), *m_logic->phoneInfo(), m_logic->requestingFax()); },
        [this] { return buildFaxNumber(); });
    section(cards, shown, Section::incomingMode, m_incoming, withOwner, [this] { return buildIncomingMode(); });
    // The saving flag stands here instead of the owner flag: this card takes the right to edit
    // from the record's canEditSettings and locks its switches during a save.
    section(
        cards, shown, Section::recording, m_recording,
        [this] { return TelephonyInputs(*m_logic->telephony(), m_logic->savingRecording()); },
        [this] { return buildRecording(); });
    section(cards, shown, Section::callTargets, m_callTargets, withOwner, [this] { return buildCallTargets(); });
    // The inputs are constant because nothing on this card comes from the record. It is built once
    // when the section appears and then kept until the section is dropped.
    section(
        cards, shown, Section::aiAgent, m_aiAgent, [] { return true; }, [this] { return buildAiAgent(); });
    section(cards, shown, Section::noAnswer, m_noAnswer, withOwner, [this] { return buildNoAnswer(); });
    section(cards, shown, Section::schedule, m_schedule, withOwner, [this] { return buildSchedule(); });
    // Comes last, once the list holds each shown card in order; an empty list hides the whole
    // group.
    place(cards);
}

QFrame *RoomTelephonySections::buildPhoneNumber()
{
    const RoomPhoneNumberInfo &info = *m_logic->phoneInfo();
    QFrame *c = card(QStringLiteral("phoneNumberCard"), this);
    QVBoxLayout *l = cardLayout(c);
    switch (m_logic->phoneCard()) {
    case PhoneNumberCard::number: {
        // Copied out of the record because the click handler runs long after this function has
        // returned, when the reference may no longer be valid.
        const QString number = *info.phoneNumber;
        QToolButton *copy = iconButton(AppIcon::Copy, QStringLiteral("電話番号をコピー"), primary());
        copy->setObjectName(QStringLiteral("copyPhoneNumber"));
        connect(copy, &QToolButton::clicked, this, [this, number] { m_logic->copyPhoneNumber(number); });
        l->addWidget(phoneRow(AppIcon::Call, QStringLiteral("この通話ルームの電話番号"), number, c, copy));
        break;
    }
    case PhoneNumberCard::pending:
        l->addWidget(phoneRow(AppIcon::Hourglass, QStringLiteral("電話番号を申請中"),
                              QStringLiteral("審査をお待ちください"), c));
        break;
    case PhoneNumberCard::request: {
        l->addWidget(phoneRow(
            AppIcon::AddCall, QStringLiteral("電話番号の追加"),
            QStringLiteral("この通話ルームに電話番号を付ける申請ができます。承認後に着信できるようになります。"), c));
        // While a request is under way the button says so and is disabled, which keeps a second
        // click from sending the same request again.
        const bool busy = m_logic->requestingPhone();
        QPushButton *request =
            filledButton(busy ? QStringLiteral("送信中…") : QStringLiteral("電話番号を申請"), AppIcon::Add, c);
        request->setObjectName(QStringLiteral("requestPhoneNumber"));
        request->setEnabled(!busy);
        // The argument picks the kind of number: false for a phone number here, true in the fax
        // card. Both use the same step of the logic.
        connect(request, &QPushButton::clicked, this,
                [this] { run(TASK_LABEL(RoomSettingsLogic::submitPhoneRequest), m_logic->submitPhoneRequest(false)); });
        l->addWidget(request, 0, Qt::AlignRight);
        break;
    }
    case PhoneNumberCard::hint:
        l->addWidget(phoneRow(AppIcon::InfoOutline, QStringLiteral("電話番号の追加"),
                              QStringLiteral("電話番号の追加は組織管理者にお問い合わせください。"), c));
        break;
    }
    return c;
}

QFrame *RoomTelephonySections::buildFaxNumber()
{
    const RoomPhoneNumberInfo &info = *m_logic->phoneInfo();
    QFrame *c = card(QStringLiteral("faxNumberCard"), this);
    QVBoxLayout *l = cardLayout(c);
    switch (m_logic->faxCard()) {
    // The frame already exists as a child of this group at this point, so it is deleted before
    // returning. Left alone, it would remain as a stray empty child. section() skips a null card.
    case FaxNumberCard::absent:
        delete c;
        return nullptr;
    case FaxNumberCard::number:
        l->addWidget(phoneRow(AppIcon::Fax, QStringLiteral("このルームの FAX 番号"), *info.faxNumber, c));
        break;
    case FaxNumberCard::pending:
        l->addWidget(phoneRow(AppIcon::Hourglass, QStringLiteral("FAX 番号を申請中"),
                              QStringLiteral("審査をお待ちください"), c));
        break;
    case FaxNumberCard::request: {
        l->addWidget(
            phoneRow(AppIcon::Fax, QStringLiteral("FAX 番号の追加"),
                     QStringLiteral("このルームに FAX 受信専用の番号を付ける申請ができます。承認後、その番号宛の FAX "
                                    "をチャットに PDF で受信できます。"),
                     c));
        const bool busy = m_logic->requestingFax();
        QPushButton *request =
            filledButton(busy ? QStringLiteral("送信中…") : QStringLiteral("FAX 番号を申請"), AppIcon::Add, c);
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

QFrame *RoomTelephonySections::buildIncomingMode()
{
    const RoomTelephonyInfo &t = *m_logic->telephony();
    const bool owner = m_logic->isOwner();
    QFrame *c = card(QStringLiteral("incomingModeCard"), this);
    QVBoxLayout *l = cardLayout(c);
    // Stays null for members who are not the owner; the title row then has no control at its end,
    // and the connection below is skipped.
    QPushButton *edit = owner ? editButton(QStringLiteral("editIncomingMode"), c) : nullptr;
    l->addWidget(titleRow(AppIcon::CallSplit, QStringLiteral("着信方式"), edit, c));
    if (edit) {
        connect(edit, &QPushButton::clicked, this,
                [this] { run(TASK_LABEL(RoomSettingsLogic::editIncomingMode), m_logic->editIncomingMode()); });
    }
    auto *mode = label(incomingModeLabel(t.incomingMode), Text::Body, c);
    mode->setObjectName(QStringLiteral("incomingModeLabel"));
    l->addWidget(mode);
    // For other members the card ends after the mode and the note, since the rows below exist to
    // change the announcement sound.
    if (!owner) {
        l->addWidget(ownerOnlyNote(c));
        return c;
    }
    // Without a phone number the sound controls are left out, even for the owner.
    if (!t.hasPhoneNumber) {
        return c;
    }
    l->addWidget(divider(c));
    QHBoxLayout *state = nullptr;
    QWidget *stateRow = hbox(c, &state, 6);
    state->addWidget(label(QStringLiteral("「音声再生」で再生する音声"), Text::Body, stateRow));
    // One flag drives three things that must agree: this mark, the wording of the register button,
    // and whether a delete button exists.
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
                   AppIcon::Speaker, buttonRow);
    make->setObjectName(QStringLiteral("editAnnounceSound"));
    connect(make, &QPushButton::clicked, this,
            [this] { run(TASK_LABEL(RoomSettingsLogic::editAnnounceSound), m_logic->editAnnounceSound()); });
    buttons->addWidget(make);
    // Deleting is offered only when there is a sound to delete.
    if (t.announceSoundAvailable) {
        QPushButton *remove = textButton(QStringLiteral("削除"), std::nullopt, buttonRow, true);
        remove->setObjectName(QStringLiteral("deleteAnnounceSound"));
        connect(remove, &QPushButton::clicked, this,
                [this] { run(TASK_LABEL(RoomSettingsLogic::deleteAnnounceSound), m_logic->deleteAnnounceSound()); });
        buttons->addWidget(remove);
    }
    // The stretch takes the spare width, so the buttons stay at the left edge.
    buttons->addStretch(1);
    l->addWidget(buttonRow);
    return c;
}

QFrame *RoomTelephonySections::buildRecording()
{
    const RoomTelephonyInfo &t = *m_logic->telephony();
    QFrame *c = card(QStringLiteral("recordingCard"), this);
    QVBoxLayout *l = cardLayout(c);
    l->addWidget(titleRow(AppIcon::Mic, QStringLiteral("通話録音・文字おこし"), nullptr, c));
    // One row of the card as data. enabled says whether the switch reacts now, value what the
    // record holds, and update what a click sends; a switch can therefore be on and disabled
    // together.
    struct Switch {
        const char *name;
        QString title;
        bool value;
        QString subtitle;
        bool enabled;
        RoomTelephonySettingsUpdate update;
    };
    const bool saving = m_logic->savingRecording();
    // Starts from a fresh update and lets the setter fill in a single field, so a click on one
    // switch does not carry values for the other three.
    auto only = [](auto setter) {
        RoomTelephonySettingsUpdate u;
        setter(u);
        return u;
    };
    // Each switch depends on those it builds on. With recording off, only the first reacts; with
    // recording on and transcription off, the first three do; during a save, none. The stored
    // values are still shown, so turning recording off does not make the others look off. Each
    // update holds the opposite of the current record, which stays right because a changed record
    // rebuilds the card.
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
        // Separates the two switches for making recordings and texts from the two for posting
        // them. The position is fixed, so a new entry among the first two has to move this number
        // as well.
        if (i == 2) {
            l->addWidget(divider(c));
        }
        QHBoxLayout *row = nullptr;
        QWidget *line = hbox(c, &row);
        // Viewers who may not edit get the state as text instead of a switch, under the same
        // object name, so a lookup by name finds one widget or the other. The rest of the loop
        // body is for editors only.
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
        toggle->setAccessibleName(s.title);
        // Copied because s refers into the local list, which is gone by the time anyone clicks.
        const RoomTelephonySettingsUpdate update = s.update;
        // The switch moves only when the record read again says so.
        connect(toggle, &ToggleSwitch::clicked, this, [this, toggle, value = s.value, update] {
            toggle->setChecked(value);
            // The update asks for the opposite of what stays on screen: with recording on, the
            // switch remains on while recordingEnabled = false goes out, and a rebuilt card shows
            // the new state. If the save changes nothing, the switch already shows the right
            // value.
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

QFrame *RoomTelephonySections::buildCallTargets()
{
    const RoomTelephonyInfo &t = *m_logic->telephony();
    const bool owner = m_logic->isOwner();
    QFrame *c = card(QStringLiteral("callTargetsCard"), this);
    QVBoxLayout *l = cardLayout(c);
    // Null for other members, as in the incoming mode card; they see the same targets without the
    // way to edit them.
    QPushButton *edit = owner ? editButton(QStringLiteral("editCallTargets"), c) : nullptr;
    l->addWidget(titleRow(AppIcon::PhoneForwarded, QStringLiteral("呼出先"), edit, c));
    if (edit) {
        connect(edit, &QPushButton::clicked, this,
                [this] { run(TASK_LABEL(RoomSettingsLogic::editExternalForwards), m_logic->editExternalForwards()); });
    }
    const QStringList lines = callTargetLines(t);
    // Both lists must be empty for this text, since callTargetLines joins members and forwards.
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
    // The note on call charges concerns outside numbers only, so a list made of members alone does
    // not show it.
    if (!lines.isEmpty() && !t.externalForwards.isEmpty()) {
        l->addWidget(label(QStringLiteral("外線は応答した通話にだけ通話料が発生します。"), Text::Note, c));
    }
    if (!owner) {
        l->addWidget(ownerOnlyNote(c));
    }
    return c;
}

// Has no owner check of its own: visibleSections lists this section for the owner alone.
QFrame *RoomTelephonySections::buildAiAgent()
{
    QFrame *c = card(QStringLiteral("aiAgentCard"), this);
    QVBoxLayout *l = cardLayout(c);
    l->addWidget(titleRow(AppIcon::Robot, QStringLiteral("AIエージェント"), nullptr, c));
    l->addWidget(
        label(QStringLiteral("AI への指示・通話開始時と終了前の挨拶・確認事項・スプレッドシート連携を設定します。"),
              Text::Note, c));
    QPushButton *open = outlinedButton(QStringLiteral("AIエージェントを設定"), AppIcon::Tune, c);
    open->setObjectName(QStringLiteral("openAiAgent"));
    connect(open, &QPushButton::clicked, this,
            [this] { run(TASK_LABEL(RoomSettingsLogic::openAiAgent), m_logic->openAiAgent()); });
    l->addWidget(open, 0, Qt::AlignLeft);
    return c;
}

QFrame *RoomTelephonySections::buildNoAnswer()
{
    const RoomTelephonyInfo &t = *m_logic->telephony();
    const bool owner = m_logic->isOwner();
    QFrame *c = card(QStringLiteral("noAnswerCard"), this);
    QVBoxLayout *l = cardLayout(c);
    QPushButton *edit = owner ? editButton(QStringLiteral("editNoAnswer"), c) : nullptr;
    l->addWidget(titleRow(AppIcon::Voicemail, QStringLiteral("応答が無かったときの動作"), edit, c));
    if (edit) {
        connect(edit, &QPushButton::clicked, this, [this] {
            run(TASK_LABEL(RoomSettingsLogic::editVoicemailSettings), m_logic->editVoicemailSettings());
        });
    }
    auto *action = label(noAnswerLabel(t.noAnswerAction), Text::Body, c);
    action->setObjectName(QStringLiteral("noAnswerLabel"));
    l->addWidget(action);
    // May add nothing: with "hangup" as the action there are no details, and the card shows the
    // action alone. With an agent still being prepared and a ringing mode, it can hold the
    // purpose, the preparing notice and the wait in seconds.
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

QFrame *RoomTelephonySections::buildSchedule()
{
    const RoomTelephonyInfo &t = *m_logic->telephony();
    const bool owner = m_logic->isOwner();
    QFrame *c = card(QStringLiteral("scheduleCard"), this);
    QVBoxLayout *l = cardLayout(c);
    QPushButton *edit = owner ? editButton(QStringLiteral("editSchedule"), c) : nullptr;
    l->addWidget(titleRow(AppIcon::Schedule, QStringLiteral("営業時間スケジュール"), edit, c));
    if (edit) {
        connect(edit, &QPushButton::clicked, this,
                [this] { run(TASK_LABEL(RoomSettingsLogic::editSchedule), m_logic->editSchedule()); });
    }
    // scheduleSummary formats the hours without looking at the enabled flag, so the check has to
    // be made here or a switched-off schedule would be shown as active.
    if (t.scheduleEnabled) {
        for (const QString &line : scheduleSummary(t)) {
            auto *row = label(line, Text::Body, c);
            // Shared with the line for the switched-off state, so a lookup by this name finds four
            // labels while the schedule is on and one while it is off.
            row->setObjectName(QStringLiteral("scheduleLine"));
            l->addWidget(row);
        }
        l->addWidget(label(QStringLiteral("営業時間外はチャット通知も送りません。"), Text::Note, c));
    } else {
        auto *off = label(QStringLiteral("無効（24 時間着信）"), Text::Body, c);
        off->setObjectName(QStringLiteral("scheduleLine"));
        l->addWidget(off);
    }
    // Comes after both branches, so other members see the note whether the schedule is on or off.
    if (!owner) {
        l->addWidget(ownerOnlyNote(c));
    }
    return c;
}
