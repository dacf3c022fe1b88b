// The formats a folder is packed into: an archive request names one, the documents' settings
// keep the user's choice of it and the archive encoder writes it.
#pragma once

enum class ArchiveFormat { tarXz, sevenZip, tarZst };
