// What a meaning rule would match, as the core counts it: how many files, their total size
// (bytes) and some of them. The answer of AppState::previewSemanticRule.
#pragma once

#include <QList>

#include "FileItem.h"

struct RulePreview {
    qint64 count = 0;
    qint64 bytes = 0;
    QList<FileItem> sample;
};
