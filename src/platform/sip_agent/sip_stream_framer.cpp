#include "platform/sip_agent/sip_stream_framer.h"

namespace {

constexpr qsizetype maxMessage = SipDatagramFilter::maxDatagramBytes;

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

} // namespace

SipStreamFramer::Result SipStreamFramer::feed(QByteArrayView bytes)
{
    Result out;
    if (m_broken) {
        return out;
    }
    const QByteArray data = m_pending + bytes.toByteArray();
    m_pending.clear();
    qsizetype pos = 0;
    while (pos < data.size()) {
        if (m_skip > 0) {
            const qsizetype n = static_cast<qsizetype>(qMin<qint64>(m_skip, data.size() - pos));
            m_skip -= n;
            pos += n;
            continue;
        }
        // Between messages: keep-alives and their answers.
        if (isLineEnd(data.at(pos))) {
            qsizetype end = pos;
            while (end < data.size() && isLineEnd(data.at(end))) {
                ++end;
            }
            out.accepted += data.mid(pos, end - pos);
            pos = end;
            continue;
        }
        // A head ends within the bound, or the stream cannot be framed.
        const qsizetype searchable = qMin(data.size() - pos, maxMessage);
        const qsizetype headEnd = QByteArrayView(data.constData() + pos, searchable).indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (searchable >= maxMessage) {
                out.broken =
                    Refused{data.mid(pos, searchable),
                            {513, QStringLiteral("ヘッダーが %1 バイトを超えても終わりません").arg(maxMessage)}};
                m_broken = true;
                return out;
            }
            m_pending = data.mid(pos);
            return out;
        }
        const qsizetype headSize = headEnd + 4;
        const QByteArray head = data.mid(pos, headEnd);
        qint64 bodySize = 0;
        if (auto unreadable = SipDatagramFilter::bodyLength(head, &bodySize)) {
            out.broken = Refused{data.mid(pos, headSize), *unreadable};
            m_broken = true;
            return out;
        }
        const qint64 whole = headSize + bodySize;
        if (whole > maxMessage) {
            // Refused by its size alone; the body that follows is skipped unread.
            const QByteArray known = data.mid(pos, headSize);
            out.refused.append({known, *SipDatagramFilter::check(known.constData(), known.size(), whole)});
            m_skip = bodySize;
            pos += headSize;
            continue;
        }
        if (data.size() - pos < whole) {
            m_pending = data.mid(pos);
            return out;
        }
        const QByteArray message = data.mid(pos, static_cast<qsizetype>(whole));
        pos += static_cast<qsizetype>(whole);
        if (auto refusal = SipDatagramFilter::check(message.constData(), message.size(), message.size())) {
            out.refused.append({message, *refusal});
        } else {
            out.accepted += message;
        }
    }
    return out;
}
