/*
 * What an ONVIF client sends the analytics, PTZ, device IO and privacy-mask
 * services: rule and module parameters (ActiveCells Base64 of PackBits, the
 * tag pre-parse and the Mini-XML readers of polygons and transformations),
 * mask polygons, duration texts and preset, track, mask and relay tokens.
 * First byte: bits 0-2 the reader, bits 3-7 a channel index for mask tokens.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/oag/onvif/oag_soap.h"
#include "src/ons/ons_analytics.h"
#include "src/ons/ons_deviceio.h"
#include "src/ons/ons_privacy_mask.h"
#include "src/ons/ons_ptz.h"

namespace {

/* One rule or module parameter list around the text. */
void FuzzItems(uint32_t u32Sel, const std::string &str)
{
    struct tt__SimpleItem astSimple[4] = {};
    struct _tt__ItemList_ElementItem astElement[5] = {};
    char szName[] = "Field";
    const char *apszNames[] = {"ActiveCells", "MinCount", "AlarmOnDelay", "Sensitivity"};
    for (int i = 0; i < 4; i++) {
        astSimple[i].Name = const_cast<char *>(apszNames[i]);
        astSimple[i].Value = const_cast<char *>(str.c_str());
    }
    for (auto &st : astElement) {
        st.Name = szName;
        st.__any = const_cast<char *>(str.c_str());
    }
    struct tt__ItemList stList = {};
    stList.__sizeSimpleItem = 4;
    stList.SimpleItem = astSimple;
    stList.__sizeElementItem = 5;
    stList.ElementItem = astElement;
    ONS_ANA_INFO_S stInfo{};
    stInfo.u8Columns = 22;
    stInfo.u8Rows = 18;
    if (u32Sel < 2) {
        (void)ONS_ANA_ParseRuleParameters(u32Sel + 1, &stList, &stInfo);
    } else {
        (void)ONS_ANA_ParseModuleParameters(u32Sel - 1, &stList, &stInfo);
    }
    char szCells[1024];
    (void)ONS_ANA_ActiveCellsText(stInfo, sizeof(szCells), szCells);
}

/* Four points (and a count) from the bytes. */
void FuzzPolygon(const uint8_t *pu8, size_t ulLen)
{
    float afVal[8] = {};
    memcpy(afVal, pu8, ulLen < sizeof(afVal) ? ulLen : sizeof(afVal));
    struct tt__Vector astPt[4] = {};
    for (int i = 0; i < 4; i++) {
        astPt[i].x = (ulLen > static_cast<size_t>(32 + i) && (pu8[32 + i] & 1) != 0) ? nullptr : &afVal[2 * i];
        astPt[i].y = &afVal[2 * i + 1];
    }
    struct tplt__MaskPolygon stPoly = {};
    stPoly.PointCount = ulLen > 36 ? pu8[36] % 6 : 4;
    stPoly.__sizePoint = 4;
    stPoly.Point = astPt;
    ONS_PRIVACY_MASK_AREA_S stArea{};
    (void)ONS_PRIVACY_MASK_ConvertAreaFromSoap(&stPoly, &stArea);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulLen)
{
    if (ulLen == 0)
        return 0;
    const std::string str(reinterpret_cast<const char *>(pu8Data + 1), ulLen - 1);
    uint32_t u32 = 0;
    switch (pu8Data[0] & 7) {
    case 0: /* ActiveCells and the motion rule's numbers */
    case 1: /* tamper Field polygons */
    case 2: /* cell layout and its transformation */
    case 3: /* tamper field and transformation */
        FuzzItems(pu8Data[0] & 3, str);
        break;
    case 4: {
        char *psz = nullptr;
        if (ONS_ANA_PreParseXML(str.c_str(), str.size(), &psz) == 0)
            free(psz);
        break;
    }
    case 5:
        FuzzPolygon(pu8Data + 1, ulLen - 1);
        break;
    case 6:
        (void)ONS_PTZ_DurationToSeconds(str.c_str(), &u32);
        (void)ONS_DEVICEIO_ParseDuration(str.c_str(), &u32);
        break;
    default: {
        VMP_RES_CODE_S stCode{};
        (void)ONS_PTZ_TransTokenToPresetId(str.c_str(), &u32);
        (void)ONS_PTZ_IsValidTrackToken(str.c_str());
        (void)ONS_DEVICEIO_GetResCodeByRelayOutputToken(str.c_str(), &stCode);
        (void)ONS_PRIVACY_MASK_ParseToken(str.c_str(), pu8Data[0] >> 3, &u32);
        break;
    }
    }
    return 0;
}
