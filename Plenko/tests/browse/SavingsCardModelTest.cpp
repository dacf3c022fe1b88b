// The savings card's texts: when it shows, its chips, its caption, the compact line and its help.
#include <gtest/gtest.h>

#include <QVariantMap>

#include "Fmt.h"
#include "QStringPrint.h"
#include "SavingsCardModel.h"

namespace {

// Hand-built summaries go into a SavingsCardModel through setSummary, and the tests compare the
// texts it gives back: title, totals, chips, caption, compact line, help and trash note. The total
// alone decides whether the card shows, and the parts in the Trash decide whether the wording is
// of space saved or of files moved. The helper below keeps the total equal to the sum of its four
// parts, so a test that needs a contradiction overwrites the total afterwards. Sizes are decimal,
// so 2000000 bytes reads as 2 MB.
SavingsSummary summary(qint64 removed, qint64 media, qint64 docs, qint64 photos) {
    SavingsSummary s;
    s.removed = removed;
    s.shrunkMedia = media;
    s.shrunkDocs = docs;
    s.shrunkPhotos = photos;
    s.total = removed + media + docs + photos;
    return s;
}

// Keeps the order of the chips, so comparing with a list checks their order and number as well as
// their wording.
QStringList titles(const QList<SavingsCardModel::Chip>& chips) {
    QStringList out;
    for (const auto& c : chips) out.append(c.title);
    return out;
}

TEST(SavingsCard, NothingShowsWithoutATotal) {
    SavingsCardModel m;
    EXPECT_FALSE(m.isShown());
    // The helper makes the total 5000; setting it to 0 next leaves a removed sum and a month that
    // contradict it, which shows that neither can bring the card up.
    SavingsSummary s = summary(5000, 0, 0, 0);
    s.total = 0;  // whatever the other sums say
    s.thisMonth.total = 5000;
    m.setSummary(s);
    EXPECT_FALSE(m.isShown());
    // QString counts null and empty as equal, so these checks accept either.
    EXPECT_EQ(m.compactTotal(), QString());
    EXPECT_EQ(m.compactDetails(), QString());
    EXPECT_EQ(m.totalText(), QString());
    EXPECT_TRUE(m.chipList().isEmpty());
}

TEST(SavingsCard, ChipsCaptionAndTheCompactLine) {
    // Photos are the one part whose chip depends on its amount: with 0 there are three chips, with
    // 4 a fourth comes last.
    EXPECT_EQ(titles(SavingsCardModel::chips(summary(1, 2, 3, 0))),
              (QStringList{QStringLiteral("Removed"), QStringLiteral("Media shrunk"),
                           QStringLiteral("Documents shrunk")}));
    EXPECT_EQ(titles(SavingsCardModel::chips(summary(1, 2, 3, 4))).last(), QStringLiteral("Photos shrunk"));

    SavingsSummary s = summary(2000000, 0, 0, 0);
    SavingsCardModel m;
    m.setSummary(s);
    // Only the removed chip is above zero: the card keeps the zero chips, the line does not.
    EXPECT_EQ(m.captionText(), QString());
    EXPECT_EQ(m.compactDetails(), QStringLiteral("removed 2 MB"));
    // The help spells out the zero chips too, unlike the compact line, and ends with the remark on
    // hard links.
    EXPECT_EQ(
        m.compactHelp(),
        QStringLiteral("Space freed by Plenko: Removed 2 MB, Media shrunk 0 bytes, Documents shrunk 0 bytes. "
                       "Hard-linked files free no space while their other links remain."));
    const QVariantList chips = m.chipList();
    // Fatal on purpose: the lines below index into the list and must not run on a shorter one.
    ASSERT_EQ(chips.size(), 3);
    EXPECT_EQ(chips[1].toMap()[QStringLiteral("sizeText")], QStringLiteral("0 bytes"));
    EXPECT_EQ(chips[2].toMap()[QStringLiteral("icon")], QStringLiteral("doc"));
    EXPECT_EQ(m.totalText(), QStringLiteral("2 MB"));

    // The same model gets the changed summary, so this also checks that a second setSummary
    // replaces the empty caption of the first.
    s.firstAt = 1700000000;  // 14 Nov 2023, UTC
    s.thisMonth.total = 3000;
    m.setSummary(s);
    // The day is formatted by Fmt::day here as well, so the test pins the words around the date
    // and not the date's own format.
    EXPECT_EQ(m.captionText(),
              QStringLiteral("since ") + Fmt::day(1700000000) + QStringLiteral(" · this month +3 KB"));
    EXPECT_TRUE(m.compactDetails().startsWith(m.captionText() + QStringLiteral(" · removed")));
}

// History read "Saved 67 MB … removed 67 MB" and Home "Saved by Plenko" while every item was
// still in the Trash, whose space only comes back once it is emptied: what is in the Trash is
// never called saved, and the figures are of what was freed once anything was.
TEST(SavingsCard, WhatIsStillInTheTrashIsNotCalledSaved) {
    // The held amounts are the share of a fixed 67 MB removed and 9 MB shrunk that is still in the
    // Trash; the rest counts as freed.
    struct Case {
        const char* what;
        qint64 heldRemoved, heldMedia, heldThisMonth;
        QString title, total, details, note;
        QStringList chipSizes;
    };
    const QString emptied = QStringLiteral("Space only comes back once the Trash is emptied.");
    // What is freed is the total less what is held. With 76 of 76 MB held nothing is freed, so the
    // title changes and the figures count everything. With 67 held, 76 - 67 = 9 MB is freed: the
    // removed chip falls to 0 bytes, leaves the compact line, and the 67 MB is named at its end.
    const Case cases[] = {
        {"the Trash emptied",
         0,
         0,
         0,
         QStringLiteral("Saved by Plenko"),
         QStringLiteral("Saved 76 MB"),
         QStringLiteral("this month +76 MB · removed 67 MB · media shrunk 9 MB"),
         QString(),
         {QStringLiteral("67 MB"), QStringLiteral("9 MB"), QStringLiteral("0 bytes")}},
        {"all of it in the Trash",
         67000000,
         9000000,
         76000000,
         QStringLiteral("Moved to Trash by Plenko"),
         QStringLiteral("Moved to Trash 76 MB"),
         QStringLiteral("this month +76 MB · removed 67 MB · media shrunk 9 MB"),
         emptied,
         {QStringLiteral("67 MB"), QStringLiteral("9 MB"), QStringLiteral("0 bytes")}},
        {"the removed files in the Trash",
         67000000,
         0,
         67000000,
         QStringLiteral("Saved by Plenko"),
         QStringLiteral("Saved 9 MB"),
         QStringLiteral("this month +9 MB · media shrunk 9 MB · 67 MB more in the Trash"),
         QStringLiteral("Also 67 MB in the Trash. ") + emptied,
         {QStringLiteral("0 bytes"), QStringLiteral("9 MB"), QStringLiteral("0 bytes")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SavingsSummary s = summary(67000000, 9000000, 0, 0);
        // The month is given the same sums as the whole, so both must have the held part taken off
        // alike.
        s.thisMonth.total = s.total;
        s.thisMonth.removed = s.removed;
        s.thisMonth.shrunkMedia = s.shrunkMedia;
        // With nothing held, inTrash stays as a new summary has it, which is the ordinary state
        // after emptying.
        if (c.heldRemoved + c.heldMedia > 0) {
            s.inTrash =
                SavingsSummary::InTrash{c.heldRemoved + c.heldMedia, c.heldRemoved, c.heldMedia, 0, 0};
            // The month's media share is what remains after the removed files: 76 - 67 = 9 MB in
            // the second case, 67 - 67 = 0 in the third. A new case needs heldThisMonth to be at
            // least heldRemoved.
            s.thisMonth.inTrash = SavingsSummary::InTrash{c.heldThisMonth, c.heldRemoved,
                                                          c.heldThisMonth - c.heldRemoved, 0, 0};
        }
        SavingsCardModel m;
        m.setSummary(s);
        EXPECT_TRUE(m.isShown());
        EXPECT_EQ(m.titleText(), c.title);
        EXPECT_EQ(m.compactTotal(), c.total);
        // Section -2 keeps the last two words, so "Moved to Trash 76 MB" becomes "76 MB": the
        // card's total is the compact one without its verb.
        EXPECT_EQ(m.totalText(), c.total.section(QLatin1Char(' '), -2));
        EXPECT_EQ(m.compactDetails(), c.details);
        EXPECT_EQ(m.trashNote(), c.note);
        QStringList sizes;
        for (const QVariant& chip : m.chipList())
            sizes.append(chip.toMap()[QStringLiteral("sizeText")].toString());
        EXPECT_EQ(sizes, c.chipSizes);
        // The help must carry the sentence about emptying exactly when there is a note, and the
        // note may have words before it.
        EXPECT_EQ(m.compactHelp().contains(emptied), !c.note.isEmpty()) << m.compactHelp().toStdString();
    }
}

}  // namespace

// A disk holding items in the Trash that did not answer: its items count as still there, and
// the note says which disk could not be asked.
TEST(SavingsCard, TheTrashOfADiskThatDoesNotAnswerIsNamed) {
    const QString emptied = QStringLiteral("Space only comes back once the Trash is emptied.");
    // One silent disk takes "does" and "its"; two are joined by "and" and take "do" and "their".
    const struct {
        QStringList silent;
        QString note;
    } cases[] = {
        {{}, emptied},
        {{QStringLiteral("SHARE")},
         emptied + QStringLiteral(" SHARE does not answer, so its Trash is counted as it was.")},
        {{QStringLiteral("A"), QStringLiteral("B")},
         emptied + QStringLiteral(" A and B do not answer, so their Trash is counted as it was.")},
    };
    for (const auto& c : cases) {
        SavingsSummary s = summary(4096, 0, 0, 0);
        // All 4096 bytes are held, so the note starts directly with the sentence about emptying,
        // without the "Also" of a partly emptied Trash.
        s.inTrash = SavingsSummary::InTrash{4096, 4096, 0, 0, 0};
        s.notAnswering = c.silent;
        SavingsCardModel m;
        m.setSummary(s);
        EXPECT_EQ(m.trashNote(), c.note) << c.silent.join(QLatin1Char(',')).toStdString();
    }
}
