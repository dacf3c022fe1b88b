/*
 * Maps each kind to a fixed word.
 */
#include "ShrinkState.h"

QString ShrinkState::name(Kind kind) {
    switch (kind) {
        case Kind::pending:
            return QStringLiteral("pending");
        case Kind::working:
            return QStringLiteral("working");
        case Kind::done:
            return QStringLiteral("done");
        case Kind::skipped:
            return QStringLiteral("skipped");
        case Kind::failed:
            return QStringLiteral("failed");
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // about an unhandled kind.
    return QString();
}
