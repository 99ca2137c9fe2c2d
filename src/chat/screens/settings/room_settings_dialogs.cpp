/*
 * Builds the dialogs of the room settings, each as a coroutine that ends in run(). The controls
 * write every change straight into a value held by a shared pointer, and run() returns a copy of
 * it if the confirming button was chosen. The value is filled before the dialog is shown, so
 * confirming without touching anything still gives a complete result. The handlers hold the
 * pointer by value, so it stays valid for as long as the controls live. The call targets have a
 * widget of their own, because their rows come and go while the dialog is open.
 */
#include "chat/screens/settings/room_settings_dialogs.h"

#include "chat/screens/room_admin_widgets.h"
#include "chat/screens/settings/room_settings_dialog_kit.h"
#include "ui/app_icons.h"
#include "ui/in_window_dialog.h"
#include "ui/plain_label.h"
#include "ui/text_limit.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/toggle_switch.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <memory>

using namespace RoomAdminUi;
using namespace RoomSettingsRules;
using namespace RoomSettingsDialogKit;

namespace RoomSettingsDialogs {

// ---- room name -----------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> askRoomName(QWidget *context, QString current)
{
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("roomNameDialog"));
    dialog->setTitle(QStringLiteral("ルーム名を変更"));
    QVBoxLayout *layout = nullptr;
    QWidget *content = column(&layout, 4);
    auto *edit = lineEdit(QStringLiteral("roomNameEdit"), current, QStringLiteral("ルーム名"), content);
    TextLimit::limit(edit, RoomSettingsLogic::roomNameMaxLength, appMessageNotice(edit));
    // Counts what the field holds rather than current, since the limit is already installed on the
    // field.
    auto *counter = label(counterText(edit->text(), RoomSettingsLogic::roomNameMaxLength), Text::Small, content);
    counter->setObjectName(QStringLiteral("roomNameCounter"));
    counter->setAlignment(Qt::AlignRight);
    layout->addWidget(edit);
    layout->addWidget(counter);
    dialog->setContent(content);
    const int ok = addButtons(dialog, QStringLiteral("保存"));
    // Trimmed here as well, so that confirming an untouched name gives the same form as an edited
    // one. A field of blanks gives an empty string, which is not the same as the none of a
    // cancelled dialog.
    auto value = std::make_shared<QString>(current.trimmed());
    // The field's own text: a cut beyond the limit has replaced the one the signal carries.
    QObject::connect(edit, &QLineEdit::textChanged, counter, [edit, counter, value] {
        // The counter includes blanks at the ends and the value does not: " ab " counts as 4 and
        // is returned as "ab".
        counter->setText(counterText(edit->text(), RoomSettingsLogic::roomNameMaxLength));
        *value = edit->text().trimmed();
    });
    co_return co_await run(context, dialog, ok, value);
}

// ---- number request --------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> askNumberRequest(QWidget *context, bool fax, bool offerBilling)
{
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("numberRequestDialog"));
    dialog->setTitle(numberRequestTitle(fax));
    QVBoxLayout *layout = nullptr;
    QWidget *content = column(&layout);
    layout->addWidget(label(numberRequestText(fax), Text::Note, content));
    // Stays "monthly" when no billing choice is offered, so a confirmed request always carries an
    // interval and none can only mean that the dialog was not confirmed.
    auto value = std::make_shared<QString>(QStringLiteral("monthly"));
    if (offerBilling) {
        layout->addWidget(label(QStringLiteral("お支払いサイクル"), Text::SemiBold, content));
        // The first list holds the values written to value, the second their labels; the two are
        // matched by position and must keep the same order.
        layout->addWidget(segmented(
            {QStringLiteral("monthly"), QStringLiteral("yearly")}, {QStringLiteral("月払い"), QStringLiteral("年払い")},
            *value, QStringLiteral("billing"), [value](const QString &v) { *value = v; }, content));
    }
    dialog->setContent(content);
    const int ok = addButtons(dialog, QStringLiteral("申請する"));
    co_return co_await run(context, dialog, ok, value);
}

// ---- incoming mode ---------------------------------------------------------------------------------------

QCoro::Task<std::optional<std::optional<QString>>> chooseIncomingMode(QWidget *context, QStringList offered,
                                                                      QString start)
{
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("incomingModeDialog"));
    dialog->setTitle(QStringLiteral("着信方式"));
    QVBoxLayout *layout = nullptr;
    QWidget *content = column(&layout);
    // Selects start even if it is not among the offered values, so the combo and the description
    // below agree from the beginning.
    QComboBox *combo = valueCombo(QStringLiteral("incomingModeCombo"), offered, start, &incomingModeLabel, content);
    auto *description = label(incomingModeDescription(start), Text::Note, content);
    description->setObjectName(QStringLiteral("incomingModeDescription"));
    layout->addWidget(combo);
    layout->addWidget(description);
    dialog->setContent(content);
    const int ok = addButtons(dialog, QStringLiteral("保存"));
    // There are two levels of optional: run() adds the outer one, which is none when the dialog
    // was not confirmed, while the inner one is none for an item without a value.
    auto value = std::make_shared<std::optional<QString>>(comboValue(combo));
    QObject::connect(combo, &QComboBox::currentIndexChanged, description, [combo, description, value] {
        *value = comboValue(combo);
        // The fallback affects only the description; the value itself stays none and is returned
        // that way.
        description->setText(incomingModeDescription(value->value_or(QStringLiteral("confbridge"))));
    });
    co_return co_await run(context, dialog, ok, value);
}

// ---- announcement ---------------------------------------------------------------------------------------

QCoro::Task<std::optional<AnnounceSoundRequest>> askAnnounceSound(QWidget *context)
{
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("announceDialog"));
    dialog->setTitle(QStringLiteral("再生する音声を作る"));
    QVBoxLayout *layout = nullptr;
    QWidget *content = column(&layout, 6);
    auto *edit = new QPlainTextEdit(content);
    edit->setObjectName(QStringLiteral("announceText"));
    edit->setPlaceholderText(QStringLiteral("ただいま電話に表示されることができません。ご用件をお伺いします。"));
    edit->setAccessibleName(QStringLiteral("再生する文章"));
    // Room for three lines of text plus 20 pixels: with a line spacing of 16 the field is 68 high.
    edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 3 + 20);
    // Tab moves on to the next control; otherwise the editor would insert a tab character into the
    // text.
    edit->setTabChangesFocus(true);
    TextLimit::limit(edit, RoomSettingsLogic::announceTextMaxLength, appMessageNotice(edit));
    auto *counter = label(counterText(QString(), RoomSettingsLogic::announceTextMaxLength), Text::Small, content);
    counter->setObjectName(QStringLiteral("announceCounter"));
    counter->setAlignment(Qt::AlignRight);
    layout->addWidget(edit);
    layout->addWidget(counter);
    layout->addWidget(label(QStringLiteral("声"), Text::Small, content));
    // Made before the voice choice, which shows the gender the request starts with and writes
    // later choices back to it.
    auto value = std::make_shared<AnnounceSoundRequest>();
    layout->addWidget(segmented(
        {QStringLiteral("female"), QStringLiteral("male")}, {QStringLiteral("女性"), QStringLiteral("男性")},
        value->gender, QStringLiteral("announceGender"), [value](const QString &v) { value->gender = v; }, content));
    layout->addWidget(label(announceNote(), Text::Note, content));
    dialog->setContent(content);
    const int ok = addButtons(dialog, QStringLiteral("作成"));
    // This signal carries no text, so the handler reads the editor. The text is kept as typed,
    // without the trimming a room name gets.
    QObject::connect(edit, &QPlainTextEdit::textChanged, counter, [edit, counter, value] {
        value->text = edit->toPlainText();
        counter->setText(counterText(value->text, RoomSettingsLogic::announceTextMaxLength));
    });
    co_return co_await run(context, dialog, ok, value);
}

// ---- no-answer action -------------------------------------------------------------------------------------

QCoro::Task<std::optional<NoAnswerChoice>> chooseNoAnswer(QWidget *context, QStringList offered, NoAnswerChoice start,
                                                          QString incomingMode)
{
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("noAnswerDialog"));
    dialog->setTitle(QStringLiteral("応答が無かったときの動作"));
    QVBoxLayout *layout = nullptr;
    QWidget *content = column(&layout);
    // A start without an action is shown as "voicemail". As the value below is read from the
    // combo, confirming it unchanged returns "voicemail" and not none.
    QComboBox *combo = valueCombo(QStringLiteral("noAnswerCombo"), offered,
                                  start.action.value_or(QStringLiteral("voicemail")), &noAnswerLabel, content);
    layout->addWidget(combo);
    auto *timeout = new QWidget(content);
    timeout->setObjectName(QStringLiteral("ringTimeoutBox"));
    auto *t = new QVBoxLayout(timeout);
    t->setContentsMargins(0, 4, 0, 0);
    auto *line = label(QString(), Text::Body, timeout);
    line->setObjectName(QStringLiteral("ringTimeoutLine"));
    auto *slider = new QSlider(Qt::Horizontal, timeout);
    slider->setObjectName(QStringLiteral("ringTimeoutSlider"));
    // These are positions and not seconds; sliderPosition() and sliderSeconds() convert between
    // the two.
    slider->setRange(1, 24);
    // Qt's default page step is 10, which would jump across almost half of the 24 positions at
    // once.
    slider->setPageStep(1);
    slider->setAccessibleName(QStringLiteral("無応答の秒数"));
    auto *valueLabel = label(QString(), Text::Small, timeout);
    valueLabel->setObjectName(QStringLiteral("ringTimeoutValue"));
    auto *sliderRow = new QHBoxLayout;
    sliderRow->addWidget(slider, 1);
    sliderRow->addWidget(valueLabel);
    t->addWidget(line);
    t->addLayout(sliderRow);
    layout->addWidget(timeout);
    dialog->setContent(content);
    const int ok = addButtons(dialog, QStringLiteral("保存"));

    // The timeout comes from start and not from the slider, which can only stand on whole steps.
    auto value = std::make_shared<NoAnswerChoice>(NoAnswerChoice{comboValue(combo), start.ringTimeout});
    // Brings both texts and the visibility of the timeout box in line with value. Everything is
    // captured by copy, the shared pointer included, so the handlers see the same value and keep
    // their own incomingMode. Hiding the box leaves the timeout in value, and it is returned with
    // the rest.
    auto refresh = [=] {
        const QString seconds = QString::number(value->ringTimeout) + QStringLiteral(" 秒");
        line->setText(QStringLiteral("無応答でここへ切り替わるまで: ") + seconds);
        valueLabel->setText(seconds);
        timeout->setVisible(ringTimeoutApplies(value->action.value_or(QStringLiteral("voicemail")), incomingMode));
    };
    // A stored timeout off the 5-second steps stays as it is until the slider is moved.
    slider->setValue(sliderPosition(start.ringTimeout));
    // Needed once by hand: the labels are still empty and no signal is connected yet.
    refresh();
    // Connected only after setValue() above. The other way round, placing the slider could already
    // run this handler and replace a stored 33 seconds with a whole step.
    QObject::connect(slider, &QSlider::valueChanged, timeout, [=](int position) {
        value->ringTimeout = sliderSeconds(position);
        refresh();
    });
    // Another action can make the timeout apply or not, so the box is checked again after each
    // change.
    QObject::connect(combo, &QComboBox::currentIndexChanged, timeout, [=] {
        value->action = comboValue(combo);
        refresh();
    });
    co_return co_await run(context, dialog, ok, value);
}

// ---- call targets -----------------------------------------------------------------------------------------

namespace {
// Edits a shared draft in place. The rows for members are made once, while the rows for outside
// numbers are rebuilt whenever one is added or removed. The fields write each change to the draft
// by index, so a rebuild can fill the new rows from it without losing typed text. Only the linear
// mode has fields for seconds.
class CallTargetsEditor : public QWidget {
public:
    // The body reads m_draft because draft has been moved from by then. The pointer must not be
    // null.
    CallTargetsEditor(std::shared_ptr<CallTargetsDraft> draft, bool linear)
        : m_draft(std::move(draft)), m_linear(linear)
    {
        setObjectName(QStringLiteral("callTargetsEditor"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        layout->addWidget(
            label(linear ? QStringLiteral("上から順に呼び出し、誰も応答しなければ先頭へ戻ります。")
                         : QStringLiteral("いまの着信方式は「一斉呼び出し」なので、参加者と一緒に全員同時に鳴ります。"),
                  Text::Note, this));
        // The index stays valid for the life of the row, as the editor neither adds, removes nor
        // reorders members.
        for (int i = 0; i < m_draft->members.size(); ++i) {
            layout->addWidget(memberRow(i));
        }
        if (!m_draft->members.isEmpty()) {
            layout->addWidget(divider(this));
        }
        // The outside numbers get a container of their own, so rebuildRows() can empty its layout
        // without touching the members above or the button below.
        m_rows = new QWidget(this);
        m_rowsLayout = new QVBoxLayout(m_rows);
        m_rowsLayout->setContentsMargins(0, 0, 0, 0);
        m_rowsLayout->setSpacing(6);
        layout->addWidget(m_rows);
        QPushButton *add = textButton(QStringLiteral("外線を追加"), AppIcon::Add, this);
        add->setObjectName(QStringLiteral("addForward"));
        // The rows can be rebuilt right here, since this button is not part of them; the remove
        // button below has to wait.
        connect(add, &QPushButton::clicked, this, [this] {
            m_draft->addRow();
            rebuildRows();
        });
        auto *addRow = new QHBoxLayout;
        addRow->addWidget(add);
        addRow->addStretch(1);
        layout->addLayout(addRow);
        layout->addWidget(label(QStringLiteral("外線は応答した通話にだけ通話料が発生します。"), Text::Note, this));
        // Comes after m_rows and m_rowsLayout are made, because rebuildRows() uses both.
        rebuildRows();
    }

private:
    QLineEdit *secondsField(const QString &text, QWidget *parent)
    {
        auto *edit = lineEdit(QStringLiteral("seconds"), text, QStringLiteral("秒"), parent);
        // This is only a hint to input methods. Other characters can still be typed, and the draft
        // receives the text as it stands.
        edit->setInputMethodHints(Qt::ImhDigitsOnly);
        edit->setFixedWidth(72);
        return edit;
    }

    QWidget *memberRow(int index)
    {
        // The reference is used only while the row is built; the handlers keep the index and go
        // through m_draft.
        const RoomRingMember &member = m_draft->members[index];
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("member_") + QString::number(index));
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        h->addWidget(label(member.name, Text::Body, row), 1);
        if (m_linear) {
            // A member without a timeout gets an empty field, one with 30 gets "30".
            QLineEdit *seconds =
                secondsField(member.ringTimeout ? QString::number(*member.ringTimeout) : QString(), row);
            connect(seconds, &QLineEdit::textChanged, row,
                    [this, index](const QString &text) { m_draft->setMemberSeconds(index, text); });
            h->addWidget(seconds);
        }
        h->addWidget(label(QStringLiteral("鳴動"), Text::Small, row));
        auto *ring = new ToggleSwitch(row);
        ring->setObjectName(QStringLiteral("ring"));
        // Set before the signal is connected, so showing the stored state does not count as a
        // change to the draft.
        ring->setChecked(member.ring);
        ring->setAccessibleName(member.name + QStringLiteral(" 鳴動"));
        connect(ring, &ToggleSwitch::toggled, row, [this, index](bool on) { m_draft->setMemberRing(index, on); });
        h->addWidget(ring);
        return row;
    }

    // Drops the rows shown and makes one for each entry of the draft, in its order. The draft must
    // be changed first, since the rows are filled from it alone.
    void rebuildRows()
    {
        clearRows(m_rowsLayout);
        for (int i = 0; i < m_draft->rows.size(); ++i) {
            const auto &data = m_draft->rows[i];
            auto *row = new QWidget(m_rows);
            row->setObjectName(QStringLiteral("forward_") + QString::number(i));
            auto *h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(6);
            auto *number = lineEdit(QStringLiteral("number"), data.number, QStringLiteral("番号"), row);
            number->setInputMethodHints(Qt::ImhDialableCharactersOnly);
            auto *note = lineEdit(QStringLiteral("note"), data.name, QStringLiteral("備考"), row);
            h->addWidget(number, 3);
            h->addWidget(note, 2);
            // The handlers keep the position i and not a reference to the entry, which could
            // dangle once the list grows or shrinks. The position holds until the rows change, and
            // then new rows are made.
            connect(number, &QLineEdit::textChanged, row, [this, i](const QString &t) { m_draft->rows[i].number = t; });
            connect(note, &QLineEdit::textChanged, row, [this, i](const QString &t) { m_draft->rows[i].name = t; });
            if (m_linear) {
                QLineEdit *seconds = secondsField(data.seconds, row);
                connect(seconds, &QLineEdit::textChanged, row,
                        [this, i](const QString &t) { m_draft->rows[i].seconds = t; });
                h->addWidget(seconds);
            }
            QToolButton *remove = iconButton(AppIcon::Close, QStringLiteral("削除"), grey(), row);
            remove->setObjectName(QStringLiteral("removeForward"));
            connect(remove, &QToolButton::clicked, this, [this, i] {
                // Later entries move up: of rows 0, 1 and 2, when 1 goes, the former 2 becomes 1
                // and needs handlers with that index. That is why all rows are rebuilt and not
                // just this one taken out.
                m_draft->removeRow(i);
                QPointer<CallTargetsEditor> self(this);
                // The button clicked sits in the row that is about to go, so the rebuild is queued
                // until this click has been handled. The guarded pointer covers an editor that is
                // gone by then.
                QMetaObject::invokeMethod(
                    this,
                    [self] {
                        if (self) {
                            self->rebuildRows();
                        }
                    },
                    Qt::QueuedConnection);
            });
            h->addWidget(remove);
            m_rowsLayout->addWidget(row);
        }
        // A widget added to a parent that is already visible stays hidden until it is shown, which
        // would leave the new rows out of sight.
        showRows(m_rowsLayout);
    }

    // The same object that editCallTargets() passes to run(), which is how the edits reach the
    // result.
    std::shared_ptr<CallTargetsDraft> m_draft;
    bool m_linear;
    QWidget *m_rows = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
};
} // namespace

QCoro::Task<std::optional<CallTargetsDraft>> editCallTargets(QWidget *context, CallTargetsDraft draft, bool linear)
{
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("callTargetsDialog"));
    dialog->setTitle(QStringLiteral("呼出先"));
    auto value = std::make_shared<CallTargetsDraft>(std::move(draft));
    // The editor writes to value by itself, so no signal has to be connected here.
    dialog->setContent(new CallTargetsEditor(value, linear));
    const int ok = addButtons(dialog, QStringLiteral("保存"));
    co_return co_await run(context, dialog, ok, value);
}

} // namespace RoomSettingsDialogs
