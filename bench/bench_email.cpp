/*
 * The alarm-mail producer reading out a mail with one 500 KB picture the
 * way libcurl does (64 KiB reads), next to CORE_Base64Encode of the same
 * picture alone: what the streaming producer adds to the Base64 work.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "src/frame/core_text.h"
#include "src/net/net_email.h"

namespace {

// 512,000 bytes.
constexpr uint32_t kPicBytes = 500 * 1024;

// Built once on first use and shared by both benchmarks. The fixed seed gives the same bytes in
// every run, so results can be compared.
const std::vector<uint8_t> &Picture()
{
    static const std::vector<uint8_t> s_vec = [] {
        std::vector<uint8_t> vec(kPicBytes);
        std::mt19937 gen(7);
        for (uint8_t &u8 : vec)
            u8 = static_cast<uint8_t>(gen());
        return vec;
    }();
    return s_vec;
}

void BM_ProducerMailWith500KPicture(benchmark::State &state)
{
    CFG_EMAIL_S stCfg{};
    snprintf(stCfg.szSenderAddr, sizeof(stCfg.szSenderAddr), "nvr@example.test");
    const std::vector<uint8_t> &vecPic = Picture();
    std::vector<char> vecBuf(65536);
    size_t ulMail = 0;
    for (auto _ : state) {
        // Building and destroying the mail is timed along with reading it out.
        EMAIL_OBJ_S *pstMail = Email_Create(&stCfg, "Alarm");
        Email_AddTo(pstMail, "to@example.test", "To");
        Email_AddHeader(pstMail, "X-Mailer: NVR");
        // 7 is the length of the text with its newline.
        Email_AddBody(pstMail, nullptr, "Motion\n", 7);
        Email_AddPicAttachment(pstMail, vecPic.data(), kPicBytes, "A2_20260101000000.jpg", nullptr);
        size_t ulGot = 0;
        // Reset on each pass, so the counter reports the size of one mail.
        ulMail = 0;
        // Called in the style of a libcurl read callback: size 1, up to 65536 items, and 0 at the
        // end of the mail.
        while ((ulGot = Email_GetData(vecBuf.data(), 1, vecBuf.size(), pstMail)) != 0)
            ulMail += ulGot;
        Email_Destroy(pstMail);
    }
    // Counts picture bytes, not mail bytes, so the rate compares directly with the plain
    // encoder's.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPicBytes);
    state.counters["mail_bytes"] = static_cast<double>(ulMail);
}
BENCHMARK(BM_ProducerMailWith500KPicture);

void BM_Base64EncodeAlone(benchmark::State &state)
{
    const std::vector<uint8_t> &vecPic = Picture();
    // Four characters for every three bytes begun, plus a terminator: 170,667 * 4 + 1 = 682,669.
    std::vector<char> vecOut((kPicBytes + 2) / 3 * 4 + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(CORE_Base64Encode(vecPic.data(), kPicBytes, vecOut.data()));
        // Makes the compiler treat the encoded output as read, so its writes are not dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPicBytes);
}
BENCHMARK(BM_Base64EncodeAlone);

} // namespace
