/*
 * Frames both directions of one SIP stream. Incoming bytes go through feed, which joins them to
 * the held start of a message, finds where each message ends and sorts the whole ones into
 * accepted and refused. Outgoing bytes of the stack are followed by stackWrote, so that add and
 * flush know when an answer can be put between two messages. The two classes share no state, and
 * both take the body's length from SipDatagramFilter::bodyLength. Each write of the stack has to
 * be reported before the next flush, which decides by that position.
 */
#include "platform/sip_agent/sip_stream_framer.h"

#include <algorithm>

namespace {

constexpr qsizetype maxMessage = SipStreamFramer::maxMessageBytes;

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

} // namespace

// Keeps what out already gathered, so messages accepted earlier in the same read still reach the
// stack. From then on feed returns empty results.
SipStreamFramer::Result SipStreamFramer::breaks(Result out, Refused why)
{
    out.broken = std::move(why);
    m_broken = true;
    m_pending.clear();
    return out;
}

SipStreamFramer::Result SipStreamFramer::feed(QByteArrayView bytes)
{
    Result out;
    if (m_broken) {
        return out;
    }
    // Joining first lets an empty line split between two reads be found, as the search starts
    // again at the held message's first byte.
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
        // Between messages: keep-alives and their answers, handed on at once as one of them.
        if (isLineEnd(data.at(pos))) {
            qsizetype end = pos;
            while (end < data.size() && isLineEnd(data.at(end))) {
                ++end;
            }
            // Counted across reads, since only the first byte of a message resets it; many short
            // runs reach the bound as one long run does.
            m_lineEnds += end - pos;
            if (m_lineEnds > maxLineEndBytes) {
                return breaks(
                    std::move(out),
                    {{}, {400, QStringLiteral("メッセージのない改行が %1 バイトを超えました").arg(maxLineEndBytes)}});
            }
            // Three CRLFs in one read become two, a single CRLF stays one, and a lone CR gives
            // nothing until its LF comes.
            const auto lineFeeds = std::count(data.cbegin() + pos, data.cbegin() + end, '\n');
            for (qsizetype i = 0; i < qMin<qsizetype>(lineFeeds, 2); ++i) {
                out.accepted += "\r\n";
            }
            pos = end;
            continue;
        }
        m_lineEnds = 0;
        // A head ends within the bound, or the stream cannot be framed.
        const qsizetype searchable = qMin(data.size() - pos, maxMessage);
        const qsizetype headEnd = QByteArrayView(data.constData() + pos, searchable).indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (searchable >= maxMessage) {
                return breaks(std::move(out),
                              {data.mid(pos, searchable),
                               {513, QStringLiteral("ヘッダーが %1 バイトを超えても終わりません").arg(maxMessage)}});
            }
            m_pending = data.mid(pos);
            return out;
        }
        const qsizetype headSize = headEnd + 4;
        const QByteArray head = data.mid(pos, headEnd);
        std::optional<qint64> declared;
        if (auto unreadable = SipDatagramFilter::bodyLength(head, &declared)) {
            return breaks(std::move(out), {data.mid(pos, headSize), *unreadable});
        }
        if (!declared) {
            // Its body, if any, would be read as the start of the next message.
            return breaks(std::move(out),
                          {data.mid(pos, headSize), {400, QStringLiteral("ストリームで Content-Length がありません")}});
        }
        const qint64 bodySize = *declared;
        // A head of 500 bytes announcing 40000 makes 40500, over 32768: it is refused and 40000
        // bytes are skipped, over several reads if need be.
        const qint64 whole = headSize + bodySize;
        if (whole > maxMessage) {
            // Refused by its size alone; the body that follows is skipped unread, up to a bound.
            const QByteArray known = data.mid(pos, headSize);
            const SipDatagramFilter::Refusal refusal = SipDatagramFilter::tooLarge(whole, maxMessage);
            if (bodySize > maxSkippedBytes) {
                return breaks(std::move(out), {known, refusal});
            }
            out.refused.append({known, refusal});
            m_skip = bodySize;
            pos += headSize;
            continue;
        }
        if (data.size() - pos < whole) {
            m_pending = data.mid(pos);
            return out;
        }
        const QByteArray message = data.mid(pos, static_cast<qsizetype>(whole));
        // Moved on before the check, so that a refused message is stepped over just like an
        // accepted one.
        pos += static_cast<qsizetype>(whole);
        if (auto refusal =
                SipDatagramFilter::check(message.constData(), message.size(), message.size(), nullptr, maxMessage)) {
            out.refused.append({message, *refusal});
        } else {
            out.accepted += message;
        }
    }
    return out;
}

void SipStreamOutput::stackWrote(QByteArrayView bytes)
{
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        if (m_body > 0) {
            const qsizetype n = static_cast<qsizetype>(qMin<qint64>(m_body, bytes.size() - pos));
            m_body -= n;
            pos += n;
            continue;
        }
        if (!m_inHead) {
            if (isLineEnd(bytes.at(pos))) {
                ++pos;
                continue;
            }
            m_inHead = true;
            m_head.clear();
        }
        // The head so far and up to its empty line: the stack writes a head across writes only
        // when the socket took part of it.
        const qsizetype before = m_head.size();
        m_head.append(bytes.data() + pos, bytes.size() - pos);
        // The empty line may have begun in the last three bytes of the earlier write, so the
        // search steps back that far.
        const qsizetype end = m_head.indexOf("\r\n\r\n", qMax<qsizetype>(0, before - 3));
        if (end < 0) {
            return;
        }
        // Counts only this write's share of the head: with 100 bytes before and the empty line
        // found at 98, pos moves by 2.
        pos += end + 4 - before;
        m_head.truncate(end);
        std::optional<qint64> length;
        SipDatagramFilter::bodyLength(m_head, &length);
        // Without a readable length the body counts as empty, and the next byte is taken as
        // between messages.
        m_body = length.value_or(0);
        m_inHead = false;
        m_head.clear();
    }
}

bool SipStreamOutput::add(const QByteArray &answer, const Write &write)
{
    // The bound counts an answer in full until its last byte is out. True means queued, not sent.
    if (m_queuedBytes + answer.size() > maxQueuedBytes) {
        return false;
    }
    m_queue.append(answer);
    m_queuedBytes += answer.size();
    flush(write);
    return true;
}

bool SipStreamOutput::flush(const Write &write)
{
    while (!m_queue.isEmpty()) {
        // A write of the stack's that waits, or a message of its own half out, comes first.
        if (!m_blocked && m_written == 0 && (m_stackWaiting || !stackBetweenMessages())) {
            return true;
        }
        const QByteArray &first = m_queue.first();
        // After a blocked write the same remaining bytes are offered again, because neither
        // m_written nor the first answer has changed.
        const qsizetype n = write(QByteArrayView(first.constData() + m_written, first.size() - m_written));
        if (n < 0) {
            // The stream failed: nothing more goes on it.
            m_queue.clear();
            m_queuedBytes = 0;
            m_written = 0;
            m_blocked = false;
            return true;
        }
        if (n == 0) {
            // With 120 of 300 bytes out, the stack must wait for the other 180. With none out on
            // TCP, nothing is pending and the stack may write first.
            m_blocked = m_pendingWhenBlocked || m_written > 0;
            return !m_blocked;
        }
        m_blocked = false;
        m_written += n;
        if (m_written == first.size()) {
            m_queuedBytes -= first.size();
            m_queue.removeFirst();
            m_written = 0;
        }
    }
    return true;
}
