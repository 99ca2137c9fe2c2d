/*
 * Lays out the card of the active call and fills it from the logic. The constructor creates the
 * icon and the two text lines empty; showState reads the call's state for icon and colour and
 * takes the texts from the presenter. The card keeps no state beyond its labels, so it has to be
 * refreshed when the call changes.
 */
#include "phone/home/sip_home_call_card.h"

#include "phone/home/sip_home_logic.h"
#include "phone/phone_form.h"
#include "ui/app_icons.h"
#include "ui/plain_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

SipHomeCallCard::SipHomeCallCard(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("activeCallCard"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(44, 44);
    m_icon->setAlignment(Qt::AlignCenter);
    row->addWidget(m_icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_name = new PlainLabel(this);
    m_name->setObjectName(QStringLiteral("activeCallName"));
    // The width the text asks for is ignored, so a long name cannot widen the card and push the
    // screen apart.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_name);
    m_label = new PlainLabel(this);
    m_label->setObjectName(QStringLiteral("activeCallLabel"));
    texts->addWidget(m_label);
    row->addLayout(texts, 1);
}

void SipHomeCallCard::showState(const SipHomeLogic &l)
{
    // The look for states other than confirmed and ringing, such as calling out. Ringing changes
    // the icon but keeps this colour.
    QColor color = PhoneColors::darkBlue;
    AppIcon icon = AppIcon::PhoneForwarded;
    if (l.call().state() == CallState::confirmed) {
        color = PhoneColors::green;
        icon = AppIcon::PhoneInTalk;
    } else if (l.call().state() == CallState::ringing) {
        icon = AppIcon::PhoneCallback;
    }
    // Drawn for the current device pixel ratio, so the icon is sharp on a scaled display.
    m_icon->setPixmap(appIconPixmap(icon, color, 24, devicePixelRatioF()));
    setPhoneTone(m_icon, "callCardIcon", color);
    m_name->setText(l.presenter().activeCallCardName());
    m_label->setText(l.presenter().activeCallCardLabel());
    setPhoneTone(m_label, "callCardLabel", color);
}

QString SipHomeCallCard::name() const { return m_name->text(); }
QString SipHomeCallCard::label() const { return m_label->text(); }
