#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

// The names of a server's certificate that the TLS library under the stack cannot match itself:
// it compares the server's name with the certificate's DNS names only, so that a server given by
// its IP address fails verification even with that address among its subjectAltNames, which is
// where RFC 6125 (and RFC 5280 4.2.1.6) has a certificate carry an address.
namespace SipTlsNames {

// The address in network order (4 bytes for IPv4, 16 for IPv6) when host is an IP literal
// ("192.0.2.1", "2001:db8::1", "[2001:db8::1]"); none for a DNS name.
std::optional<QByteArray> addressOf(const QByteArray &host);

// The iPAddress entries of the subjectAltName extension of a DER certificate, in network order;
// empty when it has none or the certificate cannot be read.
QList<QByteArray> addressNames(QByteArrayView der);

} // namespace SipTlsNames
