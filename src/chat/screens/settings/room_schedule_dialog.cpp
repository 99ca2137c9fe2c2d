/*
 * Shows a room's business hours in a dialog and gives back the edited draft. editSchedule() puts
 * its copy of the draft into a shared pointer that the editor and run() both receive, and each
 * control writes its change straight into it. Controls that show their own state, such as the
 * weekday chips, need no redraw; a change in the rows or in a button's text goes through
 * rebuild(), which draws everything anew from the draft. A control that would be replaced by this
 * asks through rebuildLater(), while the pickers redraw directly after their wait.
 */
#include "chat/screens/settings/room_settings_dialogs.h"

#include "base/task_util.h"
#include "chat/screens/room_admin_widgets.h"
#include "chat/screens/settings/room_settings_dialog_kit.h"
#include "ui/app_icons.h"
#include "ui/date_time_pickers.h"
#include "ui/in_window_dialog.h"
#include "ui/plain_label.h"
#include "ui/widgets/toggle_switch.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

using namespace RoomAdminUi;
using namespace RoomSettingsRules;
using namespace RoomSettingsDialogKit;

// The business hours dialog: weekdays, opening hours, what a call outside them meets, holidays.
namespace RoomSettingsDialogs {

namespace {
// The editor's content: redrawn from the working copy whenever its shape changes.
class ScheduleEditor : public QWidget {
public:
    // The draft must not be null: rebuild() reads it at once to draw the first rows.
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
        // The old rows go first, since all rows are added again below. With the schedule off only
        // the first switch is shown; the hidden values stay in the draft and show again when it is
        // switched on.
        clearRows(m_layout);
        ScheduleDraft &d = *m_draft;
        m_layout->addWidget(switchRow(QStringLiteral("scheduleEnabled"), QStringLiteral("スケジュールを有効にする"),
                                      d.enabled, [this](bool on) {
                                          m_draft->enabled = on;
                                          rebuildLater();
                                      }));
        if (d.enabled) {
            addWeekdays();
            addHours();
            addClosingAction();
            // Needs no redraw, because no other row depends on this value.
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
        // The editor is also the context of the queued call, so Qt drops the call when the editor
        // is deleted first. If several are queued, each draws the draft as it is by then, and the
        // last one shows the newest values.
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
        // Set before the connection below, so that drawing the row does not count as a change by
        // the user. Otherwise the switch for the whole schedule could ask for a redraw from within
        // each redraw, without end.
        toggle->setChecked(on);
        toggle->setAccessibleName(title);
        h->addWidget(toggle);
        // With the row as context, the connection ends when a redraw deletes the row.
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
            // The chip got its first state when it was created, so building the row writes nothing
            // into the draft.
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
        for (const bool isStart : {true, false}) {
            const QString text = (isStart ? QStringLiteral("開始 ") + m_draft->openingStart
                                          : QStringLiteral("終了 ") + m_draft->openingEnd);
            QPushButton *button = outlinedButton(text, AppIcon::Schedule, row);
            button->setObjectName(isStart ? QStringLiteral("scheduleStart") : QStringLiteral("scheduleEnd"));
            connect(button, &QPushButton::clicked, row,
                    [this, isStart] { fireAndForget(TASK_LABEL(ScheduleEditor::pickTime), pickTime(isStart)); });
            h->addWidget(button, 1);
        }
        m_layout->addWidget(row);
    }

    // Asks for one end of the opening hours, starting from the time now in the draft. If no time
    // is chosen, the draft and the rows stay as they are.
    QCoro::Task<> pickTime(bool isStart)
    {
        const QString current = isStart ? m_draft->openingStart : m_draft->openingEnd;
        const std::optional<QTime> chosen =
            co_await whileAlive(this, pickTimeOfDay(this, pickerTime(pickTimeStart(current))));
        if (!chosen) {
            co_return;
        }
        (isStart ? m_draft->openingStart : m_draft->openingEnd) =
            todToString(TimeOfDay{chosen->hour(), chosen->minute()});
        // The time is part of the button's text, so the new value shows only after a redraw.
        rebuild();
    }

    void addClosingAction()
    {
        m_layout->addWidget(label(QStringLiteral("時間外の動作"), Text::SemiBold, this));
        auto *combo = new QComboBox(this);
        combo->setObjectName(QStringLiteral("scheduleClosingAction"));
        combo->addItem(QStringLiteral("留守電"), QStringLiteral("voicemail"));
        combo->addItem(QStringLiteral("切断"), QStringLiteral("hangup"));
        // findData() returns -1 for an action that is not in the list, and the box then shows no
        // choice.
        combo->setCurrentIndex(combo->findData(m_draft->closingAction));
        // Connected last: adding the first item already makes it current, and an earlier
        // connection would write "voicemail" over a stored "hangup".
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
        // The handlers below know their holiday by its index, so a change of the list needs a
        // redraw: once the first of three is removed, the old row 1 stands for holiday 0.
        for (int i = 0; i < m_draft->holidays.size(); ++i) {
            // This reference serves only while the row is built. The handlers capture the index
            // instead, since a change of the list could leave the reference dangling.
            const auto &holiday = m_draft->holidays[i];
            auto *row = new QWidget(this);
            row->setObjectName(QStringLiteral("holiday_") + QString::number(i));
            auto *r = new QHBoxLayout(row);
            r->setContentsMargins(0, 0, 0, 0);
            r->setSpacing(8);
            r->addWidget(label(holiday.date, Text::Body, row));
            auto *name = lineEdit(QStringLiteral("holidayName"), holiday.name.value_or(QString()),
                                  QStringLiteral("名称（任意）"), row);
            // No redraw here: it would replace the line edit while the user types in it.
            connect(name, &QLineEdit::textChanged, row,
                    [this, i](const QString &text) { m_draft->setHolidayName(i, text); });
            r->addWidget(name, 1);
            QToolButton *remove = iconButton(AppIcon::Close, QStringLiteral("削除"), grey(), row);
            // This name repeats in every row; the numbered name of the row tells them apart.
            remove->setObjectName(QStringLiteral("holidayRemove"));
            connect(remove, &QToolButton::clicked, row, [this, i] {
                m_draft->removeHoliday(i);
                rebuildLater();
            });
            r->addWidget(remove);
            m_layout->addWidget(row);
        }
    }

    QCoro::Task<> addHoliday()
    {
        // The picker opens at today and is limited to the time from the start of 2020 to the first
        // day of 2100. Without a choice the list stays as it is.
        const std::optional<QDate> date =
            co_await whileAlive(this, pickDate(this, QDate::currentDate(), QDate(2020, 1, 1), QDate(2100, 1, 1)));
        if (!date) {
            co_return;
        }
        m_draft->addHoliday(*date);
        rebuild();
    }

    // The working copy, shared with editSchedule(). It holds each edit at once, before a dialog
    // button is pressed.
    std::shared_ptr<ScheduleDraft> m_draft;
    QVBoxLayout *m_layout = nullptr;
};
} // namespace

// The edits are made on this function's own copy, so the caller sees them only through the result.
QCoro::Task<std::optional<ScheduleDraft>> editSchedule(QWidget *context, ScheduleDraft draft)
{
    auto *dialog = new InWindowDialog;
    dialog->setObjectName(QStringLiteral("scheduleDialog"));
    dialog->setTitle(QStringLiteral("営業時間スケジュール"));
    // Shared because the editor widget and this coroutine have separate lifetimes: the values stay
    // readable even if the editor is deleted first.
    auto value = std::make_shared<ScheduleDraft>(std::move(draft));
    dialog->setContent(new ScheduleEditor(value));
    const int ok = addButtons(dialog, QStringLiteral("保存"));
    co_return co_await run(context, dialog, ok, value);
}

} // namespace RoomSettingsDialogs
