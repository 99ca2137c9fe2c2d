/*
 * Supplies the small pieces shared by the room settings cards and the base widget that stacks one
 * group of them. A group's refresh sends each section through section(), which keeps or rebuilds a
 * card by its inputs, and then passes the collected cards to place. Steps started by a click go
 * through run, so the click handler does not wait for them.
 */
#include "chat/screens/settings/room_settings_sections.h"

#include "base/task_util.h"
#include "chat/screens/room_admin_widgets.h"
#include "ui/app_icons.h"
#include "ui/plain_label.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace RoomAdminUi;
using Section = RoomSettingsSection;

namespace RoomSettingsUi {

// The widget is returned and its layout handed back through the pointer, which must not be null.
// The layout belongs to the widget, so the caller deletes neither separately.
QWidget *hbox(QWidget *parent, QHBoxLayout **layout, int spacing)
{
    auto *w = new QWidget(parent);
    *layout = new QHBoxLayout(w);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return w;
}

QPushButton *editButton(const QString &objectName, QWidget *parent)
{
    QPushButton *button = textButton(QStringLiteral("編集"), AppIcon::Edit, parent);
    button->setObjectName(objectName);
    return button;
}

PlainLabel *ownerOnlyNote(QWidget *parent, const QString &text)
{
    auto *note = label(text, Text::Note, parent);
    note->setObjectName(QStringLiteral("ownerOnlyNote"));
    return note;
}

QString sectionName(Section section)
{
    // With no default branch, compilers can warn when a new section has no name here.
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
    return QString();
}

SectionGroup::SectionGroup(RoomSettingsLogic *logic, QWidget *parent) : QWidget(parent), m_logic(logic)
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    // As the page's own column: the cards stand as if in one column.
    m_column->setSpacing(12);
}

void SectionGroup::place(const QList<QFrame *> &cards)
{
    placeCards(m_column, m_cards, cards, false);
    // A hidden widget takes no room in a box layout, so an empty group leaves no double gap
    // between its neighbours.
    setVisible(!cards.isEmpty());
}

// The task is moved on because a QCoro task cannot be copied.
void SectionGroup::run(const QString &label, QCoro::Task<> &&task) { fireAndForget(label, std::move(task)); }

} // namespace RoomSettingsUi
