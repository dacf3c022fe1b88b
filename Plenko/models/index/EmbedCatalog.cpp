/*
 * Keeps the fixed table of model variants and finds entries in it by id; EmbedRunner takes the
 * first entry as its default, so the order of the table matters.
 */
#include "EmbedCatalog.h"

namespace EmbedCatalog {

const std::vector<EmbedVariant>& all() {
    // Built on the first call and kept until the program ends, so callers may hold the returned
    // reference.
    static const std::vector<EmbedVariant> list = {
        {QStringLiteral("8bit"),
         QStringLiteral("mlx-community/embeddinggemma-2-8bit"),
         QStringLiteral("Balanced (recommended)"),
         QStringLiteral("8-bit weights. Practically the same results as the full model at half the size."),
         {{QStringLiteral("text"), 288115800},
          {QStringLiteral("vision"), 335543264},
          {QStringLiteral("audio"), 610490000}}},
        {QStringLiteral("6bit"),
         QStringLiteral("mlx-community/embeddinggemma-2-6bit"),
         QStringLiteral("Smaller"),
         QStringLiteral("6-bit text weights. A little less precise, smallest download."),
         {{QStringLiteral("text"), 220280000},
          {QStringLiteral("vision"), 335520000},
          {QStringLiteral("audio"), 610290000}}},
        {QStringLiteral("bf16"),
         QStringLiteral("mlx-community/embeddinggemma-2-bf16"),
         QStringLiteral("Reference"),
         QStringLiteral("Full-precision weights. Largest and slowest, for comparing results."),
         {{QStringLiteral("text"), 542010000},
          {QStringLiteral("vision"), 335520000},
          {QStringLiteral("audio"), 611220000}}},
    };
    return list;
}

std::optional<EmbedVariant> variant(const QString& id) {
    // Ids are compared exactly, case included: "6bit" finds the second entry, "6BIT" finds none.
    // The caller gets a copy of the entry.
    for (const EmbedVariant& v : all())
        if (v.id == id) return v;
    return std::nullopt;
}

}  // namespace EmbedCatalog
