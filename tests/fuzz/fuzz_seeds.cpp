/*
 * Writes the seed corpus of every harness from the project's own encoders
 * and files, so no binary input is kept in the tree. Each test fills
 * $NVR_FUZZ_CORPUS/<harness>/.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_path.h"
#include "src/frame/core_main.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/vmp_msg/vmp_test_util.h"

namespace {

constexpr uint32_t kOwner = 943;

std::string CorpusDir(const char *pszHarness)
{
    const char *pszBase = getenv("NVR_FUZZ_CORPUS");
    std::string strDir = std::string(pszBase != nullptr ? pszBase : "corpus") + "/" + pszHarness;
    std::filesystem::create_directories(strDir);
    return strDir;
}

void WriteSeed(const std::string &strDir, const std::string &strName, const std::vector<uint8_t> &vecBytes)
{
    std::ofstream ofs(strDir + "/" + strName, std::ios::binary | std::ios::trunc);
    ofs.write(reinterpret_cast<const char *>(vecBytes.data()), static_cast<std::streamsize>(vecBytes.size()));
    ASSERT_TRUE(ofs.good()) << strName;
}

std::vector<uint8_t> Text(const std::string &str)
{
    return std::vector<uint8_t>(str.begin(), str.end());
}

std::string SourceFile(const std::string &strRel)
{
    std::ifstream ifs(std::string(NVR_SOURCE_DIR) + "/" + strRel);
    return std::string(std::istreambuf_iterator<char>(ifs), std::istreambuf_iterator<char>());
}

/* A full message of a codec's direction, as the codec encodes it. */
std::vector<uint8_t> EncodeFull(const VMP_MSG_DESC_S *pstDesc, bool bRsp)
{
    VmpObjPtr pObj(pstDesc->pfnCreate(kOwner, nullptr, nullptr));
    if (pObj == nullptr)
        return {};
    VmpMsgPtr pReq(pObj->pstReqMsg);
    VmpMsgPtr pRsp;
    if (bRsp) {
        if (VMP_CreateRspMsg(pObj.get(), nullptr) != 0)
            return {};
        pRsp.reset(pObj->pstRspMsg);
    }
    const VMP_DIR_DESC_S *pstDir = bRsp ? &pstDesc->stRsp : &pstDesc->stReq;
    VmpFillFull(pObj.get(), pstDir, 2);
    if ((bRsp ? VMP_Encode_Rsp(pObj.get()) : VMP_Encode_Req(pObj.get())) != 0)
        return {};
    VmpPatternBodies(pObj.get(), pstDir);
    return VmpBytes(bRsp ? pRsp.get() : pReq.get());
}

TEST(FuzzSeeds, Codec)
{
    std::string strDir = CorpusDir("codec");
    for (uint32_t i = 0; i < VMP_GetMsgDescNum(); ++i) {
        const VMP_MSG_DESC_S *pstDesc = VMP_GetMsgDesc(i);
        for (bool bRsp : {false, true}) {
            if (!(bRsp ? pstDesc->stRsp.u8HasIe : pstDesc->stReq.u8HasIe))
                continue;
            std::vector<uint8_t> vecMsg = EncodeFull(pstDesc, bRsp);
            ASSERT_GE(vecMsg.size(), BP_MSG_HEAD_LEN) << pstDesc->pszName;
            std::vector<uint8_t> vecSeed = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                                            static_cast<uint8_t>(bRsp ? 1 : 0)};
            vecSeed.insert(vecSeed.end(), vecMsg.begin() + BP_MSG_HEAD_LEN, vecMsg.end());
            WriteSeed(strDir, std::string(pstDesc->pszName) + (bRsp ? ".rsp" : ".req"), vecSeed);
        }
    }
}

TEST(FuzzSeeds, Frame)
{
    std::string strDir = CorpusDir("frame");
    /* Streams of a few whole messages as a client sends them. */
    for (uint32_t i = 0; i + 3 <= VMP_GetMsgDescNum(); i += 3) {
        std::vector<uint8_t> vecStream = {static_cast<uint8_t>(i)};
        for (uint32_t k = 0; k < 3; ++k) {
            std::vector<uint8_t> vecMsg = EncodeFull(VMP_GetMsgDesc(i + k), false);
            if (vecMsg.size() > 4096 + BP_MSG_HEAD_LEN)
                continue;
            vecStream.insert(vecStream.end(), vecMsg.begin(), vecMsg.end());
        }
        WriteSeed(strDir, "stream" + std::to_string(i), vecStream);
    }
    /* A header whose length is refused, and a bad flag after a message. */
    std::vector<uint8_t> vecLong(1 + BP_MSG_HEAD_LEN, 0);
    vecLong[1] = vecLong[2] = 0xBC;
    vecLong[1 + 32] = 0xFF;
    vecLong[1 + 33] = 0xFF;
    WriteSeed(strDir, "too_long", vecLong);
}

TEST(FuzzSeeds, CfgImport)
{
    std::string strDir = CorpusDir("cfg_import");
    BP_LOG_SetLevel(BP_LOG_SEVERE);
    std::string strRoot = FuzzMakeRoot("seeds");
    ASSERT_EQ(SYS_MakeDirs(SYS_Path("/etc/nvrcore")), 0u);
    ASSERT_EQ(SYS_MakeDirs(SYS_Path("/tmp/out")), 0u);
    ASSERT_EQ(CORE_RegCfgRecords(), 0u);
    ASSERT_EQ(Cfg_Init(CFG_INIT_NORMAL), 0u);
    char szPath[512];
    ASSERT_EQ(Cfg_Export("/tmp/out", szPath, sizeof(szPath)), 0u);
    std::ifstream ifs(SYS_Path(szPath), std::ios::binary);
    std::vector<uint8_t> vecDb((std::istreambuf_iterator<char>(ifs)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(vecDb.empty());
    WriteSeed(strDir, "export.db", vecDb);
    Cfg_DeInit();
}

TEST(FuzzSeeds, Profile)
{
    std::string strDir = CorpusDir("profile");
    /* Selector byte: 0 factory settings, 1 board profile. */
    std::string strFactory = SourceFile("tools/factory.conf.example");
    ASSERT_FALSE(strFactory.empty());
    WriteSeed(strDir, "factory_example", Text(std::string(1, '\0') + strFactory));
    WriteSeed(strDir, "factory_small", Text(std::string(1, '\0') + "port.6.u16=6060\n8.0.u16=0x50\nhttps.0.u32=1\n"));
    std::string strMkroot = SourceFile("tools/mkroot.sh");
    size_t ulBegin = strMkroot.find("# Board profile:");
    size_t ulEnd = strMkroot.find("CONF", ulBegin);
    ASSERT_NE(ulBegin, std::string::npos);
    WriteSeed(strDir, "board_mkroot", Text("\x01" + strMkroot.substr(ulBegin, ulEnd - ulBegin)));
    WriteSeed(strDir, "board_limits",
              Text("\x01" "analog_channels=255\ndigital_channels=0x100\nalarm_in = 4 # in\nnics=1\ndisks=-1\n"));
}

TEST(FuzzSeeds, MtProto)
{
    std::string strDir = CorpusDir("mt_proto");
    WriteSeed(strDir, "list", Text("list\n"));
    WriteSeed(strDir, "coresys", Text("run coresys help\nrun coresys clock\nrun coresys loglevel 5\nrun coresys "
                                      "modules\n"));
    WriteSeed(strDir, "errors", Text("run coresys loglevel 9\nrun nobody x\nrun\n\t\nbogus\r\n.END 0 ok\n"));
    WriteSeed(strDir, "advance", Text("run coresys clock advance 0x10\nrun coresys mem\n"));
}

} // namespace
