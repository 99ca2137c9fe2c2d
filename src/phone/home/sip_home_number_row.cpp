/*
 * Shows the dialled number and turns taps, holds and the paste menu into calls on the phone logic.
 * The row never edits the number itself: a press goes to the logic, and the display changes only
 * when setNumber() is called. The label keeps the full text beside the cut one it paints, so
 * number() and later resizes work from the uncut number.
 */
#include "phone/home/sip_home_number_row.h"

#include "phone/home/sip_home_logic.h"
#include "ui/app_icons.h"
#include "ui/plain_label.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace {

// A number display line that cuts a long number with an ellipsis instead of growing.
class ElidedNumberLabel : public PlainLabel {
public:
    using PlainLabel::PlainLabel;
    // The full text is kept apart because the label's own text may already be cut; eliding that
    // again could never bring digits back.
    void setFullText(const QString &text)
    {
        m_full = text;
        refresh();
    }
    const QString &fullText() const { return m_full; }

protected:
    // A new width changes how many digits fit, so the cut is made again from the full text.
    void resizeEvent(QResizeEvent *event) override
    {
        PlainLabel::resizeEvent(event);
        refresh();
    }

private:
    // Four pixels stay free: a width of 200 leaves 196 for the text, and a width of 2 gives 0
    // instead of a negative value.
    void refresh() { setText(fontMetrics().elidedText(m_full, Qt::ElideRight, qMax(0, width() - 4))); }
    QString m_full;
};

} // namespace

SipHomeNumberRow::SipHomeNumberRow(SipHomeLogic *logic, QWidget *parent) : QWidget(parent), m_logic(logic)
{
    auto *numberLine = new QHBoxLayout(this);
    // The left margin of 40 balances the backspace button, 40 wide, on the right, which keeps the
    // number near the middle.
    numberLine->setContentsMargins(40, 0, 0, 0);
    m_number = new ElidedNumberLabel(this);
    m_number->setObjectName(QStringLiteral("dialNumber"));
    m_number->setAlignment(Qt::AlignCenter);
    m_number->setMinimumHeight(48);
    m_number->setContextMenuPolicy(Qt::CustomContextMenu);
    // The signal reports a position inside the label, while the menu is placed in screen
    // coordinates.
    connect(m_number, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { showPasteMenu(m_number->mapToGlobal(pos)); });
    numberLine->addWidget(m_number, 1);
    m_backspace = new QToolButton(this);
    m_backspace->setObjectName(QStringLiteral("dialBackspace"));
    m_backspace->setIcon(appIcon(AppIcon::Backspace, PhoneColors::grey, 24));
    m_backspace->setIconSize(QSize(24, 24));
    m_backspace->setAutoRaise(true);
    m_backspace->setFocusPolicy(Qt::TabFocus);
    m_backspace->setFixedSize(40, 40);
    m_backspace->setAccessibleName(QStringLiteral("一文字消す"));
    // A tap removes one character; holding it clears the field.
    auto *hold = new QTimer(m_backspace);
    hold->setSingleShot(true);
    hold->setInterval(600);
    // Tells the release handler whether this press has already cleared the field. The handlers
    // share ownership, so the flag outlives the constructor.
    auto cleared = std::make_shared<bool>(false);
    // Released after 200 ms, the timer stops unfired and one character goes. Held for 700 ms,
    // clearDial() runs at 600 and the release then removes nothing more.
    connect(m_backspace, &QToolButton::pressed, hold, [hold, cleared] {
        *cleared = false;
        hold->start();
    });
    connect(hold, &QTimer::timeout, this, [this, cleared] {
        *cleared = true;
        m_logic->clearDial();
    });
    connect(m_backspace, &QToolButton::released, this, [this, hold, cleared] {
        hold->stop();
        if (!*cleared) {
            m_logic->onBackspace();
        }
    });
    numberLine->addWidget(m_backspace);
}

void SipHomeNumberRow::setNumber(const QString &number)
{
    // The cast holds because the constructor always makes an ElidedNumberLabel; that class has no
    // Q_OBJECT, so qobject_cast is no alternative.
    static_cast<ElidedNumberLabel *>(m_number)->setFullText(number);
}

QString SipHomeNumberRow::number() const { return static_cast<ElidedNumberLabel *>(m_number)->fullText(); }

void SipHomeNumberRow::setBackspaceShown(bool shown) { m_backspace->setVisible(shown); }

// Affects the backspace button alone; the paste menu depends on canPaste().
void SipHomeNumberRow::setEditable(bool editable) { m_backspace->setEnabled(editable); }

void SipHomeNumberRow::showPasteMenu(const QPoint &globalPos)
{
    if (!m_logic->canPaste()) {
        return;
    }
    auto *menu = new QMenu(this);
    // popup() returns at once, so the menu must live on the heap and delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *paste = menu->addAction(appIcon(AppIcon::Paste, PhoneColors::grey), QStringLiteral("貼り付け"));
    connect(paste, &QAction::triggered, this, [this] { m_logic->pasteFromClipboard(); });
    menu->popup(globalPos);
}
