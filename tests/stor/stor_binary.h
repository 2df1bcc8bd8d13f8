/*
 * The recording store of the real binary seen from outside, for the
 * end-to-end tests of recording: the segment files of a disk directory and
 * the rows of its index (read by the sqlite3 shell read-only, beside a
 * running or a killed binary), what ffprobe reads of a segment and its
 * frame index, and the client road through the gateway: the recording
 * summary (302), the record search (201), the disk list (1400), the
 * full-disk strategy (622), the login's keep-alive (2), alarm notifications
 * (7) of a bound client and the operation log (1602).
 *
 * Only the strategy changes the recorder; the rest reads. Client calls wait
 * at most kStorBinWaitMs each and count as failed past it.
 */
#ifndef NVR_TESTS_STOR_STOR_BINARY_H
#define NVR_TESTS_STOR_STOR_BINARY_H

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "src/vmp_msg/vmp_msg_all.h"
#include "src/vmp_msg/vmp_msg_disk.h"
#include "tests/support/test_process.h"
#include "tests/support/vmp_client.h"

inline constexpr uint32_t kStorBinWaitMs = 5000;

/* Disk directory n (slot n of unit 0) of the simulated store under a root
 * directory. */
inline std::string StorBinDiskDir(const std::string &strRootDir, uint32_t u32Slot)
{
    return strRootDir + "/var/lib/nvrsim/disk/0-" + std::to_string(u32Slot);
}

/* ---- Files and index rows ---- */

struct StorBinFile {
    std::string strName;
    uint64_t u64Size;
};

/* The files of a directory whose names end in strExt, by name. */
inline std::vector<StorBinFile> StorBinFiles(const std::string &strDir, const std::string &strExt = ".ts")
{
    std::vector<StorBinFile> vec;
    DIR *pDir = opendir(strDir.c_str());
    for (dirent *pEnt = pDir != nullptr ? readdir(pDir) : nullptr; pEnt != nullptr; pEnt = readdir(pDir)) {
        const std::string strName = pEnt->d_name;
        struct stat stSt;
        if (strName.size() > strExt.size() &&
            strName.compare(strName.size() - strExt.size(), strExt.size(), strExt) == 0 &&
            stat((strDir + "/" + strName).c_str(), &stSt) == 0)
            vec.push_back({strName, static_cast<uint64_t>(stSt.st_size)});
    }
    if (pDir != nullptr)
        closedir(pDir);
    std::sort(vec.begin(), vec.end(), [](const StorBinFile &a, const StorBinFile &b) { return a.strName < b.strName; });
    return vec;
}

inline uint64_t StorBinBytes(const std::vector<StorBinFile> &vec)
{
    uint64_t u64 = 0;
    for (const StorBinFile &st : vec)
        u64 += st.u64Size;
    return u64;
}

/* What a segment's name says: "<type>-<channel from 1>-<n|r>-<begin>-<seq>.ts". */
struct StorBinName {
    uint32_t u32Type = 0, u32Chl = 0, u32Begin = 0, u32Seq = 0;
    char cCopy = 0;
};

inline bool StorBinParseName(const std::string &strName, StorBinName *pst)
{
    return sscanf(strName.c_str(), "%u-%u-%c-%u-%u.ts", &pst->u32Type, &pst->u32Chl, &pst->cCopy, &pst->u32Begin,
                  &pst->u32Seq) == 5;
}

/* A disk's index write-ahead log (index.db-wal): its size, and how often
 * it started over (the checkpoint sequence of its header, big-endian at
 * offset 12, goes up by one at each start); the index files (index.db*)
 * beside it. */
struct StorBinWal {
    uint64_t u64Bytes = 0;
    uint32_t u32Starts = 0;
    uint32_t u32Files = 0;
};

inline StorBinWal StorBinReadWal(const std::string &strDiskDir)
{
    StorBinWal st;
    const std::string strWal = strDiskDir + "/index.db-wal";
    std::ifstream ifs(strWal, std::ios::binary);
    uint8_t au8[16] = {};
    if (ifs.read(reinterpret_cast<char *>(au8), sizeof(au8)))
        st.u32Starts = (uint32_t{au8[12]} << 24) | (uint32_t{au8[13]} << 16) | (uint32_t{au8[14]} << 8) | au8[15];
    struct stat stSt;
    if (stat(strWal.c_str(), &stSt) == 0)
        st.u64Bytes = static_cast<uint64_t>(stSt.st_size);
    for (const StorBinFile &stF : StorBinFiles(strDiskDir, ""))
        if (stF.strName.rfind("index.db", 0) == 0)
            st.u32Files++;
    return st;
}

struct StorBinRow {
    int64_t s64Id;
    uint32_t u32Res, u32Copy, u32Begin, u32End;
    uint64_t u64Bits, u64Size;
    std::string strName;
};

/* The segment rows of a disk's index.db and the answer of PRAGMA
 * integrity_check ("ok" when sound), read by the sqlite3 shell through a
 * read-only connection: a write-ahead log that a killed writer left is
 * read, not folded in. pidNs: read in the mount namespace of that process
 * (strDb is then its path there). The shell's output goes to strOutDir.
 * False with the reason in *pstrCheck when the shell fails. */
inline bool StorBinRows(const std::string &strDb, const std::string &strOutDir, std::vector<StorBinRow> *pvec,
                        std::string *pstrCheck, pid_t pidNs = 0)
{
    pvec->clear();
    pstrCheck->clear();
    std::vector<std::string> vecArgv;
    if (pidNs != 0)
        vecArgv = {TestWhich("nsenter"), "--mount", "--target", std::to_string(pidNs)};
    for (const std::string &str : {TestWhich("sqlite3"), std::string("-readonly"), std::string("-batch"),
                                   std::string("-noheader"), std::string("-separator"), std::string("|"), strDb,
                                   std::string("PRAGMA integrity_check; SELECT id, res, copy, begin, end, bits, size, "
                                               "name FROM segments ORDER BY begin, id;")})
        vecArgv.push_back(str);
    TestProcess stShell(vecArgv, strOutDir);
    int s32Code = -1;
    if (!stShell.Wait(kTestProcessWaitMs, &s32Code) || s32Code != 0) {
        *pstrCheck = "sqlite3 " + std::to_string(s32Code) + ": " + stShell.Stderr();
        return false;
    }
    std::istringstream iss(stShell.Stdout());
    for (std::string strLine; std::getline(iss, strLine);) {
        std::vector<std::string> vecCol;
        std::istringstream issLine(strLine);
        for (std::string strCol; std::getline(issLine, strCol, '|');)
            vecCol.push_back(strCol);
        if (vecCol.size() != 8) {
            *pstrCheck += (pstrCheck->empty() ? "" : "; ") + strLine;
            continue;
        }
        auto fnU64 = [&](size_t i) { return static_cast<uint64_t>(strtoull(vecCol[i].c_str(), nullptr, 10)); };
        pvec->push_back({static_cast<int64_t>(fnU64(0)), static_cast<uint32_t>(fnU64(1)),
                         static_cast<uint32_t>(fnU64(2)), static_cast<uint32_t>(fnU64(3)),
                         static_cast<uint32_t>(fnU64(4)), fnU64(5), fnU64(6), vecCol[7]});
    }
    return true;
}

/* Files without a row (orphans) and rows without a file, as names. */
inline void StorBinCompare(const std::vector<StorBinFile> &vecFiles, const std::vector<StorBinRow> &vecRows,
                           std::vector<std::string> *pvecOrphans, std::vector<std::string> *pvecMissing)
{
    pvecOrphans->clear();
    pvecMissing->clear();
    for (const StorBinFile &stF : vecFiles)
        if (std::none_of(vecRows.begin(), vecRows.end(),
                         [&](const StorBinRow &r) { return r.strName == stF.strName; }))
            pvecOrphans->push_back(stF.strName);
    for (const StorBinRow &stR : vecRows)
        if (std::none_of(vecFiles.begin(), vecFiles.end(),
                         [&](const StorBinFile &f) { return f.strName == stR.strName; }))
            pvecMissing->push_back(stR.strName);
}

inline std::string StorBinJoin(const std::vector<std::string> &vec)
{
    std::string str;
    for (const std::string &s : vec)
        str += (str.empty() ? "" : " ") + s;
    return str;
}

/* ---- Media ---- */

/* One 16-byte record of a segment's .idx: second, millisecond, byte
 * offset with bit 63 for a key frame. */
struct StorBinIdxRec {
    uint32_t u32Sec;
    uint32_t u32Ms;
    uint64_t u64Offset;
    bool bKey;
};

inline std::vector<StorBinIdxRec> StorBinReadIdx(const std::string &strPath)
{
    std::ifstream ifs(strPath, std::ios::binary);
    std::vector<StorBinIdxRec> vec;
    uint8_t au8[16];
    while (ifs.read(reinterpret_cast<char *>(au8), sizeof(au8))) {
        StorBinIdxRec st{};
        uint64_t u64 = 0;
        memcpy(&st.u32Sec, au8, 4);
        memcpy(&st.u32Ms, au8 + 4, 4);
        memcpy(&u64, au8 + 8, 8);
        st.u64Offset = u64 & ~(1ull << 63);
        st.bKey = (u64 >> 63) != 0;
        vec.push_back(st);
    }
    return vec;
}

/* What ffprobe reads of a segment: its exit code and complaints, the video
 * codec, and the packets with their presentation times. */
struct StorBinProbe {
    int s32Code = -1;
    std::string strErr;
    std::string strCodec;
    uint32_t u32Packets = 0;
    uint32_t u32Keys = 0;
    double dFirstPts = 0, dLastPts = 0;
    /* Seconds from the first packet to the last one. */
    double Span() const { return dLastPts - dFirstPts; }
};

inline StorBinProbe StorBinProbeFile(const std::string &strPath, const std::string &strOutDir)
{
    StorBinProbe st;
    TestProcess stProbe({TestWhich("ffprobe"), "-v", "error", "-show_entries",
                         "stream=codec_name:packet=pts_time,flags", "-of", "csv=p=0", strPath},
                        strOutDir);
    if (!stProbe.Wait(kTestProcessWaitMs, &st.s32Code))
        st.s32Code = -1;
    st.strErr = stProbe.Stderr();
    std::istringstream iss(stProbe.Stdout());
    for (std::string strLine; std::getline(iss, strLine);) {
        const size_t ulComma = strLine.find(',');
        if (ulComma == std::string::npos) {
            if (!strLine.empty())
                st.strCodec = strLine;
            continue;
        }
        if (strLine.compare(0, ulComma, "N/A") == 0)
            continue;
        const double dPts = atof(strLine.substr(0, ulComma).c_str());
        if (st.u32Packets == 0 || dPts < st.dFirstPts)
            st.dFirstPts = dPts;
        if (st.u32Packets == 0 || dPts > st.dLastPts)
            st.dLastPts = dPts;
        st.u32Packets++;
        if (strLine.find('K', ulComma) != std::string::npos)
            st.u32Keys++;
    }
    return st;
}

/* ---- The client road ---- */

inline VmpFrame StorBinAsk(VmpClient &stClient, uint32_t u32Login, VmpRequest stReq)
{
    VmpFrame stRsp;
    if (!stClient.Call(stReq.UserLog(u32Login), &stRsp, kStorBinWaitMs))
        stRsp.stHead.u16Status = 0xFFFF; /* no answer */
    return stRsp;
}

template <class T>
std::vector<T> StorBinIes(const VmpFrame &stRsp, uint16_t u16Type)
{
    std::vector<T> vec;
    for (const VmpIe &st : stRsp.vecIes)
        if (st.u16Type == u16Type && st.vecBody.size() >= sizeof(T)) {
            T stBody;
            memcpy(static_cast<void *>(&stBody), st.vecBody.data(), sizeof(T));
            vec.push_back(stBody);
        }
    return vec;
}

/* The login's keep-alive (2): a client that only asks questions is still
 * logged out when the keep-alive time passes without one. The status. */
inline uint16_t StorBinKeepAlive(VmpClient &stClient, uint32_t u32Login)
{
    return StorBinAsk(stClient, u32Login, VmpRequest(VMP_MSG_USER_KEEP_ALIVE, stClient.NextSeq())).stHead.u16Status;
}

/* The summary entry of channel u8Chl (from 1) in the answer of 302. */
inline bool StorBinSummary(VmpClient &stClient, uint32_t u32Login, uint8_t u8Chl, VMP_RECORD_STREAM_STATUS_S *pst)
{
    const VmpFrame stRsp = StorBinAsk(stClient, u32Login, VmpRequest(VMP_MSG_QRY_VOD_STATUS, stClient.NextSeq()));
    const auto vecCodes = StorBinIes<VMP_RES_CODE_S>(stRsp, VMP_IE_RES_CODE);
    const auto vecSt = StorBinIes<VMP_RECORD_STREAM_STATUS_S>(stRsp, VMP_IE_RECORD_STREAM_STATUS);
    for (size_t i = 0; i < vecCodes.size() && i < vecSt.size(); i++)
        if (vecCodes[i].u8ChlID == u8Chl) {
            *pst = vecSt[i];
            return true;
        }
    return false;
}

/* 302 says channel u8Chl records now. */
inline bool StorBinRecording(VmpClient &stClient, uint32_t u32Login, uint8_t u8Chl)
{
    VMP_RECORD_STREAM_STATUS_S st{};
    return StorBinSummary(stClient, u32Login, u8Chl, &st) && st.u8Recording == 1;
}

/* The record search (201) of one channel over [begin, end], any record
 * type of the schedule; the answer's status in *pu16Status. */
inline std::vector<VMP_RECORD_FILE_S> StorBinSearch(VmpClient &stClient, uint32_t u32Login,
                                                    const VMP_RES_CODE_S &stChl, uint32_t u32Begin, uint32_t u32End,
                                                    uint16_t *pu16Status)
{
    const VmpFrame stRsp = StorBinAsk(stClient, u32Login,
                                      VmpRequest(VMP_MSG_VOD_QRY, stClient.NextSeq())
                                          .Ie(VMP_IE_RES_CODE, stChl)
                                          .Ie(VMP_IE_RECORD_TYPE, VMP_U32_S{0})
                                          .Ie(VMP_IE_TIME_RANGE, VMP_TIME_RANGE_S{u32Begin, u32End}));
    *pu16Status = stRsp.stHead.u16Status;
    return StorBinIes<VMP_RECORD_FILE_S>(stRsp, VMP_IE_RECORD_FILE);
}

/* The disk list (1400); empty when not answered. */
inline std::vector<VMP_DISK_INFO_S> StorBinDisks(VmpClient &stClient, uint32_t u32Login)
{
    const VmpFrame stRsp = StorBinAsk(stClient, u32Login, VmpRequest(VMP_MSG_QUERY_DISK_LIST, stClient.NextSeq()));
    std::vector<VMP_DISK_INFO_S> vec;
    for (const VMP_DISK_INFO_S &st : StorBinIes<VMP_DISK_INFO_S>(stRsp, VMP_IE_DISK_INFO))
        if (st.u32Capacity != 0)
            vec.push_back(st);
    return vec;
}

/* The full-disk strategy through 622 (0 overwrite, 1 stop); the status. */
inline uint16_t StorBinSetStrategy(VmpClient &stClient, uint32_t u32Login, uint32_t u32Strategy)
{
    return StorBinAsk(stClient, u32Login,
                      VmpRequest(VMP_MSG_SET_FULL_STRATEGY, stClient.NextSeq())
                          .Ie(VMP_IE_FULL_STRATEGY, VMP_FULL_STRATEGY_S{u32Strategy, {}}))
        .stHead.u16Status;
}

/* Alarm types of the notifications (7) that reached a bound client: those
 * already read and whatever comes within u32Ms. */
inline std::vector<uint16_t> StorBinAlarms(VmpClient &stClient, uint32_t u32Ms)
{
    std::vector<uint16_t> vec;
    VmpFrame stNote;
    while (stClient.WaitNotify(7, &stNote, u32Ms)) {
        VMP_ALARM_TYPE_TIME_S st{};
        if (stNote.IeAs(VMP_IE_ALARM_TYPE_TIME, &st))
            vec.push_back(st.u16AlarmType);
    }
    return vec;
}

/* Minor types of the operation log's records of a major type (first page
 * of 200, newest first). */
inline std::vector<uint16_t> StorBinOptLog(VmpClient &stClient, uint32_t u32Login, uint16_t u16Major)
{
    const VmpFrame stRsp = StorBinAsk(stClient, u32Login,
                                      VmpRequest(VMP_MSG_LOG_QUERY_BY_PAGE, stClient.NextSeq())
                                          .Ie(VMP_IE_LOG_TYPE, VMP_LOG_TYPE_S{u16Major, 0})
                                          .Ie(VMP_IE_TIME_RANGE, VMP_TIME_RANGE_S{0, 0xFFFFFFF0u})
                                          .Ie(VMP_IE_LOG_PAGE, VMP_LOG_PAGE_S{200, 1}));
    std::vector<uint16_t> vec;
    for (const VMP_LOG_ENTRY_S &st : StorBinIes<VMP_LOG_ENTRY_S>(stRsp, VMP_IE_LOG_ENTRY))
        vec.push_back(st.u16MinorType);
    return vec;
}

inline size_t StorBinCount(const std::vector<uint16_t> &vec, uint16_t u16)
{
    return static_cast<size_t>(std::count(vec.begin(), vec.end(), u16));
}

#endif
