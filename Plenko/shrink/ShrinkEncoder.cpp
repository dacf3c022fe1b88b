/*
 * Fallbacks for encoders that do not override them: no file is accepted by name, the result keeps
 * the source's extension, and its description is that extension in capitals.
 */
#include "ShrinkEncoder.h"

bool ShrinkEncoder::handles(const QString&) const {
    return false;
}

QString ShrinkEncoder::outputExtension(const QString& source, const ShrinkOptions&) const {
    const qsizetype dot = source.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : source.mid(dot + 1);
}

QString ShrinkEncoder::describe(const QString& output, const ShrinkOptions&) const {
    const qsizetype dot = output.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : output.mid(dot + 1).toUpper();
}

std::optional<QString> ShrinkEncoder::note(const QString&, const QString&) const {
    return std::nullopt;
}
