#include "monitor/detection_catalogue.h"

#include "base/embedded_file.h"

// The catalogue document is linked in as it is stored in assets/, so the program
// carries the same bytes the tests read.
VQ_EMBED_FILE(vqCatalogue, VQ_CATALOGUE_FILE);

namespace monitor {

QByteArray builtInCatalogueText()
{
    return base::embeddedBytes(vqCatalogueBegin, vqCatalogueEnd);
}

}  // namespace monitor
