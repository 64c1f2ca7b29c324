#include "monitor/detection_catalogue.h"

// The catalogue document is linked in as it is stored in assets/, so the program
// carries the same bytes the tests read.
__asm__(".section .rodata\n"
        ".balign 16\n"
        ".globl vqCatalogueBegin\n"
        ".hidden vqCatalogueBegin\n"
        ".globl vqCatalogueEnd\n"
        ".hidden vqCatalogueEnd\n"
        "vqCatalogueBegin:\n"
        ".incbin \"" VQ_CATALOGUE_FILE "\"\n"
        "vqCatalogueEnd:\n"
        ".byte 0\n"
        ".previous\n");

extern "C" __attribute__((visibility("hidden"))) const char vqCatalogueBegin[];
extern "C" __attribute__((visibility("hidden"))) const char vqCatalogueEnd[];

namespace monitor {

QByteArray builtInCatalogueText()
{
    return QByteArray::fromRawData(vqCatalogueBegin, static_cast<qsizetype>(vqCatalogueEnd - vqCatalogueBegin));
}

}  // namespace monitor
