/*
 * What face detection, intrusion and line crossing share: the list of
 * camera blocks under a read-write lock, the setting record kept while the
 * camera is asked, and the four handlers (query, set, put, set answer),
 * written once over a traits class per option.
 *
 * A traits class T gives the block and codec types, the plan type, the
 * linkage alarm type, the operation-log minor, the inner command and its
 * codec constructor, the log texts, and the functions that move values
 * between IEs and the block. Handlers run in the module's context; the
 * plan and linkage stores are called without holding the list's lock.
 */
#ifndef NVR_SMART_SMART_DETECT_H
#define NVR_SMART_SMART_DETECT_H

#include <cstring>
#include <list>
#include <mutex>
#include <shared_mutex>

#include "platform/bp/bp_mt.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_proc.h"
#include "src/smart/smart_common.h"
#include "src/vmp_msg/vmp_msg_smart.h"

/* Points of an area kept and forwarded (the IE's room). */
#define SMART_POINT_MAX VMP_SMART_POINT_MAX
/* Areas and configurations of an intrusion or line block. */
#define SMART_AREA_MAX VMP_SMART_AREA_MAX

/* The camera blocks of one option, one entry per channel, in the order
 * first seen; entries are never removed while the module runs. */
template <class B>
class SMART_CB_LIST {
public:
    /* A copy of the channel's block; false when the camera never pushed. */
    bool Get(const VMP_RES_CODE_S &stCode, B *pstOut) const
    {
        std::shared_lock<std::shared_mutex> lk(m_mtx);
        for (const Entry &st : m_lst)
            if (memcmp(&st.stResCode, &stCode, sizeof(stCode)) == 0) {
                *pstOut = st.stBlock;
                return true;
            }
        return false;
    }
    /* Replaces the channel's block or appends one. */
    void Put(const VMP_RES_CODE_S &stCode, const B &stBlock)
    {
        std::unique_lock<std::shared_mutex> lk(m_mtx);
        for (Entry &st : m_lst)
            if (memcmp(&st.stResCode, &stCode, sizeof(stCode)) == 0) {
                st.stBlock = stBlock;
                return;
            }
        m_lst.push_back(Entry{stCode, stBlock});
    }
    /* Replaces the block of a channel that has one; false otherwise. */
    bool Replace(const VMP_RES_CODE_S &stCode, const B &stBlock)
    {
        std::unique_lock<std::shared_mutex> lk(m_mtx);
        for (Entry &st : m_lst)
            if (memcmp(&st.stResCode, &stCode, sizeof(stCode)) == 0) {
                st.stBlock = stBlock;
                return true;
            }
        return false;
    }
    /* Replaces the block of the first channel whose channel id matches. */
    bool ReplaceByChlId(uint8_t u8ChlID, const B &stBlock)
    {
        std::unique_lock<std::shared_mutex> lk(m_mtx);
        for (Entry &st : m_lst)
            if (st.stResCode.u8ChlID == u8ChlID) {
                st.stBlock = stBlock;
                return true;
            }
        return false;
    }
    template <class F>
    void ForEach(F fn) const
    {
        std::shared_lock<std::shared_mutex> lk(m_mtx);
        for (const Entry &st : m_lst)
            fn(st.stResCode, st.stBlock);
    }
    void Clear()
    {
        std::unique_lock<std::shared_mutex> lk(m_mtx);
        m_lst.clear();
    }

private:
    struct Entry {
        VMP_RES_CODE_S stResCode;
        B stBlock;
    };
    mutable std::shared_mutex m_mtx;
    std::list<Entry> m_lst;
};

/* The setting record of one channel, kept in the proxy element until the
 * camera answers; the rule's arrays belong to the record. */
template <class B>
struct SMART_DETECT_REC_S {
    VMP_RES_CODE_S stResCode;
    B stBlock;
    CFG_PLAN_S stPlan;
    LINK_RULE_S stRule;
};

/* The handlers of an option over its traits. */
template <class T>
struct SMART_DETECT_OPT {
    using B = typename T::Block;
    using REC = SMART_DETECT_REC_S<B>;

    static inline SMART_CB_LIST<B> gstList;
    static inline uint32_t ghMod = 0;

    static uint32_t Init(uint32_t hMod)
    {
        ghMod = hMod;
        gstList.Clear();
        return BP_OK;
    }
    static void Exit() { gstList.Clear(); }
    static void Event(const BP_EVENT_S *pstEvent, const void *pvData)
    {
        if (pstEvent == nullptr || pvData == nullptr)
            SMART_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid parameter");
    }
    static uint32_t GetInfo(const VMP_RES_CODE_S *pstCode, void *pvOut)
    {
        if (pstCode == nullptr || pvOut == nullptr)
            return BP_E_PARAM;
        B stBlock{};
        if (!gstList.Get(*pstCode, &stBlock))
            return BP_E_GENERAL;
        T::CopyAreas(stBlock, pvOut);
        return BP_OK;
    }
    static void Print(uint32_t hMod)
    {
        BP_MtPrint(hMod, "/**********************************/");
        gstList.ForEach([hMod](const VMP_RES_CODE_S &stCode, const B &stBlock) {
            BP_MtPrint(hMod, "\r\n %-12s%-12u", "ChanId", stCode.u8ChlID);
            T::Print(hMod, stBlock);
        });
        BP_MtPrint(hMod, "\r\n/**********************************/\r\n");
    }

    static void ReleaseRec(void *pvRec) { CORE_LinkageDeInit(&static_cast<REC *>(pvRec)->stRule); }

    /* The record of the request's channel: the stored block, rule and plan
     * with every IE of the request laid over them. The rule's arrays are
     * made on every path; the caller releases them. */
    static uint32_t BuildRec(const typename T::SetMsg *pstMsg, REC *pstRec)
    {
        const VMP_RES_CODE_S &stCode = *pstMsg->stResCode.Body();
        const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
        (void)CORE_WriteOptLog(3, T::kOptMinor, &stCode, pstUser->szUserName, &pstUser->stUserAddr);
        pstRec->stResCode = stCode;
        if (stCode.u8DevType != CORE_DEV_TYPE_IPC) {
            SMART_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid resource code type[%u]", stCode.u8DevType);
            return BP_E_PARAM;
        }
        if (!gstList.Get(stCode, &pstRec->stBlock)) {
            SMART_LOG(BP_LOG_ERROR, BP_E_GENERAL, "%s", T::kTxtNoBlock);
            return BP_E_GENERAL;
        }
        uint32_t u32Ret = SMART_GetLinkageAction(&stCode, T::kAlarmType, &pstRec->stRule);
        if (u32Ret != 0)
            SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to get linkage rule");
        if (u32Ret == 0 && (u32Ret = SMART_GetGuardPlan(&stCode, T::kPlanType, &pstRec->stPlan)) != 0)
            SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to get guard plan");
        if (u32Ret != 0) {
            SMART_LOG(BP_LOG_ERROR, u32Ret, "%s", T::kTxtNoCfg);
            return u32Ret;
        }
        if (pstMsg->stEnabled.Body() != nullptr)
            pstRec->stBlock.u32Enable = pstMsg->stEnabled.Body()->u32Value;
        T::Overlay(*pstMsg, &pstRec->stBlock);
        if (pstMsg->stPlan.Body() != nullptr)
            memcpy(pstRec->stPlan.au32Section, pstMsg->stPlan.Body()->au32Section, sizeof(pstRec->stPlan.au32Section));
        if (pstMsg->stLinkage.Count() != 0) {
            u32Ret = SMART_Msg2LinkageRule(pstMsg->stLinkage.Ie(0), pstMsg->stLinkage.Count(), nullptr, 0,
                                           &pstRec->stRule);
            if (u32Ret != 0) {
                SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to set linkage[%u]", pstMsg->stLinkage.Count());
                return u32Ret;
            }
            /* The alarm type keys the stored rule: it stays the option's. */
            pstRec->stRule.u16AlarmType = T::kAlarmType;
        }
        pstRec->stPlan.u32Enable = pstRec->stBlock.u32Enable;
        return BP_OK;
    }

    /* Sends the inner request of the element's first record and parks the
     * element. */
    static uint32_t Proxy(SMART_VMP_PROXY_S *pstProxy)
    {
        uint32_t u32Num = 0;
        void **ppvRecs = SMART_Proxy_DupElem(pstProxy, &u32Num);
        if (ppvRecs == nullptr) {
            SMART_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to proxy dump");
            return BP_E_GENERAL;
        }
        const REC *pstRec = static_cast<const REC *>(ppvRecs[0]);
        VMP_OBJ_PTR<typename T::InnerMsg> pstInner(T::CreateInner(gpstSmartMod->stMod.u32ModId, nullptr, nullptr));
        if (pstInner == nullptr) {
            SMART_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create vmp msg");
            return BP_E_NOMEM;
        }
        T::PrepareInner(pstInner.get(), pstRec->stBlock);
        uint32_t u32Ret = VMP_Encode_Req(pstInner.get());
        if (u32Ret != 0) {
            SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode msg");
            if (pstInner->pstReqMsg != nullptr)
                BP_FreeMsgData(pstInner->pstReqMsg);
            return u32Ret;
        }
        *pstInner->stResCode.Body() = pstRec->stResCode;
        pstInner->stEnabled.Body()->u32Value = pstRec->stBlock.u32Enable;
        T::FillInner(pstInner.get(), pstRec->stBlock);
        VMP_SetReqMsgHead(T::kInnerCmd, gpstSmartMod->u32ReqCount, gpstSmartMod->stMod.u32ModId, 0,
                          gpstSmartMod->stMod.hModHandle, pstInner.get());
        u32Ret = SMART_Proxy_Commit(gpstSmartMod->pstDr, pstProxy, pstInner->pstReqMsg);
        if (u32Ret != 0)
            SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to proxy commit");
        BP_FreeMsgData(pstInner->pstReqMsg);
        return u32Ret;
    }

    /* Client set: answered when the camera has answered. */
    static uint32_t Set(VMP_MSG_OBJ_S *pstObj, void *)
    {
        SMART_LOG(BP_LOG_DETAIL, 0, "%s", T::kTxtSet);
        auto *pstMsg = VMP_As<typename T::SetMsg>(pstObj);
        const uint32_t hMod = gpstSmartMod->stMod.hModHandle;
        uint32_t u32Ret = 0;
        SMART_VMP_PROXY_S *pstProxy =
            SMART_OpenClientSet(pstMsg, pstMsg->stUserLog, "Failed to decode request msg", &u32Ret);
        if (pstProxy == nullptr)
            return u32Ret;
        pstProxy->pfnRecRelease = ReleaseRec;
        REC stRec{};
        u32Ret = BuildRec(pstMsg, &stRec);
        if (u32Ret != 0) {
            SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to set smart basic info");
            CORE_LinkageDeInit(&stRec.stRule);
        } else {
            SMART_Proxy_AddElem(pstProxy, &stRec, sizeof(stRec)); /* the copy owns the arrays now */
            if (SMART_Proxy_IsEmpty(pstProxy)) {
                CORE_LinkageDeInit(&stRec.stRule);
                u32Ret = BP_E_NOMEM;
            } else {
                u32Ret = Proxy(pstProxy);
            }
        }
        if (u32Ret == 0)
            return 0; /* answered with the camera's answer */
        SMART_Proxy_Free(pstProxy);
        return SMART_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }

    /* The camera side's answer to the set. */
    static uint32_t SetInner(VMP_MSG_OBJ_S *pstObj, void *)
    {
        SMART_LOG(BP_LOG_DETAIL, 0, "%s", T::kTxtSetInner);
        BP_MSG_HEAD_S *pstAnswer = pstObj->pstReqMsg;
        if (pstAnswer->u8Type == BP_MSG_TYPE_REQ) {
            /* Only answers to this module's own requests come here. */
            SMART_LOG(BP_LOG_ERROR, BP_E_UNEXPECTED, "Failed to recv msg(%u)", pstAnswer->u16Command);
            return BP_E_UNEXPECTED;
        }
        SMART_VMP_PROXY_S *pstProxy = SMART_Proxy_Retrieve(pstAnswer->u32SeqNum);
        if (pstProxy == nullptr) {
            SMART_LOG(BP_LOG_ERROR, CORE_ERR_DR_NOT_FOUND, "Failed to CORE_DR_Retrieve");
            return CORE_ERR_DR_NOT_FOUND;
        }
        uint32_t u32Num = 0;
        void **ppvRecs = SMART_Proxy_DupElem(pstProxy, &u32Num);
        uint32_t u32Status = 0;
        if (ppvRecs == nullptr) {
            SMART_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed in SMART_Proxy_DupElem");
            u32Status = BP_E_GENERAL;
        } else if (pstAnswer->u8Type == BP_MSG_TYPE_RSP_OK) {
            for (uint32_t i = 0; i < u32Num && u32Status == 0; i++) {
                const REC *pstRec = static_cast<const REC *>(ppvRecs[i]);
                if (!gstList.Replace(pstRec->stResCode, pstRec->stBlock)) {
                    SMART_LOG(BP_LOG_ERROR, BP_E_GENERAL, "%s", T::kTxtMod);
                    u32Status = BP_E_GENERAL;
                    break;
                }
                u32Status = SMART_SetGuardPlan(&pstRec->stResCode, T::kPlanType, pstRec->stPlan.u32Enable,
                                               pstRec->stPlan.au32Section);
                if (u32Status == 0)
                    u32Status = SMART_SetLinkageAction(&pstRec->stResCode, &pstRec->stRule);
                if (u32Status != 0)
                    SMART_LOG(BP_LOG_ERROR, u32Status, "%s", T::kTxtSave);
            }
        } else {
            /* A refusal without a status still fails. */
            u32Status = pstAnswer->u16Status != 0 ? pstAnswer->u16Status : static_cast<uint32_t>(BP_E_GENERAL);
        }
        (void)CORE_SendNoBobyRspByReqHeader(pstProxy->hMod, u32Status, pstProxy->pstRspMsg);
        SMART_Proxy_Free(pstProxy);
        return 0;
    }

    /* The camera side reports the camera's current parameters. */
    static uint32_t Put(VMP_MSG_OBJ_S *pstObj, void *)
    {
        SMART_LOG(BP_LOG_DETAIL, 0, "%s", T::kTxtPut);
        auto *pstMsg = VMP_As<typename T::PutMsg>(pstObj);
        const uint32_t hMod = gpstSmartMod->stMod.hModHandle;
        if (pstMsg->pstReqMsg->u8Type != BP_MSG_TYPE_REQ)
            return 0; /* an answer to nothing this module sent */
        uint32_t u32Ret = 0;
        if (!SMART_DecodeReq(hMod, pstMsg, &u32Ret))
            return u32Ret;
        const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
        B stBlock{};
        stBlock.u32Enable = pstMsg->stEnabled.Body()->u32Value;
        T::FromPut(*pstMsg, &stBlock);
        gstList.Put(stCode, stBlock);
        /* The recorder's plan enable follows the camera. */
        CFG_PLAN_S stPlan{};
        u32Ret = SMART_GetGuardPlan(&stCode, T::kPlanType, &stPlan);
        if (u32Ret == 0)
            u32Ret = SMART_SetGuardPlan(&stCode, T::kPlanType, stBlock.u32Enable, stPlan.au32Section);
        if (u32Ret != 0)
            SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to update plan[%u]", stCode.u8ChlID);
        return SMART_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }

    /* Client query. */
    static uint32_t Qry(VMP_MSG_OBJ_S *pstObj, void *)
    {
        SMART_LOG(BP_LOG_DETAIL, 0, "%s", T::kTxtQry);
        auto *pstMsg = VMP_As<typename T::QryMsg>(pstObj);
        const uint32_t hMod = gpstSmartMod->stMod.hModHandle;
        uint32_t u32Ret = 0;
        if (!SMART_DecodeReq(hMod, pstMsg, &u32Ret))
            return u32Ret;
        const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
        B stBlock{};
        LINK_RULE_S stRule{};
        CFG_PLAN_S stPlan{};
        if (!gstList.Get(stCode, &stBlock)) {
            SMART_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to qry ipc parameters");
            u32Ret = BP_E_GENERAL;
        } else {
            u32Ret = SMART_GetLinkageAction(&stCode, T::kAlarmType, &stRule);
            if (u32Ret == 0)
                u32Ret = SMART_GetGuardPlan(&stCode, T::kPlanType, &stPlan);
            if (u32Ret != 0)
                SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to qry NVR paramters");
        }
        if (u32Ret == 0)
            u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
        if (u32Ret == 0) {
            const uint32_t u32Groups = SMART_LinkGroupNum();
            T::PrepareQry(pstMsg, stBlock);
            pstMsg->stRspLinkage.SetCount(u32Groups);
            u32Ret = VMP_Encode_Rsp(pstMsg);
            if (u32Ret != 0) {
                SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode msg");
                u32Ret = SMART_E_ENCODE;
            } else {
                pstMsg->stRspEnabled.Body()->u32Value = stBlock.u32Enable;
                T::FillQry(pstMsg, stBlock);
                memcpy(pstMsg->stRspPlan.Body()->au32Section, stPlan.au32Section, sizeof(stPlan.au32Section));
                u32Ret = SMART_LinkageRule2Msg(&stRule, pstMsg->stRspLinkage.Ie(0), pstMsg->stRspLinkage.Count(),
                                               nullptr, 0);
            }
        }
        CORE_LinkageDeInit(&stRule);
        if (u32Ret == 0) {
            (void)SMART_SendRspMsg(hMod, pstMsg->pstRspMsg, 0);
        } else {
            SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to qry basic info");
            (void)SMART_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
        }
        if (pstMsg->pstRspMsg != nullptr) {
            BP_FreeMsgData(pstMsg->pstRspMsg);
            pstMsg->pstRspMsg = nullptr;
        }
        return u32Ret;
    }

    /* The option's slot with its named handlers (each one of the four
     * above). */
    static SMART_OPTION_S Option(VMP_PROC_PF pfnQry, VMP_PROC_PF pfnSet, VMP_PROC_PF pfnPut, VMP_PROC_PF pfnInner)
    {
        SMART_OPTION_S st{};
        st.pfnInit = Init;
        st.pfnExit = Exit;
        st.astRows[0] = CORE_CMD_ROW(T::kQryCmd, typename T::QryMsg, T::CreateQry, pfnQry);
        st.astRows[1] = CORE_CMD_ROW(T::kSetCmd, typename T::SetMsg, T::CreateSet, pfnSet);
        st.astRows[2] = CORE_CMD_ROW(T::kPutCmd, typename T::PutMsg, T::CreatePut, pfnPut);
        st.astRows[3] = CORE_CMD_ROW(T::kInnerCmd, typename T::InnerMsg, T::CreateInner, pfnInner);
        st.pfnEvent = Event;
        st.pfnPrint = Print;
        st.pfnGetInfo = GetInfo;
        return st;
    }
};

/* The camera block of intrusion (K = 3 values per area configuration) and
 * line crossing (K = 2). */
template <uint32_t K>
struct __attribute__((packed)) SMART_AREA_CB_S {
    uint32_t u32Enable;                              /* 0 */
    uint32_t u32AreaNum;                             /* 4 */
    VMP_SMART_DETECT_AREA_S astArea[SMART_AREA_MAX]; /* 8 */
    uint32_t u32ConfNum;                             /* 552 */
    uint32_t au32Conf[SMART_AREA_MAX][K];            /* 556 */
};
static_assert(sizeof(SMART_AREA_CB_S<3>) == 604);
static_assert(sizeof(SMART_AREA_CB_S<2>) == 588);

/* Traits of intrusion and line crossing over a class C that gives the
 * codec types, commands, numbers and texts, and Conf, the body of one area
 * configuration IE whose first K words are used. Requests and puts with
 * more than SMART_AREA_MAX areas or configurations keep the first ones. */
template <class C, uint32_t K>
struct SMART_AREA_TRAITS : C {
    using Block = SMART_AREA_CB_S<K>;

    static uint32_t Cap(uint32_t u32Num) { return u32Num < SMART_AREA_MAX ? u32Num : SMART_AREA_MAX; }
    /* n > 0 areas (m > 0 configurations) replace the count and the first
     * n (m); none keeps what the block has. */
    template <class M>
    static void Take(const M &stMsg, Block *pst)
    {
        const uint32_t u32Areas = Cap(stMsg.stDetectArea.Count());
        if (u32Areas != 0) {
            pst->u32AreaNum = u32Areas;
            for (uint32_t i = 0; i < u32Areas; i++)
                pst->astArea[i] = *stMsg.stDetectArea.At(i);
        }
        const uint32_t u32Confs = Cap(stMsg.stAreaConf.Count());
        if (u32Confs != 0) {
            pst->u32ConfNum = u32Confs;
            for (uint32_t i = 0; i < u32Confs; i++)
                memcpy(pst->au32Conf[i], stMsg.stAreaConf.At(i), sizeof(pst->au32Conf[i]));
        }
    }
    template <class AREAS, class CONFS>
    static void Prepare(AREAS *pstAreas, CONFS *pstConfs, const Block &st)
    {
        pstAreas->SetCount(Cap(st.u32AreaNum));
        pstConfs->SetCount(Cap(st.u32ConfNum));
    }
    template <class AREAS, class CONFS>
    static void Fill(const AREAS &stAreas, const CONFS &stConfs, const Block &st)
    {
        for (uint32_t i = 0; i < stAreas.Count() && i < SMART_AREA_MAX; i++)
            *stAreas.At(i) = st.astArea[i];
        for (uint32_t i = 0; i < stConfs.Count() && i < SMART_AREA_MAX; i++)
            memcpy(stConfs.At(i), st.au32Conf[i], sizeof(st.au32Conf[i]));
    }

    static void FromPut(const typename C::PutMsg &stMsg, Block *pst) { Take(stMsg, pst); }
    static void Overlay(const typename C::SetMsg &stMsg, Block *pst) { Take(stMsg, pst); }
    static void PrepareInner(typename C::InnerMsg *pstMsg, const Block &st)
    {
        Prepare(&pstMsg->stDetectArea, &pstMsg->stAreaConf, st);
    }
    static void FillInner(typename C::InnerMsg *pstMsg, const Block &st)
    {
        Fill(pstMsg->stDetectArea, pstMsg->stAreaConf, st);
    }
    static void PrepareQry(typename C::QryMsg *pstMsg, const Block &st)
    {
        Prepare(&pstMsg->stRspDetectArea, &pstMsg->stRspAreaConf, st);
    }
    static void FillQry(typename C::QryMsg *pstMsg, const Block &st)
    {
        Fill(pstMsg->stRspDetectArea, pstMsg->stRspAreaConf, st);
    }
    static void CopyAreas(const Block &st, void *pvOut)
    {
        memcpy(pvOut, &st.u32AreaNum, sizeof(st.u32AreaNum) + sizeof(st.astArea));
    }
    static void Print(uint32_t hMod, const Block &st)
    {
        BP_MtPrint(hMod, "\r\n %-12s%-12u", "IsEnable", st.u32Enable);
        BP_MtPrint(hMod, "\r\n %-12s%-12u", "DetectArea", st.u32AreaNum);
        for (uint32_t i = 0; i < Cap(st.u32AreaNum); i++) {
            BP_MtPrint(hMod, "%-12u%-12u", st.astArea[i].u32Enable, st.astArea[i].u32PointNum);
            for (uint32_t j = 0; j < st.astArea[i].u32PointNum && j < SMART_POINT_MAX; j++)
                BP_MtPrint(hMod, "%-12u%-12u", st.astArea[i].astPoint[j].u32X, st.astArea[i].astPoint[j].u32Y);
        }
        BP_MtPrint(hMod, "\r\n %-12s%-12u", "AreaConf", st.u32ConfNum);
        for (uint32_t i = 0; i < Cap(st.u32ConfNum); i++)
            for (uint32_t k = 0; k < K; k++)
                BP_MtPrint(hMod, "%-12u", st.au32Conf[i][k]);
    }
};

#endif
