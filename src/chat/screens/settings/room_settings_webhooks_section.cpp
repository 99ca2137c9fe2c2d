/*
 * Shows a room's webhooks as one card and lets the owner issue, copy, renew and revoke them. The
 * logic object holds the data; refresh compares a snapshot of it with the one the card was built
 * from, and buildWebhooks makes a new card when they differ. The name field belongs to the section
 * and is only lent to a card, so it has to be taken back before that card is replaced. Button
 * clicks go to the logic, and what they change shows up at a later refresh.
 */
#include "chat/screens/settings/room_settings_webhooks_section.h"

#include "base/task_util.h"
#include "ui/app_icons.h"

#include "chat/screens/room_admin_widgets.h"
#include "chat/screens/settings/room_settings_rules.h"
#include "ui/plain_label.h"
#include "ui/text_limit.h"
#include "ui/widgets/app_message.h"
#include "ui/widgets/button_spinner.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace RoomAdminUi;
using namespace RoomSettingsRules;
using namespace RoomSettingsUi;
using Section = RoomSettingsSection;

RoomWebhooksSection::RoomWebhooksSection(RoomSettingsLogic *logic, QWidget *parent) : SectionGroup(logic, parent)
{
    m_name = new QLineEdit(this);
    m_name->hide();
    m_name->setObjectName(QStringLiteral("webhookName"));
    m_name->setPlaceholderText(QStringLiteral("表示名（例: 着信通知）"));
    m_name->setAccessibleName(QStringLiteral("Webhook の表示名"));
    // Caps what can be typed at the logic's own maximum, with the notice attached to this field.
    TextLimit::limit(m_name, RoomSettingsLogic::webhookNameMaxLength, appMessageNotice(m_name));
    // Each edit is stored in the logic at once, so the typed name does not depend on the widget or
    // on a card.
    connect(m_name, &QLineEdit::textChanged, this, [this](const QString &text) { m_logic->setWebhookName(text); });
}

void RoomWebhooksSection::refresh(const QList<Section> &shown)
{
    // Everything buildWebhooks reads from the logic has to be in this tuple, or a change to it
    // would leave the old card standing. The typed name is left out on purpose: with it, each
    // keystroke would rebuild the card.
    const auto inputs = std::tuple(m_logic->isOwner(), m_logic->loadingWebhooks(), m_logic->webhooks(),
                                   m_logic->webhooksUnavailable(), m_logic->creatingWebhook());
    // Read before the field is hidden below, because hiding a widget takes its focus away.
    const bool nameHadFocus = m_name->hasFocus();
    if (!shown.contains(Section::webhooks) || !m_card.current(inputs)) {
        // Out of the card before the card goes.
        m_name->hide();
        m_name->setParent(this);
    }
    QList<QFrame *> cards;
    section(
        cards, shown, Section::webhooks, m_card, [&] { return inputs; }, [this] { return buildWebhooks(); });
    place(cards);
    // Carries a name changed in the logic into the field. Without the comparison, setText would
    // run at each refresh and move the cursor to the end while the user types.
    if (m_name->text() != m_logic->webhookName()) {
        m_name->setText(m_logic->webhookName());
    }
    // Focus returns only if the new card took the field in. For a non-owner, or when the section
    // is not shown, the field stays hidden and is left alone.
    if (nameHadFocus && m_name->isVisibleTo(this) && !m_name->hasFocus()) {
        m_name->setFocus();
    }
}

QFrame *RoomWebhooksSection::buildWebhooks()
{
    const bool owner = m_logic->isOwner();
    QFrame *c = card(QStringLiteral("webhookCard"), this);
    QVBoxLayout *l = cardLayout(c);
    l->addWidget(titleRow(AppIcon::Link, QStringLiteral("Webhook"), nullptr, c));
    l->addWidget(label(QStringLiteral("外部システムから URL を呼び出すと、このルームにメッセージを投稿できます。URL "
                                      "はパスワードと同じ扱いで管理してください。"),
                       Text::Note, c));
    // Loading wins over the list, so webhooks already held give way to the spinner. The failure
    // text appears only with an empty list; if entries exist, they are shown even when the list is
    // marked unavailable.
    if (m_logic->loadingWebhooks()) {
        l->addWidget(spinner(20, c), 0, Qt::AlignHCenter);
    } else if (m_logic->webhooks().isEmpty()) {
        auto *empty = label(m_logic->webhooksUnavailable() ? QStringLiteral("Webhook 一覧を取得できませんでした")
                                                           : QStringLiteral("まだ Webhook はありません"),
                            Text::Small, c);
        empty->setObjectName(QStringLiteral("webhooksEmpty"));
        l->addWidget(empty);
    } else {
        for (const ChatWebhook &webhook : m_logic->webhooks()) {
            auto *tile = new QWidget(c);
            tile->setObjectName(QStringLiteral("webhookTile"));
            auto *v = new QVBoxLayout(tile);
            v->setContentsMargins(0, 4, 0, 4);
            v->setSpacing(2);
            QHBoxLayout *row = nullptr;
            QWidget *head = hbox(tile, &row, 2);
            auto *name = label(webhookTitle(webhook), Text::Bold, head);
            name->setObjectName(QStringLiteral("webhookName"));
            row->addWidget(name, 1);
            if (webhookActionsShown(owner, webhook)) {
                QToolButton *copy = iconButton(AppIcon::Copy, QStringLiteral("URL をコピー"), primary(), head);
                copy->setObjectName(QStringLiteral("webhookCopy"));
                QToolButton *renew = iconButton(AppIcon::Refresh, QStringLiteral("トークン再生成"), primary(), head);
                renew->setObjectName(QStringLiteral("webhookRegenerate"));
                QToolButton *revoke = iconButton(AppIcon::DeleteOutline, QStringLiteral("失効"), secondary(), head);
                revoke->setObjectName(QStringLiteral("webhookRevoke"));
                // The lambdas hold their own copy of the webhook, since the loop's reference
                // points into a list that may be gone by the time of the click.
                connect(copy, &QToolButton::clicked, this, [this, webhook] { m_logic->copyWebhookUrl(webhook); });
                connect(renew, &QToolButton::clicked, this, [this, webhook] {
                    run(TASK_LABEL(RoomSettingsLogic::regenerateWebhook), m_logic->regenerateWebhook(webhook));
                });
                connect(revoke, &QToolButton::clicked, this, [this, webhook] {
                    run(TASK_LABEL(RoomSettingsLogic::deleteWebhook), m_logic->deleteWebhook(webhook));
                });
                row->addWidget(copy);
                row->addWidget(renew);
                row->addWidget(revoke);
            }
            v->addWidget(head);
            auto *url = label(webhookUrlShown(webhook), Text::Small, tile);
            url->setObjectName(QStringLiteral("webhookUrl"));
            v->addWidget(url);
            if (webhook.lastUsedAt) {
                v->addWidget(label(QStringLiteral("最終利用: ") + *webhook.lastUsedAt, Text::Small, tile));
            }
            l->addWidget(tile);
        }
    }
    // Leaves before the name field is lent out, so for a non-owner it stays hidden under the
    // section.
    if (!owner) {
        l->addWidget(
            ownerOnlyNote(c, QStringLiteral("URL の閲覧・発行・再生成・失効はルームのオーナーのみ行えます。")));
        return c;
    }
    // setParent hides a widget, so show has to follow it.
    m_name->setParent(c);
    m_name->show();
    l->addWidget(m_name);
    const bool creating = m_logic->creatingWebhook();
    QPushButton *issue = filledButton(creating ? QString() : QStringLiteral("Webhook を発行"), std::nullopt, c);
    issue->setObjectName(QStringLiteral("createWebhook"));
    issue->setEnabled(!creating);
    // While a webhook is being issued the button has no text and is disabled, which prevents a
    // second request; the minimum height keeps it from collapsing around the spinner.
    if (creating) {
        new ButtonSpinner(issue, 18, Qt::white);
        issue->setMinimumHeight(44);
    }
    connect(issue, &QPushButton::clicked, this,
            [this] { run(TASK_LABEL(RoomSettingsLogic::createWebhook), m_logic->createWebhook()); });
    l->addWidget(issue);
    return c;
}
