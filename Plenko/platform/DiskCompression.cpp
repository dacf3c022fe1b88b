/*
 * Answers with a constant no and a fixed reason, probing nothing.
 */
#include "DiskCompression.h"

namespace DiskCompression {

bool available() {
    return false;
}

QString unavailableReason() {
    return QStringLiteral("This computer can't compress files on disk: left as it is");
}

}  // namespace DiskCompression
