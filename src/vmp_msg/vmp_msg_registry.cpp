/*
 * The registry of every declared codec: constant data in the order of
 * vmp_msg_all.h.
 */
#include <cstring>

#include "src/vmp_msg/vmp_msg_all.h"
#include "src/vmp_msg/vmp_msg_def.h"

namespace {

// Gathers the descriptors of the message families into one constant table and gives access to it
// by index, by walk and by name. The table is built by the preprocessor from the families'
// registration lists, so a codec joins it through its list and needs no call at run time. Nothing
// here changes after compilation, so no set-up has to come before a look-up.
#define VMP_X_REG_ONE(Ctor) &Ctor##_stDesc,
// Pastes the family name onto VMP_MSGS_, so PTZ expands VMP_MSGS_PTZ and yields
// &VMP_CreatePtzCommandMsg_stDesc as its first entry.
#define VMP_X_REG_FAMILY(Fam) VMP_MSGS_##Fam(VMP_X_REG_ONE)

// constinit makes the compiler reject a table that would need run-time initialisation, so static
// constructors elsewhere can already read it. The order of the lists fixes each index.
constinit const VMP_MSG_DESC_S *const g_apstMsgDesc[] = {VMP_MSG_FAMILIES(VMP_X_REG_FAMILY)};

#undef VMP_X_REG_FAMILY
#undef VMP_X_REG_ONE

// Derived from the table's size, so it follows the lists when a codec is added or removed.
constexpr uint32_t kDescNum = sizeof(g_apstMsgDesc) / sizeof(g_apstMsgDesc[0]);

} // namespace

uint32_t VMP_GetMsgDescNum()
{
    return kDescNum;
}

// Valid indexes run from 0 to VMP_GetMsgDescNum() - 1; a larger one gives nullptr. The index is
// unsigned, so the single comparison covers the whole range.
const VMP_MSG_DESC_S *VMP_GetMsgDesc(uint32_t u32Index)
{
    return u32Index < kDescNum ? g_apstMsgDesc[u32Index] : nullptr;
}

// Visits the descriptors in registration order and hands pvArg to each call unchanged. A null
// callback makes this a no-op, and a callback cannot end the walk early through its result.
void VMP_ForEachMsgDesc(VMP_MSG_DESC_EACH_PF pfnEach, void *pvArg)
{
    if (pfnEach == nullptr)
        return;
    for (const VMP_MSG_DESC_S *pstDesc : g_apstMsgDesc)
        pfnEach(pstDesc, pvArg);
}

// Linear search by exact, case-sensitive name, such as "ptz_zoom". If two descriptors had the same
// name, the one registered first would be returned; a null or unknown name gives nullptr.
const VMP_MSG_DESC_S *VMP_FindMsgDesc(const char *pszName)
{
    // strcmp must not be given a null pointer, so this test has to come before the loop.
    if (pszName == nullptr)
        return nullptr;
    for (const VMP_MSG_DESC_S *pstDesc : g_apstMsgDesc)
        if (strcmp(pstDesc->pszName, pszName) == 0)
            return pstDesc;
    return nullptr;
}
