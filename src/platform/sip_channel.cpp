/*
 * Holds the process's one channel in a weak slot and emits events one at a time, reporting a
 * listener's exception as a log event through the same path.
 */
#include "platform/sip_channel.h"

#include "platform/sip_channel_contract.h"

#include <QPointer>

namespace {
QPointer<SipChannel> &slot()
{
    // A QPointer goes null when its channel is destroyed, so instance() then returns null instead
    // of a dangling pointer.
    static QPointer<SipChannel> s;
    return s;
}
} // namespace

SipChannel *SipChannel::instance() { return slot(); }

void SipChannel::setInstance(SipChannel *channel) { slot() = channel; }

void SipChannel::deliver(const std::vector<QVariantMap> &events)
{
    static const QString prefix = QStringLiteral("SIP イベントの処理で例外が発生しました（破棄して続行）: ");
    QPointer<SipChannel> guard(this);
    for (const QVariantMap &e : events) {
        if (!guard) {
            return;
        }
        try {
            emit event(e);
        } catch (...) {
            if (!guard) {
                return;
            }
            const QString error = errorText(std::current_exception());
            qWarning("%s%s", qPrintable(prefix), qPrintable(error));
            // A report that fails is only warned about, so a throwing log listener causes one
            // nested call, not an endless chain.
            const bool isReport = e.value(SipEventKey::type) == SipEventType::log
                                  && e.value(SipEventKey::message).toString().startsWith(prefix);
            if (!isReport) {
                deliver(
                    {SipEventMaps::log(prefix + e.value(SipEventKey::type).toString() + QStringLiteral(": ") + error)});
            }
        }
    }
}
