// The names of Trash and History batches: their four forms, and no name twice in a row.
#include <gtest/gtest.h>

#include <QList>

#include "BatchNames.h"

namespace {

QUuid uuid(const char* text) {
    return QUuid::fromString(QLatin1String(text));
}

TEST(BatchNames, EveryForm) {
    const QDateTime at = QDateTime::fromString(QStringLiteral("2026-12-14T17:01:14.250Z"), Qt::ISODateWithMs);
    BatchNames names([at] { return at; }, [] { return uuid("{abcd1234-0000-0000-0000-000000000000}"); });
    EXPECT_EQ(names.next(BatchNames::Form::files), QStringLiteral("2026-12-14T17:01:14Z-ABCD"));
    EXPECT_EQ(names.next(BatchNames::Form::photos), QStringLiteral("2026-12-14T17:01:14Z-photos-ABCD"));
    EXPECT_EQ(names.next(BatchNames::Form::shrink), QStringLiteral("2026-12-14T17:01:14Z-cmp-ABCD"));
    EXPECT_EQ(names.next(BatchNames::Form::archive), QStringLiteral("2026-12-14T17:01:14Z-arc-ABCD"));
}

// The fault: two batches made in the same second could draw the same four characters and so
// share one name, and an Undo of either would put both back. A repeat of the last name is drawn
// again.
TEST(BatchNames, ANameEqualToTheLastIsDrawnAgain) {
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1797267674, Qt::UTC);
    QList<QUuid> draws{
        uuid("{0f0f0000-0000-0000-0000-000000000000}"), uuid("{0f0f1111-0000-0000-0000-000000000000}"),
        uuid("{0f0f2222-0000-0000-0000-000000000000}"), uuid("{9a9a0000-0000-0000-0000-000000000000}")};
    BatchNames names([at] { return at; }, [&draws] { return draws.takeFirst(); });
    const QString first = names.next(BatchNames::Form::files);
    const QString second = names.next(BatchNames::Form::files);
    EXPECT_EQ(first, at.toString(Qt::ISODate) + QStringLiteral("-0F0F"));
    EXPECT_EQ(second, at.toString(Qt::ISODate) + QStringLiteral("-9A9A"));
    EXPECT_TRUE(draws.isEmpty());
}

}  // namespace
