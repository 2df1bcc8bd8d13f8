/*
 * The kept logs of the real nvrcore binary under a flood of refused
 * requests: clients send command numbers no module serves, alternating, as
 * fast as they are answered; afterwards every line of the start-up is still
 * in core.log or its rotated files. NVR_E2E_LOG_FLOOD_SEC sets how long the
 * flood lasts (default 3 s).
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/gateway_binary.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

uint32_t FloodSeconds()
{
    const char *psz = getenv("NVR_E2E_LOG_FLOOD_SEC");
    const long lSec = psz != nullptr ? strtol(psz, nullptr, 10) : 0;
    return lSec > 0 && lSec <= 3600 ? static_cast<uint32_t>(lSec) : 3;
}

std::vector<std::string> Lines(const std::string &strText)
{
    std::vector<std::string> vec;
    std::istringstream iss(strText);
    std::string strLine;
    while (std::getline(iss, strLine))
        vec.push_back(strLine);
    return vec;
}

/* core.log and its rotated files, oldest first, and their total size. */
std::vector<std::string> KeptLines(const TestRoot &stRoot, uint64_t *pu64Bytes)
{
    std::vector<std::string> vecAll;
    *pu64Bytes = 0;
    for (int i = 64; i >= 0; --i) {
        const std::string strText =
            stRoot.ReadFile(i == 0 ? "/var/log/core.log" : "/var/log/core.log." + std::to_string(i));
        *pu64Bytes += strText.size();
        for (std::string &str : Lines(strText))
            vecAll.push_back(std::move(str));
    }
    return vecAll;
}

/* Numbers no module serves (the gateway refuses them with 102). */
constexpr uint16_t kRefused[] = {5, 7, 11, 759, 10012, 65535};

TEST_F(GatewayBinary, AFloodOfAlternatingRefusedRequestsKeepsTheStartUpLines)
{
    /* The start-up as the binary wrote it, before any request. */
    uint64_t u64Bytes = 0;
    const std::vector<std::string> vecStart = KeptLines(*m_pRoot, &u64Bytes);
    ASSERT_FALSE(vecStart.empty());
    ASSERT_TRUE(std::any_of(vecStart.begin(), vecStart.end(), [](const std::string &str) {
        return str.find("----------------Core Start----------------") != std::string::npos;
    }));

    constexpr uint32_t kClients = 4;
    constexpr uint32_t kBatch = 256;
    const uint32_t u32Sec = FloodSeconds();
    std::atomic<uint64_t> u64Refused{0};
    std::atomic<uint64_t> u64Other{0};
    std::atomic<bool> bBroken{false};
    const SteadyClock::time_point tEnd = SteadyClock::now() + std::chrono::seconds(u32Sec);
    std::vector<std::thread> vecThr;
    for (uint32_t c = 0; c < kClients; c++) {
        vecThr.emplace_back([&, c] {
            VmpClient stClient;
            if (!stClient.Connect(m_u16Port)) {
                bBroken = true;
                return;
            }
            uint32_t u32Turn = c;
            while (SteadyClock::now() < tEnd && !bBroken) {
                /* a batch in one write, then its answers */
                std::vector<uint8_t> vecBatch;
                const uint32_t u32First = stClient.NextSeq();
                for (uint32_t i = 0; i < kBatch; i++) {
                    const uint32_t u32Seq = i == 0 ? u32First : stClient.NextSeq();
                    const uint16_t u16Cmd = kRefused[u32Turn++ % std::size(kRefused)];
                    const std::vector<uint8_t> vec = VmpRequest(u16Cmd, u32Seq).UserLog(5).Bytes();
                    vecBatch.insert(vecBatch.end(), vec.begin(), vec.end());
                }
                if (!stClient.SendBytes(vecBatch.data(), vecBatch.size())) {
                    bBroken = true;
                    return;
                }
                for (uint32_t i = 0; i < kBatch; i++) {
                    VmpFrame stRsp;
                    if (!stClient.WaitResponse(u32First + i, &stRsp, kWaitMs)) {
                        bBroken = true;
                        return;
                    }
                    (stRsp.stHead.u16Status == 102 ? u64Refused : u64Other)++;
                }
            }
        });
    }
    for (std::thread &thr : vecThr)
        thr.join();
    ASSERT_FALSE(bBroken) << "a client lost its connection or an answer";
    EXPECT_EQ(0u, u64Other.load());
    ASSERT_TRUE(m_pProc->Running()) << m_pProc->Stderr();

    const std::vector<std::string> vecKept = KeptLines(*m_pRoot, &u64Bytes);
    size_t ulStartKept = 0;
    for (const std::string &str : vecStart)
        ulStartKept += std::find(vecKept.begin(), vecKept.end(), str) != vecKept.end() ? 1 : 0;
    printf("[ log flood ] %u s, %u clients: %llu refused requests answered, %llu bytes in core.log and its rotated "
           "files (%zu lines), %zu of %zu start-up lines kept\n",
           u32Sec, kClients, static_cast<unsigned long long>(u64Refused.load()),
           static_cast<unsigned long long>(u64Bytes), vecKept.size(), ulStartKept, vecStart.size());
    RecordProperty("refused_requests", std::to_string(u64Refused.load()));
    RecordProperty("core_log_bytes", std::to_string(u64Bytes));
    EXPECT_GT(u64Refused.load(), 1000u);
    EXPECT_EQ(vecStart.size(), ulStartKept);
    /* Each refused request alone writes two lines (about 200 bytes): the
     * logs keep a few lines per place and window instead. */
    EXPECT_LT(u64Bytes, u64Refused.load() * 20);
}

} // namespace
