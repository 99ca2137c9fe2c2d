#include "ui/accessibility.h"

#include "core/theme/app_theme.h"
#include "ui/accessible_choice.h"
#include "ui/accessible_field.h"
#include "ui/accessible_tab_bar.h"
#include "ui/layer_host.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QWidget>

namespace {
constexpr char roleProperty[] = "a11yRole";
constexpr char valueProperty[] = "a11yValue";
constexpr char leafProperty[] = "a11yLeaf";

bool isDescribed(const QWidget *widget) { return widget->property(roleProperty).isValid(); }

// Held by a widget that handles the mouse itself as a child object: what a click on it does.
class PressSource : public QObject {
public:
    PressSource(QWidget *widget, std::function<void()> press) : QObject(widget), press(std::move(press))
    {
        setObjectName(QLatin1String(objectNameOfSource));
    }
    static constexpr char objectNameOfSource[] = "a11yPress";

    static PressSource *of(const QObject *widget)
    {
        return dynamic_cast<PressSource *>(
            widget->findChild<QObject *>(QLatin1String(objectNameOfSource), Qt::FindDirectChildrenOnly));
    }

    std::function<void()> press;
};

// A button whose press shows a menu: Qt's own reading (its menu, its "ShowMenu") stays.
bool opensMenu(const QAbstractButton *button)
{
    if (auto *push = qobject_cast<const QPushButton *>(button)) {
        return push->menu() != nullptr;
    }
    if (auto *tool = qobject_cast<const QToolButton *>(button)) {
        return tool->menu() || (tool->defaultAction() && tool->defaultAction()->menu());
    }
    return false;
}

// A widget that paints its own content, read as what it says it is, and every button of the
// application. A button's action is the click it stands for: "Press", or "Toggle" for one that
// can be checked, runs QAbstractButton::click(), so whatever listens to clicked() (and
// toggled()) sees the action as it sees the mouse, Space and Enter. (Qt's own "Toggle" only
// flips the check state, which leaves the control showing a state whose effect never came.)
class DescribedWidget : public QAccessibleWidget {
public:
    explicit DescribedWidget(QWidget *widget) : QAccessibleWidget(widget) {}

    QAccessible::Role role() const override
    {
        const QVariant described = widget()->property(roleProperty);
        if (described.isValid()) {
            return static_cast<QAccessible::Role>(described.toInt());
        }
        // The roles Qt gives buttons.
        const QAbstractButton *b = button();
        if (!b) {
            return QAccessibleWidget::role();
        }
        if (qobject_cast<const QRadioButton *>(b) || (b->isCheckable() && b->autoExclusive())) {
            return QAccessible::RadioButton;
        }
        if (qobject_cast<const QCheckBox *>(b) || b->isCheckable()) {
            return QAccessible::CheckBox;
        }
        return QAccessible::Button;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value && isDescribed(widget())) {
            return widget()->property(valueProperty).toString();
        }
        if (t == QAccessible::Name && !isDescribed(widget()) && button() && widget()->accessibleName().isEmpty()) {
            QString shown = button()->text();
            shown.remove(QRegularExpression(QStringLiteral("&(?!&)")));
            if (!shown.isEmpty()) {
                return shown;
            }
        }
        return QAccessibleWidget::text(t);
    }

    // A check box or radio button drawn by the style takes clicks on its indicator and text
    // only; everything else (a switch, a custom-drawn area) on all of itself.
    QRect rect() const override
    {
        const QAbstractButton *b = button();
        if (!b || isDescribed(widget()) || !b->isVisible()) {
            return QAccessibleWidget::rect();
        }
        QStyleOptionButton option;
        option.initFrom(b);
        const QPoint origin = b->mapToGlobal(QPoint(0, 0));
        if (qobject_cast<const QCheckBox *>(b)) {
            return b->style()->subElementRect(QStyle::SE_CheckBoxClickRect, &option, b).translated(origin);
        }
        if (qobject_cast<const QRadioButton *>(b)) {
            return b->style()->subElementRect(QStyle::SE_RadioButtonClickRect, &option, b).translated(origin);
        }
        return QAccessibleWidget::rect();
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // Under an open dialog or sheet it is not there for the user until that closes.
        if (LayerHost::isCovered(widget())) {
            s.invisible = true;
        }
        if (const QAbstractButton *b = button()) {
            if (role() == QAccessible::PageTab) {
                // A tab is selected, not checked: pressing it shows its page.
                s.selectable = true;
                s.selected = b->isChecked();
            } else {
                s.checkable = b->isCheckable();
                s.checked = b->isCheckable() && b->isChecked();
            }
            s.pressed = b->isDown();
            if (auto *push = qobject_cast<const QPushButton *>(b)) {
                s.defaultButton = push->isDefault();
            }
        }
        return s;
    }

    int childCount() const override { return isLeaf() ? 0 : QAccessibleWidget::childCount(); }
    QAccessibleInterface *child(int index) const override
    {
        return isLeaf() ? nullptr : QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return isLeaf() ? -1 : QAccessibleWidget::indexOfChild(child);
    }

    QStringList actionNames() const override
    {
        if ((button() || PressSource::of(widget())) && (!widget()->isEnabled() || LayerHost::isCovered(widget()))) {
            return {};
        }
        QStringList names = QAccessibleWidget::actionNames();
        if (const QString click = clickAction(); !click.isEmpty()) {
            names.prepend(click);
        }
        return names;
    }

    void doAction(const QString &name) override
    {
        if (name.isEmpty() || name != clickAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        if (!widget()->isEnabled() || LayerHost::isCovered(widget())) {
            return;
        }
        if (QAbstractButton *b = button()) {
            b->click();
        } else if (PressSource *source = PressSource::of(widget())) {
            // The handler may delete the widget; a copy runs.
            const std::function<void()> press = source->press;
            press();
        }
    }

private:
    QAbstractButton *button() const { return qobject_cast<QAbstractButton *>(widget()); }
    bool isLeaf() const { return widget()->property(leafProperty).toBool(); }

    // The action that stands for a click; none for a picture (a button that only shows an icon).
    QString clickAction() const
    {
        const QAbstractButton *b = button();
        if (!b) {
            return PressSource::of(widget()) ? pressAction() : QString();
        }
        const QAccessible::Role r = role();
        if (r == QAccessible::Graphic || r == QAccessible::StaticText) {
            return {};
        }
        return b->isCheckable() && r != QAccessible::PageTab ? toggleAction() : pressAction();
    }
};

QAccessibleInterface *describedWidgetFactory(const QString &, QObject *object)
{
    if (!object || !object->isWidgetType()) {
        return nullptr;
    }
    auto *widget = static_cast<QWidget *>(object);
    if (isDescribed(widget)) {
        return new DescribedWidget(widget);
    }
    if (auto *button = qobject_cast<QAbstractButton *>(widget); button && !opensMenu(button)) {
        return new DescribedWidget(widget);
    }
    return nullptr;
}

constexpr char tabFocusedProperty[] = "a11yTabFocused";

// Enter runs the focused button, as Space does (Qt's push buttons take Enter only in dialogs),
// when the user moved the focus there with Tab: a button that took the focus by itself (the
// answer button of a call that just came in) ignores an Enter meant for what was there before.
class EnterPressesButtons : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn) {
            if (qobject_cast<QAbstractButton *>(watched)) {
                const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
                watched->setProperty(tabFocusedProperty,
                                     reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason);
            }
            return false;
        }
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat()) {
            return false;
        }
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (!button || !button->hasFocus() || !button->isEnabled() || !button->isVisible()
            || !button->property(tabFocusedProperty).toBool()) {
            return false;
        }
        button->click();
        return true;
    }
};

std::function<void(QWidget *)> &announcementObserver()
{
    static std::function<void(QWidget *)> observer;
    return observer;
}

// The tool button QLineEdit made for its newest action.
QToolButton *actionButton(QLineEdit *field, QAction *action)
{
    for (auto *button : field->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (button->defaultAction() == action) {
            return button;
        }
    }
    return nullptr;
}

// An interface made before the widget was described keeps its old role: make it anew.
void forgetInterface(QWidget *widget)
{
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget)) {
        if (!dynamic_cast<DescribedWidget *>(iface)) {
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
        }
    }
}
} // namespace

namespace Accessibility {

void install()
{
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(AccessibleField::factory);
        QAccessible::installFactory(AccessibleChoice::factory);
        QAccessible::installFactory(AccessibleTabBar::factory);
        QAccessible::installFactory(describedWidgetFactory);
        if (QCoreApplication::instance()) {
            QCoreApplication::instance()->installEventFilter(new EnterPressesButtons(QCoreApplication::instance()));
        }
    }
}

void describe(QWidget *widget, QAccessible::Role role, const QString &name, const QString &value)
{
    if (!widget) {
        return;
    }
    install();
    const QVariant before = widget->property(roleProperty);
    widget->setProperty(roleProperty, static_cast<int>(role));
    widget->setProperty(valueProperty, value);
    if (!before.isValid() || before.toInt() != static_cast<int>(role)) {
        forgetInterface(widget);
    }
    widget->setAccessibleName(name);
}

void setPress(QWidget *widget, std::function<void()> press)
{
    if (!widget) {
        return;
    }
    delete PressSource::of(widget);
    if (press) {
        new PressSource(widget, std::move(press));
    }
}

void setName(QWidget *widget, const QString &name)
{
    if (widget && widget->accessibleName() != name) {
        widget->setAccessibleName(name);
    }
}

void setLeaf(QWidget *widget, bool leaf)
{
    if (widget) {
        widget->setProperty(leafProperty, leaf);
    }
}

QString withCount(const QString &label, int count, const QString &what)
{
    if (count < 1) {
        return label;
    }
    return label + QStringLiteral("、") + what + QLatin1Char(' ') + QString::number(count);
}

void announce(QWidget *widget)
{
    if (!widget) {
        return;
    }
    QAccessibleEvent event(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
    if (announcementObserver()) {
        announcementObserver()(widget);
    }
}

void setAnnouncementObserverForTests(std::function<void(QWidget *)> observer)
{
    announcementObserver() = std::move(observer);
}

void addFieldIcon(QLineEdit *field, const QIcon &icon)
{
    if (!field) {
        return;
    }
    QAction *action = field->addAction(icon, QLineEdit::LeadingPosition);
    // A decoration: read as a picture with nothing to press, and a click on it lands on the
    // field, as one beside it does.
    QToolButton *button = actionButton(field, action);
    describe(button, QAccessible::Graphic, QString());
    if (button) {
        button->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

void enableClearButton(QLineEdit *field)
{
    if (!field) {
        return;
    }
    field->setClearButtonEnabled(true);
    if (auto *clear = field->findChild<QAction *>(QStringLiteral("_q_qlineeditclearaction"))) {
        clear->setText(QStringLiteral("入力を消去"));
        clear->setToolTip(QStringLiteral("入力を消去"));
        if (QToolButton *button = actionButton(field, clear)) {
            button->setAccessibleName(QStringLiteral("入力を消去"));
        }
    }
}

void nameScrollBars(QAbstractScrollArea *area, const QString &name)
{
    if (area) {
        area->verticalScrollBar()->setAccessibleName(name);
        area->horizontalScrollBar()->setAccessibleName(name);
    }
}

void paintFocusRing(QPainter &painter, const QRectF &rect, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal width = ThemeMetrics::focusRingWidth;
    painter.setPen(QPen(QColor::fromRgba(ThemeColors::primary), width));
    painter.setBrush(Qt::NoBrush);
    const QRectF ring = rect.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.drawRoundedRect(ring, radius, radius);
    painter.restore();
}

} // namespace Accessibility
