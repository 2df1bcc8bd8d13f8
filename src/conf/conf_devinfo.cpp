/*
 * Device information (600, 601), hardware abilities (765), the alarm-input
 * status of one block (760), driver capabilities (642) and the pre-login
 * query (6); the software ability record built at start-up.
 */
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "platform/bp/bp_sys.h"
#include "platform/bp/bp_version.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_devinfo.h"
#include "platform/sys/sys_path.h"
#include "src/conf/conf_ability.h"
#include "src/conf/conf_boolean.h"
#include "src/conf/conf_devinfo.h"
#include "src/conf/conf_handlers.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_net.h"
#include "src/frame/core_sysval.h"
#include "src/frame/core_text.h"
#include "src/frame/user_func.h"
#include "src/vmp_msg/vmp_msg_all.h"

// Written by __CONF_InitAbility and read by the pre-login query. That query takes its entry counts
// and its values from here in two separate passes, so the lists must not change size in between.
CONF_SOFT_ABILITY_S gstSoftAbilityEnum;

namespace {

// Reads four bytes in the machine's own byte order. memcpy is used because an offset into the byte
// record need not be aligned for a uint32_t. There is no bounds check: u32Off + 4 must lie within
// the record, which CONF_ReadCustomMade sizes in full.
uint32_t Word(const std::vector<uint8_t> &vecRec, uint32_t u32Off)
{
    uint32_t u32 = 0;
    memcpy(&u32, vecRec.data() + u32Off, sizeof(u32));
    return u32;
}

/* A text field of the record, cut to u32Max characters and NUL-padded. */
void Text(const std::vector<uint8_t> &vecRec, uint32_t u32Off, uint32_t u32Max, char *pszDst, size_t ulDstSize)
{
    CONF_CopyText(pszDst, ulDstSize, reinterpret_cast<const char *>(vecRec.data() + u32Off), u32Max);
}

/* A name cut to its field (at most 63 bytes) on a character boundary. */
void CopyName64(char (&szDst)[64], const char *pszSrc, size_t ulSrcMax)
{
    // Zero-filled and given at most 63 bytes, so the last byte stays NUL even when the source has
    // none. The copy does not stop at a NUL, so ulSrcMax must be no more than the real size of the
    // source.
    char acTmp[64] = {};
    memcpy(acTmp, pszSrc, ulSrcMax < 63 ? ulSrcMax : 63);
    // Cutting at 63 bytes can split a character: 63 bytes of two-byte characters end with half of
    // one. Truncation works in the temporary buffer, and the destination then gets the finished 64
    // bytes.
    CORE_TruncateUTF8(static_cast<uint32_t>(strnlen(acTmp, 63)), acTmp);
    memcpy(szDst, acTmp, sizeof(szDst));
}

// On failure *pu32Lang keeps its previous value, so callers have to check the result before using
// it.
uint32_t ReadLang(uint32_t *pu32Lang)
{
    CFG_DEV_LANG_S stLang{};
    const uint32_t u32Ret = Cfg_Get(CFG_DEV_LANG_CMD, &stLang);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to get device current lang.", u32Ret);
        return u32Ret;
    }
    *pu32Lang = stLang.u8LangId;
    return BP_OK;
}

// lstat does not follow a symbolic link, so a link at this path fails S_ISREG and counts as no
// package, as does a directory or a missing file.
bool PackageExists()
{
    struct stat st {};
    return lstat(SYS_Path(CONF_LANG_PACKAGE).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/* Customisation text B, serial number and software version (IE 513). */
uint32_t __CONF_Devmgr_QueryFirmwareInfo(VMP_DEV_VERSION_S *pstVer)
{
    // Fills the version IE from three sources: the custom record, the driver and the software
    // version. It stops at the first failure, which can leave some fields of pstVer set, so the
    // result is meant to be used only after BP_OK.
    std::vector<uint8_t> vecRec;
    uint32_t u32Ret = CONF_ReadCustomMade(&vecRec);
    if (u32Ret != 0)
        return u32Ret;
    Text(vecRec, CONF_CUSTOM_TEXT_B_OFF, 31, pstVer->szModel, sizeof(pstVer->szModel));
    DRV_SYS_BASIC_INFO_S stBasic{};
    u32Ret = DRV_SysCtl(DRV_SYS_GET_BASIC_INFO, &stBasic, sizeof(stBasic));
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get dev SN. ret is %d", static_cast<int>(u32Ret));
        return u32Ret;
    }
    // The limits of 62 here and 31 above count characters taken from the source, while the size
    // argument is that of the destination field.
    CONF_CopyText(pstVer->szSerialNo, sizeof(pstVer->szSerialNo), stBasic.szSerialNo, 62);
    BP_SW_VERSION_S stSw{};
    u32Ret = BP_GetSwVersion(&stSw);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get software version. ret is%d", static_cast<int>(u32Ret));
        return u32Ret;
    }
    CONF_CopyText(pstVer->szSoftVersion, sizeof(pstVer->szSoftVersion), stSw.szVersion, 62);
    return BP_OK;
}

/* The build date "Y-M-D" of the version block; false unless three numbers. */
bool ReleaseDate(const BP_SW_VERSION_S &stSw, VMP_DEV_RELEASE_DATE_S *pstDate)
{
    // One byte longer than the field and zeroed, so that sscanf finds a NUL even if the build date
    // fills its field completely.
    char szDate[sizeof(stSw.szBuildDate) + 1] = {};
    memcpy(szDate, stSw.szBuildDate, sizeof(stSw.szBuildDate));
    unsigned u32Y = 0, u32M = 0, u32D = 0;
    // Three numbers are required: "2020-1-15" gives 2020, 1 and 15, while "2020-1" yields two and
    // returns false with pstDate untouched. The ranges of month and day are not checked.
    if (sscanf(szDate, "%u-%u-%u", &u32Y, &u32M, &u32D) != 3)
        return false;
    *pstDate = VMP_DEV_RELEASE_DATE_S{u32Y, u32M, u32D, {}};
    return true;
}

} // namespace

/* ---- Start-up ---- */

uint32_t CONF_ReadCustomMade(std::vector<uint8_t> *pvecRec)
{
    // The vector gets its full length before the read and keeps it even if the read fails. Offsets
    // used by Word, Text and the pre-login code count on that length.
    pvecRec->assign(CONF_CUSTOM_MADE_LEN, 0);
    const uint32_t u32Ret = Cfg_GetLen(CFG_CUSTOM_MADE_CMD, pvecRec->data(), CONF_CUSTOM_MADE_LEN);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to get custom made info.", u32Ret);
    return u32Ret;
}

// Fills gstSoftAbilityEnum from the stored language and the custom record, so it has to run before
// the pre-login query is served. Both reads come first: if either fails, the global is left as it
// was and the error is returned.
uint32_t __CONF_InitAbility()
{
    uint32_t u32Lang = 0;
    uint32_t u32Ret = ReadLang(&u32Lang);
    if (u32Ret != 0)
        return u32Ret;
    std::vector<uint8_t> vecRec;
    u32Ret = CONF_ReadCustomMade(&vecRec);
    if (u32Ret != 0)
        return u32Ret;
    CONF_SOFT_ABILITY_S &st = gstSoftAbilityEnum;
    const uint32_t u32Kind = Word(vecRec, CONF_CUSTOM_KIND_OFF);
    // Kind 0 gives flag 1 and kind 1 gives flag 0. The test for less than 2 is needed because the
    // subtraction is unsigned: kind 2 would wrap to 0xFFFFFFFF instead of giving 0.
    st.u32Flag = u32Kind < 2 ? 1 - u32Kind : 0;
    // assign leaves exactly one word in each list, so a second call replaces the contents and does
    // not append. It also guarantees the element that is changed further down.
    st.avecList[0].assign(1, Word(vecRec, CONF_CUSTOM_WORD1_OFF));
    st.avecList[1].assign(1, Word(vecRec, CONF_CUSTOM_WORD2_OFF));
    st.avecList[2].assign(1, Word(vecRec, CONF_CUSTOM_WORD3_OFF));
    // The pre-login answer sends words 0, 3 and 4 of these as its software version; words 1 and 2
    // do not go into it.
    const uint32_t au32Words[5] = {9791, 8351, 0, 0x1a01a1b, 0};
    memcpy(st.au32Word, au32Words, sizeof(au32Words));
    if (!PackageExists())
        return BP_OK;
    // Marks in bit 31 that a package file is present, keeping the bits from the record: 0x00000005
    // becomes 0x80000005. It must follow the assign above, which would wipe the mark.
    st.avecList[0][0] |= 0x80000000u;
    // The package is loaded only when the custom language is the selected one. With another
    // language its presence is merely flagged.
    if (u32Lang != CONF_LANG_CUSTOM)
        return BP_OK;
    /* A client's upload must not keep the recorder from starting: a bad
     * package costs the custom language only. */
    u32Ret = __CONF_InitCustomLang();
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_SEVERE, u32Ret, "Failed __CONF_InitCustomLang, u32Ret = %u", u32Ret);
    return BP_OK;
}

/* ---- Handlers ---- */

uint32_t CONF_Devmgr_QueryDevProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    // Collects the basic record, the firmware texts and the build date before encoding, because
    // the presence of the date IE depends on the data. Once the response exists, failures are sent
    // with it.
    auto *pstMsg = VMP_As<VMP_DEVMGR_QRY_MSG_S>(pstObj);
    uint32_t u32Ret = CONF_QueryOpening(pstMsg);
    if (u32Ret != 0)
        return u32Ret;
    u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to createRspMsg .err is %d", static_cast<int>(u32Ret));
        return u32Ret;
    }
    CFG_DEV_BASIC_S stBasic{};
    VMP_DEV_VERSION_S stVer{};
    BP_SW_VERSION_S stSw{};
    VMP_DEV_RELEASE_DATE_S stDate{};
    // The chain stops at the first failed read. BP_GetSwVersion is called again here although the
    // firmware helper has used it, since that helper hands back the version text but not the build
    // date.
    if ((u32Ret = Cfg_Get(CFG_DEV_BASIC_CMD, &stBasic)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to query basic dev info.err is %d", static_cast<int>(u32Ret));
    } else if (__CONF_Devmgr_QueryFirmwareInfo(&stVer) != 0) {
        u32Ret = CONF_E_CFG_GET;
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to query firmware info.err is %d", static_cast<int>(u32Ret));
    } else if (BP_GetSwVersion(&stSw) != 0) {
        u32Ret = CONF_E_CFG_GET;
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to query version info.");
    }
    if (u32Ret == 0) {
        // Decided before the encode, so a date that cannot be parsed is left out of the response
        // and does not fail the query.
        pstMsg->stReleaseDate.u32Present = ReleaseDate(stSw, &stDate) ? 1 : 0;
        if (VMP_Encode_Rsp(pstMsg) != 0) {
            u32Ret = CONF_E_ENCODE;
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode_rsp .err is %d", static_cast<int>(u32Ret));
        }
    }
    if (u32Ret == 0) {
        VMP_DEV_BASIC_S *pstIe = pstMsg->stBasic.Body();
        CopyName64(pstIe->szDevName, stBasic.szDevName, sizeof(stBasic.szDevName));
        pstIe->u8DevNo = stBasic.u8Setting;
        *pstMsg->stVersion.Body() = stVer;
        // The body is null when the date was left out, hence this test before the copy.
        if (pstMsg->stReleaseDate.Body() != nullptr)
            *pstMsg->stReleaseDate.Body() = stDate;
    }
    CONF_SendObjRsp(pstMsg, u32Ret, true);
    return u32Ret;
}

// Changes the device name and number and leaves the rest of the stored record alone. To do so it
// reads the record, alters two fields and writes it back.
uint32_t CONF_Devmgr_SetDevProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_DEVMGR_SET_MSG_S>(pstObj);
    static constexpr CONF_OPENING_LOG_S kLog{
        [](uint32_t u32Err, uint16_t) {
            CONF_LOG(BP_LOG_ERROR, u32Err, "Failed to decode_req . err is %d", static_cast<int>(u32Err));
        },
        [](uint32_t u32Err) {
            CONF_LOG(BP_LOG_ERROR, u32Err, "Failed to CheckAuth. err is %d", static_cast<int>(u32Err));
        }};
    uint32_t u32Ret = CONF_SetOpening(pstMsg, CONF_E_DECODE, 500, kLog);
    if (u32Ret != 0)
        return u32Ret;
    CFG_DEV_BASIC_S stBasic{};
    // Reading first is what preserves the other fields; writing a fresh record would reset them to
    // 0. The log shows the store's own code, while the client gets CONF_E_CFG_GET.
    if ((u32Ret = Cfg_Get(CFG_DEV_BASIC_CMD, &stBasic)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_get.err is %d", static_cast<int>(u32Ret));
        u32Ret = CONF_E_CFG_GET;
    } else {
        // Copies the full size of the stored name field, so the name in the IE must be at least
        // that large.
        memcpy(stBasic.szDevName, pstMsg->stBasic.Body()->szDevName, sizeof(stBasic.szDevName));
        stBasic.u8Setting = pstMsg->stBasic.Body()->u8DevNo;
        if ((u32Ret = Cfg_Set(CFG_DEV_BASIC_CMD, &stBasic)) != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_set.err is %d", static_cast<int>(u32Ret));
            u32Ret = CONF_E_CFG_SET;
        }
    }
    return CONF_SendCommRsp(gpstConfMod->stMod.hModHandle, pstMsg->pstReqMsg, u32Ret);
}

uint32_t CONF_Devmgr_QueryAbilityProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_DEV_ABILITY_MSG_S>(pstObj);
    uint32_t u32Ret = CONF_QueryOpening(pstMsg);
    if (u32Ret != 0)
        return u32Ret;
    u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rsp");
        return u32Ret;
    }
    if (VMP_Encode_Rsp(pstMsg) != 0) {
        u32Ret = CONF_E_ENCODE;
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode");
    } else {
        VMP_DEV_ABILITY_S *pstIe = pstMsg->stAbility.Body();
        // Cleared first, so what CONF_Devmgr_GetDevAbility does not set is sent as 0.
        memset(pstIe, 0, sizeof(*pstIe));
        // The IE is filled through a pointer to another type, so VMP_DEV_ABILITY_S and
        // CONF_DEV_ABILITY_S must agree in size and field order.
        CONF_Devmgr_GetDevAbility(reinterpret_cast<CONF_DEV_ABILITY_S *>(pstIe));
    }
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

// Lists the alarm inputs of the block named in the request. Until the response has been created,
// failures are answered with the common response; after that, with the response object.
uint32_t CONF_ProcQueryDevStatusReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_DEV_STATUS_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, CONF_E_DECODE, "Failed to decode request msg[%u]", pstMsg->pstReqMsg->u16Command);
        return CONF_SendCommRsp(gpstConfMod->stMod.hModHandle, pstMsg->pstReqMsg, CONF_E_DECODE);
    }
    std::vector<CONF_BOOLEAN_ELEM_S> vecList;
    // Runs before the response is laid out because the length of the list decides the number of
    // entries. The block is picked by u8MappingChlIndex of the request's resource code.
    Conf_Boolean_GetAlarmBooleanListInBlock(1, pstMsg->stResCode.Body()->u8MappingChlIndex, &vecList);
    u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response message.");
        return CONF_SendCommRsp(gpstConfMod->stMod.hModHandle, pstMsg->pstReqMsg, u32Ret);
    }
    // An empty list gives a count of 0; the loop below then does nothing and the answer is still a
    // success.
    pstMsg->stEntries.SetCount(static_cast<uint32_t>(vecList.size()));
    if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response message.");
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    memset(pstMsg->stResult.Body(), 0, sizeof(VMP_DEV_STATUS_RESULT_S));
    // Entry i is taken from vecList[i]. This holds because the count was set from the size of the
    // same list.
    for (uint32_t i = 0; i < pstMsg->stEntries.Count(); i++) {
        VMP_DEV_STATUS_ENTRY_S *pstIe = pstMsg->stEntries.At(i);
        const CONF_BOOLEAN_ELEM_S &stE = vecList[i];
        pstIe->stResCode = stE.stResCode;
        memcpy(pstIe->szName, stE.szName, sizeof(pstIe->szName));
        // The copy above moves a fixed number of bytes and may bring no terminator, so the last
        // byte is forced to NUL at the cost of one character.
        pstIe->szName[sizeof(pstIe->szName) - 1] = '\0';
        pstIe->u8AlarmType = stE.u8RunMode;
        pstIe->u8Enabled = stE.u8Enable;
    }
    CONF_SendObjRsp(pstMsg, 0);
    return 0;
}

// Asks the driver about three capabilities, but only once decoding and encoding have succeeded.
uint32_t CONF_ProcDrvSupportCapSetQry(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_DRV_SUPPORT_CAP_SET_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to creat rsp msg.", u32Ret);
        return u32Ret;
    }
    if (VMP_Decode_Req(pstMsg) != 0) {
        u32Ret = CONF_E_DECODE;
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Decode req failed.", u32Ret);
    } else if (VMP_Encode_Rsp(pstMsg) != 0) {
        u32Ret = CONF_E_ENCODE;
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]VMP_Encode_Rsp failed.", u32Ret);
    } else {
        VMP_DRV_CAP_SET_S *pstIe = pstMsg->stCapSet.Body();
        memset(pstIe, 0, sizeof(*pstIe));
        // Only a driver answer of exactly 1 counts as supported, so another return, such as an
        // error number, is sent as 0.
        pstIe->u8VodStrmSnap = DRV_DevSupportVodStrmSnap() == 1 ? 1 : 0;
        pstIe->u8Redundancy = DRV_DevSupportRedundarncy() == 1 ? 1 : 0;
        pstIe->u8Screenshot = DRV_DevSupportScreenshot() == 1 ? 1 : 0;
    }
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

namespace {

/* What the pre-login answer needs from the store and the driver. */
struct BEFORE_LOGIN_S {
    // The members are filled in this order by __CONF_GetAbilityAndDefaultInfo, and later ones are
    // left unread if an earlier read fails.
    uint32_t u32Lang = 0;
    std::vector<uint8_t> vecCustom;
    DRV_DEV_MANU_INFO_S stManu{};
};

// Each read is skipped once one has failed. Any failure ends in the summary line below, in
// addition to the message of the step itself, and the driver's code is replaced by BP_E_FAILED.
uint32_t __CONF_GetAbilityAndDefaultInfo(BEFORE_LOGIN_S *pst)
{
    uint32_t u32Ret = ReadLang(&pst->u32Lang);
    if (u32Ret == 0)
        u32Ret = CONF_ReadCustomMade(&pst->vecCustom);
    if (u32Ret == 0 && DRV_GET_DEV_GetDevManuInfo(&pst->stManu) != 0) {
        u32Ret = BP_E_FAILED;
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to query manuinfo");
    }
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to get ability and default.", static_cast<unsigned long>(u32Ret));
    return u32Ret;
}

// ulMax limits what is taken from the source, while the size of the IE field limits what is
// written. Sources without a terminator therefore need ulMax to be their true size.
void FillText32(VMP_TEXT32_S *pstIe, const char *pszSrc, size_t ulMax)
{
    CONF_CopyText(pstIe->szText, sizeof(pstIe->szText), pszSrc, ulMax);
}

void FillWords(VMP_IE_RUN<VMP_U32_S> &stRun, const std::vector<uint32_t> &vecWords)
{
    // Both limits are checked, so a run and a list of different lengths are copied up to the
    // shorter one.
    for (uint32_t i = 0; i < stRun.Count() && i < vecWords.size(); i++)
        stRun.At(i)->u32Value = vecWords[i];
}

// Runs after the encode, since it writes into the response bodies. Optional IEs are tested for
// null; the others are written directly, so the handler must have marked them present. Failed
// reads of the core abilities or the work mode are logged here and do not fail the query.
void __CONF_FillQryBeforeLoginIE(VMP_QUERY_DEV_BEFORELOGIN_INFO_MSG_S *pstMsg, const BEFORE_LOGIN_S &st,
                                 uint32_t u32Raid)
{
    const CONF_SOFT_ABILITY_S &stAb = gstSoftAbilityEnum;
    pstMsg->stLang.Body()->u32LangId = st.u32Lang;
    FillText32(pstMsg->stModel.Body(),
               reinterpret_cast<const char *>(st.vecCustom.data() + CONF_CUSTOM_TEXT_B_OFF), 31);
    FillText32(pstMsg->stManuInfo1.Body(), st.stManu.szText1, sizeof(st.stManu.szText1));
    FillText32(pstMsg->stManuInfo2.Body(), st.stManu.szText2, sizeof(st.stManu.szText2));
    FillText32(pstMsg->stManuInfo3.Body(), st.stManu.szText3, sizeof(st.stManu.szText3));
    FillWords(pstMsg->stSoftAbility, stAb.avecList[0]);
    FillWords(pstMsg->stSoftAbility2, stAb.avecList[1]);
    FillWords(pstMsg->stSoftAbility3, stAb.avecList[2]);
    if (pstMsg->stCustomText.Body() != nullptr)
        FillText32(pstMsg->stCustomText.Body(),
                   reinterpret_cast<const char *>(st.vecCustom.data() + CONF_CUSTOM_TEXT_A_OFF), 32);
    // The handler includes this IE only when u32Flag is 1, so the value sent is 1 and a flag of 0
    // shows as a missing IE.
    if (pstMsg->stEnabled.Body() != nullptr)
        pstMsg->stEnabled.Body()->u32Value = stAb.u32Flag;
    *pstMsg->stSoftVersion.Body() = VMP_SOFT_VERSION_INFO_S{{stAb.au32Word[0], stAb.au32Word[3], stAb.au32Word[4]}};
    VMP_ABILITY_SET_S *pstSet = pstMsg->stAbilitySet.Body();
    memset(pstSet, 0, sizeof(*pstSet));
    const uint32_t u32Ret = BP_Abilities_Get(pstSet->au8Bitmap);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get core abilities, err[%u]", u32Ret);
    CORE_CFG_HA_WORK_MODE_S stHa{};
    if (Cfg_Get(CFG_HA_WORK_MODE_CMD, &stHa) != 0) {
        CONF_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get work mode failed.");
        // A failed read falls back to mode 0, set again here because the record has been handed to
        // Cfg_Get.
        stHa.u8WorkMode = 0;
    }
    *pstMsg->stHaWorkMode.Body() = VMP_HA_WORK_MODE_S{stHa.u8WorkMode, {}};
    if (pstMsg->stRaidSupport.Body() != nullptr)
        pstMsg->stRaidSupport.Body()->u32Value = u32Raid;
}

/* IEs 909 and 911: both stay 0 when either cannot be read. */
void __CONF_FillAutoStreamTypeCapInfo(VMP_QUERY_DEV_BEFORELOGIN_INFO_MSG_S *pstMsg)
{
    // Both settings are read into locals, and the bodies get their values only after the second
    // read has succeeded. Writing each one as it is read would break the pairing when the second
    // fails.
    CFG_U32_S stType{}, stSmart{};
    pstMsg->stStreamTypeCfg.Body()->u32Value = 0;
    pstMsg->stSmartEncodeCfg.Body()->u32Value = 0;
    if (Cfg_Get(CFG_STREAM_TYPE_CMD, &stType) != 0) {
        CONF_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get stream type cfg.");
        return;
    }
    if (Cfg_Get(CFG_SMART_ENCODE_CMD, &stSmart) != 0) {
        CONF_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get smart encode type cfg.");
        return;
    }
    pstMsg->stStreamTypeCfg.Body()->u32Value = stType.u32Value;
    pstMsg->stSmartEncodeCfg.Body()->u32Value = stSmart.u32Value;
}

} // namespace

// Creates the response, gathers the required data, sets presence flags and counts, encodes, and
// then fills the bodies. Data that decides the layout has to be read before the encode. Errors
// after creation are answered with the response object.
uint32_t CONF_ProcQueryBeforeLogin(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_DEV_BEFORELOGIN_INFO_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create msg, err[%d]", static_cast<int>(u32Ret));
        return u32Ret;
    }
    BEFORE_LOGIN_S st;
    u32Ret = __CONF_GetAbilityAndDefaultInfo(&st);
    if (u32Ret != 0) {
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    const CONF_SOFT_ABILITY_S &stAb = gstSoftAbilityEnum;
    // FillWords later copies from these same lists, so run and list have equal length.
    pstMsg->stSoftAbility.SetCount(static_cast<uint32_t>(stAb.avecList[0].size()));
    pstMsg->stSoftAbility2.SetCount(static_cast<uint32_t>(stAb.avecList[1].size()));
    pstMsg->stSoftAbility3.SetCount(static_cast<uint32_t>(stAb.avecList[2].size()));
    // A first byte of 0 means the text is empty, and the IE is then left out.
    pstMsg->stCustomText.u32Present = st.vecCustom[CONF_CUSTOM_TEXT_A_OFF] != 0 ? 1 : 0;
    pstMsg->stEnabled.u32Present = stAb.u32Flag == 1 ? 1 : 0;
    pstMsg->stSoftVersion.u32Present = 1;
    pstMsg->stAbilitySet.u32Present = 1;
    pstMsg->stNetWorkMode.u32Present = 1;
    pstMsg->stHaWorkMode.u32Present = 1;
    pstMsg->stStreamTypeCfg.u32Present = 1;
    pstMsg->stSmartEncodeCfg.u32Present = 1;
    uint32_t u32Ability = 0;
    uint32_t u32Raid = 0;
    // The RAID IE needs both conditions: ability 2 must read as 1, and the driver must report the
    // supported types. If the second fails the IE is omitted with a detail-level log and the query
    // goes on.
    if (BP_Ability_Get(2, &u32Ability) == 0 && u32Ability == 1) {
        if (DEV_GetRaidTypeSupport(&u32Raid) == 0)
            pstMsg->stRaidSupport.u32Present = 1;
        else
            CONF_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Failed to get raid mode support.");
    }
    if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    __CONF_FillQryBeforeLoginIE(pstMsg, st, u32Raid);
    uint8_t u8WorkMode = 0;
    // Unlike the work mode read in the fill step, a failure here ends the query, and its code is
    // sent with a response whose other bodies are already filled.
    if ((u32Ret = CORE_GetNetWorkMode(&u8WorkMode)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get extend network info.");
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    pstMsg->stNetWorkMode.Body()->u32Value = u8WorkMode;
    __CONF_FillAutoStreamTypeCapInfo(pstMsg);
    CONF_SendObjRsp(pstMsg, 0);
    return 0;
}
