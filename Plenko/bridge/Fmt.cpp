#include "Fmt.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>

#include <QDateTime>
#include <QLocale>
#include <QMutex>
#include <QTimeZone>
#include <cmath>
#include <memory>

namespace Fmt {
namespace {

QString fromIcu(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

icu::Locale icuLocale() {
    return icu::Locale(QLocale().name().toLatin1().constData());
}

// The relative-date formatter, made once for the locale of its first use. ICU documents
// its format calls as safe to share between threads.
const icu::RelativeDateTimeFormatter* relativeFormatter() {
    static const icu::RelativeDateTimeFormatter* fmt = []() -> const icu::RelativeDateTimeFormatter* {
        UErrorCode status = U_ZERO_ERROR;
        auto* f = new icu::RelativeDateTimeFormatter(icuLocale(), nullptr, UDAT_STYLE_SHORT,
                                                     UDISPCTX_CAPITALIZATION_NONE, status);
        if (U_FAILURE(status)) {
            delete f;
            return nullptr;
        }
        return f;
    }();
    return fmt;
}

// The medium-date, short-time formatter. ICU's date formats keep state while formatting,
// so calls go one at a time.
struct DateFormatter {
    QMutex lock;
    std::unique_ptr<icu::DateFormat> format;  // guarded by lock
};

DateFormatter& dateFormatter() {
    static DateFormatter* f = [] {
        auto* d = new DateFormatter;
        d->format.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium,
                                                                icu::DateFormat::kShort, icuLocale()));
        return d;
    }();
    return *f;
}

// The medium-date formatter without the time.
DateFormatter& dayFormatter() {
    static DateFormatter* f = [] {
        auto* d = new DateFormatter;
        d->format.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icuLocale()));
        return d;
    }();
    return *f;
}

QString formatWith(DateFormatter& f, double secondsSince1970) {
    QMutexLocker lock(&f.lock);
    if (!f.format) return QString();
    icu::UnicodeString out;
    f.format->format(UDate(secondsSince1970 * 1000.0), out);
    return fromIcu(out);
}

// The local time zone, looked up again when TZ changes and at most once a second otherwise
// (a new /etc/localtime): a date in the system's local time asks the C library, which reads
// the zone's file again at every conversion, and a caption walks the calendar with many.
QTimeZone localZone() {
    struct Cache {
        QMutex lock;
        bool known = false;  // guarded by lock, as are the fields below
        QByteArray tz;
        qint64 checked = 0;
        QTimeZone zone;
    };
    static Cache* cache = new Cache;
    const QByteArray tz = qgetenv("TZ");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QMutexLocker lock(&cache->lock);
    if (!cache->known || tz != cache->tz || now - cache->checked >= 1000 || now < cache->checked) {
        QTimeZone zone = QTimeZone::systemTimeZone();
        cache->zone = zone.isValid() ? std::move(zone) : QTimeZone::utc();
        cache->known = true;
        cache->tz = tz;
        cache->checked = now;
    }
    return cache->zone;
}

QDateTime localTime(double secondsSince1970, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(secondsSince1970 * 1000.0)), zone);
}

// The largest n with step(from, sign * n) on or before `to` (sign +1) or on or after it
// (sign -1), starting from the estimate `guess`.
template <class Step>
qint64 wholeSteps(const QDateTime& from, const QDateTime& to, int sign, qint64 guess, Step step) {
    auto fits = [&](qint64 n) { return sign > 0 ? step(from, n) <= to : step(from, -n) >= to; };
    qint64 n = qMax<qint64>(guess, 0);
    while (n > 0 && !fits(n)) --n;
    while (fits(n + 1)) ++n;
    return n;
}

}  // namespace

QString bytes(qint64 count) {
    const QLocale locale;
    const double magnitude = std::fabs(double(count));
    if (magnitude < 1000) {
        return locale.toString(count) + (magnitude == 1 ? QLatin1String(" byte") : QLatin1String(" bytes"));
    }
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
    int unit = 0;
    double v = magnitude;
    while (v >= 1000 && unit < 6) {
        v /= 1000;
        ++unit;
    }
    for (;;) {
        int decimals = unit == 1 ? 0 : unit == 2 ? 1 : 2;
        // Round half to even on the scaled value, then drop trailing zero digits.
        qint64 scaled = qint64(std::nearbyint(v * std::pow(10.0, decimals)));
        if (scaled >= qint64(1000 * std::pow(10.0, decimals)) && unit < 6) {
            v /= 1000;
            ++unit;
            continue;
        }
        while (decimals > 0 && scaled % 10 == 0) {
            scaled /= 10;
            --decimals;
        }
        const double shown = double(scaled) / std::pow(10.0, decimals) * (count < 0 ? -1 : 1);
        return locale.toString(shown, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
    }
}

QString relative(double t, double reference) {
    const QTimeZone zone = localZone();
    const QDateTime from = localTime(reference, zone);
    const QDateTime to = localTime(t, zone);
    const int sign = t < reference ? -1 : 1;

    // Calendar components from the reference towards the date, largest unit first, each as
    // many whole steps as fit; the first that is not zero names the phrase.
    QDateTime at = from;
    const qint64 years = wholeSteps(at, to, sign, qAbs(to.date().year() - at.date().year()),
                                    [](const QDateTime& d, qint64 n) { return d.addYears(int(n)); });
    at = at.addYears(int(sign * years));
    const qint64 months =
        wholeSteps(at, to, sign,
                   qAbs((to.date().year() - at.date().year()) * 12 + to.date().month() - at.date().month()),
                   [](const QDateTime& d, qint64 n) { return d.addMonths(int(n)); });
    at = at.addMonths(int(sign * months));
    const qint64 days = wholeSteps(at, to, sign, qAbs(at.date().daysTo(to.date())),
                                   [](const QDateTime& d, qint64 n) { return d.addDays(n); });
    at = at.addDays(sign * days);
    const qint64 seconds = qAbs(at.msecsTo(to)) / 1000;

    struct Part {
        qint64 value;
        URelativeDateTimeUnit unit;
    };
    const Part parts[] = {{years, UDAT_REL_UNIT_YEAR},          {months, UDAT_REL_UNIT_MONTH},
                          {days / 7, UDAT_REL_UNIT_WEEK},       {days % 7, UDAT_REL_UNIT_DAY},
                          {seconds / 3600, UDAT_REL_UNIT_HOUR}, {seconds % 3600 / 60, UDAT_REL_UNIT_MINUTE},
                          {seconds % 60, UDAT_REL_UNIT_SECOND}};
    Part chosen{0, UDAT_REL_UNIT_SECOND};
    for (const Part& p : parts) {
        if (p.value != 0) {
            chosen = p;
            break;
        }
    }

    const icu::RelativeDateTimeFormatter* fmt = relativeFormatter();
    if (!fmt) return QString();
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out;
    fmt->formatNumeric(double(sign * chosen.value), chosen.unit, out, status);
    return U_FAILURE(status) ? QString() : fromIcu(out);
}

QString ago(std::optional<double> t) {
    // `!(x > 0)` also catches not-a-number. Times past the last calendar day a date can
    // hold (infinity included) have no phrase either: the calendar walk would never end.
    constexpr double LAST_DAY = 253402300799.0;  // 9999-12-31 23:59:59 UTC
    if (!t || !(*t > 0) || !(*t <= LAST_DAY)) return QStringLiteral("\u2014");
    return relative(*t, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
}

QString count(qint64 n, const QString& noun, const std::optional<QString>& plural) {
    const QString word = n == 1 ? noun : plural.value_or(noun + QLatin1Char('s'));
    return QLocale().toString(n) + QLatin1Char(' ') + word;
}

QString copiesKept(qint64 copies, qint64 bytes, Place place) {
    const bool one = copies == 1;
    const QString text = (one ? QStringLiteral("The copy takes ") : QStringLiteral("The copies take ")) +
                         Fmt::bytes(bytes) +
                         (one ? QStringLiteral(", original kept") : QStringLiteral(", originals kept"));
    return place == Place::start ? text : QLatin1Char('t') + text.mid(1);
}

QString sizeFloor(qint64 bytes) {
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double v = bytes < 0 ? 0.0 : double(bytes);
    int unit = 0;
    if (bytes >= 1000) {
        for (int i = 0; i < 4; ++i) {
            v /= 1000;
            ++unit;
            if (v < 1000) break;
        }
    }
    return QString::number(qint64(std::floor(v))) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString dateF(double secondsSince1970) {
    return formatWith(dateFormatter(), secondsSince1970);
}

QString day(double secondsSince1970) {
    return formatWith(dayFormatter(), secondsSince1970);
}

}  // namespace Fmt
