/*
 * Builds the top rows of the phone screen in its constructor and afterwards only refreshes them.
 * State comes in through showState(), which asks the presenter for optional chip models and
 * visibility flags and hands each model to showChip(); clicks go out to the logic through m_logic.
 * The widgets keep no call state of their own, so what they show is as old as the last
 * showState(). A chip is a plain frame whose two labels are looked up by object name, so
 * makeChip(), showChip() and registrationText() must agree on "chipIndicator" and "chipText".
 */
#include "phone/home/sip_home_status_row.h"

#include "base/task_util.h"
#include "core/brand/brand_terms.h"
#include "phone/home/sip_home_logic.h"
#include "phone/phone_form.h"
#include "ui/app_icons.h"
#include "ui/plain_label.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QPixmap dotPixmap(const QColor &color, int size)
{
    QPixmap pixmap(size, size);
    // A new pixmap starts with undefined content; without the fill, the corners around the circle
    // could show stray pixels.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    // The half-pixel inset keeps the smoothed edge inside the image: at size 8 the circle runs
    // from 0.5 to 7.5.
    p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    return pixmap;
}

// A still picture of an open ring; no timer turns it.
QPixmap spinnerPixmap(const QColor &color, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock: the arc
    // starts at the top and covers 270 degrees, leaving the upper right quarter open. The 2-pixel
    // pen reaches 1 pixel beyond the rectangle, so at size 12 the stroke spans 0.5 to 11.5 and is
    // not clipped.
    p.drawArc(QRectF(1.5, 1.5, size - 3, size - 3), 90 * 16, 270 * 16);
    return pixmap;
}

// The frame's own name differs per chip, while the inner labels share theirs; that works because
// lookups start from the chip itself. The parent owns the result.
QFrame *makeChip(QWidget *parent, const QString &name)
{
    auto *chip = new QFrame(parent);
    chip->setObjectName(name);
    auto *row = new QHBoxLayout(chip);
    row->setContentsMargins(8, 3, 10, 3);
    row->setSpacing(6);
    auto *indicator = new QLabel(chip);
    indicator->setObjectName(QStringLiteral("chipIndicator"));
    row->addWidget(indicator);
    auto *text = new PlainLabel(chip);
    text->setObjectName(QStringLiteral("chipText"));
    row->addWidget(text);
    // Hidden explicitly, so that showing the parent does not bring up an empty chip before its
    // first model arrives.
    chip->hide();
    return chip;
}

} // namespace

// The button has only an icon, so the tooltip text also serves as its name for screen readers.
QToolButton *makeHeaderButton(const QIcon &icon, const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(icon);
    button->setIconSize(QSize(24, 24));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setAutoRaise(true);
    // Reachable with Tab, but a click does not take the focus, so typed digits keep going to the
    // widget that had it.
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The click handlers use m_logic without a check, so it must be alive whenever a button can be
// clicked.
SipHomeStatusRow::SipHomeStatusRow(SipHomeLogic *logic, QWidget *parent) : QWidget(parent), m_logic(logic)
{
    auto *lines = new QVBoxLayout(this);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    m_controlChip = makeChip(this, QStringLiteral("controlChannelChip"));
    row->addWidget(m_controlChip);
    m_regChip = makeChip(this, QStringLiteral("registrationChip"));
    row->addWidget(m_regChip);
    m_diagnosisButton =
        makeHeaderButton(appIcon(AppIcon::Diagnosis, PhoneColors::red, 24), QStringLiteral("接続診断"), this);
    connect(m_diagnosisButton, &QToolButton::clicked, this, [this] { m_logic->showConnectionDiagnosis(); });
    row->addWidget(m_diagnosisButton);
    m_accountLabel = new PlainLabel(this);
    m_accountLabel->setObjectName(QStringLiteral("activeAccountLabel"));
    m_accountLabel->setMinimumWidth(0);
    // With its width hint ignored and the row's only stretch, the label takes whatever is left: a
    // long account name cannot widen the row, and an empty one still pushes the buttons to the
    // right edge.
    m_accountLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_accountLabel, 1);
    m_accountButton =
        makeHeaderButton(appIcon(AppIcon::AccountCircle, PhoneColors::grey), BrandTerms::current().userLabel, this);
    connect(m_accountButton, &QToolButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipHomeLogic::openAccount), m_logic->openAccount()); });
    row->addWidget(m_accountButton);
    m_historyButton = makeHeaderButton(appIcon(AppIcon::History, PhoneColors::grey), QStringLiteral("通話履歴"), this);
    connect(m_historyButton, &QToolButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipHomeLogic::openCallHistory), m_logic->openCallHistory()); });
    row->addWidget(m_historyButton);
    m_settingsButton =
        makeHeaderButton(appIcon(AppIcon::Settings, PhoneColors::grey), QStringLiteral("SIP 設定"), this);
    connect(m_settingsButton, &QToolButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(SipHomeLogic::openSipSettings), m_logic->openSipSettings()); });
    row->addWidget(m_settingsButton);
    lines->addLayout(row);
    auto *second = new QHBoxLayout;
    m_upstreamChip = makeChip(this, QStringLiteral("upstreamChip"));
    second->addWidget(m_upstreamChip);
    // Keeps the chip at its natural width on the left instead of spanning the line.
    second->addStretch(1);
    lines->addLayout(second);

    m_stoppedNotice = new QFrame(this);
    m_stoppedNotice->setObjectName(QStringLiteral("agentStoppedNotice"));
    auto *notice = new QHBoxLayout(m_stoppedNotice);
    notice->setContentsMargins(12, 6, 6, 6);
    notice->setSpacing(8);
    auto *noticeText =
        new PlainLabel(SipHomePresenter::agentStoppedNoticeText(), PlainLabel::Wrap::WordWrap, m_stoppedNotice);
    noticeText->setObjectName(QStringLiteral("agentStoppedText"));
    notice->addWidget(noticeText, 1);
    m_reconnectButton = makeButton(QStringLiteral("再接続"), ButtonKind::Compact, m_stoppedNotice);
    m_reconnectButton->setObjectName(QStringLiteral("agentReconnectButton"));
    m_reconnectButton->setCursor(Qt::PointingHandCursor);
    connect(m_reconnectButton, &QPushButton::clicked, this,
            [this] { fireAndForget(TASK_LABEL(PhoneRegistration::reconnectByHand), m_logic->reconnectByHand()); });
    notice->addWidget(m_reconnectButton, 0, Qt::AlignVCenter);
    m_stoppedNotice->hide();
    lines->addWidget(m_stoppedNotice);
}

// Without a model the chip is only hidden; its old text and picture stay in the labels until the
// next model replaces them.
void SipHomeStatusRow::showChip(QFrame *chip, const std::optional<StatusChip> &model)
{
    chip->setVisible(model.has_value());
    if (!model) {
        return;
    }
    // The frame and its text label are toned separately, so a colour change has to reach both.
    setPhoneTone(chip, "phoneChip", model->color);
    auto *text = chip->findChild<PlainLabel *>(QStringLiteral("chipText"));
    text->setText(model->text);
    setPhoneTone(text, "phoneChipText", model->color);
    auto *indicator = chip->findChild<QLabel *>(QStringLiteral("chipIndicator"));
    const qreal ratio = devicePixelRatioF();
    // There is no default case: a new ChipIndicator value needs its own branch here, or the chip
    // keeps its previous picture.
    switch (model->indicator) {
    case ChipIndicator::dot:
        indicator->setPixmap(dotPixmap(model->color, 8));
        break;
    case ChipIndicator::spinner:
        indicator->setPixmap(spinnerPixmap(model->color, 12));
        break;
    case ChipIndicator::cloudOff:
        indicator->setPixmap(appIconPixmap(AppIcon::CloudOff, model->color, 16, ratio));
        break;
    case ChipIndicator::check:
        indicator->setPixmap(appIconPixmap(AppIcon::CheckCircle, model->color, 16, ratio));
        break;
    case ChipIndicator::error:
        indicator->setPixmap(appIconPixmap(AppIcon::Error, model->color, 16, ratio));
        break;
    }
}

// Only reads from the logic, so it can be repeated after any change. The history button is not
// touched, as its visibility does not depend on the state.
void SipHomeStatusRow::showState(const SipHomeLogic &l)
{
    showChip(m_controlChip, l.presenter().controlChannelChip());
    showChip(m_regChip, l.presenter().registrationChip());
    showChip(m_upstreamChip, l.presenter().upstreamChip());
    m_diagnosisButton->setVisible(l.presenter().showsDiagnosisButton());
    m_accountLabel->setText(l.registration().activeAccountLabel());
    m_accountButton->setVisible(l.presenter().showsAccountButton());
    m_settingsButton->setVisible(l.presenter().showsSettingsButton());
    m_stoppedNotice->setVisible(l.presenter().showsAgentStoppedNotice());
}

// May return the text of a chip that is now hidden, so callers check the chip's visibility first,
// as SIPHomeScreen::chipText() does.
QString SipHomeStatusRow::registrationText() const
{
    return m_regChip->findChild<PlainLabel *>(QStringLiteral("chipText"))->text();
}
