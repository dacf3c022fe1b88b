// The photo library bridge's pure parts: local identifiers from both path forms, the
// user-cancelled test.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "PhotosLibrary.h"
#include "TestMain.h"

namespace {

TEST(PhotosLibrary, LocalIdentifiersOfBothPathForms) {
    const QString upper = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    const QString lower = upper.toLower();
    const struct {
        QString path;
        std::optional<QString> id;
    } cases[] = {
        {QStringLiteral("photos://") + upper + QStringLiteral("/L0/001/IMG_1.HEIC"),
         upper + QStringLiteral("/L0/001")},
        {QStringLiteral("photos://") + lower + QStringLiteral("/L0/001/a.jpg"),
         lower + QStringLiteral("/L0/001")},
        {QStringLiteral("photos://") + upper + QStringLiteral("/L0/001"), upper + QStringLiteral("/L0/001")},
        {QStringLiteral("photos://") + upper + QStringLiteral("//001/x"), upper + QStringLiteral("//001")},
        {QStringLiteral("photos://") + upper + QStringLiteral("/L0"), std::nullopt},
        {QStringLiteral("photos://{") + upper + QStringLiteral("}/L0/001/x"), std::nullopt},
        {QStringLiteral("photos://") + upper.left(35) + QStringLiteral("/L0/001/x"), std::nullopt},
        {QStringLiteral("photos://") + QString(upper).replace(8, 1, QLatin1Char('x')) +
             QStringLiteral("/L0/001/x"),
         std::nullopt},
        {QStringLiteral("/p/Photos Library.photoslibrary/originals/0/") + lower + QStringLiteral(".heic"),
         upper + QStringLiteral("/L0/001")},
        {QStringLiteral("/p/Photos Library.photoslibrary/originals/0/") + lower + QStringLiteral("_3.mov"),
         upper + QStringLiteral("/L0/001")},
        {QStringLiteral("/p/Photos Library.photoslibrary/originals/0/") + upper,
         upper + QStringLiteral("/L0/001")},
        {QStringLiteral("/p/Photos Library.photoslibrary/resources/") + upper + QStringLiteral(".jpg"),
         std::nullopt},
        {QStringLiteral("/p/Photos Library.photoslibrary/originals/0/IMG_0001.jpg"), std::nullopt},
        {QStringLiteral("/home/u/") + upper + QStringLiteral(".jpg"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PhotosLibrary::localID(c.path), c.id) << c.path.toStdString();
}

TEST(PhotosLibrary, CancelledIsCode3072InEitherDomain) {
    EXPECT_TRUE(
        PhotosLibrary::cancelled(PhotosError(PhotosError::Domain::photos, 3072, QStringLiteral("x"))));
    EXPECT_TRUE(
        PhotosLibrary::cancelled(PhotosError(PhotosError::Domain::general, 3072, QStringLiteral("x"))));
    // The domain alone is not enough: the code must match too.
    EXPECT_FALSE(
        PhotosLibrary::cancelled(PhotosError(PhotosError::Domain::photos, 3164, QStringLiteral("x"))));
    // The number in an error's message text does not count.
    EXPECT_FALSE(PhotosLibrary::cancelled(CoreError(QStringLiteral("3072"))));
}

}  // namespace
