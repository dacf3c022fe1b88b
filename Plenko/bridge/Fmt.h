// The shared ways of writing sizes, counts and dates, so that every page, sheet, job and
// runner says them alike. Numbers and dates follow the user's locale (QLocale's default);
// units and relative phrases follow the platform's English for the United States where the
// locale has no wording of its own. Every function may run on any thread.
#pragma once

#include <QString>
#include <optional>

namespace Fmt {

// A byte count in decimal units (1 KB = 1000 bytes), as file sizes are written: "0 bytes",
// "1 byte", "999 bytes", "2 KB", "1.2 MB", "1.23 GB". Fraction digits: none for bytes and KB,
// one for MB, two from GB on, without trailing zeros.
QString bytes(qint64 count);

// "—" for none, 0, a negative time or not-a-number; otherwise the short relative phrase for
// `t` (seconds since 1970) seen from now: "2 days ago", "in 2 days", "1 min. ago".
QString ago(std::optional<double> t);

// The short relative phrase for `t` seen from `reference` (both seconds since 1970), in the
// largest calendar unit that is at least one: years, months, weeks, days, hours, minutes,
// then seconds.
QString relative(double t, double reference);

// `n` in the locale's integer format, a space, and `noun` when n is exactly 1, else `plural`
// when given, else `noun` + "s": "1 file", "0 items", "1,500 files", "2 copies".
QString count(qint64 n, const QString& noun, const std::optional<QString>& plural = std::nullopt);

// Where a copies text stands: at the start of a sentence (a capital letter) or inside one.
enum class Place { start, inside };

// Shrunk copies saved beside their originals, which free nothing, as the Shrink pages' footer,
// the run's job line and toast, and History say them: "The copies take 2.7 MB, originals
// kept"; for one copy "The copy takes 1 MB, original kept"; `inside` starts with "the".
QString copiesKept(qint64 copies, qint64 bytes, Place place = Place::start);

// A size cut down to a whole number of units for tiles too small for decimals: "0 bytes",
// "999 bytes", "1 KB", "1 MB", "5000 TB". Plain digits, negative sizes as 0, never singular.
QString sizeFloor(qint64 bytes);

// A date and time (seconds since 1970) in the locale's medium date and short time, in the
// local time zone.
QString dateF(double secondsSince1970);

// The same date in the locale's medium date style, without the time ("Dec 15, 2026").
QString day(double secondsSince1970);

}  // namespace Fmt
