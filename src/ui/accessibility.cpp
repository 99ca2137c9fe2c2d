#include "ui/accessibility.h"

#include "core/theme/app_theme.h"
#include "ui/accessible_choice.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QWidget>

namespace {
constexpr char roleProperty[] = "a11yRole";
constexpr char valueProperty[] = "a11yValue";
constexpr char leafProperty[] = "a11yLeaf";

// A widget that paints its own content, read as what it says it is.
class DescribedWidget : public QAccessibleWidget {
public:
    DescribedWidget(QWidget *widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) {
            return widget()->property(valueProperty).toString();
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (auto *button = qobject_cast<QAbstractButton *>(widget())) {
            s.checkable = button->isCheckable();
            s.checked = button->isCheckable() && button->isChecked();
            s.pressed = button->isDown();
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
        QStringList names = QAccessibleWidget::actionNames();
        if (auto *button = qobject_cast<QAbstractButton *>(widget())) {
            names.prepend(button->isCheckable() ? toggleAction() : pressAction());
        }
        return names;
    }

    void doAction(const QString &name) override
    {
        auto *button = qobject_cast<QAbstractButton *>(widget());
        if (button && (name == pressAction() || name == toggleAction())) {
            button->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    bool isLeaf() const { return widget()->property(leafProperty).toBool(); }
};

QAccessibleInterface *describedWidgetFactory(const QString &, QObject *object)
{
    if (!object || !object->isWidgetType()) {
        return nullptr;
    }
    auto *widget = static_cast<QWidget *>(object);
    const QVariant role = widget->property(roleProperty);
    if (!role.isValid()) {
        return nullptr;
    }
    return new DescribedWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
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
        QAccessible::installFactory(AccessibleChoice::factory);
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
    describe(actionButton(field, action), QAccessible::Graphic, QString());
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
