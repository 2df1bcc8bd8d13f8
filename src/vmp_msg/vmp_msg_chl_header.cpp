/*
 * The channel header fill shared by the channel query handlers.
 */
#include "src/vmp_msg/vmp_msg_chl_header.h"

#include <cstring>

void VMP_FillChlHeader(VMP_CHL_HEADER_S *pstHeader, const VMP_RES_CODE_S *pstResCode, const char *pszName)
{
    if (pstHeader == nullptr)
        return;
    memset(pstHeader, 0, sizeof(*pstHeader));
    if (pstResCode != nullptr)
        pstHeader->stResCode = *pstResCode;
    if (pszName != nullptr)
        memcpy(pstHeader->szName, pszName, strnlen(pszName, sizeof(pstHeader->szName) - 1));
}
