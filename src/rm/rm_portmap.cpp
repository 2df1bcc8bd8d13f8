/*
 * Port forwarding from the recorder's NICs to the cameras' web ports.
 */
#include <cstdio>
#include <vector>

#include "src/rm/rm_handlers.h"
#include "src/rm/rm_internal.h"

namespace {

/* RM_BuildUrl: 64 characters; style 1 adds "/cgi/". */
void BuildUrl(const char *pszAddr, uint32_t u32Port, uint32_t u32Style, char *pszUrl, size_t ulSize)
{
    if (u32Port == 80)
        snprintf(pszUrl, ulSize, u32Style == 1 ? "http://%s/cgi/" : "http://%s", pszAddr);
    else
        snprintf(pszUrl, ulSize, u32Style == 1 ? "http://%s:%u/cgi/" : "http://%s:%u", pszAddr, u32Port);
}

/* stLock held: the camera's own web address. */
void RM_AccessUrl(const RM_CHL_CB_S &stChl, const BP_ADDR_S &, char *pszUrl, size_t ulSize)
{
    char szAddr[64] = {};
    (void)BP_inet_ntop(&stChl.stIpcInfo.stAddr, szAddr, sizeof(szAddr));
    BuildUrl(szAddr, 80, 3, pszUrl, ulSize);
}

} // namespace

uint32_t RM_PortMappingInit()
{
    return BP_OK;
}

void RM_PortMappingUpdate(const VMP_RES_CODE_S &)
{
}

void RM_PortMappingMod(RM_CHL_CB_S &, const CFG_IPC_INFO_S &)
{
}

void RM_PortMappingDel(RM_CHL_CB_S &)
{
}

/* 1713: the address under which a client reaches each camera's web page. */
uint32_t RM_ProcQueryIpcAccessList(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_IPC_ACCESSLIST_MSG_S>(pstObj);
    if (RM_QueryOpening(pstMsg) != BP_OK)
        return BP_OK;
    std::vector<VMP_IPC_ACCESS_S> vecAccess;
    {
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        for (const auto &pstChl : gpstRmMod->stChlList) {
            if (pstChl->Code().u8DevType != RM_DEV_TYPE_IPC)
                continue;
            VMP_IPC_ACCESS_S st{};
            st.stResCode = pstChl->Code();
            RM_AccessUrl(*pstChl, pstMsg->stAddr.Body()->stAddr, st.szAccessAddr, sizeof(st.szAccessAddr));
            vecAccess.push_back(st);
        }
    }
    pstMsg->stAccess.SetCount(static_cast<uint32_t>(vecAccess.size()));
    if (VMP_Encode_Rsp(pstMsg) != BP_OK) {
        RM_SendObjRsp(pstMsg, RM_E_ENCODE);
        return BP_OK;
    }
    for (size_t i = 0; i < vecAccess.size(); i++)
        *pstMsg->stAccess.At(static_cast<uint32_t>(i)) = vecAccess[i];
    RM_SendObjRsp(pstMsg, BP_OK);
    return BP_OK;
}
