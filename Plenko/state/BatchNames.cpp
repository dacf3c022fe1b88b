/*
 * Builds each batch name from the clock, the form and four characters of a UUID, and remembers the
 * last name so that the next one differs.
 */
#include "BatchNames.h"

BatchNames::BatchNames(std::function<QDateTime()> clock, std::function<QUuid()> uuid)
    : m_clock(clock ? std::move(clock)
                    : std::function<QDateTime()>([] { return QDateTime::currentDateTimeUtc(); })),
      m_uuid(uuid ? std::move(uuid) : std::function<QUuid()>([] { return QUuid::createUuid(); })) {}

QString BatchNames::next(Form form) {
    const QString time = m_clock().toUTC().toString(Qt::ISODate);
    QString joint = QStringLiteral("-");
    if (form == Form::photos) joint = QStringLiteral("-photos-");
    if (form == Form::shrink) joint = QStringLiteral("-cmp-");
    if (form == Form::archive) joint = QStringLiteral("-arc-");
    QString name;
    // The time is read once, before the loop, so only the UUID characters change between tries.
    do {
        name = time + joint + m_uuid().toString(QUuid::WithoutBraces).left(4).toUpper();
    } while (name == m_last);
    m_last = name;
    return name;
}
