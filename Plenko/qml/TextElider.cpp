/*
 * Shortens a text by measuring real layouts: middle() searches for the largest number of
 * characters to keep and has lineCount() wrap each attempt in the given font and width.
 */
#include "TextElider.h"

#include <QTextLayout>
#include <QTextOption>

int TextElider::lineCount(const QString& text, const QFont& font, qreal width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides where this line ends, so it must be set before the next createLine().
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

QString TextElider::middle(const QString& text, const QFont& font, qreal width, int maxLines) const {
    if (width < 1 || maxLines < 1 || lineCount(text, font, width) <= maxLines) return text;
    const QString ellipsis = QStringLiteral("\u2026");
    // An odd count favours the start: 5 kept characters are 3 from the head and 2 from the tail.
    const auto candidate = [&](qsizetype kept) {
        qsizetype tail = kept / 2;
        qsizetype head = kept - tail;
        // Never cut between the two halves of a surrogate pair.
        if (head > 0 && text[head - 1].isHighSurrogate()) --head;
        if (tail > 0 && text[text.size() - tail].isLowSurrogate()) --tail;
        return text.left(head) + ellipsis + text.right(tail);
    };
    // The largest number of kept characters whose candidate still fits.
    qsizetype lo = 0;
    // The whole text is already known not to fit.
    qsizetype hi = text.size() - 1;
    while (lo < hi) {
        // Rounding up keeps the search moving: with lo = 3 and hi = 4, rounding down would try 3
        // forever.
        const qsizetype mid = (lo + hi + 1) / 2;
        if (lineCount(candidate(mid), font, width) <= maxLines)
            lo = mid;
        else
            hi = mid - 1;
    }
    // If no attempt fits, lo is still 0 and the result is the ellipsis alone.
    return candidate(lo);
}
