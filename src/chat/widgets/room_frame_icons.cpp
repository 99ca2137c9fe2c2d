/*
 * Turns a FrameIcon into a coloured QIcon or QPixmap. Both public functions take the outline from
 * pathOf, so an icon has one shape in either form, and they hand it with the colour and size to
 * the shared path drawing of ui/icons.h.
 */
#include "chat/widgets/room_frame_icons.h"

#include "ui/icons.h"

namespace {
// The outlines are SVG path data inside a 24 by 24 square. Adjacent literals join without a
// separator, so a space at the end of a piece counts: in Contacts "M17 " and "17H7" must not
// become "M1717H7".
const char *pathOf(FrameIcon icon)
{
    // Without a default label, compiler warnings can point out a new enumerator that has no
    // outline here.
    switch (icon) {
    case FrameIcon::Message:
        return "M20 2H4c-1.1 0-1.99.9-1.99 2L2 22l4-4h14c1.1 0 2-.9 2-2V4c0-1.1-.9-2-2-2zM6 9h12v2H6V9zm8 5H6v-2h8v2z"
               "m4-6H6V6h12v2z";
    case FrameIcon::PersonAdd:
        return "M15 12c2.21 0 4-1.79 4-4s-1.79-4-4-4-4 1.79-4 4 1.79 4 4 4zm-9-2V7H4v3H1v2h3v3h2v-3h3v-2H6zm9 4c-2.67 "
               "0-8 1.34-8 4v2h16v-2c0-2.66-5.33-4-8-4z";
    case FrameIcon::Contacts:
        return "M20 0H4v2h16V0zM4 24h16v-2H4v2zM20 4H4c-1.1 0-2 .9-2 2v12c0 1.1.9 2 2 2h16c1.1 0 2-.9 "
               "2-2V6c0-1.1-.9-2-2"
               "-2zm-8 2.75c1.24 0 2.25 1.01 2.25 2.25s-1.01 2.25-2.25 2.25S9.75 10.24 9.75 9 10.76 6.75 12 6.75zM17 "
               "17H7v-1.5c0-1.67 3.33-2.5 5-2.5s5 .83 5 2.5V17z";
    // The lock's body is cut along a curve of radius 7 around (16, 18), and the clock there has
    // radius 5, which leaves a gap of 2 units between them.
    case FrameIcon::LockClock:
        // A padlock with a small clock face over its lower right corner.
        return "M14 8h-1V6c0-2.76-2.24-5-5-5S3 3.24 3 6v2H2c-1.1 0-2 .9-2 2v10c0 1.1.9 2 2 2h8.26A6.96 6.96 0 0 1 9 18"
               "c0-3.87 3.13-7 7-7V10c0-1.1-.9-2-2-2zM5.1 6c0-1.6 1.3-2.9 2.9-2.9s2.9 1.3 2.9 2.9v2H5.1V6zM16 13c-2.76 "
               "0-5 2.24-5 5s2.24 5 5 5 5-2.24 5-5-2.24-5-5-5zm1.65 7.35L15.5 18.2V15h1v2.79l1.85 1.85-.7.71z";
    case FrameIcon::Call:
        return "M20.01 15.38c-1.23 0-2.42-.2-3.53-.56-.35-.12-.74-.03-1.01.24l-1.57 1.97c-2.83-1.35-5.48-3.9-6.89-6.83"
               "l1.95-1.66c.27-.28.35-.67.24-1.02-.37-1.11-.56-2.3-.56-3.53 0-.54-.45-.99-.99-.99H4.19C3.65 3 3 3.24 3 "
               "3.99 3 13.28 10.73 21 20.01 21c.71 0 .99-.63.99-1.18v-3.45c0-.54-.45-.99-.99-.99z";
    }
    // Reached only by a value outside the enumerators; it keeps the function from ending without a
    // result.
    return "";
}
} // namespace

QIcon frameIcon(FrameIcon icon, const QColor &color, int size) { return pathIcon(pathOf(icon), color, size); }

QPixmap frameIconPixmap(FrameIcon icon, const QColor &color, int size, qreal ratio)
{
    return pathIconPixmap(pathOf(icon), color, size, ratio);
}
