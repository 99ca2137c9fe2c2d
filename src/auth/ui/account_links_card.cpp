/*
 * Turns the list of link rows from the logic into a column of full-width buttons, in the list's
 * order, with dividers between them. Each pass of the loop picks the icon, caption and object
 * name, fills the button's inner row and connects its click. The same row value later selects the
 * logic call, so the look and the action of a row are chosen by two separate switches that must
 * cover the same values.
 */
#include "auth/ui/account_links_card.h"

#include "auth/ui/account_page_kit.h"
#include "auth/ui/auth_widgets.h"
#include "base/task_util.h"
#include "ui/accessibility.h"
#include "ui/app_icons.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace AccountPageKit;

AccountLinksCard::AccountLinksCard(FernioAccountLogic *logic, QWidget *parent) : QFrame(parent), m_logic(logic)
{
    const auto rows = m_logic->linkRows();
    setObjectName(QStringLiteral("accountLinksCard"));
    markCard(this);
    QFrame *card = this;
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(0);
    // The divider goes before a row and not after it, so none trails at the end: three rows give
    // two dividers, one row gives none.
    bool first = true;
    for (const auto row : rows) {
        if (!first) {
            layout->addWidget(makeRowDivider(card));
        }
        first = false;
        // These defaults are overwritten by the cases below. A new LinkRow value without a case
        // would show the guide icon with an empty caption and object name, and its click would do
        // nothing.
        AppIcon icon = AppIcon::Guide;
        QString text;
        QString name;
        switch (row) {
        case FernioAccountLogic::LinkRow::usageGuide:
            icon = AppIcon::Guide;
            text = QStringLiteral("使い方");
            name = QStringLiteral("accountLinkUsageGuide");
            break;
        case FernioAccountLogic::LinkRow::feedback:
            icon = AppIcon::Feedback;
            text = QStringLiteral("お問い合わせ");
            name = QStringLiteral("accountLinkFeedback");
            break;
        case FernioAccountLogic::LinkRow::feedbackHistory:
            icon = AppIcon::History;
            text = QStringLiteral("お問い合わせ履歴");
            name = QStringLiteral("accountLinkFeedbackHistory");
            break;
        }
        QPushButton *button = rowButton(card, name);
        // The count belongs to the history row alone; the others pass 0. It goes into the
        // accessible name because the pill inside the button is not read on its own.
        const int badge = row == FernioAccountLogic::LinkRow::feedbackHistory ? m_logic->unreadFeedback() : 0;
        button->setAccessibleName(Accessibility::withCount(text, badge));
        auto *line = new QHBoxLayout(button);
        line->setContentsMargins(12, 12, 10, 12);
        line->setSpacing(12);
        QLabel *lead = makeIconLabel(icon, primary(), 20, button);
        passClicks(lead);
        line->addWidget(lead);
        PlainLabel *caption = label(text, TextStyle::Label, TextTone::Default, button);
        passClicks(caption);
        line->addWidget(caption);
        // No pill is made at zero, so the row never shows an empty count.
        if (row == FernioAccountLogic::LinkRow::feedbackHistory && m_logic->unreadFeedback() > 0) {
            auto *pill = new QLabel(QString::number(m_logic->unreadFeedback()), button);
            pill->setObjectName(QStringLiteral("accountUnreadPill"));
            markCountBadge(pill);
            passClicks(pill);
            line->addWidget(pill);
        }
        // Takes the spare width, which keeps the pill next to the caption and the chevron at the
        // right edge.
        line->addStretch(1);
        QLabel *chevron = makeIconLabel(AppIcon::ChevronRight, grey, 20, button);
        passClicks(chevron);
        line->addWidget(chevron);
        // The row is captured by value because the click comes long after the loop variable is
        // gone.
        connect(button, &QPushButton::clicked, this, [this, row] {
            switch (row) {
            case FernioAccountLogic::LinkRow::usageGuide:
                m_logic->openUsageGuide();
                break;
            case FernioAccountLogic::LinkRow::feedback:
                fireAndForget(TASK_LABEL(FernioAccountLogic::openFeedback), m_logic->openFeedback());
                break;
            case FernioAccountLogic::LinkRow::feedbackHistory:
                fireAndForget(TASK_LABEL(FernioAccountLogic::openFeedbackHistory), m_logic->openFeedbackHistory());
                break;
            }
        });
        layout->addWidget(button);
    }
}
