/*
 * MANSCDP catalog Responses translated per second (GB2312 conversion,
 * loading and the per-item translation into fields) and catalog items
 * encoded per second (body, escaping and GBK conversion), next to the bare
 * work underneath: iconv of the same body and mxmlLoadString of the result.
 */
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <mxml.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/bp/bp_mod.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_board.h"
#include "src/main/core_main.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_answer.h"
#include "src/sip/ptm_parse.h"
#include "src/sip/ptm_wrap.h"
#include "tests/support/test_root.h"

namespace {

// A single iconv call converts the whole string into a buffer sized up front, and the bytes left
// over are cut off afterwards.
std::string ToGb(const std::string &strUtf8)
{
    iconv_t cd = iconv_open("GB2312", "UTF-8");
    // Twice the input is ample: ASCII stays one byte, and a Chinese character shrinks from three
    // bytes in UTF-8 to two in GB2312.
    std::string strOut(strUtf8.size() * 2 + 4, '\0');
    char *pcIn = const_cast<char *>(strUtf8.data());
    size_t ulIn = strUtf8.size();
    char *pcOut = strOut.data();
    size_t ulOut = strOut.size();
    (void)iconv(cd, &pcIn, &ulIn, &pcOut, &ulOut);
    iconv_close(cd);
    // iconv lowers ulOut by what it wrote, so the difference is the converted length. For "厂商", 6
    // bytes in, the buffer is 16, 4 bytes are written, ulOut ends at 12 and the string is cut to
    // 4.
    strOut.resize(strOut.size() - ulOut);
    return strOut;
}

/* A catalog Response of about 7 KB in GB2312 (16 items). */
const std::string &CatalogBody()
{
    // Built on the first call and kept, so both benchmarks that read it work on identical bytes.
    static const std::string s_str = [] {
        std::string strItems;
        // SumNum and the Num attribute below spell out 16 as text, so a new count has to be
        // changed there too.
        const int kItems = 16;
        for (int i = 0; i < kItems; i++) {
            // The 15-digit prefix and the zero-padded index make a 20-digit code: i = 7 gives
            // 34020000001320000007.
            char sz[32];
            (void)snprintf(sz, sizeof(sz), "340200000013200%05d", i);
            strItems += std::string("<Item><DeviceID>") + sz + "</DeviceID><Event>ADD</Event><Name>通道摄像机" +
                        std::to_string(i) + "</Name><Manufacturer>厂商</Manufacturer><Model>IPC-Model-2000</Model>"
                        "<Owner>Owner</Owner><CivilCode>340200</CivilCode><Address>Building 5, gate 2</Address>"
                        "<Parental>0</Parental><ParentID>34020000002000000001</ParentID><Status>ON</Status>"
                        "<Info><PTZType>3</PTZType><Resolution>6/3</Resolution></Info><Latitude>30.25</Latitude>"
                        "</Item>";
        }
        return ToGb("<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<Response>\r\n<CmdType>Catalog</CmdType>\r\n"
                    "<SN>9</SN>\r\n<DeviceID>34020000002000000001</DeviceID>\r\n<SumNum>16</SumNum>\r\n"
                    "<DeviceList Num=\"16\">" + strItems + "</DeviceList>\r\n</Response>\r\n");
    }();
    return s_str;
}

void BM_ParseCatalogResponse(benchmark::State &state)
{
    const std::string &strBody = CatalogBody();
    // Elements of uint64_t give the message head 8-byte alignment, which a char buffer's type
    // would not promise; 2048 of them make 16384 bytes.
    std::vector<uint64_t> vecBuf(16384 / 8, 0);
    auto *pstMsg = reinterpret_cast<SAI_MSG_HEAD_S *>(vecBuf.data());
    for (auto _ : state) {
        // The buffer is reused, so the length goes back to zero for each pass to start from an
        // empty message.
        pstMsg->u32IELen = 0;
        uint32_t u32Type = 0;
        if (PTM_XMLParseGB2SG(strBody.data(), static_cast<uint32_t>(strBody.size()), &u32Type, pstMsg) != 0) {
            state.SkipWithError("parse failed");
            break;
        }
    }
    // One pass counts as one item here, meaning a whole Response; multiply by 16 for catalog
    // entries per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["bytes"] = static_cast<double>(strBody.size());
}
BENCHMARK(BM_ParseCatalogResponse);

void BM_BareIconvAndLoad(benchmark::State &state)
{
    const std::string &strBody = CatalogBody();
    std::vector<char> vecOut(PTM_UTF8_MAX);
    for (auto _ : state) {
        // The converter is opened and closed inside the loop, so its set-up cost is part of the
        // baseline figure.
        iconv_t cd = iconv_open("UTF-8", "GB2312");
        char *pcIn = const_cast<char *>(strBody.data());
        size_t ulIn = strBody.size();
        char *pcOut = vecOut.data();
        // One byte is held back for the terminator that mxmlLoadString needs.
        size_t ulOut = vecOut.size() - 1;
        const size_t ulRet = iconv(cd, &pcIn, &ulIn, &pcOut, &ulOut);
        iconv_close(cd);
        *pcOut = '\0';
        mxml_node_t *pst = mxmlLoadString(nullptr, vecOut.data(), MXML_OPAQUE_CALLBACK);
        if (ulRet == static_cast<size_t>(-1) || pst == nullptr) {
            state.SkipWithError("bare load failed");
            break;
        }
        // The tree is freed in every successful pass, so its teardown is timed and memory does not
        // grow with the iteration count.
        mxmlDelete(pst);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BareIconvAndLoad);

/* A store with one camera's code and resolution codes, made once. */
bool Store()
{
    // The benchmark library may call a benchmark function several times while it settles the
    // iteration count, so the root has to outlive one call.
    static TestRoot *s_pRoot = nullptr;
    if (s_pRoot != nullptr)
        return true;
    s_pRoot = new TestRoot({"analog_channels = 0", "digital_channels = 4"});
    /* removed at exit, while the platform's root setting still exists */
    std::atexit([] { delete s_pRoot; });
    BP_ModResetAll();
    // The records are registered before Cfg_Init, which is not reached if registration fails.
    if (CORE_RegCfgRecords() != 0 || Cfg_Init(CFG_INIT_NORMAL) != 0)
        return false;
    GB_CAM_CODE_S st{};
    st.stResCode.u8ChlID = 2;
    (void)snprintf(st.szCode, sizeof(st.szCode), "34020000001320000002");
    const uint32_t au32Res[4] = {6, 4, 2, 0};
    return PTM_CONF_SetCamGBInfoByChnID(&st) == 0 && PTM_SetResolutionInfo(1, au32Res) == 0;
}

void BM_EncodeCatalogItem(benchmark::State &state)
{
    // Set-up runs ahead of the timed loop and so stays out of the figure.
    if (!Store()) {
        state.SkipWithError("store set-up failed");
        return;
    }
    // The item carries the code that Store() set for channel 2, and its name holds '&', '<' and
    // '>' to give the escaping work to do.
    PTM_CATALOG_ITEM_S st{};
    st.u32SN = 17;
    st.u32SumNum = 16;
    st.u32ListNum = 1;
    (void)snprintf(st.szItemID, sizeof(st.szItemID), "34020000001320000002");
    (void)snprintf(st.szName, sizeof(st.szName), "通道摄像机 & gate <2>");
    (void)snprintf(st.szParentID, sizeof(st.szParentID), "34020000001110000001");
    (void)snprintf(st.szAddress, sizeof(st.szAddress), "192.168.1.64");
    st.u8Status = 1;
    st.u8ResNum = 3;
    std::string strBody;
    std::vector<char> vecGb(PTM_GB_BODY_MAX);
    for (auto _ : state) {
        // Passed by address to the converter, so the full capacity is set again for each pass.
        uint32_t u32Len = PTM_GB_BODY_MAX;
        if (PTM_CatalogRespBody(st, &strBody) != 0 ||
            PTM_XML_UTF8_2_GB2312(strBody.data(), static_cast<uint32_t>(strBody.size()), vecGb.data(), &u32Len) != 0) {
            state.SkipWithError("encode failed");
            break;
        }
    }
    // Here an item is one catalog entry, unlike the parse benchmark, where it is a Response of 16.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_EncodeCatalogItem);

} // namespace
