#include "kiosk/ui/kiosk_screen.h"

#include "base/clock.h"
#include "base/task_util.h"
#include "phone/home/sip_home_screen.h"
#include "ui/in_window_dialog.h"
#include "ui/widgets/app_message.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QTouchEvent>
#include <QVBoxLayout>

namespace {

// Hides the PIN's characters behind "•".
class PinFieldStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter) {
            return 0x2022;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Runs the action from the event loop, once the step that asked for it has returned: the action
// may take this screen (and whatever asked) away. The owner is the object the action works on
// (the shell that made the screen); once it is gone the action is dropped, also when it was
// already queued. Without an owner the action runs from the application.
std::function<void()> deferred(QObject *owner, std::function<void()> action)
{
    QPointer<QObject> guard(owner);
    const bool owned = owner != nullptr;
    return [guard, owned, action] {
        if (!action || (owned && !guard)) {
            return;
        }
        QObject *target = owned ? guard.data() : static_cast<QObject *>(qApp);
        QMetaObject::invokeMethod(target, action, Qt::QueuedConnection);
    };
}

} // namespace

// ---- LongPressCorner ---------------------------------------------------------------------------

LongPressCorner::LongPressCorner(QWidget *watched, std::function<void()> onLongPress)
    : QObject(watched), m_watched(watched), m_onLongPress(std::move(onLongPress)), m_timer(new AppTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(longPressMs);
    connect(m_timer, &AppTimer::timeout, this, &LongPressCorner::fire);
    qApp->installEventFilter(this);
}

LongPressCorner::~LongPressCorner() { qApp->removeEventFilter(this); }

QRect LongPressCorner::area() const
{
    if (!m_watched) {
        return {};
    }
    return QRect(m_watched->width() - sizePx, 0, sizePx, sizePx);
}

bool LongPressCorner::concerns(QObject *object) const
{
    auto *widget = qobject_cast<QWidget *>(object);
    return widget && m_watched && m_watched->isVisible() && (widget == m_watched || m_watched->isAncestorOf(widget));
}

void LongPressCorner::fire()
{
    m_pressed = false;
    m_fired = true;
    if (auto *button = qobject_cast<QAbstractButton *>(m_pressTarget.data())) {
        // A button that is no longer down does not click on the release.
        button->setDown(false);
    }
    if (m_onLongPress) {
        m_onLongPress();
    }
}

void LongPressCorner::press(QObject *target, const QPoint &globalPos)
{
    if (m_pressed) {
        // The same press on its way up from a child to its parents.
        return;
    }
    if (!area().contains(m_watched->mapFromGlobal(globalPos))) {
        return;
    }
    m_pressed = true;
    m_fired = false;
    m_pressTarget = qobject_cast<QWidget *>(target);
    m_pressedAt = globalPos;
    m_timer->start();
}

void LongPressCorner::move(const QPoint &globalPos)
{
    if (m_pressed && (globalPos - m_pressedAt).manhattanLength() > moveTolerancePx) {
        cancel();
    }
}

void LongPressCorner::cancel()
{
    m_pressed = false;
    m_timer->stop();
}

bool LongPressCorner::eventFilter(QObject *object, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (concerns(object) && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            press(object, static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
        }
        break;
    case QEvent::MouseMove:
        if (concerns(object)) {
            move(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
        }
        break;
    case QEvent::MouseButtonRelease:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        if (m_fired
            && (event->type() != QEvent::MouseButtonRelease
                || static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)) {
            // The end of the corner's own long press.
            m_fired = false;
            return true;
        }
        if (concerns(object)) {
            cancel();
        }
        break;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate: {
        if (!concerns(object)) {
            break;
        }
        const auto *touch = static_cast<QTouchEvent *>(event);
        if (touch->points().size() != 1) {
            cancel();
            break;
        }
        const QPoint pos = touch->points().first().globalPosition().toPoint();
        if (event->type() == QEvent::TouchBegin) {
            press(object, pos);
        } else {
            move(pos);
        }
        break;
    }
    default:
        break;
    }
    // Not taken: the screen beneath gets the event.
    return false;
}

// ---- KioskScreen -------------------------------------------------------------------------------

KioskScreen::KioskScreen(KioskController *controller, std::function<void()> onExit, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("kioskScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    SIPHomeScreen::Settings settings;
    settings.autofocus = true;
    settings.sipFlavorOverride = false;
    settings.kiosk = true;
    m_phone = new SIPHomeScreen(settings, this);
    layout->addWidget(m_phone);

    m_logic = new KioskScreenLogic(controller, deferred(parent, std::move(onExit)), this, nullptr, this);
    m_corner = new LongPressCorner(
        this, [this] { fireAndForget(TASK_LABEL(KioskScreenLogic::onLongPress), m_logic->onLongPress()); });
    m_logic->start();
}

KioskScreen::~KioskScreen()
{
    // The logic releases the wake lock; it must go before the view it calls.
    delete m_logic;
}

QCoro::Task<std::optional<QString>> KioskScreen::askPin()
{
    TextInputOptions options;
    options.title = QStringLiteral("据え置きモードの解除");
    options.hint = QStringLiteral("解除 PIN");
    options.acceptLabel = QStringLiteral("解除");
    options.cancelLabel = QStringLiteral("キャンセル");
    options.password = true;
    options.allowEmpty = false;
    auto *dialog = new TextInputDialog(options);
    dialog->setObjectName(QStringLiteral("kioskPinDialog"));
    QLineEdit *field = dialog->lineEdit();
    auto *style = new PinFieldStyle();
    style->setParent(field);
    field->setStyle(style);
    field->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    co_return co_await dialog->ask(this);
}

void KioskScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_logic->shown();
}

void KioskScreen::showMessage(const QString &text) { showAppMessage(this, text); }
