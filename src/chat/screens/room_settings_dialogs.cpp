/*
 * Each public function here builds a modal form over a shared working copy, lets the widgets'
 * handlers write into that copy, and awaits run, which gives a snapshot of it when the confirming
 * button was chosen and nullopt otherwise. The schedule and the call targets have editor widgets
 * of their own, which redraw their rows from the draft whenever its shape changes. Handlers in
 * those rows find their entry by index, so a removal must be followed by a redraw. Nothing is
 * saved or sent from here: the caller receives the value and acts on it.
 */
#include "chat/screens/room_settings_dialogs.h"

#include "base/task_util.h"
#include "chat/screens/room_admin_widgets.h"
#include "ui/app_icons.h"
#include "ui/date_time_pickers.h"
#include "ui/in_window_dialog.h"
#include "ui/plain_label.h"
#include "ui/text_limit.h"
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

namespace RoomSettingsDialogs {

namespace {
// A dialog with "キャンセル" and a confirming button; the confirming button's index.
int addButtons(InWindowDialog *dialog, const QString &confirm)
{
    dialog->addButton(QStringLiteral("キャンセル"));
    // This index is what run compares with the result of showIn, so it has to come from the same
    // dialog that is passed there.
    const int ok = dialog->addButton(confirm, InWindowDialog::ButtonRole::Filled);
    dialog->setDefaultButton(ok);
    return ok;
}

// Shows the dialog and gives the working copy when it was confirmed.
template <typename T>
QCoro::Task<std::optional<T>> run(QWidget *context, InWindowDialog *dialog, int ok, std::shared_ptr<T> value)
{
    // The coroutine holds its own share of value while it is suspended here, so the edits outlive
    // the form's widgets. Any result other than ok, the cancel button included, drops them.
    const int chosen = co_await dialog->showIn(context);
    if (chosen != ok) {
        co_return std::nullopt;
    }
    // Read only after the wait, so the last edit is in it. It is a copy because handlers of the
    // form may still share the object.
    T result = *value;
    co_return result;
}

// Gives back two things: the content widget as the result and its layout through the out
// parameter. The widget has no parent yet; the caller hands it to setContent. The margins are zero
// so that the content adds no inset of its own.
QWidget *column(QVBoxLayout **layout, int spacing = 10)
{
    auto *content = new QWidget;
    *layout = new QVBoxLayout(content);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return content;
}

QLineEdit *lineEdit(const QString &objectName, const QString &text, const QString &placeholder, QWidget *parent)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(objectName);
    edit->setPlaceholderText(placeholder);
    // The placeholder disappears once the field has text, so the same words are also set as the
    // name that assistive tools read.
    edit->setAccessibleName(placeholder);
    return edit;
}

// Rows made while the dialog is covered by another one (a picker) are shown with it at once, not
// left hidden until something else shows them.
void showRows(QLayout *layout)
{
    // Only widgets placed directly in the layout need the call, since their children appear with
    // them. Spacers and nested layouts have no widget and are passed over.
    for (int i = 0; i < layout->count(); ++i) {
        if (QWidget *w = layout->itemAt(i)->widget()) {
            w->show();
        }
    }
    // Drops the size the layout has cached, which was worked out for the former rows.
    layout->invalidate();
}

QString counterText(const QString &text, int max)
{
    // Counts with TextLimit, which also enforces the limit on the fields, and not with
    // QString::size(), which counts UTF-16 units and would give 2 for a single emoji outside the
    // basic plane. For "abc" and a max of 50 the text is "3/50".
    return QString::number(TextLimit::graphemeCount(text)) + QLatin1Char('/') + QString::number(max);
}

// A drop-down of the offered values; a start value not offered is shown as one more item so that
// saving the dialog unchanged keeps it.
QComboBox *valueCombo(const QString &objectName, const QStringList &offered, const QString &start,
                      QString (*labelOf)(const QString &), QWidget *parent)
{
    // Each item carries the raw value as its data and the label only as its text, so the result
    // does not depend on the wording shown.
    auto *combo = new QComboBox(parent);
    combo->setObjectName(objectName);
    for (const QString &value : offered) {
        combo->addItem(labelOf(value), value);
    }
    if (!offered.contains(start)) {
        combo->addItem(labelOf(start), start);
    }
    // The search cannot fail, because start was appended when it was missing: with offered values
    // a and b and the start c, the items are a, b, c and index 2 is selected. Callers connect
    // their handlers after this, so selecting the start value does not count as an edit.
    combo->setCurrentIndex(combo->findData(start));
    return combo;
}

std::optional<QString> comboValue(const QComboBox *combo)
{
    // The data is invalid when no item is selected (index -1), which becomes nullopt and stays
    // distinct from an item whose value is an empty string.
    const QVariant data = combo->currentData();
    return data.isValid() ? std::optional<QString>(data.toString()) : std::nullopt;
}
} // namespace

// ---- room name -----------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> askRoomName(QWidget *context, QString current)
{
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("roomNameDialog"));
    dialog->setTitle(QStringLiteral("ルーム名を変更"));
    QVBoxLayout *layout = nullptr;
    QWidget *content = column(&layout, 4);
    auto *edit = lineEdit(QStringLiteral("roomNameEdit"), current, QStringLiteral("ルーム名"), content);
    TextLimit::limit(edit, RoomSettingsLogic::roomNameMaxLength);
    // Reads the field and not current, so the count is that of the text left after the limit was
    // put on the field.
    auto *counter = label(counterText(edit->text(), RoomSettingsLogic::roomNameMaxLength), Text::Small, content);
    counter->setObjectName(QStringLiteral("roomNameCounter"));
    counter->setAlignment(Qt::AlignRight);
    layout->addWidget(edit);
    layout->addWidget(counter);
    dialog->setContent(content);
    const int ok = addButtons(dialog, QStringLiteral("保存"));
    // Set before any edit, so confirming at once returns the current name without its outer
    // spaces. A name can also come back empty, which is not the same as the nullopt of a cancel.
    auto value = std::make_shared<QString>(current.trimmed());
    // The field's own text: a cut beyond the limit has replaced the one the signal carries.
    QObject::connect(edit, &QLineEdit::textChanged, counter, [edit, counter, value] {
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
    // This is also the answer when the billing choice is not offered: confirming then returns
    // "monthly" without the user having been asked.
    auto value = std::make_shared<QString>(QStringLiteral("monthly"));
    if (offerBilling) {
        layout->addWidget(label(QStringLiteral("お支払いサイクル"), Text::SemiBold, content));
        layout->addWidget(segmented(
            {QStringLiteral("monthly"), QStringLiteral("yearly")}, {QStringLiteral("月払い"), QStringLiteral("年払い")},
            *value, QStringLiteral("billing"), [value](const QString &v) { *value = v; }, content));
    }
    dialog->setContent(content);
    const int ok = addButtons(dialog, QStringLiteral("申請する"));
    co_return co_await run(context, dialog, ok, value);
}

// ---- business hours -----------------------------------------------------------------------------------

namespace {
// The editor's content: redrawn from the working copy whenever its shape changes.
class ScheduleEditor : public QWidget {
public:
    // The draft is shared with editSchedule, which reads it after the dialog closes. The editor
    // therefore has no getter and no save step: each handler writes straight into the draft.
    explicit ScheduleEditor(std::shared_ptr<ScheduleDraft> draft) : m_draft(std::move(draft))
    {
        setObjectName(QStringLiteral("scheduleEditor"));
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(10);
        rebuild();
    }

private:
    void rebuild()
    {
        // takeAt only removes the item from the layout; the widget stays a child of the editor and
        // has to be removed separately. It is hidden and detached at once, so that it neither
        // shows beside the new rows nor is found by its object name, while its deletion waits for
        // the event loop.
        while (QLayoutItem *item = m_layout->takeAt(0)) {
            if (QWidget *w = item->widget()) {
                w->hide();
                w->setParent(nullptr);
                w->deleteLater();
            }
            // Deleting a layout item does not delete the widget it wraps, so this does not collide
            // with deleteLater above.
            delete item;
        }
        ScheduleDraft &d = *m_draft;
        // This switch is drawn in both states; otherwise a disabled schedule could not be turned
        // on again. It is also the one switch whose change alters which rows exist, so it asks for
        // a redraw.
        m_layout->addWidget(switchRow(QStringLiteral("scheduleEnabled"), QStringLiteral("スケジュールを有効にする"),
                                      d.enabled, [this](bool on) {
                                          m_draft->enabled = on;
                                          rebuildLater();
                                      }));
        // Turning the schedule off only leaves out the rows. The days, hours and holidays stay in
        // the draft, so turning it on again in the same dialog brings them back as they were.
        if (d.enabled) {
            addWeekdays();
            addHours();
            addClosingAction();
            // Changes no other row, so the handler writes the value and the toggle itself shows
            // the new state.
            m_layout->addWidget(switchRow(QStringLiteral("scheduleSyncHolidays"),
                                          QStringLiteral("日本の祝日を自動で休業にする"), d.syncJapaneseHolidays,
                                          [this](bool on) { m_draft->syncJapaneseHolidays = on; }));
            addHolidays();
        }
        showRows(m_layout);
    }

    // Redraws after the current event: the control that asked is one of those replaced.
    void rebuildLater()
    {
        // The editor can be destroyed before the queued call runs. Qt drops calls queued for a
        // destroyed context object, and the pointer check guards the body as well.
        QPointer<ScheduleEditor> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self) {
                    self->rebuild();
                }
            },
            Qt::QueuedConnection);
    }

    QWidget *switchRow(const QString &objectName, const QString &title, bool on, std::function<void(bool)> onToggle)
    {
        auto *row = new QWidget(this);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(label(title, Text::Body, row), 1);
        auto *toggle = new ToggleSwitch(row);
        toggle->setObjectName(objectName);
        toggle->setChecked(on);
        toggle->setAccessibleName(title);
        h->addWidget(toggle);
        // Connected after setChecked, so setting the initial state does not reach onToggle. That
        // matters for the enabled switch, whose handler queues a redraw: each redraw would
        // otherwise be able to cause the next one. The connection ends with the row.
        connect(toggle, &ToggleSwitch::toggled, row, [onToggle](bool v) { onToggle(v); });
        return row;
    }

    void addWeekdays()
    {
        m_layout->addWidget(label(QStringLiteral("営業曜日"), Text::SemiBold, this));
        auto *row = new QWidget(this);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        for (const QString &key : dayKeys()) {
            QPushButton *c = chip(dayLabel(key), m_draft->weekdays.contains(key), row);
            c->setObjectName(QStringLiteral("day_") + key);
            // Seven days in one row of the dialog: narrower than a chip of words.
            c->setProperty("dayChip", QStringLiteral("true"));
            // The key is captured by value because the loop variable is gone by the time of a
            // click. The chip shows its own checked state, so the day is written to the draft
            // without a redraw.
            connect(c, &QPushButton::toggled, row, [this, key](bool on) { m_draft->setWeekday(key, on); });
            h->addWidget(c);
        }
        h->addStretch(1);
        m_layout->addWidget(row);
    }

    void addHours()
    {
        auto *row = new QWidget(this);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        // One pass for the opening time and one for the closing time. The captured isStart later
        // tells pickTime which of the two draft fields to read and write.
        for (const bool isStart : {true, false}) {
            const QString text = (isStart ? QStringLiteral("開始 ") + m_draft->openingStart
                                          : QStringLiteral("終了 ") + m_draft->openingEnd);
            QPushButton *button = outlinedButton(text, AppIcon::Schedule, row);
            button->setObjectName(isStart ? QStringLiteral("scheduleStart") : QStringLiteral("scheduleEnd"));
            // A click handler cannot wait for the picker, so it starts the coroutine and returns.
            connect(button, &QPushButton::clicked, row,
                    [this, isStart] { fireAndForget(TASK_LABEL(ScheduleEditor::pickTime), pickTime(isStart)); });
            h->addWidget(button, 1);
        }
        m_layout->addWidget(row);
    }

    QCoro::Task<> pickTime(bool isStart)
    {
        const QString current = isStart ? m_draft->openingStart : m_draft->openingEnd;
        // The code after the wait uses this, and the dialog may close while the picker is open,
        // which is why the picker's task goes through whileAlive. A dismissed picker gives no time
        // and leaves the draft as it was.
        const std::optional<QTime> chosen =
            co_await whileAlive(this, pickTimeOfDay(this, pickerTime(pickTimeStart(current))));
        if (!chosen) {
            co_return;
        }
        (isStart ? m_draft->openingStart : m_draft->openingEnd) =
            todToString(TimeOfDay{chosen->hour(), chosen->minute()});
        // The button's text was fixed when it was built, so a redraw is what shows the new time.
        // This runs after the wait for the picker and not inside the button's click, so it is not
        // queued.
        rebuild();
    }

    void addClosingAction()
    {
        m_layout->addWidget(label(QStringLiteral("時間外の動作"), Text::SemiBold, this));
        auto *combo = new QComboBox(this);
        combo->setObjectName(QStringLiteral("scheduleClosingAction"));
        combo->addItem(QStringLiteral("留守電"), QStringLiteral("voicemail"));
        combo->addItem(QStringLiteral("切断"), QStringLiteral("hangup"));
        // A stored action other than these two gives index -1: nothing is selected, and the draft
        // keeps its value until the user picks an item. Since the handler is connected below, this
        // call cannot overwrite the draft.
        combo->setCurrentIndex(combo->findData(m_draft->closingAction));
        connect(combo, &QComboBox::currentIndexChanged, this,
                [this, combo] { m_draft->setClosingAction(comboValue(combo)); });
        m_layout->addWidget(combo);
    }

    void addHolidays()
    {
        auto *head = new QWidget(this);
        auto *h = new QHBoxLayout(head);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(label(QStringLiteral("手動の休業日"), Text::SemiBold, head), 1);
        QPushButton *add = textButton(QStringLiteral("＋ 追加"), std::nullopt, head);
        add->setObjectName(QStringLiteral("scheduleAddHoliday"));
        connect(add, &QPushButton::clicked, head,
                [this] { fireAndForget(TASK_LABEL(ScheduleEditor::addHoliday), addHoliday()); });
        h->addWidget(add);
        m_layout->addWidget(head);
        // The index is the only link between a row and its holiday: it names the row and is
        // captured by both handlers. It holds as long as the rows are redrawn whenever the list
        // changes.
        for (int i = 0; i < m_draft->holidays.size(); ++i) {
            const auto &holiday = m_draft->holidays[i];
            auto *row = new QWidget(this);
            row->setObjectName(QStringLiteral("holiday_") + QString::number(i));
            auto *r = new QHBoxLayout(row);
            r->setContentsMargins(0, 0, 0, 0);
            r->setSpacing(8);
            // The date is plain text: to change it, the user removes the entry and adds another.
            // Only the name can be edited in place.
            r->addWidget(label(holiday.date, Text::Body, row));
            auto *name = lineEdit(QStringLiteral("holidayName"), holiday.name.value_or(QString()),
                                  QStringLiteral("名称（任意）"), row);
            // Writes to the draft without a redraw, which would replace the field being typed in
            // and lose the cursor.
            connect(name, &QLineEdit::textChanged, row,
                    [this, i](const QString &text) { m_draft->setHolidayName(i, text); });
            r->addWidget(name, 1);
            QToolButton *remove = iconButton(AppIcon::Close, QStringLiteral("削除"), grey(), row);
            remove->setObjectName(QStringLiteral("holidayRemove"));
            connect(remove, &QToolButton::clicked, row, [this, i] {
                // Later entries move up by one. With three holidays, removing index 0 turns the
                // former index 1 into 0, so the remaining rows' captured indexes are out of date
                // until the redraw gives them new ones.
                m_draft->removeHoliday(i);
                rebuildLater();
            });
            r->addWidget(remove);
            m_layout->addWidget(row);
        }
    }

    QCoro::Task<> addHoliday()
    {
        // The picker opens on today and is given the bounds 2020-01-01 and 2100-01-01. As in
        // pickTime, a dismissed picker changes nothing.
        const std::optional<QDate> date =
            co_await whileAlive(this, pickDate(this, QDate::currentDate(), QDate(2020, 1, 1), QDate(2100, 1, 1)));
        if (!date) {
            co_return;
        }
        m_draft->addHoliday(*date);
        // Redraws from the draft's whole list, so nothing here depends on where addHoliday put the
        // date.
        rebuild();
    }

    std::shared_ptr<ScheduleDraft> m_draft;
    QVBoxLayout *m_layout = nullptr;
};
} // namespace

QCoro::Task<std::optional<ScheduleDraft>> editSchedule(QWidget *context, ScheduleDraft draft)
{
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("scheduleDialog"));
    dialog->setTitle(QStringLiteral("営業時間スケジュール"));
    // The editor and this coroutine share one object, made from the function's own parameter. The
    // caller's schedule is therefore untouched, and a cancel needs no undo.
    auto value = std::make_shared<ScheduleDraft>(std::move(draft));
    dialog->setContent(new ScheduleEditor(value));
    const int ok = addButtons(dialog, QStringLiteral("保存"));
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
    QComboBox *combo = valueCombo(QStringLiteral("incomingModeCombo"), offered, start, &incomingModeLabel, content);
    auto *description = label(incomingModeDescription(start), Text::Note, content);
    description->setObjectName(QStringLiteral("incomingModeDescription"));
    layout->addWidget(combo);
    layout->addWidget(description);
    dialog->setContent(content);
    const int ok = addButtons(dialog, QStringLiteral("保存"));
    // The type is itself optional, and run wraps it once more: an empty outer value means the
    // dialog was not confirmed, an empty inner one that it was confirmed with no item selected.
    // Taking the start from the combo keeps the value and the selection equal from the beginning.
    auto value = std::make_shared<std::optional<QString>>(comboValue(combo));
    QObject::connect(combo, &QComboBox::currentIndexChanged, description, [combo, description, value] {
        *value = comboValue(combo);
        // Uses the value just stored, so the description and the result cannot differ. With no
        // selection the text is that of "confbridge", while the stored value stays empty.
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
    // Three lines of the field's font plus 20 pixels, so the height follows the font: a line
    // spacing of 16 gives 68.
    edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 3 + 20);
    // Tab moves on to the next control; by default a plain text edit would insert a tab character
    // into the text.
    edit->setTabChangesFocus(true);
    TextLimit::limit(edit, RoomSettingsLogic::announceTextMaxLength);
    // The field starts empty, so the counter starts from an empty string. The placeholder is not
    // part of the text and does not count.
    auto *counter = label(counterText(QString(), RoomSettingsLogic::announceTextMaxLength), Text::Small, content);
    counter->setObjectName(QStringLiteral("announceCounter"));
    counter->setAlignment(Qt::AlignRight);
    layout->addWidget(edit);
    layout->addWidget(counter);
    layout->addWidget(label(QStringLiteral("声"), Text::Small, content));
    // The request's default gender also selects the marked segment below, so what is shown and
    // what is returned agree even if the user never touches the choice.
    auto value = std::make_shared<AnnounceSoundRequest>();
    layout->addWidget(segmented(
        {QStringLiteral("female"), QStringLiteral("male")}, {QStringLiteral("女性"), QStringLiteral("男性")},
        value->gender, QStringLiteral("announceGender"), [value](const QString &v) { value->gender = v; }, content));
    layout->addWidget(label(announceNote(), Text::Note, content));
    dialog->setContent(content);
    const int ok = addButtons(dialog, QStringLiteral("作成"));
    QObject::connect(edit, &QPlainTextEdit::textChanged, counter, [edit, counter, value] {
        // This signal carries no text, so the field is read. The text is kept as typed, with outer
        // spaces and line breaks, and the counter counts that same string.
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
    // An action that is not set is shown as "voicemail", and valueCombo adds that item if it is
    // not among those offered, so the list always opens with a selection.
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
    // The slider works in positions 1 to 24, not in seconds: sliderPosition turns the stored
    // timeout into a position and sliderSeconds turns a position back. A page step of 1 makes the
    // page keys move by a single position too.
    slider->setRange(1, 24);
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

    // The action is read from the combo, so one that was not set at the start comes back as
    // "voicemail" on confirming. The timeout is taken from start directly and not from the slider,
    // which could only give a value on one of its positions.
    auto value = std::make_shared<NoAnswerChoice>(NoAnswerChoice{comboValue(combo), start.ringTimeout});
    // Captures copies of the widget pointers, the mode and the shared pointer. The handlers below
    // copy this lambda in turn, yet all of them work on the one value object.
    auto refresh = [=] {
        const QString seconds = QString::number(value->ringTimeout) + QStringLiteral(" 秒");
        line->setText(QStringLiteral("無応答でここへ切り替わるまで: ") + seconds);
        valueLabel->setText(seconds);
        // The box follows both the chosen action and the room's incoming mode, so it is worked out
        // again on each change. Hiding it does not clear ringTimeout: the number stays in the
        // result and reappears if the action is switched back.
        timeout->setVisible(ringTimeoutApplies(value->action.value_or(QStringLiteral("voicemail")), incomingMode));
    };
    // A stored timeout off the 5-second steps stays as it is until the slider is moved.
    slider->setValue(sliderPosition(start.ringTimeout));
    // Fills the labels before any signal is connected. A stored 32 seconds is therefore shown as
    // 32, wherever the slider rests, and is returned unchanged if only the action is edited.
    refresh();
    QObject::connect(slider, &QSlider::valueChanged, timeout, [=](int position) {
        value->ringTimeout = sliderSeconds(position);
        refresh();
    });
    QObject::connect(combo, &QComboBox::currentIndexChanged, timeout, [=] {
        value->action = comboValue(combo);
        refresh();
    });
    co_return co_await run(context, dialog, ok, value);
}

// ---- call targets -----------------------------------------------------------------------------------------

namespace {
// Edits a CallTargetsDraft in place. The member rows are built once, because the dialog cannot add
// or remove members; the outside lines can come and go, so they live in a container of their own
// that rebuildRows empties and refills. The linear flag adds a field for seconds to both kinds of
// row.
class CallTargetsEditor : public QWidget {
public:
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
        for (int i = 0; i < m_draft->members.size(); ++i) {
            layout->addWidget(memberRow(i));
        }
        // Without members there is nothing to separate, so the line is left out.
        if (!m_draft->members.isEmpty()) {
            layout->addWidget(divider(this));
        }
        m_rows = new QWidget(this);
        m_rowsLayout = new QVBoxLayout(m_rows);
        m_rowsLayout->setContentsMargins(0, 0, 0, 0);
        m_rowsLayout->setSpacing(6);
        layout->addWidget(m_rows);
        QPushButton *add = textButton(QStringLiteral("外線を追加"), AppIcon::Add, this);
        add->setObjectName(QStringLiteral("addForward"));
        // This button stands outside m_rows and survives the redraw, so the rows can be rebuilt
        // within its click, unlike after a removal.
        connect(add, &QPushButton::clicked, this, [this] {
            m_draft->addRow();
            rebuildRows();
        });
        auto *addRow = new QHBoxLayout;
        addRow->addWidget(add);
        addRow->addStretch(1);
        layout->addLayout(addRow);
        layout->addWidget(label(QStringLiteral("外線は応答した通話にだけ通話料が発生します。"), Text::Note, this));
        // Has to come after m_rows and m_rowsLayout are created, since it fills them. It draws the
        // lines the draft already holds.
        rebuildRows();
    }

private:
    QLineEdit *secondsField(const QString &text, QWidget *parent)
    {
        auto *edit = lineEdit(QStringLiteral("seconds"), text, QStringLiteral("秒"), parent);
        // The hint chooses the keyboard of an input method; it does not filter what a hardware
        // keyboard types. The handlers therefore pass the text on as it stands.
        edit->setInputMethodHints(Qt::ImhDigitsOnly);
        edit->setFixedWidth(72);
        return edit;
    }

    QWidget *memberRow(int index)
    {
        // The reference serves only to fill the row. The handlers capture the index instead and
        // reach the member through the draft on each change.
        const RoomRingMember &member = m_draft->members[index];
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("member_") + QString::number(index));
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        h->addWidget(label(member.name, Text::Body, row), 1);
        // Without the linear order there is no field, and a member's stored seconds stay in the
        // draft as they were.
        if (m_linear) {
            // A member without a timeout gets an empty field and not a 0, so the user can tell
            // "not set" from a number.
            QLineEdit *seconds =
                secondsField(member.ringTimeout ? QString::number(*member.ringTimeout) : QString(), row);
            connect(seconds, &QLineEdit::textChanged, row,
                    [this, index](const QString &text) { m_draft->setMemberSeconds(index, text); });
            h->addWidget(seconds);
        }
        h->addWidget(label(QStringLiteral("鳴動"), Text::Small, row));
        auto *ring = new ToggleSwitch(row);
        ring->setObjectName(QStringLiteral("ring"));
        ring->setChecked(member.ring);
        ring->setAccessibleName(member.name + QStringLiteral(" 鳴動"));
        connect(ring, &ToggleSwitch::toggled, row, [this, index](bool on) { m_draft->setMemberRing(index, on); });
        h->addWidget(ring);
        return row;
    }

    void rebuildRows()
    {
        // Clears the container as ScheduleEditor::rebuild does: the old rows vanish at once and
        // are deleted later, so two rows never answer to the same "forward_" name.
        while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
            if (QWidget *w = item->widget()) {
                w->hide();
                w->setParent(nullptr);
                w->deleteLater();
            }
            delete item;
        }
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
            // Looks up rows[i] on each keystroke. Capturing the data reference would leave it
            // dangling once adding a line makes the list move its entries. None of the text
            // handlers redraws, so the field keeps its focus.
            connect(number, &QLineEdit::textChanged, row, [this, i](const QString &t) { m_draft->rows[i].number = t; });
            connect(note, &QLineEdit::textChanged, row, [this, i](const QString &t) { m_draft->rows[i].name = t; });
            if (m_linear) {
                // A line's seconds are text in the draft, so an empty or half-typed entry is kept
                // as it is and shown again after a redraw.
                QLineEdit *seconds = secondsField(data.seconds, row);
                connect(seconds, &QLineEdit::textChanged, row,
                        [this, i](const QString &t) { m_draft->rows[i].seconds = t; });
                h->addWidget(seconds);
            }
            QToolButton *remove = iconButton(AppIcon::Close, QStringLiteral("削除"), grey(), row);
            remove->setObjectName(QStringLiteral("removeForward"));
            connect(remove, &QToolButton::clicked, this, [this, i] {
                // The draft loses the line at once, but the redraw is queued because the clicked
                // button sits in a row that is about to be replaced. With the lines A, B, C,
                // removing index 0 leaves B, C, and the redraw binds B to index 0 and C to index
                // 1.
                m_draft->removeRow(i);
                QPointer<CallTargetsEditor> self(this);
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
        showRows(m_rowsLayout);
    }

    std::shared_ptr<CallTargetsDraft> m_draft;
    // Fixed for the life of the editor: the incoming mode cannot change while this dialog is open,
    // so member rows never need a redraw.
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
    // As with the schedule, the editor writes into this copy and run returns it. The linear flag
    // only shapes the form and the note at its top.
    auto value = std::make_shared<CallTargetsDraft>(std::move(draft));
    dialog->setContent(new CallTargetsEditor(value, linear));
    const int ok = addButtons(dialog, QStringLiteral("保存"));
    co_return co_await run(context, dialog, ok, value);
}

} // namespace RoomSettingsDialogs
