#include "platform/sip_channel.h"

#include <QPointer>

namespace {
QPointer<SipChannel> &slot()
{
    static QPointer<SipChannel> s;
    return s;
}
} // namespace

SipChannel *SipChannel::instance() { return slot(); }

void SipChannel::setInstance(SipChannel *channel) { slot() = channel; }
