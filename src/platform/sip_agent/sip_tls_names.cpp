/*
 * Reads a DER certificate just far enough to collect the IP addresses in its subjectAltName, and
 * turns an IP literal into the same network-order bytes, so that the two can be compared byte for
 * byte. All length checks sit in next(): child() and addressNames() move on only by the remainder
 * it returns, and stop when it returns none. Until an address is copied out, everything is a view
 * into the caller's bytes.
 */
#include "platform/sip_agent/sip_tls_names.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace SipTlsNames {

namespace {

// One DER element: its tag and its content. Only the definite lengths DER allows.
struct Element {
    unsigned char tag = 0;
    // Points into the bytes being read, so an Element must not outlive them.
    QByteArrayView content;
};

// Reads the element at the start of data into e and returns what follows it; none when data does
// not start with a whole element.
std::optional<QByteArrayView> next(QByteArrayView data, Element *e)
{
    if (data.size() < 2) {
        return std::nullopt;
    }
    e->tag = static_cast<unsigned char>(data.at(0));
    qsizetype length = static_cast<unsigned char>(data.at(1));
    qsizetype at = 2;
    // With the high bit set, the low seven bits count the length bytes that follow: 82 01 0a gives
    // bytes = 2, length = 0x010a = 266 and content from offset 4. A count of 0 would be the
    // indefinite form, which DER forbids.
    if (length & 0x80) {
        const int bytes = static_cast<int>(length & 0x7f);
        if (bytes == 0 || bytes > 4 || data.size() < 2 + bytes) {
            return std::nullopt;
        }
        length = 0;
        for (int i = 0; i < bytes; ++i) {
            length = (length << 8) | static_cast<unsigned char>(data.at(2 + i));
        }
        at += bytes;
    }
    // at is never past the end here, so the subtraction cannot go negative.
    if (length > data.size() - at) {
        return std::nullopt;
    }
    e->content = data.sliced(at, length);
    return data.sliced(at + length);
}

// The content of the first element of a sequence's content with that tag.
std::optional<QByteArrayView> child(QByteArrayView content, unsigned char tag)
{
    // Looks at one level only, without descending; a broken element before the wanted one ends the
    // search with none.
    Element e;
    while (!content.isEmpty()) {
        const auto rest = next(content, &e);
        if (!rest) {
            return std::nullopt;
        }
        if (e.tag == tag) {
            return e.content;
        }
        content = *rest;
    }
    return std::nullopt;
}

constexpr unsigned char sequence = 0x30;
constexpr unsigned char objectId = 0x06;
constexpr unsigned char boolean = 0x01;
constexpr unsigned char octetString = 0x04;
// [3] EXPLICIT extensions of a TBSCertificate, [7] IMPLICIT iPAddress of a GeneralName.
constexpr unsigned char extensionsTag = 0xa3;
constexpr unsigned char ipAddressTag = 0x87;

} // namespace

std::optional<QByteArray> addressOf(const QByteArray &host)
{
    QByteArray text = host;
    if (text.startsWith('[') && text.endsWith(']')) {
        text = text.mid(1, text.size() - 2);
    }
    in_addr v4{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1) {
        return QByteArray(reinterpret_cast<const char *>(&v4), sizeof v4);
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.constData(), &v6) == 1) {
        return QByteArray(reinterpret_cast<const char *>(&v6), sizeof v6);
    }
    return std::nullopt;
}

QList<QByteArray> addressNames(QByteArrayView der)
{
    QList<QByteArray> found;
    Element certificate;
    Element tbs;
    if (!next(der, &certificate) || certificate.tag != sequence || !next(certificate.content, &tbs)
        || tbs.tag != sequence) {
        return found;
    }
    // The explicit tag wraps the actual SEQUENCE of extensions, hence one more next() to open it.
    const auto extensionsBlock = child(tbs.content, extensionsTag);
    Element extensions;
    if (!extensionsBlock || !next(*extensionsBlock, &extensions) || extensions.tag != sequence) {
        return found;
    }
    // The first two arcs share a byte: 2 * 40 + 5 = 0x55, then 29 = 0x1d and 17 = 0x11.
    static const QByteArray subjectAltName = QByteArray::fromHex("551d11"); // 2.5.29.17
    QByteArrayView rest = extensions.content;
    Element extension;
    while (!rest.isEmpty()) {
        const auto after = next(rest, &extension);
        if (!after || extension.tag != sequence) {
            return found;
        }
        // Advanced before the checks, so that the continue below goes on to the following
        // extension instead of repeating this one.
        rest = *after;
        // Extension ::= SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }
        Element id;
        auto field = next(extension.content, &id);
        if (!field || id.tag != objectId || id.content != subjectAltName) {
            continue;
        }
        // DER leaves out a critical flag that is FALSE, so the element after the id may already be
        // the value; only a BOOLEAN is stepped over.
        Element value;
        field = next(*field, &value);
        if (field && value.tag == boolean) {
            field = next(*field, &value);
        }
        Element names;
        if (!field || value.tag != octetString || !next(value.content, &names) || names.tag != sequence) {
            return found;
        }
        QByteArrayView name = names.content;
        Element entry;
        while (!name.isEmpty()) {
            const auto more = next(name, &entry);
            if (!more) {
                // Addresses read before a broken entry are kept.
                break;
            }
            // Only the two sizes addressOf() can produce are of use for a comparison.
            if (entry.tag == ipAddressTag && (entry.content.size() == 4 || entry.content.size() == 16)) {
                found.append(entry.content.toByteArray());
            }
            name = *more;
        }
        // A certificate may hold an extension only once, so the rest is not searched.
        return found;
    }
    return found;
}

} // namespace SipTlsNames
